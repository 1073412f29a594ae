// The client's HTTP plumbing: one request with its redirects, time-out and failure answers.
#include "core/backend/TavikClientRequest.h"

#include "core/backend/BackendTransportSession.h"
#include "core/backend/NetworkError.h"
#include "core/backend/WebSocketHandshakeError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <stop_token>

using namespace Qt::StringLiterals;

namespace tavik {

std::optional<QString> strictUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

namespace {

constexpr int maximumErrorBodyCharacters = 2048;
constexpr int maximumRedirects = 16;

bool isTransientStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}

// Qt files an answer with a failure status under many error codes (400 and 418 as protocol
// errors, 407 as a proxy's); whenever a status arrived it is an answer, unless the transfer itself
// failed: the network-layer codes and the proxy's own connection failures.
bool isHttpAnswer(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    const int code = int(error);
    if (code >= 1 && code <= 99)
        return false;
    switch (error) {
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::UnknownProxyError:
        return false;
    default:
        return true;
    }
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host()
        && a.port(a.scheme() == u"https"_s ? 443 : 80) == b.port(b.scheme() == u"https"_s ? 443 : 80);
}

} // namespace

QCoro::Task<HttpResult> TavikClient::Request::data(QString path, QString method, std::optional<QByteArray> body,
                                                   int timeoutSeconds, CancelToken token) const
{
    const QUrl reference(path, QUrl::StrictMode);
    if (path.isEmpty() || !reference.isValid())
        throw NetworkError::urlError(NetworkError::badURL, path);
    const QUrl url = serverURL.resolved(reference);
    if (!url.isValid() || url.host().isEmpty())
        throw NetworkError::urlError(NetworkError::badURL, path);
    const QString urlText = url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);

    const Clock &clock = *this->clock;
    const Clock::MonotonicTime start = clock.monotonicNow();
    qCDebug(lcTransport).noquote() << u"http request method=%1 url=%2"_s.arg(method, urlText);

    const auto transportFailed = [&](const NetworkError &error) {
        qCCritical(lcTransport).noquote()
            << u"http transport failed method=%1 url=%2 elapsed_ms=%3 domain=%4 code=%5 error=%6"_s.arg(
                   method, urlText, QString::number(clock.elapsedMs(start)), error.domain(),
                   QString::number(error.code()), error.description());
        return error;
    };

    // Redirects are followed here, not by Qt (whose 6.4 ends a chain of two hops as an error):
    // a credential never follows a redirect to another origin, nothing goes from https to http,
    // and a chain longer than maximumRedirects (a loop runs into it) ends as too many redirects.
    // A refused redirect reaches the caller as the answer it is.
    QUrl current = url;
    QByteArray verb = method.toLatin1();
    std::optional<QByteArray> payload = std::move(body);
    int hops = 0;
    const bool carriesCredential = apiKey.has_value();
    while (true) {
        QNetworkRequest request(current);
        if (apiKey)
            request.setRawHeader("authorization", "Bearer " + apiKey->toUtf8());
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (payload)
            request.setRawHeader("content-type", "application/json");

        QPointer<QNetworkReply> reply;
        {
            const std::shared_ptr<BackendTransportSession> session = transport.lock();
            if (!session || token.isCancelled())
                throw transportFailed(NetworkError::urlError(NetworkError::cancelled));
            if (payload) {
                reply = session->manager().sendCustomRequest(request, verb, *payload);
            } else {
                reply = session->manager().sendCustomRequest(request, verb, static_cast<QIODevice *>(nullptr));
            }
        }
        // Whatever ends this step, the reply no longer calls into it.
        const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(), [](QNetworkReply *r) {
            r->disconnect();
            qDeleteAll(r->findChildren<QTimer *>(Qt::FindDirectChildrenOnly));
            if (r->isRunning())
                r->abort();
            r->deleteLater();
        });

        // The time-out is an idle time-out: it restarts whenever bytes move. A precise timer,
        // since Qt's default coarse one may fire up to 5 % early.
        bool timedOut = false;
        auto *idle = new QTimer(reply);
        idle->setSingleShot(true);
        idle->setTimerType(Qt::PreciseTimer);
        idle->setInterval(timeoutSeconds * 1000);
        QObject::connect(idle, &QTimer::timeout, reply, [&timedOut, r = reply.data()] {
            timedOut = true;
            r->abort();
        });
        const auto restart = [idle] { idle->start(); };
        QObject::connect(reply, &QNetworkReply::downloadProgress, idle, restart);
        // An answer too large to be one of the backend's is refused as it arrives, never buffered.
        bool tooLarge = false;
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&tooLarge, r = reply.data()](qint64 received, qint64) {
            if (received > TavikClientError::maximumMessageBytes && !tooLarge) {
                tooLarge = true;
                r->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restart);
        idle->start();

        // Cancellation may be asked from any thread; the abort runs on the reply's own.
        std::stop_callback onCancel(token.stopToken(), [r = reply] {
            QMetaObject::invokeMethod(r, [r] { if (r) r->abort(); }, Qt::QueuedConnection);
        });

        if (!reply->isFinished())
            co_await qCoro(reply.data(), &QNetworkReply::finished);
        idle->stop();

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError failure = reply->error();
        if (timedOut)
            throw transportFailed(NetworkError::urlError(NetworkError::timedOut));
        if (tooLarge) {
            qCCritical(lcTransport).noquote() << u"http answer too large method=%1 url=%2 limit=%3"_s.arg(
                method, urlText, QString::number(TavikClientError::maximumMessageBytes));
            throw TavikClientError::messageTooLarge(u"an HTTP answer"_s, TavikClientError::maximumMessageBytes);
        }
        if (!statusAttribute.isValid() || !isHttpAnswer(failure)) {
            if (failure == QNetworkReply::NoError)
                throw TavikClientError::invalidHTTPResponse();
            throw transportFailed(NetworkError::fromQt(failure, reply->errorString()));
        }

        const int status = statusAttribute.toInt();
        const QByteArray data = reply->readAll();
        qCInfo(lcTransport).noquote() << u"http response method=%1 url=%2 status=%3 bytes=%4 elapsed_ms=%5"_s.arg(
            method, current.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded), QString::number(status),
            QString::number(data.size()), QString::number(clock.elapsedMs(start)));
        if (status >= 200 && status <= 299)
            co_return HttpResult{data, status};

        const QByteArray location = reply->rawHeader("location");
        if (isRedirectStatus(status) && !location.isEmpty()) {
            const QUrl target = current.resolved(QUrl::fromEncoded(location));
            const bool downgrade = current.scheme() == u"https"_s && target.scheme() != u"https"_s;
            const bool leavesHome = carriesCredential && !sameOrigin(url, target);
            const bool followable = target.isValid() && (target.scheme() == u"http"_s || target.scheme() == u"https"_s);
            if (followable && !downgrade && !leavesHome) {
                if (++hops > maximumRedirects)
                    throw transportFailed(NetworkError::urlError(NetworkError::httpTooManyRedirects));
                current = target;
                // As browsers do: 303, and 301/302 after a POST, go on as a GET without the body.
                if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
                    verb = "GET";
                    payload.reset();
                }
                continue;
            }
        }

        if (const std::optional<QString> text = strictUtf8(data)) {
            const QString cut = leadingCharacters(*text, maximumErrorBodyCharacters);
            qCCritical(lcTransport).noquote()
                << u"http failed method=%1 url=%2 status=%3 body=%4"_s.arg(method, urlText, QString::number(status), cut);
            throw TavikClientError::httpStatus(status, cut);
        }
        qCCritical(lcTransport).noquote() << u"http error body was not UTF-8 method=%1 url=%2 status=%3 bytes=%4"_s.arg(
            method, urlText, QString::number(status), QString::number(data.size()));
        throw TavikClientError::invalidUTF8Response(status);
    }
}

void TavikClient::Request::logDecodingFailure(const QString &method, const QString &path, const HttpResult &result,
                                              QLatin1StringView responseType, const JsonDecodingError &error)
{
    qCCritical(lcTransport).noquote()
        << u"http JSON decode failed method=%1 path=%2 status=%3 response_type=%4 bytes=%5 error=%6"_s.arg(
               method, path, QString::number(result.statusCode), responseType, QString::number(result.data.size()),
               error.description());
}

TavikClient::TavikClient(QUrl serverURL, std::optional<QString> apiKey, BackendNetworkRoute networkRoute, Clock &clock)
    : m_serverURL(std::move(serverURL)),
      m_networkRoute(networkRoute),
      m_apiKey(std::move(apiKey)),
      m_clock(&clock),
      m_transport(std::make_shared<BackendTransportSession>(networkRoute))
{
}

TavikClient::TavikClient(const BackendConnectionConfiguration &configuration, Clock &clock)
    : TavikClient(configuration.serverURL, configuration.apiKey, configuration.networkRoute, clock)
{
}

TavikClient::Request TavikClient::request() const
{
    return Request{m_serverURL, m_apiKey, m_transport, m_clock};
}

QString TavikClient::pathSegment(const QString &identifier)
{
    // URLs treat "." and ".." as steps along the path even when percent-encoded, and an empty
    // identifier would name the whole collection ("/meetings/").
    if (identifier.isEmpty())
        throw NetworkError::urlError(NetworkError::badURL, u"empty identifier"_s);
    if (identifier == u"."_s || identifier == u".."_s)
        throw NetworkError::urlError(NetworkError::badURL, u"identifier is not a path segment"_s);
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

bool TavikClient::isTransientStartupError(const std::exception &error)
{
    if (const auto *client = dynamic_cast<const TavikClientError *>(&error))
        return client->kind() == TavikClientError::Case::httpStatus && isTransientStatus(client->statusCode());
    if (const auto *handshake = dynamic_cast<const WebSocketHandshakeError *>(&error))
        return handshake->timedOut() || (handshake->statusCode() && isTransientStatus(*handshake->statusCode()));
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) {
        if (network->domain() != NetworkError::urlDomain)
            return false;
        switch (network->code()) {
        case NetworkError::timedOut:
        case NetworkError::cannotFindHost:
        case NetworkError::cannotConnectToHost:
        case NetworkError::networkConnectionLost:
        case NetworkError::dnsLookupFailed:
        case NetworkError::notConnectedToInternet:
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool TavikClient::isTransientStartupError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isTransientStartupError(e);
    } catch (...) {
    }
    return false;
}

} // namespace tavik
