#include "app/dictation/DictationTransport.h"

#include "app/dictation/DictationError.h"
#include "app/dictation/DictationProtocol.h"
#include "core/util/LogCategories.h"

#include "core/backend/BackendTransportSession.h"
#include "core/backend/NetworkError.h"
#include "core/backend/WebSocketHandshakeDelegate.h"
#include "core/backend/WebSocketHandshakeError.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

class NetworkDictationSocket final : public DictationSocket {
public:
    NetworkDictationSocket(QNetworkRequest request, BackendNetworkRoute route)
        : m_route(route), m_channel(new WebSocketChannel(std::move(request), route))
    {
        // Refused as it comes in, not once held whole; and events pile up only so far while a
        // paste holds the reading back.
        m_channel->socket().setMaxAllowedIncomingFrameSize(DictationProtocol::maximumMessageBytes);
        m_channel->socket().setMaxAllowedIncomingMessageSize(DictationProtocol::maximumMessageBytes);
        m_channel->setInboxLimit(DictationProtocol::maximumInboxBytes);
    }

    ~NetworkDictationSocket() override
    {
        // The channel outlives this object by a moment, so that its close frame leaves and its
        // waiters resume from the event loop.
        m_channel->cancel(QWebSocketProtocol::CloseCodeGoingAway);
        if (m_channel->socket().state() == QAbstractSocket::UnconnectedState) {
            m_channel->deleteLater();
            return;
        }
        QObject::connect(&m_channel->socket(), &QWebSocket::disconnected, m_channel, &QObject::deleteLater);
        QTimer::singleShot(1000, m_channel, &QObject::deleteLater);
    }

    QCoro::Task<void> open(std::chrono::milliseconds timeout, CancelToken token) override
    {
        QPointer<WebSocketChannel> channel(m_channel);
        // Named first: g++ 12 destroys temporaries of a co_await expression twice.
        const WebSocketHandshakeDelegate::Context context{u"dictation"_s, m_route, channel->path()};
        auto opening = WebSocketHandshakeDelegate::waitUntilOpen(*channel, context, timeout, token);
        try {
            co_await opening;
        } catch (const WebSocketHandshakeError &error) {
            // The handshake error speaks of the meeting's channels; this one is the dictation's.
            QString detail = u"dictation WebSocket handshake "_s + (error.timedOut() ? u"timed out"_s : u"failed"_s);
            if (error.statusCode())
                detail += u" status="_s + QString::number(*error.statusCode());
            if (!error.underlyingMessage().isEmpty())
                detail += u": "_s + error.underlyingMessage();
            throw NetworkError(error.errorDomain(), error.errorCode(), detail);
        }
    }

    QCoro::Task<WebSocketMessage> receive() override
    {
        QPointer<WebSocketChannel> channel(m_channel);
        // Named first: g++ 12 destroys temporaries of a co_await expression twice.
        auto receiving = channel->receive();
        try {
            co_return co_await receiving;
        } catch (const NetworkError &) {
            throwIfRefused(channel);
            throw;
        }
    }

    QCoro::Task<void> sendText(QByteArray utf8) override
    {
        QPointer<WebSocketChannel> channel(m_channel);
        auto sending = channel->sendText(std::move(utf8));
        try {
            co_await sending;
        } catch (const NetworkError &) {
            throwIfRefused(channel);
            throw;
        }
    }

    void close() override { m_channel->cancel(QWebSocketProtocol::CloseCodeGoingAway); }

private:
    // A connection tavik closed over a message too large, or too many waiting, ended on the
    // service's account, whichever call saw it first.
    static void throwIfRefused(const QPointer<WebSocketChannel> &channel)
    {
        if (channel && channel->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
            qCCritical(lcDictation, "dictation connection refused a message over %lld bytes",
                       static_cast<long long>(DictationProtocol::maximumMessageBytes));
            throw DictationError::invalidEvent();
        }
    }

    BackendNetworkRoute m_route;
    WebSocketChannel *m_channel;
};

class NetworkDictationTransport final : public DictationTransport {
public:
    explicit NetworkDictationTransport(BackendNetworkRoute route)
        : m_route(route), m_manager(BackendTransportConfiguration::make(route))
    {
    }

    ~NetworkDictationTransport() override
    {
        // Requests still running end with the cancellation error, from the event loop, before
        // their manager goes.
        QNetworkAccessManager *manager = m_manager.release();
        QMetaObject::invokeMethod(
            manager,
            [manager] {
                const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
                for (QNetworkReply *reply : replies) {
                    if (reply->isRunning())
                        reply->abort();
                }
                manager->deleteLater();
            },
            Qt::QueuedConnection);
    }

    QCoro::Task<HttpAnswer> get(QNetworkRequest request) override
    {
        const int timeoutMs = request.transferTimeout();
        request.setTransferTimeout(0);
        QPointer<QNetworkReply> reply = m_manager->get(request);
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) {
            r->disconnect();
            if (r->isRunning())
                r->abort();
            r->deleteLater();
        });
        bool tooLarge = false;
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&tooLarge, reply](qint64 received, qint64 total) {
            if (received > DictationProtocol::maximumHealthBytes || total > DictationProtocol::maximumHealthBytes) {
                tooLarge = true;
                reply->abort();
            }
        });
        bool timedOut = false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
            timedOut = true;
            reply->abort();
        });
        if (timeoutMs > 0)
            timer.start(timeoutMs);
        if (!reply->isFinished())
            co_await qCoro(reply.data(), &QNetworkReply::finished);
        timer.stop();
        if (timedOut)
            throw NetworkError::urlError(NetworkError::timedOut);
        if (tooLarge)
            throw DictationError::healthTooLarge();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            throw NetworkError::fromQt(reply->error(), reply->errorString());
        co_return HttpAnswer{status.toInt(), reply->readAll()};
    }

    std::unique_ptr<DictationSocket> socket(QNetworkRequest request) override
    {
        return std::make_unique<NetworkDictationSocket>(std::move(request), m_route);
    }

private:
    BackendNetworkRoute m_route;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace

std::unique_ptr<DictationTransport> makeNetworkDictationTransport(BackendNetworkRoute route)
{
    return std::make_unique<NetworkDictationTransport>(route);
}

} // namespace tavik
