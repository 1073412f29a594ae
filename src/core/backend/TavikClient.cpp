// The client's HTTP plumbing: one request through the exchange, and its failure answers.
#include "core/backend/TavikClientRequest.h"

#include "core/backend/BackendTransportSession.h"
#include "core/backend/HttpExchange.h"
#include "core/backend/NetworkError.h"
#include "core/backend/WebSocketHandshakeError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace tavik {

// Decodes UTF-8 without accepting replacement characters for bad bytes: an error noted by the
// decoder gives no text at all. ConvertInitialBom keeps a leading byte order mark in the text,
// where Qt would otherwise drop it.
std::optional<QString> strictUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The call on the decoder is lazy and the conversion runs when the result is assigned to the
    // QString. The error flag is therefore meaningful only after this line.
    QString text = decoder(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

namespace {

// Limits the part of an error body that goes into both the log line and the thrown error.
constexpr int maximumErrorBodyCharacters = 2048;
constexpr int maximumRedirects = 16;

// Gateway and availability failures, which may pass while a backend starts. A plain 500 is not
// among them.
bool isTransientStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}

} // namespace

// Sends one request and returns the body of a successful answer; every other outcome is thrown.
// The arguments are taken by value because they must survive the suspension at co_await, and the
// Request itself must stay alive until the task has finished, as the code after that point still
// reads its members.
QCoro::Task<HttpResult> TavikClient::Request::data(QString path, QString method, std::optional<QByteArray> body,
                                                   int timeoutSeconds, CancelToken token, qint64 maximumBytes) const
{
    const QUrl reference(path, QUrl::StrictMode);
    if (path.isEmpty() || !reference.isValid())
        throw NetworkError::urlError(NetworkError::badURL, path);
    // Resolving follows the URL rules: a path with a leading slash replaces the path of the server
    // URL. With a server path of "/api", "/health" resolves to "/health" and not to "/api/health".
    const QUrl url = serverURL.resolved(reference);
    if (!url.isValid() || url.host().isEmpty())
        throw NetworkError::urlError(NetworkError::badURL, path);
    // The log lines use this text, so that a user name or password in the URL stays out of them.
    const QString urlText = urlTextWithoutUserInfo(url);

    const Clock &clock = *this->clock;
    const Clock::MonotonicTime start = clock.monotonicNow();
    qCDebug(lcTransport).noquote() << u"http request method=%1 url=%2"_s.arg(method, urlText);

    // Logs the failure and hands the same error back, so that each use can read `throw
    // transportFailed(...)` and no transport error is thrown without its log line.
    const auto transportFailed = [&](const NetworkError &error) {
        qCCritical(lcTransport).noquote()
            << u"http transport failed method=%1 url=%2 elapsed_ms=%3 domain=%4 code=%5 error=%6"_s.arg(
                   method, urlText, QString::number(clock.elapsedMs(start)), error.domain(),
                   QString::number(error.code()), error.description());
        return error;
    };

    HttpExchange exchange;
    exchange.request = QNetworkRequest(url);
    if (apiKey)
        exchange.request.setRawHeader("authorization", "Bearer " + apiKey->toUtf8());
    if (body)
        exchange.request.setRawHeader("content-type", "application/json");
    exchange.verb = method.toLatin1();
    exchange.body = std::move(body);
    exchange.idleTimeout = std::chrono::seconds(timeoutSeconds);
    // An answer too large to be one of the backend's is refused as it arrives, never buffered.
    exchange.maximumBytes = maximumBytes;
    // A refused redirect reaches the caller as the answer it is.
    exchange.redirects = HttpRedirectRule::follow(maximumRedirects);

    // The transport is held only while the request goes out: its owner decides when it ends,
    // which cancels the request.
    std::shared_ptr<BackendTransportSession> session = transport.lock();
    // A transport that has already ended and a token that has already tripped look the same to the
    // caller: cancelled, with nothing sent.
    if (!session || token.isCancelled())
        throw transportFailed(NetworkError::urlError(NetworkError::cancelled));
    // QCoro tasks start at once, so the request is under way before the session is released on the
    // next line. Awaiting within this statement would hold the transport until the answer came,
    // and dropping the last client would no longer cancel the request.
    auto sending = HttpExchange::send(session->manager(), std::move(exchange), token);
    session.reset();
    HttpAnswer answer;
    try {
        answer = co_await sending;
    } catch (const NetworkError &error) {
        // Cancellation during the exchange also arrives as a NetworkError and is logged like any
        // other transport failure.
        throw transportFailed(error);
    } catch (const HttpExchangeError &) {
        qCCritical(lcTransport).noquote()
            << u"http answer too large method=%1 url=%2 limit=%3"_s.arg(method, urlText, QString::number(maximumBytes));
        throw TavikClientError::messageTooLarge(u"an HTTP answer"_s, maximumBytes);
    }
    // Without a status there is nothing to judge as success or failure, so this check comes before
    // the response line is logged.
    if (answer.status == 0)
        throw TavikClientError::invalidHTTPResponse();

    const int status = answer.status;
    // Logs the URL of the answer, which after a redirect can differ from the one requested.
    qCInfo(lcTransport).noquote() << u"http response method=%1 url=%2 status=%3 bytes=%4 elapsed_ms=%5"_s.arg(
        method, urlTextWithoutUserInfo(answer.url), QString::number(status), QString::number(answer.body.size()),
        QString::number(clock.elapsedMs(start)));
    if (answer.isSuccess())
        co_return HttpResult{answer.body, status};

    // A failed answer keeps its body only as text, cut to the limit above; a body that is not
    // UTF-8 gives its own error that still carries the status.
    if (const std::optional<QString> text = strictUtf8(answer.body)) {
        const QString cut = leadingCharacters(*text, maximumErrorBodyCharacters);
        qCCritical(lcTransport).noquote()
            << u"http failed method=%1 url=%2 status=%3 body=%4"_s.arg(method, urlText, QString::number(status), cut);
        throw TavikClientError::httpStatus(status, cut);
    }
    qCCritical(lcTransport).noquote() << u"http error body was not UTF-8 method=%1 url=%2 status=%3 bytes=%4"_s.arg(
        method, urlText, QString::number(status), QString::number(answer.body.size()));
    throw TavikClientError::invalidUTF8Response(status);
}

// Only logs, and gives the size of the body instead of its content. Raising the error is left to
// the caller.
void TavikClient::Request::logDecodingFailure(const QString &method, const QString &path, const HttpResult &result,
                                              QLatin1StringView responseType, const JsonDecodingError &error)
{
    qCCritical(lcTransport).noquote()
        << u"http JSON decode failed method=%1 path=%2 status=%3 response_type=%4 bytes=%5 error=%6"_s.arg(
               method, path, QString::number(result.statusCode), responseType, QString::number(result.data.size()),
               error.description());
}

TavikClient::TavikClient(QUrl serverURL, std::optional<QString> apiKey, BackendNetworkRoute networkRoute, Clock &clock)
    : m_serverURL(std::move(serverURL)), m_networkRoute(networkRoute), m_apiKey(std::move(apiKey)), m_clock(&clock),
      m_transport(std::make_shared<BackendTransportSession>(networkRoute))
{
}

TavikClient::TavikClient(const BackendConnectionConfiguration &configuration, Clock &clock)
    : TavikClient(configuration.serverURL, configuration.apiKey, configuration.networkRoute, clock)
{
}

// The request refers to the transport weakly, as the lock() in data shows, so holding a Request
// does not keep the connection alive after the last client copy is gone.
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
    // With no characters excluded, "a/b" becomes "a%2Fb" and "?" becomes "%3F". The result is pure
    // ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

// Tests the concrete error type, since each carries its status or code differently. An error of
// any other type, such as a decoding error, is final.
bool TavikClient::isTransientStartupError(const std::exception &error)
{
    if (const auto *client = dynamic_cast<const TavikClientError *>(&error))
        return client->kind() == TavikClientError::Case::httpStatus && isTransientStatus(client->statusCode());
    // The status is optional: a handshake that failed without one is worth another try only if it
    // timed out.
    if (const auto *handshake = dynamic_cast<const WebSocketHandshakeError *>(&error))
        return handshake->timedOut() || (handshake->statusCode() && isTransientStatus(*handshake->statusCode()));
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) {
        // Codes have a meaning only within their domain, so an equal number from another domain
        // must not reach the switch.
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
        // Includes cancelled and badURL, where another try would go against the caller or fail in
        // the same way.
        default:
            return false;
        }
    }
    return false;
}

bool TavikClient::isTransientStartupError(const std::exception_ptr &error)
{
    // An exception_ptr can only be inspected by rethrowing it. A null pointer or an exception not
    // derived from std::exception falls through to false.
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
