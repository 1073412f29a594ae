#include "AwaitTask.h"
#include "LogCapture.h"
#include "SendChunk.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "SyntheticAudio.h"
#include "WaitUntil.h"

#include "core/async/CancelToken.h"
#include "core/audio/AudioCompression.h"
#include "core/backend/NetworkError.h"
#include "core/backend/TavikClient.h"
#include "core/backend/WebSocketHandshakeDelegate.h"
#include "core/backend/WebSocketHandshakeError.h"
#include "core/util/Json.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using tavik::test::errorOf;
using tavik::standin::AudioChannelBehaviour;
using tavik::standin::StandinBackend;
using tavik::standin::StandinRealtime;
using tavik::test::awaitTask;

namespace {

// Shared by the fixture's backend, which demands it, and the clients, which present it by default.
// One test also searches the captured log for this exact text.
const QString apiKey = u"tk-realtime0123456789"_s;

// Each test gets a fresh instance, so scripted refusals and recorded chunks do not carry over from
// one test to the next.
class RealtimeChannelTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so parallel runs do not collide. A failed ASSERT in
    // SetUp makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(backend.listen(0)); }

    // Call it after SetUp, since origin() depends on the port being listened on. Passing another
    // key, or std::nullopt for none, overrides the one the backend expects.
    TavikClient client(BackendNetworkRoute route = BackendNetworkRoute::direct,
                       std::optional<QString> key = apiKey) const
    {
        return TavikClient(backend.origin(), std::move(key), route);
    }

    StandinBackend backend{apiKey};
    // Declared after backend because it is built on it; members are destroyed in reverse order, so
    // it also goes away first.
    StandinRealtime realtime{backend};
};

// Reads statuses one after another until count have arrived, keeping their order of arrival. The
// channel is taken by reference and must outlive the task. An exception from any receive ends the
// coroutine and discards the statuses gathered so far; a count of 0 returns an empty vector
// without reading.
QCoro::Task<std::vector<AudioStatusMessage>> receiveStatuses(WebSocketChannel &channel, int count)
{
    std::vector<AudioStatusMessage> statuses;
    while (int(statuses.size()) < count) {
        auto next = TavikClient::receiveAudioStatus(channel);
        statuses.push_back(co_await next);
    }
    co_return statuses;
}

} // namespace

// The HTTP status is taken out of Qt's English error text, so a change in Qt's wording would show
// up here. The text in front of the phrase may vary, and an error without the phrase yields no
// status.
TEST(WebSocketHandshakeStatusTest, IsReadFromQtsErrorText)
{
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(
                  u"QWebSocketPrivate::processHandshake: Unhandled http status code: 503 (Service Unavailable)."_s),
              503);
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(u"Unhandled http status code: 401 (Unauthorized)."_s),
              401);
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(u"Connection refused"_s), std::nullopt);
    // The digits 5030 contain 503, yet this text must give no status: a number counts only within
    // the known phrase.
    EXPECT_EQ(WebSocketHandshakeDelegate::statusFromErrorText(u"Invalid statusline in response: 5030"_s), std::nullopt);
}

TEST_F(RealtimeChannelTest, OpensBothChannelsWithTheKeyAndLogsTheHandshake)
{
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    test::LogCapture logs;
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(c.audioSocket());
    const std::unique_ptr<WebSocketChannel> subtitles = awaitTask(c.subtitleSocket(meeting));
    EXPECT_TRUE(audio->isOpen());
    EXPECT_TRUE(subtitles->isOpen());
    // A client can see its channel open before the server has counted it, so the server's totals
    // are polled.
    EXPECT_TRUE(
        test::waitUntil([&] { return realtime.openAudioChannels() == 1 && realtime.openSubtitleChannels() == 1; }));
    EXPECT_TRUE(logs.contains(u"websocket handshake starting channel=audio route=direct path=/ws/audio"_s));
    // The match stops at elapsed_ms= because the time that follows differs from run to run.
    EXPECT_TRUE(logs.contains(
        u"websocket handshake ready channel=audio route=direct path=/ws/audio protocol=none elapsed_ms="_s));
    EXPECT_TRUE(
        logs.contains(u"websocket handshake ready channel=subtitles route=direct path=/ws/subtitles/"_s + meeting));
    // Every captured line is searched, not just the handshake lines, so the key may not slip into
    // the log by another route.
    for (const QString &line : logs.lines())
        EXPECT_FALSE(line.contains(apiKey)) << line.toStdString();

    // Still open well after an open handshake's time-out would have struck had it been left running.
    QTimer::singleShot(100, [] {});
    EXPECT_FALSE(test::waitUntil([&] { return !audio->isOpen(); }, 300));
}

// Each row refuses the upgrade in a different way and checks the error's fields, its wording,
// whether it is worth a retry, and the log line. Together the rows cover both channels and both
// network routes.
TEST_F(RealtimeChannelTest, ARefusedUpgradeNamesItsHttpStatus)
{
    const QString meeting = backend.addMeeting();
    struct Case {
        const char *name;
        QString channel;
        std::optional<QString> key;
        std::optional<int> scripted;
        BackendNetworkRoute route;
        int status;
        QString prefix;
        bool transient;
    };
    const Case cases[] = {
        {"wrong key", u"audio"_s, u"tk-wrong-key-000000"_s, std::nullopt, BackendNetworkRoute::direct, 401,
         u"音频 WebSocket 握手失败（HTTP 401，网络路由：直连）："_s, false},
        {"service unavailable", u"audio"_s, apiKey, 503, BackendNetworkRoute::direct, 503,
         u"音频 WebSocket 握手失败（HTTP 503，网络路由：直连）："_s, true},
        {"bad gateway over the system route", u"subtitles"_s, apiKey, 502, BackendNetworkRoute::system, 502,
         u"字幕 WebSocket 握手失败（HTTP 502，网络路由：跟随系统）："_s, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The guard matters: refuseUpgrades with an empty status does not mean no refusal, it
        // leaves the upgrade unanswered, as the time-out test uses it. The rows share one realtime
        // object and nothing resets it between them, so keep row order in mind when adding a case.
        if (c.scripted)
            realtime.refuseUpgrades(c.channel, c.scripted);
        const TavikClient tc = client(c.route, c.key);
        test::LogCapture logs;
        const auto error = c.channel == u"audio"_s ? errorOf<WebSocketHandshakeError>(tc.audioSocket())
                                                   : errorOf<WebSocketHandshakeError>(tc.subtitleSocket(meeting));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), c.status);
        EXPECT_FALSE(error->timedOut());
        EXPECT_EQ(error->channel(), c.channel);
        EXPECT_EQ(error->errorDomain(), NetworkError::urlDomain);
        // All refusals share this one code, so the HTTP status has to be read from statusCode().
        EXPECT_EQ(error->errorCode(), NetworkError::badServerResponse);
        EXPECT_TRUE(error->description().startsWith(c.prefix)) << error->description().toStdString();
        EXPECT_TRUE(error->description().contains(QString::number(c.status)));
        // 401 must not be retried, since the same key would be refused again, while 502 and 503
        // may pass.
        EXPECT_EQ(TavikClient::isTransientStartupError(*error), c.transient);
        EXPECT_TRUE(logs.contains(u"websocket handshake failed channel=%1 route=%2 path=/ws/"_s.arg(
            c.channel, BackendNetworkRoutes::rawValue(c.route))));
        // The space after the number keeps 503 from matching a longer number that starts with the
        // same digits.
        EXPECT_TRUE(logs.contains(u"status=%1 "_s.arg(c.status)));
    }
}

TEST_F(RealtimeChannelTest, AClosedPortFailsWithoutStatus)
{
    // Listening on port 0 and closing again yields a port number on which nothing listens any
    // more, so the connection is refused at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QUrl closed(u"http://127.0.0.1:"_s + QString::number(probe.serverPort()));
    probe.close();
    const TavikClient c(closed, std::nullopt, BackendNetworkRoute::direct);
    const auto error = errorOf<WebSocketHandshakeError>(c.audioSocket());
    ASSERT_TRUE(error);
    // No HTTP answer was received, so there is no status to report; the failure is told by the
    // error code alone.
    EXPECT_EQ(error->statusCode(), std::nullopt);
    EXPECT_EQ(error->errorCode(), NetworkError::cannotConnectToHost);
    // Only time-outs and 502/503/504 make a failed handshake worth another try.
    EXPECT_FALSE(TavikClient::isTransientStartupError(*error));
}

// This test really waits out the eight seconds. The server accepts the connection but leaves the
// upgrade request unanswered, so the client's own time-out has to end the wait.
TEST_F(RealtimeChannelTest, AnUnansweredUpgradeTimesOutAfterEightSeconds)
{
    realtime.refuseUpgrades(u"audio"_s, std::nullopt);
    const TavikClient c = client();
    test::LogCapture logs;
    QElapsedTimer timer;
    timer.start();
    const auto error = errorOf<WebSocketHandshakeError>(c.audioSocket());
    ASSERT_TRUE(error);
    // The lower bound leaves 100 ms for timer inaccuracy below 8000; the upper one leaves four
    // seconds for a busy machine.
    EXPECT_GE(timer.elapsed(), 7900);
    EXPECT_LT(timer.elapsed(), 12000);
    EXPECT_TRUE(error->timedOut());
    EXPECT_EQ(error->statusCode(), std::nullopt);
    EXPECT_EQ(error->errorCode(), NetworkError::timedOut);
    // The time-out has a wording of its own, with no HTTP status in it, unlike the refused
    // upgrades.
    EXPECT_EQ(error->description(), u"音频 WebSocket 握手超时（网络路由：直连）"_s);
    EXPECT_TRUE(TavikClient::isTransientStartupError(*error));
    // The log writes a missing status as -1, while the error object leaves it empty.
    EXPECT_TRUE(logs.contains(u"status=-1 "_s));
}

// Cancels at three moments: before the wait, during it and at the instant of opening. In all three
// the caller must get a plain NetworkError with the cancelled code, not a WebSocketHandshakeError.
TEST_F(RealtimeChannelTest, ACancelledOpenReportsCancellation)
{
    const TavikClient c = client();

    // Cancelled before the wait begins: the channel never opens.
    CancelSource early;
    early.cancel();
    const auto before = errorOf<NetworkError>(c.audioSocket(early.token()));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->code(), NetworkError::cancelled);

    // Cancelled while the server keeps the handshake waiting.
    realtime.refuseUpgrades(u"audio"_s, std::nullopt);
    CancelSource during;
    // Fires from the event loop while the next call waits there. The source is captured by
    // reference, so it must stay alive until the timer has run.
    QTimer::singleShot(200, [&] { during.cancel(); });
    QElapsedTimer timer;
    timer.start();
    const auto stalled = errorOf<NetworkError>(c.audioSocket(during.token()));
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->code(), NetworkError::cancelled);
    // Staying well under the eight-second time-out shows that the cancellation ended the wait.
    EXPECT_LT(timer.elapsed(), 4000);

    // Cancelled in the instant the channel opens: still a cancellation, and the channel is closed
    // with 1001 rather than handed out.
    CancelSource atOpen;
    // A second server is needed for two reasons: the fixture's audio upgrades now go unanswered,
    // and the bare request below carries no key, which the fixture's backend would refuse.
    StandinBackend open;
    StandinRealtime openRealtime(open);
    ASSERT_TRUE(open.listen(0));
    // Built by hand instead of through audioSocket(), because the test must reach the socket's
    // connected signal and examine the channel after the failure.
    WebSocketChannel unkeyed(
        QNetworkRequest(QUrl(u"ws://127.0.0.1:"_s + QString::number(open.port()) + u"/ws/audio"_s)),
        BackendNetworkRoute::direct, WebSocketLimits{1 << 20, 1 << 22});
    // Qt runs direct slots in the order they were connected. This one is connected before
    // waitUntilOpen is called, so the token is already cancelled by the time any slot added by
    // that call sees the same signal.
    QObject::connect(&unkeyed.socket(), &QWebSocket::connected, &unkeyed, [&] { atOpen.cancel(); });
    const auto raced = errorOf<NetworkError>(WebSocketHandshakeDelegate::waitUntilOpen(
        unkeyed, {u"audio"_s, BackendNetworkRoute::direct, u"/ws/audio"_s}, 8s, atOpen.token()));
    ASSERT_TRUE(raced);
    EXPECT_EQ(raced->code(), NetworkError::cancelled);
    EXPECT_TRUE(unkeyed.isCancelled());
    // isCancelled() holds at once, but closing involves an exchange with the server, so the closed
    // state is polled.
    EXPECT_TRUE(test::waitUntil([&] { return !unkeyed.isOpen(); }));
}

TEST_F(RealtimeChannelTest, ReceivesTextAndBinaryMessagesInOrder)
{
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    const std::unique_ptr<WebSocketChannel> subtitles = awaitTask(c.subtitleSocket(meeting));
    // The messages below go to channels the server knows for this meeting, so it must have
    // registered this one first.
    ASSERT_TRUE(test::waitUntil([&] { return realtime.openSubtitleChannels() == 1; }));
    const QByteArray event =
        R"({"type":"translation_delayed","meeting_id":"m","segment_id":4,"code":"slow","message":"稍后"})";
    realtime.sendSubtitleMessage(meeting, event);
    // The same JSON goes out again as a binary message. Both forms must decode to equal values, so
    // a reader need not care which one the server picks.
    realtime.sendSubtitleMessage(meeting, event, true);
    // The extra member must be ignored: a heartbeat is recognised by its type alone.
    realtime.sendSubtitleMessage(meeting, R"({"type":"heartbeat","anything":[1,2]})", true);
    realtime.sendSubtitleMessage(meeting, "{\"type\":5, \"x\":1}"); // 17 bytes, decodes as no segment

    const SubtitleMessage asText = awaitTask(TavikClient::receiveSubtitle(*subtitles));
    const SubtitleMessage asBinary = awaitTask(TavikClient::receiveSubtitle(*subtitles));
    EXPECT_EQ(asText, asBinary);
    EXPECT_TRUE(std::holds_alternative<SubtitleEvent>(asText));
    EXPECT_EQ(awaitTask(TavikClient::receiveSubtitle(*subtitles)), SubtitleMessage(SubtitleHeartbeat{}));

    test::LogCapture logs;
    // The failure is thrown to the caller of the receive and also logged with the message's size,
    // without waiting for another message.
    EXPECT_TRUE(errorOf<JsonDecodingError>(TavikClient::receiveSubtitle(*subtitles)));
    EXPECT_TRUE(logs.contains(u"subtitle websocket decode failed bytes=17 error="_s));
}

namespace {

// One parameter set for the round trip. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct RoundTrip {
    const char *name;
    bool speech;
    qint64 chunkMs;
    // Handed on to sendChunk. Every expectation is the same for both values, so this path must
    // produce equivalent frames.
    bool madeAhead = false;
};

class FrameRoundTripTest : public RealtimeChannelTest, public ::testing::WithParamInterface<RoundTrip> {};

} // namespace

// Sends three chunks, waits for their acknowledgements, then compares what the server decoded with
// what was sent. Waiting first matters, because the chunk list is filled by the server while the
// client is still sending.
TEST_P(FrameRoundTripTest, TheStandinRestoresEveryChunk)
{
    const RoundTrip p = GetParam();
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(c.audioSocket());
    const int count = 3;
    std::vector<QByteArray> sent;
    for (int i = 0; i < count; ++i) {
        // The last argument is the chunk's start in seconds, so the speech runs on from chunk to
        // chunk: with 200 ms chunks the third starts at 0.4.
        const QByteArray pcm = p.speech ? test::speechLikePcm16(p.chunkMs, 16000, double(i * p.chunkMs) / 1000.0)
                                        : test::silencePcm16(p.chunkMs);
        sent.push_back(pcm);
        // Sequence numbers start at 1 and the time ranges join up. For i = 1 and 200 ms chunks
        // this sends seq 2 covering 200 to 400 ms, captured at 1700000000001.
        awaitTask(test::sendChunk(c, *audio, meeting, u"system"_s, pcm, 16000, i + 1, i * p.chunkMs,
                                  (i + 1) * p.chunkMs, 1'700'000'000'000 + i, p.madeAhead));
    }
    const std::vector<AudioStatusMessage> statuses = awaitTask(receiveStatuses(*audio, count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(statuses[size_t(i)].type, u"archived"_s);
        EXPECT_EQ(statuses[size_t(i)].seq, i + 1);
        EXPECT_EQ(statuses[size_t(i)].source, u"system"_s);
    }

    const auto &chunks = realtime.chunks(meeting);
    ASSERT_EQ(chunks.size(), size_t(count));
    // Opus is expected for a full second of speech only. Speech of 20 or 200 ms, and silence of
    // any tested length, must go out as LZMA.
    const QString expected = p.speech && p.chunkMs == 1000 ? u"opus-pcm16"_s : u"lzma-pcm16"_s;
    for (int i = 0; i < count; ++i) {
        const auto &chunk = chunks[size_t(i)];
        EXPECT_EQ(chunk.header.pcm16_encoding, expected);
        EXPECT_EQ(chunk.header.seq, i + 1);
        EXPECT_EQ(chunk.header.start_ms, i * p.chunkMs);
        EXPECT_EQ(chunk.header.client_captured_at_ms, 1'700'000'000'000 + i);
        EXPECT_GE(chunk.header.client_sent_at_ms, chunk.header.client_captured_at_ms);
        // The header gives the size before compression: 20 ms at 16000 samples a second is 320
        // samples, or 640 bytes.
        EXPECT_EQ(chunk.header.pcm16_uncompressed_bytes, sent[size_t(i)].size());
        EXPECT_EQ(chunk.header.opus_leading_frames.has_value(), expected == u"opus-pcm16"_s);
        // Fatal on purpose, as the comparison that follows makes sense only for buffers of equal
        // length.
        ASSERT_EQ(chunk.pcm16.size(), sent[size_t(i)].size());
        // LZMA is lossless, so the bytes must be identical. Opus is lossy, so the waveforms only
        // have to correlate above 0.9, which also fails if the decoded audio is noticeably shifted
        // in time.
        if (expected == u"lzma-pcm16"_s)
            EXPECT_EQ(chunk.pcm16, sent[size_t(i)]);
        else
            EXPECT_GT(test::correlation(chunk.pcm16, sent[size_t(i)]), 0.9);
    }
    EXPECT_EQ(realtime.refusedFrames(), 0);
}

// The last argument turns each row's name into the test's suffix, as in
// Chunks/FrameRoundTripTest.TheStandinRestoresEveryChunk/silence20.
INSTANTIATE_TEST_SUITE_P(Chunks, FrameRoundTripTest,
                         ::testing::Values(RoundTrip{"silence20", false, 20}, RoundTrip{"silence200", false, 200},
                                           RoundTrip{"silence1000", false, 1000}, RoundTrip{"speech20", true, 20},
                                           RoundTrip{"speech200", true, 200}, RoundTrip{"speech1000", true, 1000},
                                           RoundTrip{"silence200MadeAhead", false, 200, true},
                                           RoundTrip{"speech1000MadeAhead", true, 1000, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers a chunk rejected before sending and a channel closed by the server. Both use the same
// connection, so the first failure must leave it usable.
TEST_F(RealtimeChannelTest, SendAudioFailsBeforeTheSocketOnBadInputAndAfterAClose)
{
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    AudioChannelBehaviour dropping;
    // The server closes the channel after one message. If the empty chunk below reached it, the
    // drop would come too early and the valid chunk would not be acknowledged.
    dropping.dropAfterMessages = 1;
    realtime.setAudioBehaviour(dropping);
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(c.audioSocket());

    const auto empty =
        errorOf<AudioCompressionError>(test::sendChunk(c, *audio, meeting, u"mic"_s, {}, 16000, 1, 0, 20, 0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, AudioCompressionError::emptyPCM16());
    EXPECT_TRUE(realtime.chunks(meeting).empty());

    // Sequence number 1 is used again, since the rejected chunk never left the client.
    awaitTask(test::sendChunk(c, *audio, meeting, u"mic"_s, test::silencePcm16(20), 16000, 1, 0, 20, 0));
    ASSERT_TRUE(test::waitUntil([&] { return !audio->isOpen(); }));
    // The acknowledgement that came before the drop is still delivered, then the close.
    EXPECT_EQ(awaitTask(TavikClient::receiveAudioStatus(*audio)).type, u"archived"_s);
    const auto closed = errorOf<NetworkError>(TavikClient::receiveAudioStatus(*audio));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code(), NetworkError::networkConnectionLost);
    // A send on the closed channel must fail with an error and not vanish silently, so that the
    // caller knows the chunk was not delivered.
    EXPECT_TRUE(errorOf<NetworkError>(
        test::sendChunk(c, *audio, meeting, u"mic"_s, test::silencePcm16(20), 16000, 2, 20, 40, 0)));
}

// Mixes a bad frame, an unreadable status and reordered acknowledgements on one channel. None of
// them may end the connection, and the client must report each in its place.
TEST_F(RealtimeChannelTest, TheStandinAnswersBadFramesWithAnErrorAndKeepsServing)
{
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    AudioChannelBehaviour scripted;
    // Sequence numbers without an entry, here 1 and 4, are answered with archived.
    scripted.statusForSeq = {{2, "deferred"}, {3, "skip"}};
    scripted.reorderAcks = true;
    scripted.malformedBeforeFirstAck = {"not json"};
    realtime.setAudioBehaviour(scripted);
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(c.audioSocket());

    // The length is given because the literal contains zero bytes; read as a C string it would end
    // after TKA1.
    awaitTask(audio->sendBinary(QByteArray("TKA1\x00\x00\x00\x02{}garbage", 15)));
    // Four chunks make two full pairs for the reordering: 1, 2 come back as 2, 1 and 3, 4 as 4, 3.
    for (qint64 seq = 1; seq <= 4; ++seq)
        awaitTask(test::sendChunk(c, *audio, meeting, u"mic"_s, test::silencePcm16(200), 16000, seq, (seq - 1) * 200,
                                  seq * 200, 0));

    test::LogCapture logs;
    // The unreadable text arrives ahead of everything else and costs one receive; bytes=8 is the
    // length of "not json". The channel stays readable afterwards.
    EXPECT_TRUE(errorOf<JsonDecodingError>(TavikClient::receiveAudioStatus(*audio)));
    EXPECT_TRUE(logs.contains(u"audio status decode failed bytes=8 error="_s));
    // Five are due: one refusal and four acknowledgements. The skip answer carries no sequence
    // number, so a reader cannot match it to chunk 3 by seq.
    const std::vector<AudioStatusMessage> statuses = awaitTask(receiveStatuses(*audio, 5));
    // The refusal goes out at once; acknowledgements come in reversed pairs.
    const std::vector<std::pair<QString, std::optional<qint64>>> expected = {{u"error"_s, std::nullopt},
                                                                             {u"deferred"_s, 2},
                                                                             {u"archived"_s, 1},
                                                                             {u"archived"_s, 4},
                                                                             {u"skip"_s, std::nullopt}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(statuses[i].type, expected[i].first);
        EXPECT_EQ(statuses[i].seq, expected[i].second);
    }
    EXPECT_TRUE(statuses[0].message && statuses[0].message->contains(u"header"_s));
    EXPECT_EQ(realtime.refusedFrames(), 1);
    // All four valid chunks are recorded, including those answered with deferred and skip; the bad
    // frame appears only in refusedFrames().
    EXPECT_EQ(realtime.chunks(meeting).size(), 4u);
}

TEST_F(RealtimeChannelTest, SendAudioWritesItsDebugLine)
{
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(c.audioSocket());
    // Switches the transport category's debug output on. Filter rules apply to the whole process,
    // so they are set back right after the send to keep later tests unaffected.
    QLoggingCategory::setFilterRules(u"com.tavik.app.transport.debug=true"_s);
    test::LogCapture logs;
    awaitTask(test::sendChunk(c, *audio, meeting, u"mic"_s, test::silencePcm16(20), 16000, 1, 0, 20, 0));
    QLoggingCategory::setFilterRules(QString());
    // Stops at frame_bytes= because the compressed size is not fixed by this test.
    const QString prefix = u"sending audio meeting=%1 source=mic seq=1 encoding=lzma-pcm16 frame_bytes="_s.arg(meeting);
    EXPECT_TRUE(logs.contains(prefix));
    // 640 is 20 ms at 16 samples per millisecond with 2 bytes each.
    EXPECT_TRUE(logs.contains(u" pcm_bytes=640 start_ms=0 end_ms=20"_s));
}

// Follows audio from one channel to subtitles on the other. Three one-second chunks against a
// two-second segment length give one complete segment and one second left over, which is released
// when the meeting is finished.
TEST_F(RealtimeChannelTest, TheSubtitleChannelSaysPlainlyWhatTheStandinHeard)
{
    standin::SubtitleChannelBehaviour behaviour;
    // Short enough that a heartbeat turns up soon; the loop below does not end without one. The
    // behaviour is set before the channels are opened.
    behaviour.heartbeatMs = 100;
    behaviour.segmentMs = 2000;
    realtime.setSubtitleBehaviour(behaviour);
    const QString meeting = backend.addMeeting();
    const TavikClient c = client();
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(c.audioSocket());
    const std::unique_ptr<WebSocketChannel> subtitles = awaitTask(c.subtitleSocket(meeting));
    ASSERT_TRUE(test::waitUntil([&] { return realtime.openSubtitleChannels() == 1; }));
    for (qint64 seq = 1; seq <= 3; ++seq)
        awaitTask(test::sendChunk(c, *audio, meeting, u"mic"_s, test::speechLikePcm16(1000, 16000, double(seq - 1)),
                                  16000, seq, (seq - 1) * 1000, seq * 1000, 0));
    // Once all three are acknowledged the server has the whole three seconds, so what is left over
    // at the finish is known.
    awaitTask(receiveStatuses(*audio, 3));

    int previews = 0;
    bool heartbeat = false;
    std::optional<Segment> segment;
    // Heartbeats, previews and segments may interleave, so the loop reads until it has seen a
    // segment and a heartbeat, in either order.
    while (!segment || !heartbeat) {
        const SubtitleMessage message = awaitTask(TavikClient::receiveSubtitle(*subtitles));
        if (const auto *preview = std::get_if<SubtitlePreview>(&message)) {
            // Counts previews only until the segment arrives. The third chunk belongs to the next
            // utterance, and its preview would otherwise make the count depend on when the
            // heartbeat comes.
            previews += segment ? 0 : 1;
            EXPECT_TRUE(preview->text.startsWith(u"正在听麦克风：0–"_s)) << preview->text.toStdString();
        }
        if (const auto *s = std::get_if<Segment>(&message))
            segment = *s;
        heartbeat = heartbeat || std::holds_alternative<SubtitleHeartbeat>(message);
    }
    EXPECT_EQ(previews, 2); // one per chunk of the first utterance
    // The stand-in answers in Chinese, as the interface does.
    EXPECT_TRUE(segment->text.startsWith(u"听到麦克风：0–2000 毫秒，音量 -"_s)) << segment->text.toStdString();
    EXPECT_TRUE(segment->text.endsWith(u" dBFS"_s));
    EXPECT_EQ(segment->source, u"mic"_s);
    EXPECT_EQ(segment->speaker, u"我"_s);

    // What is pending at the finish becomes the last segment, with the text a test gives it.
    realtime.scriptSegmentTexts({u"会议开始"_s});
    // The 3 matches the highest sequence number sent for mic.
    awaitTask(c.finishMeeting(meeting, {{u"mic"_s, 3}}, false));
    const std::vector<Segment> segments = awaitTask(c.listSegments(meeting));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].text, u"会议开始"_s);
    // The remainder starts where the first segment ended, at 2000, and ends with the last chunk,
    // at 3000.
    EXPECT_EQ(segments[1].start_ms, 2000);
    EXPECT_EQ(segments[1].end_ms, 3000);
}
