#include "app/demo/UIPreviewDictation.h"
#include "app/dictation/DictationAudioBuffer.h"
#include "app/dictation/DictationError.h"
#include "DictationFixture.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;
using ServiceState = DictationController::ServiceState;

namespace {

void settle()
{
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray ready(int protocol = 2)
{
    return json({{u"type"_s, u"ready"_s}, {u"protocol"_s, protocol}});
}

QByteArray draft(qint64 revision, const QString &raw, const QString &committed)
{
    return json({{u"type"_s, u"draft"_s}, {u"revision"_s, revision}, {u"raw"_s, raw}, {u"committed"_s, committed}});
}

QByteArray segment(qint64 revision, const QString &committed, const QString &raw = {})
{
    return json({{u"type"_s, u"segment"_s}, {u"revision"_s, revision}, {u"raw"_s, raw}, {u"committed"_s, committed}});
}

QByteArray finalEvent(qint64 revision, const QString &committed)
{
    return json({{u"type"_s, u"final"_s}, {u"revision"_s, revision}, {u"raw"_s, u""_s}, {u"committed"_s, committed}});
}

class DictationControllerTest : public ::testing::Test {
protected:
    DictationControllerTest() : fixture({network.factory(), &clock}) {}
    // Cancelled sleepers resume from the event loop, and must find their clock.
    ~DictationControllerTest() override
    {
        fixture.controller.reset();
        settle();
    }

    void startRecording()
    {
        network.push(ready());
        awaitTask(fixture.controller->start(u"fake-mic"_s));
        ASSERT_EQ(fixture.controller->phase(), Phase::recording) << fixture.controller->errorMessageText().toStdString();
    }

    QList<QJsonObject> sentMessages() const
    {
        QList<QJsonObject> messages;
        for (const QByteArray &message : network.state->sent)
            messages.append(QJsonDocument::fromJson(message).object());
        return messages;
    }

    FakeDictationNetwork network;
    VirtualClock clock;
    DictationFixture fixture;
};

const QString invalidEvent = u"听写服务返回了无效事件"_s;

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
    startRecording();
    for (const QByteArray &message : row.messages)
        network.push(message);
    settle();
    DictationController &controller = *fixture.controller;
    EXPECT_EQ(controller.phase(), row.phase) << controller.errorMessageText().toStdString();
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
        EXPECT_FALSE(fixture.mic->running);
        EXPECT_TRUE(network.state->closed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, DictationEventTableTest,
    ::testing::Values(
        EventRow{"draft", {draft(1, u"嗯"_s, u""_s)}, Phase::recording, {}, {}, u"嗯"_s},
        EventRow{"draftSameRevision", {draft(1, u"a"_s, u""_s), draft(1, u"b"_s, u""_s)}, Phase::failed, invalidEvent},
        EventRow{"draftRestatesOtherCommitted", {draft(1, u"a"_s, u"x"_s)}, Phase::failed, invalidEvent},
        EventRow{"draftWithoutRaw", {json({{u"type"_s, u"draft"_s}, {u"revision"_s, 1}, {u"committed"_s, u""_s}})},
                 Phase::failed, invalidEvent},
        EventRow{"segment", {draft(1, u"a"_s, u""_s), segment(1, u"A。"_s)}, Phase::recording, {}, u"A。"_s, {}},
        EventRow{"segmentOfOtherRevision", {draft(1, u"a"_s, u""_s), segment(2, u"A"_s)}, Phase::failed, invalidEvent},
        EventRow{"segmentWithRaw", {draft(1, u"a"_s, u""_s), segment(1, u"A"_s, u"a"_s)}, Phase::failed, invalidEvent},
        EventRow{"segmentEqualToPolished", {segment(0, u""_s)}, Phase::recording, {}, {}, {}},
        EventRow{"twoSegmentsExtending", {draft(1, u"a"_s, u""_s), segment(1, u"A"_s), segment(1, u"AB"_s)},
                 Phase::recording, {}, u"AB"_s, {}},
        EventRow{"segmentRewritesCommitted", {segment(0, u"A"_s), segment(0, u"B"_s)}, Phase::failed, invalidEvent},
        EventRow{"final", {draft(1, u"a"_s, u""_s), segment(1, u"A"_s), finalEvent(1, u"AB"_s)}, Phase::ready, {},
                 u"AB"_s, {}},
        EventRow{"finalOfOlderRevision", {draft(2, u"a"_s, u""_s), finalEvent(1, u""_s)}, Phase::failed, invalidEvent},
        EventRow{"finalRewritesCommitted", {segment(0, u"A"_s), finalEvent(0, u"B"_s)}, Phase::failed, invalidEvent},
        EventRow{"polishErrorWithoutMessage", {json({{u"type"_s, u"polish_error"_s}})}, Phase::failed,
                 u"听写服务失败：听写整理失败"_s},
        EventRow{"errorWithMessage", {json({{u"type"_s, u"error"_s}, {u"message"_s, u"模型过载"_s}})}, Phase::failed,
                 u"听写服务失败：模型过载"_s},
        EventRow{"errorWithoutMessage", {json({{u"type"_s, u"error"_s}})}, Phase::failed, u"听写服务失败：听写服务失败"_s},
        EventRow{"secondReady", {ready()}, Phase::failed, invalidEvent},
        EventRow{"unknownType", {json({{u"type"_s, u"hello"_s}})}, Phase::failed, invalidEvent},
        EventRow{"revisionOfWrongType",
                 {json({{u"type"_s, u"draft"_s}, {u"revision"_s, u"1"_s}, {u"raw"_s, u""_s}, {u"committed"_s, u""_s}})},
                 Phase::failed, u"decoding"_s},
        EventRow{"notJson", {"not json"}, Phase::failed, u"decoding"_s},
        EventRow{"overOneMebibyte", {draft(1, QString(1024 * 1024 + 1, u'a'), u""_s)}, Phase::failed, invalidEvent},
        EventRow{"controlCharacters",
                 {draft(1, u"a\u001b[1mb\rc"_s + QChar(0) + u"d\u0007e\u007ff\u0085g\n\th"_s, u""_s)}, Phase::recording,
                 {}, {}, u"a[1mbcdefg\n\th"_s},
        EventRow{"eightBitCsi", {draft(1, u"a\u009b31mb\u0080c\u009fd"_s, u""_s)}, Phase::recording, {}, {},
                 u"a31mbcd"_s},
        EventRow{"bidirectionalControlsInDraft",
                 {draft(1, u"\u202a1\u202b2\u202c3\u202d4\u202e5\u20666\u20677\u20688\u20699\u200f0"_s, u""_s)},
                 Phase::recording, {}, {}, u"123456789\u200f0"_s},
        EventRow{"bidirectionalControlsInSegment", {draft(1, u"a"_s, u""_s), segment(1, u"价\u202e格\u2069。"_s)},
                 Phase::recording, {}, u"价格。"_s, {}}),
    [](const ::testing::TestParamInfo<EventRow> &info) { return std::string(info.param.name); });

struct HandshakeRow {
    const char *name;
    QByteArray first;
    QString error;
};

class DictationHandshakeTest : public DictationControllerTest, public ::testing::WithParamInterface<HandshakeRow> {};

TEST_P(DictationHandshakeTest, OnlyReadyWithProtocolTwoOpensTheStream)
{
    network.push(GetParam().first);
    awaitTask(fixture.controller->start(u"fake-mic"_s));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), GetParam().error);
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::ready);
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, DictationHandshakeTest,
    ::testing::Values(HandshakeRow{"errorWithoutMessage", json({{u"type"_s, u"error"_s}}), u"听写服务失败：听写服务拒绝连接"_s},
                      HandshakeRow{"errorWithMessage", json({{u"type"_s, u"error"_s}, {u"message"_s, u"满了"_s}}),
                                   u"听写服务失败：满了"_s},
                      HandshakeRow{"readyProtocolOne", ready(1), invalidEvent},
                      HandshakeRow{"readyWithoutProtocol", json({{u"type"_s, u"ready"_s}}), invalidEvent},
                      HandshakeRow{"draftFirst", draft(1, u"a"_s, u""_s), invalidEvent}),
    [](const ::testing::TestParamInfo<HandshakeRow> &info) { return std::string(info.param.name); });

struct HealthRow {
    const char *name;
    std::function<void(FakeDictationNetwork &)> arrange;
    QString error; // "decoding": a decoding error naming max_audio_ms
};

class DictationHealthTest : public DictationControllerTest, public ::testing::WithParamInterface<HealthRow> {};

TEST_P(DictationHealthTest, ProbeAndStartReportTheSameText)
{
    GetParam().arrange(network);
    awaitTask(fixture.controller->checkServiceHealth());
    const QString probed = fixture.controller->serviceStateMessage();
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::unavailable);
    if (GetParam().error == u"decoding"_s)
        EXPECT_TRUE(probed.contains(u"max_audio_ms"_s)) << probed.toStdString();
    else
        EXPECT_EQ(probed, GetParam().error);

    awaitTask(fixture.controller->start(u"fake-mic"_s));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), probed);
    EXPECT_EQ(fixture.controller->serviceStateMessage(), probed);
    EXPECT_EQ(network.state->sockets, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Health, DictationHealthTest,
    ::testing::Values(
        HealthRow{"status503", [](FakeDictationNetwork &n) { n.healthBody({}, 503); }, u"听写服务健康检查失败（HTTP 503）"_s},
        HealthRow{"refusedLocally",
                  [](FakeDictationNetwork &n) {
                      n.state->health = []() -> DictationTransport::HttpAnswer {
                          throw NetworkError::urlError(NetworkError::cannotConnectToHost, u"Connection refused"_s);
                      };
                  },
                  u"本机听写服务不可用；请先安装并启动独立听写服务（"_s
                      + NetworkError::urlError(NetworkError::cannotConnectToHost, u"Connection refused"_s).description()
                      + u"）"_s},
        HealthRow{"missingMaxAudio", [](FakeDictationNetwork &n) { n.healthBody({{u"max_audio_ms"_s, QJsonValue()}}); },
                  u"decoding"_s},
        HealthRow{"frame100", [](FakeDictationNetwork &n) { n.healthBody({{u"frame_ms"_s, 100}}); },
                  u"听写服务协议或模型与客户端不匹配"_s},
        HealthRow{"otherRevision", [](FakeDictationNetwork &n) { n.healthBody({{u"asr_revision"_s, QString(40, u'0')}}); },
                  u"听写服务协议或模型与客户端不匹配"_s}),
    [](const ::testing::TestParamInfo<HealthRow> &info) { return std::string(info.param.name); });

TEST_F(DictationControllerTest, GatewayHealthKeepsTheTransportsOwnError)
{
    const NetworkError refused = NetworkError::urlError(NetworkError::cannotConnectToHost, u"Connection refused"_s);
    network.state->health = [refused]() -> DictationTransport::HttpAnswer { throw refused; };
    const DictationServiceConnection gateway{QUrl(u"https://backend.example"_s), u"tk-key"_s, BackendNetworkRoute::system, true};
    const auto transport = network.factory()(BackendNetworkRoute::system);
    DictationServiceProbe probe(fixture.settings, network.factory(), clock, FakeDictationNetwork::testIntegrity());
    const auto error = errorOf<NetworkError>(probe.fetchValidatedHealth(gateway, *transport));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), refused.description());
    EXPECT_EQ(network.state->requests.front().url(), QUrl(u"https://backend.example/dictation/health"_s));
}

TEST(DictationProtocolTest, AddressesAndTheKey)
{
    const DictationServiceConnection gateway{QUrl(u"https://backend.example:8443"_s), u"tk-key"_s,
                                             BackendNetworkRoute::direct, true};
    EXPECT_EQ(DictationProtocol::streamURL(gateway), QUrl(u"wss://backend.example:8443/dictation/ws/dictation?protocol=2"_s));
    const DictationServiceConnection local{QUrl(u"http://127.0.0.1:18089"_s), std::nullopt, BackendNetworkRoute::direct, false};
    EXPECT_EQ(DictationProtocol::streamURL(local), QUrl(u"ws://127.0.0.1:18089/ws/dictation?protocol=2"_s));
    EXPECT_EQ(DictationProtocol::healthURL(local), QUrl(u"http://127.0.0.1:18089/health"_s));

    // The key goes to https and to loopback, never over plain http to another host.
    const auto header = [](const QString &origin) {
        const DictationServiceConnection connection{QUrl(origin), u"tk-key"_s, BackendNetworkRoute::direct, true};
        return DictationProtocol::request(DictationProtocol::streamURL(connection), connection, std::chrono::seconds(60))
            .rawHeader("Authorization");
    };
    EXPECT_EQ(header(u"https://backend.example"_s), "Bearer tk-key");
    EXPECT_EQ(header(u"http://127.0.0.1:9000"_s), "Bearer tk-key");
    EXPECT_EQ(header(u"http://backend.example"_s), QByteArray());
}

TEST(DictationAudioBufferTest, OrderCapacityAndClosing)
{
    DictationAudioBuffer buffer;
    EXPECT_FALSE(buffer.append(dictationChunk(1)));
    buffer.open();
    EXPECT_TRUE(buffer.append(dictationChunk(1)));
    try {
        buffer.append(dictationChunk(3));
        ADD_FAILURE() << "a gap was accepted";
    } catch (const DictationError &error) {
        EXPECT_EQ(error.kind(), DictationError::Case::audioOrder);
    }
    for (qint64 seq = 2; seq <= 50; ++seq)
        ASSERT_TRUE(buffer.append(dictationChunk(seq)));
    try {
        buffer.append(dictationChunk(51));
        ADD_FAILURE() << "a 51st waiting chunk was accepted";
    } catch (const DictationError &error) {
        EXPECT_EQ(error.description(), u"听写上传积压超过上限，已停止录音"_s);
    }
    // A chunk after the dictation ended is dropped without an error.
    buffer.close();
    EXPECT_FALSE(buffer.append(dictationChunk(51)));
    EXPECT_EQ(buffer.count(), 0);
}

TEST_F(DictationControllerTest, ChunksLeaveInOrderAndStopSendsFinishLast)
{
    startRecording();
    for (qint64 seq = 1; seq <= 3; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    fixture.mic->tail = dictationChunk(4, 1000, 640);
    awaitTask(fixture.controller->stop());
    const QList<QJsonObject> sent = sentMessages();
    ASSERT_EQ(sent.size(), 5);
    for (qint64 seq = 1; seq <= 4; ++seq) {
        EXPECT_EQ(sent[seq - 1].value(u"seq"_s).toInteger(), seq);
        EXPECT_EQ(sent[seq - 1].value(u"type"_s).toString(), u"audio"_s);
    }
    EXPECT_EQ(QByteArray::fromBase64(sent[3].value(u"pcm16"_s).toString().toLatin1()).size(), 640);
    EXPECT_EQ(network.state->sent.back(), R"({"type":"finish"})");
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
}

TEST_F(DictationControllerTest, StopBeforeAnyChunkSendsFinishAfterNoFrames)
{
    startRecording();
    LogCapture log;
    awaitTask(fixture.controller->stop());
    EXPECT_EQ(network.state->sent, QList<QByteArray>{R"({"type":"finish"})"});
    EXPECT_TRUE(log.contains(u"dictation capture stopped sent_frames=0"_s));
}

TEST_F(DictationControllerTest, ProcessingWhileRecordingStopsTheCaptureAndFinishes)
{
    startRecording();
    for (qint64 seq = 1; seq <= 10; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    network.push(json({{u"type"_s, u"processing"_s}}));
    settle();
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    ASSERT_EQ(network.state->sent.size(), 11);
    EXPECT_EQ(network.state->sent.back(), R"({"type":"finish"})");
    network.push(finalEvent(0, u"好。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready);
    EXPECT_EQ(fixture.controller->polished(), u"好。"_s);
}

TEST_F(DictationControllerTest, CancelDuringTheHandshakeEndsQuietly)
{
    network.state->holdOpen = true;
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    fixture.controller->cancel();
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::idle);
    EXPECT_FALSE(fixture.controller->errorMessage());
    EXPECT_FALSE(fixture.panels->calls.contains(u"draft"_s));
    EXPECT_EQ(network.state->closes, 1);
}

TEST_F(DictationControllerTest, OnlyTheLaterOfTwoProbesWrites)
{
    Wake gate;
    network.state->healthGate = &gate;
    auto first = fixture.controller->checkServiceHealth();
    network.healthBody({}, 503);
    awaitTask(fixture.controller->checkServiceHealth());
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::unavailable);
    gate.wake();
    awaitTask(std::move(first));
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::unavailable);
    EXPECT_EQ(fixture.controller->serviceStateMessage(), u"听写服务健康检查失败（HTTP 503）"_s);
}

TEST_F(DictationControllerTest, TheHandshakeAndFirstMessageAreBoundedBySixtySeconds)
{
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    clock.advance(std::chrono::seconds(59));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::connecting);
    clock.advance(std::chrono::seconds(1));
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(),
              NetworkError::urlError(NetworkError::timedOut, u"no message within the opening time-out"_s).description());
}

TEST_F(DictationControllerTest, AFinalThatNeverComesEndsThirtySecondsAfterTheFinishWithTheTextKept)
{
    startRecording();
    network.push(draft(1, u"a"_s, u""_s));
    network.push(segment(1, u"已整理。"_s));
    network.push(draft(2, u"还在说"_s, u"已整理。"_s));
    settle();
    awaitTask(fixture.controller->stop());
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::processing);
    ASSERT_EQ(sentMessages().last().value(u"type"_s), u"finish"_s);
    clock.advance(std::chrono::seconds(29));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(),
              u"听写服务 30 秒内没有返回最终结果，听写已停止；可复制尚未提交的文字。"_s);
    EXPECT_TRUE(fixture.panels->calls.contains(u"draft"_s));
    EXPECT_EQ(fixture.controller->recoveryText(), u"已整理。还在说"_s);
}

// A service that stops reading: the audio and "finish" never leave, and the bound still runs
// from the user's stop.
TEST_F(DictationControllerTest, TheThirtySecondsRunFromTheStopEvenWhenNothingLeaves)
{
    startRecording();
    fixture.mic->chunk(dictationChunk(1));
    settle();
    network.state->holdSends = true;
    fixture.mic->tail = dictationChunk(2, 1000, 640);
    auto stopping = fixture.controller->stop();
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(29));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(1));
    settle();
    awaitTask(std::move(stopping));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(),
              u"听写服务 30 秒内没有返回最终结果，听写已停止；可复制尚未提交的文字。"_s);
    EXPECT_TRUE(network.state->closed);
}

// The microphone is heard from the press: what it captures while the service is checked and the
// stream opens leaves first, in order, then the rest.
TEST_F(DictationControllerTest, AudioFromThePressLeavesFirstAndInOrder)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    network.push(ready());
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    ASSERT_TRUE(fixture.mic->running);
    for (qint64 seq = 1; seq <= 3; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    EXPECT_TRUE(network.state->sent.isEmpty());
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    ASSERT_EQ(fixture.controller->phase(), Phase::recording) << fixture.controller->errorMessageText().toStdString();
    fixture.mic->chunk(dictationChunk(4));
    settle();
    awaitTask(fixture.controller->stop());
    const QList<QJsonObject> sent = sentMessages();
    ASSERT_EQ(sent.size(), 5);
    for (qint64 seq = 1; seq <= 4; ++seq)
        EXPECT_EQ(sent[seq - 1].value(u"seq"_s).toInteger(), seq);
    EXPECT_EQ(sent.back().value(u"type"_s).toString(), u"finish"_s);
}

// Audio waits for the service only so long: ten seconds of it, then the dictation ends.
TEST_F(DictationControllerTest, AudioWaitingForTheServiceIsBounded)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_TRUE(fixture.mic->running);
    for (qint64 seq = 1; seq <= 51 && fixture.mic->running; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), u"听写上传积压超过上限，已停止录音"_s);
    EXPECT_FALSE(fixture.mic->running);
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(network.state->sockets, 0);
}

TEST_F(DictationControllerTest, AFinalWhileRecordingStopsTheMicrophone)
{
    startRecording();
    ASSERT_TRUE(fixture.mic->running);
    network.push(finalEvent(0, u"完。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready);
    EXPECT_FALSE(fixture.mic->running);
}

// A service that answers "ready" and its final at once: the dictation ends there, with the
// microphone closed and nothing more sent or read.
TEST_F(DictationControllerTest, AFinalRightAfterReadyEndsTheDictationWithTheMicrophoneClosed)
{
    network.push(ready());
    network.push(finalEvent(0, u"完。"_s));
    awaitTask(fixture.controller->start(u"fake-mic"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready) << fixture.controller->errorMessageText().toStdString();
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_TRUE(network.state->closed);
    if (fixture.mic->chunk)
        fixture.mic->chunk(dictationChunk(1));
    settle();
    EXPECT_TRUE(network.state->sent.isEmpty());
    EXPECT_EQ(fixture.controller->phase(), Phase::ready);
}

// A cancel while the final is being pasted, and a new start at once: the first dictation's end
// leaves the second alone.
TEST_F(DictationControllerTest, ACancelDuringTheFinalsPasteLeavesTheNextDictationRecording)
{
    startRecording();
    fixture.delivery->holdCommits = true;
    network.push(finalEvent(0, u"第一次。"_s));
    settle();
    ASSERT_TRUE(fixture.delivery->calls.contains(u"commit"_s));
    fixture.controller->cancel();
    startRecording();
    fixture.panels->calls.clear();
    fixture.delivery->calls.clear();
    fixture.delivery->holdCommits = false;
    ASSERT_TRUE(waitUntil([&] { return fixture.delivery->holdCommitsHeld == 0; }));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::recording);
    EXPECT_TRUE(fixture.mic->running);
    EXPECT_FALSE(fixture.delivery->calls.contains(u"clear"_s));
    EXPECT_FALSE(fixture.panels->calls.contains(u"hide status"_s));
    EXPECT_FALSE(fixture.panels->calls.contains(u"close draft"_s));
}

// What was pasted is never pasted again, the draft window offers only what was not, and the next
// dictation begins with nothing pasted.
TEST_F(DictationControllerTest, TheLedgerKeepsWhatWasPastedForOneDictation)
{
    startRecording();
    network.push(draft(1, u"a"_s, u""_s));
    network.push(segment(1, u"第一句。"_s));
    settle();
    ASSERT_TRUE(fixture.delivery->scheduled);
    awaitTask(fixture.delivery->commitAvailable(*fixture.delivery->scheduled));
    network.push(finalEvent(1, u"第一句。第二句。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready) << fixture.controller->errorMessageText().toStdString();
    EXPECT_EQ(fixture.delivery->pasted, (QStringList{u"第一句。"_s, u"第二句。"_s}));

    startRecording();
    network.push(draft(1, u"b"_s, u""_s));
    network.push(segment(1, u"另一段。"_s));
    settle();
    ASSERT_TRUE(fixture.delivery->scheduled) << fixture.controller->errorMessageText().toStdString();
    awaitTask(fixture.delivery->commitAvailable(*fixture.delivery->scheduled));
    network.push(draft(2, u"还在说"_s, u"另一段。"_s));
    network.push(json({{u"type"_s, u"error"_s}}));
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), u"听写服务失败：听写服务失败"_s);
    EXPECT_EQ(fixture.delivery->pasted, (QStringList{u"第一句。"_s, u"第二句。"_s, u"另一段。"_s}));
    EXPECT_EQ(fixture.controller->recoveryText(), u"还在说"_s);
    EXPECT_EQ(fixture.controller->issuedPrefix(), u"另一段。"_s);
}

TEST_F(DictationControllerTest, AChangedTargetFailsAtTheNextChunk)
{
    startRecording();
    fixture.delivery->targetChanged = true;
    fixture.mic->chunk(dictationChunk(1));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), u"the application in front changed"_s);
}

TEST_F(DictationControllerTest, ShutdownCancelsAndAStartAfterAFailureClosesTheDraftWindow)
{
    startRecording();
    network.push(json({{u"type"_s, u"error"_s}}));
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::failed);
    fixture.panels->calls.clear();
    network.push(ready());
    awaitTask(fixture.controller->start(u"fake-mic"_s));
    EXPECT_EQ(fixture.panels->calls.mid(0, 2), (QStringList{u"close draft"_s, u"status"_s}));
    EXPECT_EQ(fixture.controller->phase(), Phase::recording);
    LogCapture log;
    fixture.controller->shutdown();
    EXPECT_EQ(fixture.controller->phase(), Phase::idle);
    EXPECT_TRUE(log.contains(u"dictation session cancelled"_s));
}

// A status panel never shown before holds the main thread while it makes its first frame: it
// comes once the health request is on its way, whose answer it would otherwise hold up.
TEST_F(DictationControllerTest, TheStatusPanelShowsOnceTheHealthRequestIsOut)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    qsizetype requestsAtShow = -1;
    fixture.panels->onStatus = [&] { requestsAtShow = network.state->requests.size(); };
    network.push(ready());
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    EXPECT_EQ(requestsAtShow, 1);
    EXPECT_EQ(fixture.controller->phase(), Phase::connecting);
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::recording) << fixture.controller->errorMessageText().toStdString();
}

TEST(DictationControllerSetupTest, DemoLeavesTheServiceCheckingAndObsoleteOriginIsRemoved)
{
    FakeDictationNetwork network;
    DictationFixture fixture({network.factory()});
    QTemporaryDir dir;
    {
        QSettings stored(dir.filePath(u"prefs.conf"_s), QSettings::IniFormat);
        stored.setValue(u"dictation.serverURL"_s, u"http://old.example"_s);
    }
    LogCapture log;
    DictationControllerParts parts;
    parts.microphone = std::make_unique<FakeMicCaptureSource>();
    parts.preferencesPath = dir.filePath(u"prefs.conf"_s);
    parts.transport = network.factory();
    parts.probe = std::make_unique<UIPreviewDictationProbe>(fixture.settings);
    DictationController controller(fixture.settings, std::move(parts));
    awaitTask(controller.checkServiceHealth());
    EXPECT_EQ(controller.serviceState(), ServiceState::checking);
    EXPECT_TRUE(network.state->requests.isEmpty());
    EXPECT_FALSE(QSettings(dir.filePath(u"prefs.conf"_s), QSettings::IniFormat).contains(u"dictation.serverURL"_s));
    EXPECT_TRUE(log.contains(u"removed obsolete independent dictation origin preference"_s));
}

} // namespace
