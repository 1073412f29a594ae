#include "app/dictation/DictationTransport.h"

#include "app/dictation/DictationError.h"
#include "app/dictation/DictationProtocol.h"
#include "core/util/LogCategories.h"

#include "core/backend/BackendTransportSession.h"
#include "core/backend/HttpExchange.h"
#include "core/backend/NetworkError.h"
#include "core/backend/WebSocketHandshakeDelegate.h"
#include "core/backend/WebSocketHandshakeError.h"

#include <QPointer>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

class NetworkDictationSocket final : public DictationSocket {
public:
    NetworkDictationSocket(QNetworkRequest request, BackendNetworkRoute route)
        // Events pile up only so far while a paste holds the reading back.
        : m_route(route), m_channel(new WebSocketChannel(std::move(request), route,
                                                         WebSocketLimits{DictationProtocol::maximumMessageBytes,
                                                                         DictationProtocol::maximumInboxBytes,
                                                                         DictationProtocol::maximumInboxMessages}))
    {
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
            // The handshake error speaks of the meeting's channels; this one is the dictation's. The
            // user reads the network failure's own text, the log the handshake's.
            QString detail = u"dictation WebSocket handshake "_s + (error.timedOut() ? u"timed out"_s : u"failed"_s);
            if (error.statusCode())
                detail += u" status="_s + QString::number(*error.statusCode());
            if (!error.detail().isEmpty())
                detail += u": "_s + error.detail();
            throw NetworkError(error.errorDomain(), error.errorCode(), NetworkError::userText(error.errorCode()),
                               detail);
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
        if (channel && channel->closedOverLimits()) {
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
    // The session's end cancels the requests still running.
    explicit NetworkDictationTransport(BackendNetworkRoute route) : m_route(route), m_network(route) {}

    QCoro::Task<HttpAnswer> get(QNetworkRequest request, CancelToken token) override
    {
        HttpExchange exchange;
        exchange.idleTimeout = std::chrono::milliseconds(request.transferTimeout());
        exchange.request = std::move(request);
        exchange.maximumBytes = DictationProtocol::maximumHealthBytes;
        exchange.redirects = HttpRedirectRule::follow();
        auto sending = HttpExchange::send(m_network.manager(), std::move(exchange), token);
        try {
            const tavik::HttpAnswer answer = co_await sending;
            co_return HttpAnswer{answer.status, answer.body};
        } catch (const HttpExchangeError &) {
            throw DictationError::healthTooLarge();
        }
    }

    std::unique_ptr<DictationSocket> socket(QNetworkRequest request) override
    {
        return std::make_unique<NetworkDictationSocket>(std::move(request), m_route);
    }

private:
    BackendNetworkRoute m_route;
    BackendTransportSession m_network;
};

} // namespace

std::unique_ptr<DictationTransport> makeNetworkDictationTransport(BackendNetworkRoute route)
{
    return std::make_unique<NetworkDictationTransport>(route);
}

} // namespace tavik
