/*
 * Checks the dictation client against a fake network, with tables of service messages and health
 * answers and the exact user-facing texts they must lead to. The event rows start from a running
 * recording, the handshake rows supply the first message of the stream, and the health rows stop
 * the start before a socket is opened. Together they follow the order of a real start: health
 * check, socket, ready message, then events. The remaining tests call the health probe, the
 * address and header builders and the audio buffer directly, without a controller run.
 */
#include "DictationControllerFixture.h"

#include "app/dictation/DictationAudioBuffer.h"
#include "app/dictation/DictationError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;
using ServiceState = DictationController::ServiceState;

// What the controller takes from the service and refuses: its events, its handshake, its health,
// the addresses it reaches it at, and the audio it holds for it.
namespace {

// The one text for an event that parses but breaks the protocol's rules; a message that cannot be
// decoded must show a different text.
const QString invalidEvent = u"听写服务返回了无效事件"_s;

// One script of messages, pushed in order into a running recording, and the state it must leave.
// The defaults stand for no error and empty texts; for a failed row polished and raw are not
// compared, so such rows leave them out.
struct EventRow {
    const char *name;
    QList<QByteArray> messages;
    Phase phase;
    QString error = {}; // empty: none; "decoding": a decoding error's own text
    QString polished = {};
    QString raw = {};
};

class DictationEventTableTest : public DictationControllerTest, public ::testing::WithParamInterface<EventRow> {};

TEST_P(DictationEventTableTest, AppliesOrRefusesEachEvent)
{
    const EventRow &row = GetParam();
    // The ready handshake is already used up here, which is why another ready in a row counts as
    // an invalid event.
    startRecording();
    for (const QByteArray &message : row.messages)
        network.push(message);
    settle();
    DictationController &controller = *fixture.controller;
    EXPECT_EQ(controller.phase(), row.phase) << controller.errorMessageText().toStdString();
    // The wording of a decoding error is left open: it must exist and must differ from the invalid
    // event text.
    if (row.error == u"decoding"_s) {
        EXPECT_FALSE(controller.errorMessageText().isEmpty());
        EXPECT_NE(controller.errorMessageText(), invalidEvent);
    } else {
        EXPECT_EQ(controller.errorMessageText(), row.error);
    }
    if (row.phase != Phase::failed) {
        EXPECT_EQ(controller.polished(), row.polished);
        EXPECT_EQ(controller.raw(), row.raw);
    } else {
        // A failure keeps the texts for the draft window and shows it.
        EXPECT_TRUE(fixture.panels->calls.contains(u"draft"_s));
        // A refused event ends the whole dictation: the microphone stops and the socket is closed,
        // so no more audio is captured for a broken stream.
        EXPECT_FALSE(fixture.mic->running);
        EXPECT_TRUE(network.state->closed);
    }
}

// The rows pin these rules. A draft needs a higher revision than the last one and must repeat the
// committed text unchanged. A segment must carry the current revision, 0 before the first draft,
// and may only extend the committed text: "A" then "AB" is accepted, "A" then "B" is refused. An
// accepted segment empties raw. Control characters are dropped from shown text except newline and
// tab, so an escape sequence leaves its printable rest, "[1m". Bidirectional embeddings, overrides
// and isolates are dropped too, while the mark U+200F stays.
INSTANTIATE_TEST_SUITE_P(
    Events, DictationEventTableTest,
    ::testing::Values(
        EventRow{"draft", {draft(1, u"嗯"_s, u""_s)}, Phase::recording, {}, {}, u"嗯"_s},
        EventRow{"draftSameRevision", {draft(1, u"a"_s, u""_s), draft(1, u"b"_s, u""_s)}, Phase::failed, invalidEvent},
        EventRow{"draftRestatesOtherCommitted", {draft(1, u"a"_s, u"x"_s)}, Phase::failed, invalidEvent},
        EventRow{"draftWithoutRaw",
                 {serviceMessage({{u"type"_s, u"draft"_s}, {u"revision"_s, 1}, {u"committed"_s, u""_s}})},
                 Phase::failed,
                 invalidEvent},
        EventRow{"segment", {draft(1, u"a"_s, u""_s), segment(1, u"A。"_s)}, Phase::recording, {}, u"A。"_s, {}},
        EventRow{"segmentOfOtherRevision", {draft(1, u"a"_s, u""_s), segment(2, u"A"_s)}, Phase::failed, invalidEvent},
        EventRow{"segmentWithRaw", {draft(1, u"a"_s, u""_s), segment(1, u"A"_s, u"a"_s)}, Phase::failed, invalidEvent},
        EventRow{"segmentEqualToPolished", {segment(0, u""_s)}, Phase::recording, {}, {}, {}},
        EventRow{"twoSegmentsExtending",
                 {draft(1, u"a"_s, u""_s), segment(1, u"A"_s), segment(1, u"AB"_s)},
                 Phase::recording,
                 {},
                 u"AB"_s,
                 {}},
        EventRow{"segmentRewritesCommitted", {segment(0, u"A"_s), segment(0, u"B"_s)}, Phase::failed, invalidEvent},
        EventRow{"final",
                 {draft(1, u"a"_s, u""_s), segment(1, u"A"_s), finalEvent(1, u"AB"_s)},
                 Phase::ready,
                 {},
                 u"AB"_s,
                 {}},
        EventRow{"finalOfOlderRevision", {draft(2, u"a"_s, u""_s), finalEvent(1, u""_s)}, Phase::failed, invalidEvent},
        EventRow{"finalRewritesCommitted", {segment(0, u"A"_s), finalEvent(0, u"B"_s)}, Phase::failed, invalidEvent},
        EventRow{"polishErrorWithoutMessage",
                 {serviceMessage({{u"type"_s, u"polish_error"_s}})},
                 Phase::failed,
                 u"听写服务失败：听写整理失败"_s},
        EventRow{"errorWithMessage",
                 {serviceMessage({{u"type"_s, u"error"_s}, {u"message"_s, u"模型过载"_s}})},
                 Phase::failed,
                 u"听写服务失败：模型过载"_s},
        EventRow{"errorWithoutMessage",
                 {serviceMessage({{u"type"_s, u"error"_s}})},
                 Phase::failed,
                 u"听写服务失败：听写服务失败"_s},
        EventRow{"secondReady", {ready()}, Phase::failed, invalidEvent},
        EventRow{"unknownType", {serviceMessage({{u"type"_s, u"hello"_s}})}, Phase::failed, invalidEvent},
        EventRow{"revisionOfWrongType",
                 {serviceMessage(
                     {{u"type"_s, u"draft"_s}, {u"revision"_s, u"1"_s}, {u"raw"_s, u""_s}, {u"committed"_s, u""_s}})},
                 Phase::failed,
                 u"decoding"_s},
        EventRow{"notJson", {"not json"}, Phase::failed, u"decoding"_s},
        EventRow{"overOneMebibyte", {draft(1, QString(1024 * 1024 + 1, u'a'), u""_s)}, Phase::failed, invalidEvent},
        EventRow{"controlCharacters",
                 {draft(1, u"a\u001b[1mb\rc"_s + QChar(0) + u"d\u0007e\u007ff\u0085g\n\th"_s, u""_s)},
                 Phase::recording,
                 {},
                 {},
                 u"a[1mbcdefg\n\th"_s},
        EventRow{
            "eightBitCsi", {draft(1, u"a\u009b31mb\u0080c\u009fd"_s, u""_s)}, Phase::recording, {}, {}, u"a31mbcd"_s},
        EventRow{"bidirectionalControlsInDraft",
                 {draft(1, u"\u202a1\u202b2\u202c3\u202d4\u202e5\u20666\u20677\u20688\u20699\u200f0"_s, u""_s)},
                 Phase::recording,
                 {},
                 {},
                 u"123456789\u200f0"_s},
        EventRow{"bidirectionalControlsInSegment",
                 {draft(1, u"a"_s, u""_s), segment(1, u"价\u202e格\u2069。"_s)},
                 Phase::recording,
                 {},
                 u"价格。"_s,
                 {}}),
    [](const ::testing::TestParamInfo<EventRow> &info) { return std::string(info.param.name); });

// The first message on a fresh stream and the error the start must end with; each row is a
// refusal.
struct HandshakeRow {
    const char *name;
    QByteArray first;
    QString error;
};

class DictationHandshakeTest : public DictationControllerTest, public ::testing::WithParamInterface<HandshakeRow> {};

TEST_P(DictationHandshakeTest, OnlyReadyWithProtocolTwoOpensTheStream)
{
    // Queued before the start, because awaitTask returns only when the start has settled and that
    // depends on this answer.
    network.push(GetParam().first);
    awaitTask(fixture.controller->start(u"fake-mic"_s));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), GetParam().error);
    EXPECT_FALSE(fixture.mic->running);
    // The health check passed before the socket was opened, so a refused handshake fails the
    // dictation but leaves the service marked as ready.
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::ready);
}

// An error without a message gets its own fallback here, saying the service refused the
// connection, unlike the same message during a recording. A ready message must name protocol 2;
// both protocol 1 and a missing protocol are refused.
INSTANTIATE_TEST_SUITE_P(
    Handshakes, DictationHandshakeTest,
    ::testing::Values(HandshakeRow{"errorWithoutMessage", serviceMessage({{u"type"_s, u"error"_s}}),
                                   u"听写服务失败：听写服务拒绝连接"_s},
                      HandshakeRow{"errorWithMessage",
                                   serviceMessage({{u"type"_s, u"error"_s}, {u"message"_s, u"满了"_s}}),
                                   u"听写服务失败：满了"_s},
                      HandshakeRow{"readyProtocolOne", ready(1), invalidEvent},
                      HandshakeRow{"readyWithoutProtocol", serviceMessage({{u"type"_s, u"ready"_s}}), invalidEvent},
                      HandshakeRow{"draftFirst", draft(1, u"a"_s, u""_s), invalidEvent}),
    [](const ::testing::TestParamInfo<HandshakeRow> &info) { return std::string(info.param.name); });

// A way to spoil the health answer, applied to the fake network before the first request, and the
// text that both the probe and the start must show.
struct HealthRow {
    const char *name;
    std::function<void(FakeDictationNetwork &)> arrange;
    QString error; // "decoding": a decoding error naming max_audio_ms
};

class DictationHealthTest : public DictationControllerTest, public ::testing::WithParamInterface<HealthRow> {};

// Runs the explicit probe first and then a start against the same spoiled answer, so the two paths
// cannot drift apart in what they tell the user.
TEST_P(DictationHealthTest, ProbeAndStartReportTheSameText)
{
    GetParam().arrange(network);
    awaitTask(fixture.controller->checkServiceHealth());
    const QString probed = fixture.controller->serviceStateMessage();
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::unavailable);
    // Only the field's name is required in a decoding error, not the exact wording around it.
    if (GetParam().error == u"decoding"_s)
        EXPECT_TRUE(probed.contains(u"max_audio_ms"_s)) << probed.toStdString();
    else
        EXPECT_EQ(probed, GetParam().error);

    awaitTask(fixture.controller->start(u"fake-mic"_s));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    // Compared with the probed text rather than the row's, so the decoding row is held to the same
    // wording as well.
    EXPECT_EQ(fixture.controller->errorMessageText(), probed);
    EXPECT_EQ(fixture.controller->serviceStateMessage(), probed);
    // A start with a failed health check must give up before it connects.
    EXPECT_EQ(network.state->sockets, 0);
}

// The rows cover an HTTP error status, a connection that fails outright, a field of the wrong kind
// and two well-formed answers with values the client does not accept. Those last two share one
// mismatch text.
INSTANTIATE_TEST_SUITE_P(
    Health, DictationHealthTest,
    ::testing::Values(
        HealthRow{"status503", [](FakeDictationNetwork &n) { n.healthBody({}, 503); },
                  u"听写服务健康检查失败（HTTP 503）"_s},
        HealthRow{"refusedLocally",
                  [](FakeDictationNetwork &n) {
                      // Throws instead of answering, which takes the path of a transport failure.
                      // The expected text is built from the same error's description, so only the
                      // local installation hint around it is fixed here.
                      n.state->health = []() -> DictationTransport::HttpAnswer {
                          throw NetworkError::urlError(NetworkError::cannotConnectToHost, u"Connection refused"_s);
                      };
                  },
                  u"本机听写服务不可用；请先安装并启动独立听写服务（"_s
                      + NetworkError::urlError(NetworkError::cannotConnectToHost, u"Connection refused"_s).description()
                      + u"）"_s},
        HealthRow{"missingMaxAudio",
                  [](FakeDictationNetwork &n) {
                      // A default QJsonValue is JSON null, so the field has no usable number and
                      // decoding fails.
                      n.healthBody({{u"max_audio_ms"_s, QJsonValue()}});
                  },
                  u"decoding"_s},
        HealthRow{"frame100",
                  [](FakeDictationNetwork &n) {
                      n.healthBody({{u"frame_ms"_s, 100}});
                  },
                  u"听写服务协议或模型与客户端不匹配"_s},
        HealthRow{"otherRevision",
                  [](FakeDictationNetwork &n) {
                      n.healthBody({{u"asr_revision"_s, QString(40, u'0')}});
                  },
                  u"听写服务协议或模型与客户端不匹配"_s}),
    [](const ::testing::TestParamInfo<HealthRow> &info) { return std::string(info.param.name); });

// The counterpart of the refusedLocally row: for a gateway connection the same refusal comes
// through unwrapped, because advice to install a local service would not apply there.
TEST_F(DictationControllerTest, GatewayHealthKeepsTheTransportsOwnError)
{
    const NetworkError refused = NetworkError::urlError(NetworkError::cannotConnectToHost, u"Connection refused"_s);
    network.state->health = [refused]() -> DictationTransport::HttpAnswer { throw refused; };
    // The final true marks a connection through the gateway, which puts /dictation in front of the
    // service's paths; the request checked below goes to /dictation/health.
    const DictationServiceConnection gateway{QUrl(u"https://backend.example"_s), u"tk-key"_s,
                                             BackendNetworkRoute::system, true};
    const auto transport = network.factory()(BackendNetworkRoute::system);
    DictationServiceProbe probe(fixture.settings, network.factory(), clock, FakeDictationNetwork::testIntegrity());
    // The probe is called without a controller, so the error is seen as thrown, before it is
    // turned into a state message.
    const auto error = errorOf<NetworkError>(probe.fetchValidatedHealth(gateway, *transport));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), refused.description());
    EXPECT_EQ(network.state->requests.front().url(), QUrl(u"https://backend.example/dictation/health"_s));
}

// The stream address keeps host and port and swaps the scheme, https to wss and http to ws. The
// service's own path is /ws/dictation, so the gateway form reads /dictation/ws/dictation, while a
// local service gets no prefix.
TEST(DictationProtocolTest, AddressesAndTheKey)
{
    const DictationServiceConnection gateway{QUrl(u"https://backend.example:8443"_s), u"tk-key"_s,
                                             BackendNetworkRoute::direct, true};
    EXPECT_EQ(DictationProtocol::streamURL(gateway),
              QUrl(u"wss://backend.example:8443/dictation/ws/dictation?protocol=2"_s));
    const DictationServiceConnection local{QUrl(u"http://127.0.0.1:18089"_s), std::nullopt, BackendNetworkRoute::direct,
                                           false};
    EXPECT_EQ(DictationProtocol::streamURL(local), QUrl(u"ws://127.0.0.1:18089/ws/dictation?protocol=2"_s));
    EXPECT_EQ(DictationProtocol::healthURL(local), QUrl(u"http://127.0.0.1:18089/health"_s));

    // The key goes to https and to loopback, never over plain http to another host.
    const auto header = [](const QString &origin) {
        // Only the origin varies between the calls; the key is set each time, so an empty header
        // means that it was withheld.
        const DictationServiceConnection connection{QUrl(origin), u"tk-key"_s, BackendNetworkRoute::direct, true};
        return DictationProtocol::request(DictationProtocol::streamURL(connection), connection,
                                          std::chrono::seconds(60))
            .rawHeader("Authorization");
    };
    EXPECT_EQ(header(u"https://backend.example"_s), "Bearer tk-key");
    EXPECT_EQ(header(u"http://127.0.0.1:9000"_s), "Bearer tk-key");
    EXPECT_EQ(header(u"http://backend.example"_s), QByteArray());
}

// Walks one buffer through its life: not yet open, open, full, closed. Nothing takes chunks out,
// so each accepted one keeps waiting and counts towards the limit.
TEST(DictationAudioBufferTest, OrderCapacityAndClosing)
{
    DictationAudioBuffer buffer;
    // Before open() a chunk is turned away with false, not an error, and leaves no trace in the
    // order: chunk 1 is still the expected one afterwards.
    EXPECT_FALSE(buffer.append(dictationChunk(1)));
    buffer.open();
    EXPECT_TRUE(buffer.append(dictationChunk(1)));
    try {
        // After chunk 1 only chunk 2 may follow. The refused chunk 3 must not move the expected
        // number, since the loop below goes on with 2.
        buffer.append(dictationChunk(3));
        ADD_FAILURE() << "a gap was accepted";
    } catch (const DictationError &error) {
        EXPECT_EQ(error.kind(), DictationError::Case::audioOrder);
    }
    // With chunk 1 already waiting, chunks 2 to 50 bring the buffer to exactly 50, which is still
    // allowed.
    for (qint64 seq = 2; seq <= 50; ++seq)
        ASSERT_TRUE(buffer.append(dictationChunk(seq)));
    try {
        // Number 51 is next in order, so the capacity alone can be the reason for the refusal.
        buffer.append(dictationChunk(51));
        ADD_FAILURE() << "a 51st waiting chunk was accepted";
    } catch (const DictationError &error) {
        EXPECT_EQ(error.description(), u"听写上传积压超过上限，已停止录音"_s);
    }
    // A chunk after the dictation ended is dropped without an error.
    buffer.close();
    // The chunk that threw a moment ago now only returns false, and closing has also discarded the
    // 50 that were waiting.
    EXPECT_FALSE(buffer.append(dictationChunk(51)));
    EXPECT_EQ(buffer.count(), 0);
}

} // namespace
