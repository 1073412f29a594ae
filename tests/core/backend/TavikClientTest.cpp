/*
 * Runs TavikClient against an in-process StandinBackend and checks what goes out on the wire, what
 * comes back and what is logged. The fixture starts a new backend for each test. A test scripts
 * answers or adds meetings, awaits a client task with awaitTask or takes its exception with
 * errorOf, then inspects the recorded requests and the captured log. Scripts must be in place
 * before the request they are meant for. The last test needs no backend: it feeds ready-made
 * exceptions to the predicate that decides whether a startup error is transient.
 */
#include "AwaitTask.h"
#include "LogCapture.h"
#include "Segments.h"
#include "StandinBackend.h"

#include "core/backend/NetworkError.h"
#include "core/backend/TavikClient.h"
#include "core/backend/TavikClientError.h"
#include "core/backend/WebSocketHandshakeError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::standin::ScriptedAnswer;
using tavik::standin::StandinBackend;
using tavik::test::awaitTask;
using tavik::test::errorOf;

namespace {

// HeadersAndBodies searches every captured log line for this exact string, so the client and the
// backend in that test must both use this constant.
const QString apiKey = u"tk-secret0123456789abcdef"_s;

// gtest builds a new fixture object for each test, so scripted answers and recorded requests do
// not carry over from one test to the next.
class TavikClientTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so origin() is of use only after this call. A fatal
    // failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(backend.listen(0)); }

    // By default there is no key and the route is direct, which keeps proxy settings of the
    // machine out of the tests. Each call makes a separate client, and a request is cancelled once
    // the last copy of its client is gone, so the result must stay alive while a task runs.
    TavikClient client(std::optional<QString> key = std::nullopt,
                       BackendNetworkRoute route = BackendNetworkRoute::direct) const
    {
        return TavikClient(backend.origin(), std::move(key), route);
    }

    // Queues an answer for the next matching requests, `times` of them; after that the backend
    // answers by itself again. A `*` in the path stands for the meeting id.
    void answer(const QByteArray &method, const QString &path, int status, const QByteArray &body, int times = 1)
    {
        ScriptedAnswer scripted;
        scripted.status = status;
        scripted.body = body;
        backend.script(method, path, scripted, times);
    }

    // Needs at least one recorded request, because back() on an empty list is undefined.
    const standin::ReceivedRequest &last() const { return backend.received().back(); }

    StandinBackend backend;
};

// A body that is not a JSON object yields an empty object, so a comparison with expected members
// fails instead of crashing.
QJsonObject jsonOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

// Each step relies on the state the earlier ones left in the backend: the meeting must exist
// before segments are added, finishing gives the summary that is read back later, and discarding
// comes last.
TEST_F(TavikClientTest, MeetingLifecycle)
{
    const TavikClient c = client();
    test::LogCapture logs;

    const HealthResponse health = awaitTask(c.health());
    EXPECT_EQ(health.utterance_assembly.mode, u"vad"_s);
    EXPECT_TRUE(logs.contains(u"validated health contract version=2 revision=standin-1 revision_source=standin "
                              u"profile=standin profile_source=standin mode=strict utterance_mode=vad frame_ms=80"_s));
    EXPECT_TRUE(logs.contains(u"http response method=GET url="_s + backend.origin().toString()
                              + u"/health status=200 bytes="_s));

    const QString id = awaitTask(c.createMeeting(u"auto"_s, u"zh"_s));
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().headers.value("content-type"), "application/json");
    // Compared as parsed objects, so neither member order nor spacing matters here.
    EXPECT_EQ(jsonOf(last().body), (QJsonObject{{u"source_lang"_s, u"auto"_s}, {u"target_lang"_s, u"zh"_s}}));
    EXPECT_TRUE(logs.contains(u"created meeting id="_s + id + u" source=auto target=zh"_s));

    // These go straight into the backend, not through the client. The first keeps the default text
    // of test::segment(), which the export is searched for below; the second is told apart by its
    // text and its later start.
    backend.addSegment(id, test::segment());
    backend.addSegment(id, test::segment({.speaker = u"B"_s, .text = u"world"_s, .start_ms = 1000}));
    EXPECT_EQ(awaitTask(c.finalizationStatus(id)).stage, u"not_started"_s);

    const MeetingSummary summary = awaitTask(c.finishMeeting(id, {}, true));
    // Compared byte for byte. That works because QJsonObject writes its keys in sorted order, and
    // the empty map of sequences is still sent as {} rather than left out.
    EXPECT_EQ(last().body, R"({"generate_summary":true,"last_sequences":{}})");
    EXPECT_TRUE(summary.containsGeneratedSummary());
    EXPECT_TRUE(logs.contains(u"finished meeting id="_s + id
                              + u" generate_summary=true response_contains_summary=true last_sequences=[]"_s));

    const std::vector<Segment> segments = awaitTask(c.listSegments(id));
    // A fatal check, since segments[1] would be out of range if fewer came back.
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].text, u"world"_s);
    EXPECT_TRUE(logs.contains(u"loaded final segments meeting="_s + id + u" count=2"_s));
    // Reading the summary again must give the same value that finishing the meeting returned.
    EXPECT_EQ(awaitTask(c.getSummary(id)), summary);

    const SummaryMetrics metrics = awaitTask(c.summaryMetrics(id, 7));
    EXPECT_TRUE(last().target.endsWith("/summary-metrics?days=7"));
    EXPECT_EQ(metrics.window_days, 7);

    const QString markdown = awaitTask(c.exportMarkdown(id));
    EXPECT_TRUE(markdown.contains(u"hello"_s));
    EXPECT_TRUE(awaitTask(c.meetingExists(id)));

    // From here on the backend answers 404 for this id, which meetingExists turns into false
    // instead of an exception.
    awaitTask(c.discardMeeting(id));
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_TRUE(logs.contains(u"discarded meeting id="_s + id + u" elapsed_ms="_s));
    EXPECT_FALSE(awaitTask(c.meetingExists(id))) << "404 means gone";
}

TEST_F(TavikClientTest, HeadersAndBodies)
{
    // The temporary client lives until the end of the full expression, and awaitTask finishes
    // inside it. Storing the task and awaiting it in a later statement would release the client
    // first and cancel the request.
    awaitTask(client().health());
    EXPECT_FALSE(last().headers.contains("authorization"));

    // A second backend that demands the key. The fixture's own backend has none and accepts
    // requests without an authorization header.
    StandinBackend keyed(apiKey);
    ASSERT_TRUE(keyed.listen(0));
    const TavikClient withKey(keyed.origin(), apiKey, BackendNetworkRoute::direct);
    test::LogCapture logs;
    const QString id = awaitTask(withKey.createMeeting(u"en"_s, u"zh"_s));
    const qint64 segmentID = keyed.addSegment(id, test::segment({.text = u"hi"_s}));
    awaitTask(withKey.retrySegmentTranslation(segmentID)); // the POST without a body
    awaitTask(withKey.listSegments(id));
    awaitTask(withKey.discardMeeting(id));
    for (const auto &request : keyed.received()) {
        SCOPED_TRACE(request.method.toStdString() + ' ' + request.target.toStdString());
        EXPECT_EQ(request.headers.value("authorization"), "Bearer " + apiKey.toUtf8());
        // The exact target matches just the POST that creates the meeting, the one request here
        // with a JSON body. The retry POST, the GET and the DELETE have longer targets and must
        // carry neither a content type nor a body.
        if (request.target != "/meetings") {
            EXPECT_FALSE(request.headers.contains("content-type"));
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
    // Covers the lines of all four keyed calls above, since the capture began before the first of
    // them.
    for (const QString &line : logs.lines())
        EXPECT_FALSE(line.contains(apiKey)) << line.toStdString();

    // Sent after the loop over the recorded requests, because this one has no authorization header
    // and would fail the check there.
    const auto unauthorized =
        errorOf<TavikClientError>(TavikClient(keyed.origin(), std::nullopt, BackendNetworkRoute::direct).health());
    ASSERT_TRUE(unauthorized);
    EXPECT_EQ(unauthorized->statusCode(), 401);
}

// Checks how a status and body become a result: 2xx counts as success, other statuses become a
// TavikClientError, and a body that cannot be decoded is an error even with a success status.
TEST_F(TavikClientTest, FailureStatuses)
{
    const TavikClient c = client();
    const QString id = backend.addMeeting();

    // 299 is the last status of the success range and 300, in the table below, the first beyond
    // it. Discarding takes both a body of {} and an empty one.
    answer("DELETE", u"/meetings/*"_s, 299, "{}");
    EXPECT_NO_THROW(awaitTask(c.discardMeeting(id)));
    answer("DELETE", u"/meetings/*"_s, 204, "");
    EXPECT_NO_THROW(awaitTask(c.discardMeeting(id)));

    // A long body of two-code-point characters: the cut counts what the user sees.
    const QString accented = u"e\u0301"_s;
    // 5000 repeats are 10,000 UTF-16 units and 15,000 UTF-8 bytes. The expected error keeps 2048
    // visible characters, which is 4096 units, so a cut that counted units would keep only half as
    // much text.
    const QString longBody = accented.repeated(5000);
    struct Row {
        int status;
        QByteArray body;
        TavikClientError expected;
    };
    // The 503 row shows that a body which is not UTF-8 gives its own kind of error, with the
    // status kept and no body text.
    const Row rows[] = {
        {300, "moved", TavikClientError::httpStatus(300, u"moved"_s)},
        {404, "", TavikClientError::httpStatus(404, u""_s)},
        {500, R"({"detail":"boom"})", TavikClientError::httpStatus(500, uR"({"detail":"boom"})"_s)},
        {503, "\xff\xfe busy", TavikClientError::invalidUTF8Response(503)},
        {502, longBody.toUtf8(), TavikClientError::httpStatus(502, accented.repeated(2048))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        test::LogCapture logs;
        // Scripted for one request only, so each row has to queue its answer just before the call.
        answer("GET", u"/meetings/*/segments"_s, row.status, row.body);
        const auto error = errorOf<TavikClientError>(c.listSegments(id));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, row.expected);
        // The log gives the size of the raw body, 15,000 bytes for the long row, although the
        // error keeps only the shortened text.
        EXPECT_TRUE(logs.contains(u"http response method=GET url="_s + backend.origin().toString() + u"/meetings/"_s
                                  + id + u"/segments status="_s + QString::number(row.status) + u" bytes="_s
                                  + QString::number(row.body.size())));
        // Only an httpStatus error has body text to log. The other kind is logged as not being
        // UTF-8.
        if (row.expected.kind() == TavikClientError::Case::httpStatus)
            EXPECT_TRUE(logs.contains(u"status="_s + QString::number(row.status) + u" body="_s + row.expected.body()));
        else
            EXPECT_TRUE(logs.contains(u"http error body was not UTF-8 method=GET"_s));
    }
    EXPECT_EQ(TavikClientError::httpStatus(404, u""_s).description(), u"server returned HTTP 404: "_s);

    test::LogCapture logs;
    // 204 is a success status, so the empty body reaches the JSON decoder and fails there. The
    // result is a JsonDecodingError, not a TavikClientError, and the log names the type that was
    // wanted.
    answer("GET", u"/meetings/*/summary"_s, 204, "");
    const auto undecodable = errorOf<JsonDecodingError>(c.getSummary(id));
    EXPECT_TRUE(logs.contains(u"http JSON decode failed method=GET path=/meetings/"_s + id
                              + u"/summary status=204 response_type=MeetingSummary bytes=0 error="_s));

    // The export is plain text, so zero bytes are a valid empty document, unlike the empty summary
    // just above.
    answer("GET", u"/meetings/*/export.md"_s, 200, "");
    EXPECT_EQ(awaitTask(c.exportMarkdown(id)), u""_s);
    // The body is not valid UTF-8, so the call fails although the status is 200, and the error
    // carries that 200.
    answer("GET", u"/meetings/*/export.md"_s, 200, "\xc3\x28");
    EXPECT_EQ(errorOf<TavikClientError>(c.exportMarkdown(id)), TavikClientError::invalidUTF8Response(200));
}

// A meeting of a few hours comes back whole: about 10 MB of segments with their translations load
// and export. An answer past the bound of those two is refused unread with the plain text for it;
// every other answer keeps its own, smaller bound.
TEST_F(TavikClientTest, ALongMeetingsSegmentsAndExportLoadWithinTheirOwnBound)
{
    const TavikClient c = client();
    const QString id = awaitTask(c.createMeeting(u"auto"_s, u"zh"_s));
    // One repeat is 22 characters of 3 bytes each, so 18 repeats make 1188 bytes. The translation
    // adds 14 times 62, or 868. That is 2056 bytes a segment and 10,280,000 for 5000 segments,
    // before any JSON or Markdown around them.
    const QString text = u"我们接下来讨论迁移计划和下个季度的预算安排，"_s.repeated(18);
    const QString translation = u"Next we discuss the migration plan and next quarter's budget. "_s.repeated(14);
    constexpr int count = 5000;
    std::vector<Segment> kept;
    QJsonArray segments;
    QByteArray exported = "# Meeting\n\n";
    // Index 0 gives id 1, system, speaker B and start 0; index 1 gives id 2, mic, speaker A and
    // start 5000. Since the fields vary, a lost or misplaced segment breaks the comparison with
    // `kept`.
    for (int i = 0; i < count; ++i) {
        Segment s = test::segment({.id = i + 1,
                                   .meeting_id = id,
                                   .source = i % 2 ? u"mic"_s : u"system"_s,
                                   .speaker = i % 3 ? u"A"_s : u"B"_s,
                                   .text = text,
                                   .translation = translation,
                                   .start_ms = qint64(i) * 5000});
        segments.append(s.toJson());
        exported += "**" + s.speaker.toUtf8() + "** " + s.text.toUtf8() + "\n\n> " + s.translation.toUtf8() + "\n\n";
        // The move has to come last, because the JSON and the Markdown above still read from s.
        kept.push_back(std::move(s));
    }
    // Made here and served as they are: made by the stand-in while the client waits, they would hold
    // this one thread up for seconds, longer than a request may stay idle on a loaded machine.
    const QByteArray list = QJsonDocument(QJsonObject{{u"segments"_s, segments}}).toJson(QJsonDocument::Compact);
    // Both bodies must be well above the 4 MiB bound of the other answers, or loading them would
    // not show that these two calls have a larger one.
    ASSERT_GT(list.size(), 10'000'000);
    ASSERT_GT(exported.size(), 10'000'000);
    answer("GET", u"/meetings/*/segments"_s, 200, list);
    answer("GET", u"/meetings/*/export.md"_s, 200, exported);

    // Compared whole, printed never: a failure would print megabytes.
    EXPECT_TRUE(awaitTask(c.listSegments(id)) == kept);
    EXPECT_TRUE(awaitTask(c.exportMarkdown(id)).toUtf8() == exported);

    // One byte past each bound is the smallest size that must be refused. Had the spaces been
    // read, the export would return them as text and the two JSON calls would fail to decode, so
    // messageTooLarge can only come from the size check.
    const QByteArray pastTranscriptBound(TavikClientError::maximumTranscriptBytes + 1, ' ');
    const QByteArray pastOtherBound(TavikClientError::maximumMessageBytes + 1, ' ');
    answer("GET", u"/meetings/*/segments"_s, 200, pastTranscriptBound);
    answer("GET", u"/meetings/*/export.md"_s, 200, pastTranscriptBound);
    answer("GET", u"/meetings/*/summary"_s, 200, pastOtherBound);
    // The bounds are written out as 67,108,864 and 4,194,304 bytes instead of taken from the
    // constants, so a changed constant shows up in the detail text. The lambdas put off each call
    // until its row runs under its own trace.
    const struct {
        const char *name;
        std::function<std::optional<TavikClientError>()> call;
        qint64 bound;
    } refusals[] = {
        {"segments", [&] { return errorOf<TavikClientError>(c.listSegments(id)); }, 64 * 1024 * 1024},
        {"export", [&] { return errorOf<TavikClientError>(c.exportMarkdown(id)); }, 64 * 1024 * 1024},
        {"summary", [&] { return errorOf<TavikClientError>(c.getSummary(id)); }, 4 * 1024 * 1024},
    };
    for (const auto &row : refusals) {
        SCOPED_TRACE(row.name);
        const std::optional<TavikClientError> error = row.call();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), TavikClientError::Case::messageTooLarge);
        // description() is the short text without numbers, while detail() names the bound that was
        // passed.
        EXPECT_EQ(error->description(), u"服务器发来的消息过大，未读取。"_s);
        EXPECT_EQ(error->detail(),
                  u"server sent an HTTP answer larger than %1 bytes; it was not read"_s.arg(row.bound));
    }
}

// Existence is read from the segments endpoint: a meeting with no segments still exists, 404 means
// it does not, and other failures are passed on as errors rather than taken for a missing meeting.
TEST_F(TavikClientTest, MeetingExistsRules)
{
    const TavikClient c = client();
    const QString id = backend.addMeeting();
    EXPECT_TRUE(awaitTask(c.meetingExists(id))) << "an empty list exists";
    answer("GET", u"/meetings/*/segments"_s, 404, "gone for good");
    EXPECT_FALSE(awaitTask(c.meetingExists(id)));
    answer("GET", u"/meetings/*/segments"_s, 500, "");
    EXPECT_TRUE(errorOf<TavikClientError>(c.meetingExists(id)));
    // The check for UTF-8 comes before the 404 rule, so this answer is an error and not a plain
    // false.
    answer("GET", u"/meetings/*/segments"_s, 404, "\xff");
    EXPECT_EQ(errorOf<TavikClientError>(c.meetingExists(id)), TavikClientError::invalidUTF8Response(404));
}

TEST_F(TavikClientTest, TransportFailures)
{
    const TavikClient c = client();
    test::LogCapture logs;

    // The connection closes with no status at all, so the failure is a NetworkError and not a
    // TavikClientError.
    ScriptedAnswer drop;
    drop.closeWithoutAnswer = true;
    // Qt 6.4 sends a request once more when its connection drops before the answer (see
    // HostileServerTest): both attempts are dropped.
    backend.script("GET", u"/health"_s, drop, 2);
    const auto lost = errorOf<NetworkError>(c.health());
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->code(), NetworkError::networkConnectionLost);
    EXPECT_TRUE(TavikClient::isTransientStartupError(*lost));
    EXPECT_TRUE(logs.contains(u"http transport failed method=GET url="_s + backend.origin().toString()
                              + u"/health elapsed_ms="_s));
    // The log carries the numeric form of the same error: networkConnectionLost appears as -1005.
    EXPECT_TRUE(logs.contains(u"domain=NSURLErrorDomain code=-1005"_s));

    // Listening and then closing yields a port that was free a moment ago, so a connection to it
    // is refused. The port is read before close(), because serverPort() returns 0 once the server
    // has stopped listening.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl refusedOrigin(u"http://127.0.0.1:"_s + QString::number(closed.serverPort()));
    closed.close();
    const auto refused =
        errorOf<NetworkError>(TavikClient(refusedOrigin, std::nullopt, BackendNetworkRoute::direct).health());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), NetworkError::cannotConnectToHost);
}

TEST_F(TavikClientTest, IdleTimeOut)
{
    ScriptedAnswer slow;
    slow.delayMs = 9000; // beyond the 8 s of the health request
    backend.script("GET", u"/health"_s, slow);
    // Taken before the request starts, so the measured span covers the whole wait. A steady clock
    // is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const auto error = errorOf<NetworkError>(client().health());
    // Never early: a coarse timer may fire up to 5 % before its time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NetworkError::timedOut);
    EXPECT_TRUE(TavikClient::isTransientStartupError(*error));
}

TEST_F(TavikClientTest, ReleasingTheLastCopyCancels)
{
    ScriptedAnswer slow;
    // Three seconds is well below the 8 s limit of the health request, so a time-out cannot be
    // what ends it.
    slow.delayMs = 3000;
    backend.script("GET", u"/health"_s, slow);
    test::LogCapture logs;
    // The optional holds the only copy of the client. health() has to be called before reset(), so
    // that the release happens while the task is still pending.
    std::optional<TavikClient> c = client();
    auto pending = c->health();
    c.reset();
    const auto error = errorOf<NetworkError>(std::move(pending));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NetworkError::cancelled);
    // A cancelled request is not a transient error, unlike the lost connection and the time-out in
    // the tests above.
    EXPECT_FALSE(TavikClient::isTransientStartupError(*error));
    EXPECT_TRUE(logs.contains(u"code=-999"_s));

    backend.script("GET", u"/health"_s, slow);
    CancelSource source;
    // This client lives to the end of the test, so only the token can have cancelled the request.
    const TavikClient kept = client();
    auto cancelled = kept.health(source.token());
    source.cancel();
    const auto byToken = errorOf<NetworkError>(std::move(cancelled));
    ASSERT_TRUE(byToken);
    EXPECT_EQ(byToken->code(), NetworkError::cancelled);
}

TEST_F(TavikClientTest, IdentifiersAreOnePathSegment)
{
    const TavikClient c = client();
    // The slash, the space and the question mark must be percent-encoded. Left bare, the slash
    // would split the id into two path segments and the question mark would start a query.
    const std::pair<QString, QByteArray> rows[] = {
        {u"a/b"_s, "/meetings/a%2Fb/segments"},
        {u"m 1?x"_s, "/meetings/m%201%3Fx/segments"},
    };
    for (const auto &[id, target] : rows) {
        SCOPED_TRACE(id.toStdString());
        // The backend has no meeting with such an id, so the answer is false; the point is the
        // target recorded for the request.
        EXPECT_FALSE(awaitTask(c.meetingExists(id)));
        EXPECT_EQ(last().target, target);
    }
    // Encoding does not help with these. Dot segments are removed when a URL is normalized, and an
    // empty id leaves no segment at all, so either would address another path. They are refused
    // with badURL.
    for (const QString &id : {u"."_s, u".."_s, u""_s}) {
        const auto error = errorOf<NetworkError>(c.listSegments(id));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NetworkError::badURL);
    }
}

TEST_F(TavikClientTest, SummaryMetricsWindow)
{
    const TavikClient c = client();
    const QString id = backend.addMeeting();
    // 0 and 91 lie just outside the window of 1 to 90 days, and -5 stands for negative values.
    for (qint64 days : {0, 91, -5}) {
        EXPECT_EQ(errorOf<TavikClientError>(c.summaryMetrics(id, days)),
                  TavikClientError::invalidSummaryMetricsWindow(days));
    }
    // Must come before the valid calls below. addMeeting works on the backend directly and records
    // no request, so an empty list shows that the window is checked before anything is sent.
    EXPECT_TRUE(backend.received().isEmpty()) << "nothing sent";
    EXPECT_EQ(TavikClientError::invalidSummaryMetricsWindow(91).description(),
              u"summary metrics window must be between 1 and 90 days, got 91"_s);
    // Both ends of the window are allowed.
    for (qint64 days : {1, 90}) {
        awaitTask(c.summaryMetrics(id, days));
        EXPECT_TRUE(last().target.endsWith(QByteArray("?days=").append(QByteArray::number(days))));
    }
}

TEST_F(TavikClientTest, ProxyRoutes)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Points at a port nobody listens on, so a request that goes through this proxy is refused,
    // while one sent directly still reaches the backend.
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    // The environment belongs to the whole process, so the values are kept and put back for the
    // tests that run later.
    const QByteArray previousHttp = qgetenv("http_proxy"), previousHttps = qgetenv("https_proxy");
    const QByteArray previousNo = qgetenv("no_proxy");
    qputenv("http_proxy", proxy);
    qputenv("https_proxy", proxy);
    // A no_proxy entry could exempt the loopback address and let the system route pass the proxy
    // by.
    qunsetenv("no_proxy");

    EXPECT_NO_THROW(awaitTask(client(std::nullopt, BackendNetworkRoute::direct).health()));
    const auto viaProxy = errorOf<NetworkError>(client(std::nullopt, BackendNetworkRoute::system).health());
    // The system route need not fail here; when it does, the cause must be the refused connection.
    if (viaProxy) {
        EXPECT_EQ(viaProxy->code(), NetworkError::cannotConnectToHost);
    }

    qputenv("http_proxy", previousHttp);
    qputenv("https_proxy", previousHttps);
    qputenv("no_proxy", previousNo);
}

TEST_F(TavikClientTest, RedirectsKeepTheCredentialAtHome)
{
    // Two backends on different ports are two different origins, even on the same host.
    StandinBackend keyed(apiKey), elsewhere;
    ASSERT_TRUE(keyed.listen(0));
    ASSERT_TRUE(elsewhere.listen(0));
    const TavikClient c(keyed.origin(), apiKey, BackendNetworkRoute::direct);

    ScriptedAnswer away;
    away.status = 302;
    // A redirect to another origin is not followed. It surfaces as an error with status 302, and
    // the other backend records no request.
    away.headers = {{"Location", elsewhere.origin().toEncoded() + "/health"}};
    keyed.script("GET", u"/health"_s, away);
    const auto error = errorOf<TavikClientError>(c.health());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 302);
    EXPECT_TRUE(elsewhere.received().isEmpty()) << "the key never went to another origin";

    ScriptedAnswer home;
    home.status = 307;
    // A relative location stays on the same origin, so this one is followed. The script covers one
    // request, so the repeated GET gets the ordinary health answer.
    home.headers = {{"Location", "/health"}};
    keyed.script("GET", u"/health"_s, home);
    EXPECT_NO_THROW(awaitTask(c.health()));
    // One request was answered with 302, one with 307, and one followed the redirect. The last of
    // them must still carry the key.
    EXPECT_GE(keyed.received().size(), 3);
    EXPECT_EQ(keyed.received().back().headers.value("authorization"), "Bearer " + apiKey.toUtf8());
}

TEST(TavikClientPredicate, TransientStartupErrors)
{
    using WS = WebSocketHandshakeError::Details;
    // Fixes everything but the status and the time-out flag, so the handshake rows differ only in
    // what should decide the outcome.
    const auto handshake = [](std::optional<int> status, bool timedOut) {
        return WebSocketHandshakeError(WS{u"audio"_s, BackendNetworkRoute::direct, u"/ws/audio"_s, status,
                                          u"NSURLErrorDomain"_s, -1011, u"x"_s, timedOut});
    };
    struct Row {
        const char *name;
        // An exception_ptr lets unrelated exception types share one table, and it is what the
        // predicate is called with below.
        std::exception_ptr error;
        bool transient;
    };
    // Of the HTTP statuses only 502, 503 and 504 count as transient, with their neighbours 500,
    // 501 and 505 as counterexamples. A 503 whose body is not UTF-8 does not count. For network
    // errors both domain and code matter: -1001 is transient, but not under another domain.
    const Row rows[] = {
        {"502", std::make_exception_ptr(TavikClientError::httpStatus(502, {})), true},
        {"503", std::make_exception_ptr(TavikClientError::httpStatus(503, {})), true},
        {"504", std::make_exception_ptr(TavikClientError::httpStatus(504, {})), true},
        {"500", std::make_exception_ptr(TavikClientError::httpStatus(500, {})), false},
        {"501", std::make_exception_ptr(TavikClientError::httpStatus(501, {})), false},
        {"505", std::make_exception_ptr(TavikClientError::httpStatus(505, {})), false},
        {"503 not UTF-8", std::make_exception_ptr(TavikClientError::invalidUTF8Response(503)), false},
        {"handshake timed out", std::make_exception_ptr(handshake(std::nullopt, true)), true},
        {"handshake 502", std::make_exception_ptr(handshake(502, false)), true},
        {"handshake 500", std::make_exception_ptr(handshake(500, false)), false},
        {"handshake without status", std::make_exception_ptr(handshake(std::nullopt, false)), false},
        {"-1001", std::make_exception_ptr(NetworkError::urlError(-1001)), true},
        {"-1003", std::make_exception_ptr(NetworkError::urlError(-1003)), true},
        {"-1004", std::make_exception_ptr(NetworkError::urlError(-1004)), true},
        {"-1005", std::make_exception_ptr(NetworkError::urlError(-1005)), true},
        {"-1006", std::make_exception_ptr(NetworkError::urlError(-1006)), true},
        {"-1009", std::make_exception_ptr(NetworkError::urlError(-1009)), true},
        {"-999", std::make_exception_ptr(NetworkError::urlError(-999)), false},
        {"-1000", std::make_exception_ptr(NetworkError::urlError(-1000)), false},
        {"TLS", std::make_exception_ptr(NetworkError::fromQt(QNetworkReply::SslHandshakeFailedError, {})), false},
        {"other domain -1001", std::make_exception_ptr(NetworkError(u"OtherDomain"_s, -1001, u"x"_s)), false},
        {"not an error of ours", std::make_exception_ptr(std::runtime_error("x")), false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TavikClient::isTransientStartupError(row.error), row.transient) << row.name;

    EXPECT_EQ(handshake(std::nullopt, true).description(), u"音频 WebSocket 握手超时（网络路由：直连）"_s);
    // With a status the text names the HTTP code and the reason, while the time-out above names
    // neither. Channel and route are given in both.
    const WebSocketHandshakeError refused(
        WS{u"subtitles"_s, BackendNetworkRoute::system, u"/ws/subtitles"_s, 502, u"d"_s, 0, u"bad gateway"_s, false});
    EXPECT_EQ(refused.description(), u"字幕 WebSocket 握手失败（HTTP 502，网络路由：跟随系统）：bad gateway"_s);
}
