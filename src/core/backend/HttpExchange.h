#pragma once

#include "core/async/CancelToken.h"
#include "core/util/Error.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace tavik {

// Which redirects a request follows; Qt's own following is always off. Whatever the rule, a
// request with an Authorization header never leaves the origin it was sent to, and nothing goes
// from https down to http: such a redirect is the answer.
struct HttpRedirectRule {
    // Redirects followed before the chain ends as too many (NetworkError, -1007); 0: none is
    // followed and every 3xx is the answer.
    int maximumHops = 0;
    // The caller's own bound on a target (the update manifest stays on its host); unset: none.
    std::function<bool(const QUrl &target)> allows;

    static HttpRedirectRule none() { return {}; }
    static HttpRedirectRule follow(int maximumHops = 16, std::function<bool(const QUrl &)> allows = {})
    {
        return {maximumHops, std::move(allows)};
    }
};

// One chain of redirects under a rule, from the first URL on: the one place that decides where
// an answer's Location leads. Also used by the model downloader, which streams its own replies.
class HttpRedirectChain {
public:
    HttpRedirectChain(HttpRedirectRule rule, QUrl first, bool carriesCredential);

    // Where to go on after an answer with `status` and `location` at current(), or none: the
    // answer is the caller's. Throws NetworkError (too many redirects) once the hops are spent.
    std::optional<QUrl> next(int status, const QByteArray &location);
    const QUrl &current() const { return m_current; }

    static bool isRedirectStatus(int status);

private:
    HttpRedirectRule m_rule;
    QUrl m_first;
    QUrl m_current;
    bool m_carriesCredential;
    int m_hops = 0;
};

// An answer over the exchange's ceiling: refused as it arrived, never buffered whole.
class HttpExchangeError : public Error {
public:
    enum class Case { tooLarge };
    static HttpExchangeError tooLarge(qint64 limit, int status);
    Case kind() const { return m_kind; }
    qint64 limit() const { return m_limit; }
    int statusCode() const { return m_status; }

private:
    HttpExchangeError(Case kind, QString description, QString detail, qint64 limit, int status)
        : Error(std::move(description), std::move(detail)), m_kind(kind), m_limit(limit), m_status(status)
    {
    }
    Case m_kind;
    qint64 m_limit;
    int m_status;
};

// What came back: the last answer of the chain, whatever its status.
struct HttpAnswer {
    // 0 when the reply ended without failure yet carried no HTTP status.
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
    QUrl url; // of the request that got this answer

    QByteArray header(const QByteArray &name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// One HTTP request with its redirects, idle time-out, byte ceiling and cancellation, on the
// caller's access manager (which keeps the route, proxy and trust). The one owner of a reply:
// whatever ends the exchange, the reply is aborted and released and nothing of it writes back.
// Runs on the manager's thread; the token may be tripped from any thread.
struct HttpExchange {
    QNetworkRequest request;
    QByteArray verb = "GET";
    std::optional<QByteArray> body;
    // Ends a request when no byte moved for this long (a precise timer: a coarse one may fire early).
    std::chrono::milliseconds idleTimeout{30'000};
    // An answer announced or grown past this many bytes is abandoned (HttpExchangeError).
    qint64 maximumBytes = 4 * 1024 * 1024;
    HttpRedirectRule redirects;

    // Throws NetworkError: the transport's failures, -1001 at the idle time-out, -999 once the
    // token is tripped or the manager goes away, -1007 when the redirects run out; and
    // HttpExchangeError. Name the task before awaiting it (g++ 12 destroys temporaries of a
    // co_await expression twice).
    static QCoro::Task<HttpAnswer> send(QNetworkAccessManager &manager, HttpExchange exchange, CancelToken token = {});
};

} // namespace tavik
