#include "core/backend/HttpExchange.h"

#include "core/async/Wake.h"
#include "core/backend/NetworkError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <stop_token>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == u"https"_s ? 443 : 80) == b.port(b.scheme() == u"https"_s ? 443 : 80);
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

// One reply from its sending to its release. Everything that watches the reply belongs to this
// object, which lives in the awaiting frame: when the frame ends, the reply is aborted and
// released and nothing of it calls back.
class PendingReply final : public QObject {
public:
    enum class End { running, timedOut, tooLarge, cancelled };

    PendingReply(QNetworkReply *reply, std::chrono::milliseconds idleTimeout, qint64 ceiling, const CancelToken &token)
        : m_reply(reply), m_ceiling(ceiling)
    {
        // Restarted whenever bytes move. Precise: a coarse timer may fire up to 5 % early.
        m_idle.setSingleShot(true);
        m_idle.setTimerType(Qt::PreciseTimer);
        m_idle.setInterval(idleTimeout);
        connect(&m_idle, &QTimer::timeout, this, [this] { stop(End::timedOut); });
        connect(reply, &QNetworkReply::uploadProgress, this, [this] { restartIdle(); });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            restartIdle();
            if (received > m_ceiling || total > m_ceiling)
                stop(End::tooLarge);
        });
        // The waiter resumes from the event loop, never inside the reply's own signal; a cancel
        // that comes in between still wins.
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_idle.stop();
            m_done.wakeLater();
        });
        // A manager deleted under a running reply takes it without a finished signal.
        connect(reply, &QObject::destroyed, this, [this] {
            m_idle.stop();
            m_done.wakeLater();
        });
        if (reply->isFinished())
            m_done.wake();
        else
            restartIdle();
        // Cancellation may be asked from any thread; the abort runs on this object's, and not at
        // all once it is gone.
        m_onCancel.emplace(token.stopToken(), [this] {
            QMetaObject::invokeMethod(
                this, [this] { stop(End::cancelled); }, Qt::QueuedConnection);
        });
    }

    ~PendingReply() override
    {
        m_onCancel.reset(); // waits for a callback running on another thread
        if (QNetworkReply *reply = m_reply) {
            reply->disconnect(this);
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        }
    }

    Wake::Awaiter done() { return m_done.woken(); }

    // The answer once done, or the reason there is none.
    HttpAnswer take(const CancelToken &token, const QUrl &url)
    {
        if (token.isCancelled() || m_end == End::cancelled || !m_reply)
            throw NetworkError::urlError(NetworkError::cancelled);
        if (m_end == End::timedOut)
            throw NetworkError::urlError(NetworkError::timedOut);
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (m_end == End::tooLarge)
            throw HttpExchangeError::tooLarge(m_ceiling, status.toInt());
        const QNetworkReply::NetworkError failure = m_reply->error();
        if ((!status.isValid() && failure != QNetworkReply::NoError) || !isHttpAnswer(failure))
            throw NetworkError::fromQt(failure, m_reply->errorString());
        // A body that came whole in one read passed the ceiling before any progress was seen.
        if (m_reply->bytesAvailable() > m_ceiling)
            throw HttpExchangeError::tooLarge(m_ceiling, status.toInt());
        return HttpAnswer{status.toInt(), m_reply->rawHeaderPairs(), m_reply->readAll(), url};
    }

private:
    void restartIdle()
    {
        if (m_idle.interval() > 0)
            m_idle.start();
    }

    void stop(End end)
    {
        if (m_end != End::running || !m_reply || !m_reply->isRunning())
            return;
        m_end = end;
        m_reply->abort(); // finished follows at once
    }

    QPointer<QNetworkReply> m_reply;
    qint64 m_ceiling;
    End m_end = End::running;
    QTimer m_idle;
    Wake m_done;
    std::optional<std::stop_callback<std::function<void()>>> m_onCancel;
};

} // namespace

HttpRedirectChain::HttpRedirectChain(HttpRedirectRule rule, QUrl first, bool carriesCredential)
    : m_rule(std::move(rule)), m_first(first), m_current(std::move(first)), m_carriesCredential(carriesCredential)
{
}

bool HttpRedirectChain::isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<QUrl> HttpRedirectChain::next(int status, const QByteArray &location)
{
    if (m_rule.maximumHops <= 0 || !isRedirectStatus(status) || location.isEmpty())
        return std::nullopt;
    const QUrl target = m_current.resolved(QUrl::fromEncoded(location));
    const char *refusal = nullptr;
    if (!target.isValid() || target.host().isEmpty() || (target.scheme() != u"http"_s && target.scheme() != u"https"_s))
        refusal = "unsupported";
    else if (m_current.scheme() == u"https"_s && target.scheme() != u"https"_s)
        refusal = "downgrade";
    else if (m_carriesCredential && !sameOrigin(m_first, target))
        refusal = "credential";
    else if (m_rule.allows && !m_rule.allows(target))
        refusal = "not-allowed";
    if (refusal) {
        qCInfo(lcTransport).noquote() << u"http redirect not followed url=%1 target=%2 reason=%3"_s.arg(
            urlTextWithoutUserInfo(m_current), urlTextWithoutUserInfo(target), QLatin1StringView(refusal));
        return std::nullopt;
    }
    if (++m_hops > m_rule.maximumHops)
        throw NetworkError::urlError(NetworkError::httpTooManyRedirects);
    m_current = target;
    return target;
}

HttpExchangeError HttpExchangeError::tooLarge(qint64 limit, int status)
{
    return {Case::tooLarge, u"服务器的应答过大，未读取。"_s,
            u"HTTP answer larger than "_s + QString::number(limit) + u" bytes; it was not read"_s, limit, status};
}

QByteArray HttpAnswer::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QCoro::Task<HttpAnswer> HttpExchange::send(QNetworkAccessManager &manager, HttpExchange exchange, CancelToken token)
{
    const QPointer<QNetworkAccessManager> network(&manager);
    QNetworkRequest request = std::move(exchange.request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(0); // the idle timer below is the one time-out
    HttpRedirectChain chain(std::move(exchange.redirects), request.url(), request.hasRawHeader("authorization"));
    QByteArray verb = std::move(exchange.verb);
    std::optional<QByteArray> body = std::move(exchange.body);
    while (true) {
        if (!network || token.isCancelled())
            throw NetworkError::urlError(NetworkError::cancelled);
        request.setUrl(chain.current());
        QNetworkReply *const reply = body
            ? network->sendCustomRequest(request, verb, *body)
            : network->sendCustomRequest(request, verb, static_cast<QIODevice *>(nullptr));
        PendingReply pending(reply, exchange.idleTimeout, exchange.maximumBytes, token);
        co_await pending.done();
        HttpAnswer answer = pending.take(token, chain.current());
        if (!chain.next(answer.status, answer.header("location")))
            co_return answer;
        // As browsers do: 303, and 301/302 after a POST, go on as a GET without the body.
        if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && verb == "POST")) {
            verb = "GET";
            body.reset();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
    }
}

} // namespace tavik
