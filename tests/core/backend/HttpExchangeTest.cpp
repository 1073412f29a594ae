// The one HTTP exchange against loopback servers on real sockets: plain, another origin, and TLS.
#include "AwaitTask.h"
#include "WaitUntil.h"

#include "LoopbackHttpServer.h"
#include "TestCertificates.h"

#include "core/backend/HttpExchange.h"
#include "core/backend/NetworkError.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tavik::CancelSource;
using tavik::HttpAnswer;
using tavik::HttpExchange;
using tavik::HttpExchangeError;
using tavik::HttpRedirectRule;
using tavik::NetworkError;
using tavik::standin::HttpRequest;
using tavik::standin::LoopbackHttpServer;
using tavik::standin::TestCertificates;
using tavik::test::awaitTask;
using tavik::test::waitUntil;

namespace {

using Route = std::function<void(tavik::standin::HttpExchange *)>;

// A loopback server whose paths answer as a test says; it keeps what it was asked.
class Server {
public:
    explicit Server(const std::optional<TestCertificates> &certificates = std::nullopt)
        : m_server([this](tavik::standin::HttpExchange *exchange) {
              m_requests.push_back(exchange->request());
              const auto route = m_routes.find(exchange->request().path);
              if (route == m_routes.end())
                  exchange->respond(404, "no such path");
              else
                  route->second(exchange);
          })
    {
        EXPECT_TRUE(m_server.listen(0, certificates));
    }

    void route(const QString &path, Route answer) { m_routes[path] = std::move(answer); }
    QUrl url(const QString &path) const { return m_server.origin().resolved(QUrl(path)); }
    const std::vector<HttpRequest> &requests() const { return m_requests; }

private:
    LoopbackHttpServer m_server;
    std::map<QString, Route> m_routes;
    std::vector<HttpRequest> m_requests;
};

Route answering(int status, QByteArray body = {}, QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    return [=](tavik::standin::HttpExchange *exchange) { exchange->respond(status, body, "text/plain", headers); };
}

Route redirecting(int status, const QUrl &target)
{
    return answering(status, "moved", {{"Location", target.toEncoded()}});
}

// Keeps the request without an answer; the client's end closes the connection.
void stalling(tavik::standin::HttpExchange *) {}

class HttpExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        certificates = TestCertificates::make(work.path());
        secure = std::make_unique<Server>(certificates);

        home.route(u"/ok"_s, answering(200, "hello", {{"X-Kind", "greeting"}}));
        home.route(u"/stall"_s, stalling);
        home.route(u"/big"_s, answering(200, QByteArray(4096, 'x')));
        home.route(u"/big-unannounced"_s, [](tavik::standin::HttpExchange *exchange) {
            exchange->writeHead(200, std::nullopt);
            exchange->socket()->write(QByteArray(4096, 'x'));
            exchange->finish();
        });
        home.route(u"/away"_s, redirecting(302, away.url(u"/ok"_s)));
        home.route(u"/home"_s, redirecting(307, QUrl(u"/ok"_s)));
        home.route(u"/loop"_s, redirecting(302, QUrl(u"/loop"_s)));
        home.route(u"/see-other"_s, redirecting(303, QUrl(u"/ok"_s)));
        away.route(u"/ok"_s, answering(200, "elsewhere"));
        secure->route(u"/down"_s, redirecting(302, home.url(u"/ok"_s)));
        secure->route(u"/ok"_s, answering(200, "secure"));
    }

    HttpExchange exchange(const QUrl &url, bool credential = false)
    {
        HttpExchange made;
        made.request = QNetworkRequest(url);
        if (credential)
            made.request.setRawHeader("Authorization", "Bearer secret");
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(certificates.caFile);
        made.request.setSslConfiguration(tls);
        made.idleTimeout = 5s;
        made.maximumBytes = 1024;
        made.redirects = HttpRedirectRule::follow();
        return made;
    }

    QTemporaryDir work;
    TestCertificates certificates;
    QNetworkAccessManager manager;
    Server home;
    Server away;
    std::unique_ptr<Server> secure;
};

} // namespace

TEST_F(HttpExchangeTest, OutcomesAgainstLoopbackServers)
{
    enum class Cancel { never, before, whileWaiting };
    struct Row {
        const char *name = nullptr;
        QUrl url = {};
        bool credential = false;
        std::optional<HttpRedirectRule> redirects = {};
        std::chrono::milliseconds idleTimeout = 5s;
        Cancel cancel = Cancel::never;
        // One of: the answer's status (and body), a network code, or too large.
        int status = 0;
        QByteArray body = {};
        int networkCode = 0;
        bool tooLarge = false;
        // Requests the servers got; -1: not counted.
        int homeRequests = -1;
        int awayRequests = 0;
    };
    const std::vector<Row> rows = {
        {.name = "an answer", .url = home.url(u"/ok"_s), .status = 200, .body = "hello", .homeRequests = 1},
        {.name = "a failure status is an answer",
         .url = home.url(u"/missing"_s),
         .status = 404,
         .body = "no such path"},
        {.name = "idle time-out",
         .url = home.url(u"/stall"_s),
         .idleTimeout = 300ms,
         .networkCode = NetworkError::timedOut},
        {.name = "too large, announced", .url = home.url(u"/big"_s), .tooLarge = true},
        {.name = "too large, as it grows", .url = home.url(u"/big-unannounced"_s), .tooLarge = true},
        {.name = "cancelled before it is sent",
         .url = home.url(u"/ok"_s),
         .cancel = Cancel::before,
         .networkCode = NetworkError::cancelled,
         .homeRequests = 0},
        {.name = "cancelled while the answer is awaited",
         .url = home.url(u"/stall"_s),
         .cancel = Cancel::whileWaiting,
         .networkCode = NetworkError::cancelled,
         .homeRequests = 1},
        {.name = "a credential never goes to another origin",
         .url = home.url(u"/away"_s),
         .credential = true,
         .status = 302,
         .body = "moved",
         .awayRequests = 0},
        {.name = "without a credential, another origin is followed",
         .url = home.url(u"/away"_s),
         .status = 200,
         .body = "elsewhere",
         .awayRequests = 1},
        {.name = "a credential follows on its own origin",
         .url = home.url(u"/home"_s),
         .credential = true,
         .status = 200,
         .body = "hello",
         .homeRequests = 2},
        {.name = "never from https down to http",
         .url = secure->url(u"/down"_s),
         .status = 302,
         .body = "moved",
         .homeRequests = 0},
        {.name = "https itself", .url = secure->url(u"/ok"_s), .status = 200, .body = "secure"},
        {.name = "a loop runs out of hops",
         .url = home.url(u"/loop"_s),
         .networkCode = NetworkError::httpTooManyRedirects,
         .homeRequests = 17},
        {.name = "no rule: the redirect is the answer",
         .url = home.url(u"/home"_s),
         .redirects = HttpRedirectRule::none(),
         .status = 307,
         .body = "moved",
         .homeRequests = 1},
        {.name = "the caller's bound",
         .url = home.url(u"/away"_s),
         .redirects = HttpRedirectRule::follow(16, [](const QUrl &target) { return target.path() != u"/ok"_s; }),
         .status = 302,
         .body = "moved"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const size_t homeBefore = home.requests().size();
        const size_t awayBefore = away.requests().size();
        HttpExchange made = exchange(row.url, row.credential);
        made.idleTimeout = row.idleTimeout;
        if (row.redirects)
            made.redirects = *row.redirects;
        CancelSource cancel;
        if (row.cancel == Cancel::before)
            cancel.cancel();
        const auto started = std::chrono::steady_clock::now();
        auto sending = HttpExchange::send(manager, std::move(made), cancel.token());
        if (row.cancel == Cancel::whileWaiting) {
            ASSERT_TRUE(waitUntil([&] { return home.requests().size() > homeBefore; }));
            cancel.cancel();
        }
        std::optional<HttpAnswer> answer;
        try {
            answer = awaitTask(std::move(sending));
        } catch (const NetworkError &error) {
            EXPECT_EQ(error.code(), row.networkCode) << error.description().toStdString();
            if (row.networkCode == NetworkError::timedOut) {
                EXPECT_GE(std::chrono::steady_clock::now() - started, row.idleTimeout) << "never early";
            }
        } catch (const HttpExchangeError &error) {
            EXPECT_TRUE(row.tooLarge) << error.description().toStdString();
            EXPECT_EQ(error.limit(), 1024);
            EXPECT_EQ(error.statusCode(), 200);
        }
        if (answer) {
            EXPECT_EQ(answer->status, row.status);
            EXPECT_EQ(answer->body, row.body);
        } else {
            EXPECT_EQ(row.status, 0) << "an answer was expected";
        }
        if (row.homeRequests >= 0) {
            EXPECT_EQ(home.requests().size() - homeBefore, size_t(row.homeRequests));
        }
        EXPECT_EQ(away.requests().size() - awayBefore, size_t(row.awayRequests));
    }
}

TEST_F(HttpExchangeTest, AnAnswerKeepsItsHeadersAndTheCredentialStaysOnItsOrigin)
{
    auto sending = HttpExchange::send(manager, exchange(home.url(u"/home"_s), true));
    const HttpAnswer answer = awaitTask(std::move(sending));
    EXPECT_EQ(answer.header("x-kind"), "greeting");
    EXPECT_EQ(answer.url, home.url(u"/ok"_s));
    EXPECT_EQ(home.requests().back().headers.value("authorization"), "Bearer secret");
}

TEST_F(HttpExchangeTest, ASeeOtherAfterAPostGoesOnAsAGetWithoutTheBody)
{
    HttpExchange post = exchange(home.url(u"/see-other"_s));
    post.verb = "POST";
    post.body = "{}";
    post.request.setRawHeader("Content-Type", "application/json");
    auto sending = HttpExchange::send(manager, std::move(post));
    EXPECT_EQ(awaitTask(std::move(sending)).status, 200);
    ASSERT_EQ(home.requests().size(), 2u);
    EXPECT_EQ(home.requests()[0].method, "POST");
    EXPECT_EQ(home.requests()[0].body, "{}");
    EXPECT_EQ(home.requests()[1].method, "GET");
    EXPECT_TRUE(home.requests()[1].body.isEmpty());
    EXPECT_FALSE(home.requests()[1].headers.contains("content-type"));
}

// A cancel as the answer completes, before its caller resumes, still wins; one after the
// exchange returned changes nothing, and an exchange whose task was dropped still ends at its
// cancel (the sanitizer watches these).
TEST_F(HttpExchangeTest, CancellingAroundTheAnswer)
{
    CancelSource between;
    const auto onFinished =
        QObject::connect(&manager, &QNetworkAccessManager::finished, &manager, [&between] { between.cancel(); });
    auto racing = HttpExchange::send(manager, exchange(home.url(u"/ok"_s)), between.token());
    try {
        awaitTask(std::move(racing));
        ADD_FAILURE() << "an answer after the cancel";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.code(), NetworkError::cancelled);
    }
    QObject::disconnect(onFinished);

    CancelSource late;
    auto sending = HttpExchange::send(manager, exchange(home.url(u"/ok"_s)), late.token());
    const HttpAnswer answer = awaitTask(std::move(sending));
    late.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(answer.body, "hello");

    CancelSource dropped;
    {
        auto abandoned = HttpExchange::send(manager, exchange(home.url(u"/stall"_s)), dropped.token());
        ASSERT_TRUE(waitUntil([&] { return home.requests().size() == 3; }));
    }
    dropped.cancel();
    auto after = HttpExchange::send(manager, exchange(home.url(u"/ok"_s)));
    EXPECT_EQ(awaitTask(std::move(after)).status, 200);
}

TEST_F(HttpExchangeTest, AManagerDeletedUnderARunningRequestEndsItAsCancelled)
{
    auto owned = std::make_unique<QNetworkAccessManager>();
    auto sending = HttpExchange::send(*owned, exchange(home.url(u"/stall"_s)));
    ASSERT_TRUE(waitUntil([&] { return !home.requests().empty(); }));
    owned.reset();
    try {
        awaitTask(std::move(sending), 10s);
        ADD_FAILURE() << "no error";
    } catch (const NetworkError &error) {
        EXPECT_EQ(error.code(), NetworkError::cancelled);
    }
}
