#include "app/dictation/DictationError.h"
#include "DictationFixture.h"
#include "LogCapture.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;

namespace {

// The controller on the real network against the stand-in service, reached through the stand-in
// backend's gateway on 127.0.0.1; only the microphone is scripted.
class DictationStandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mountDictationGateway(backend, dictation);
        // A fatal failure in SetUp keeps the test body from running, so no test dictates to a
        // backend that isn't listening.
        ASSERT_TRUE(backend.listen());
    }

    std::unique_ptr<DictationFixture>
    makeFixture(std::chrono::milliseconds openTimeout = DictationProtocol::openTimeout)
    {
        DictationFixture::Options options;
        options.integrity = DictationIntegrity::compiledIn();
        options.openTimeout = openTimeout;
        auto fixture = std::make_unique<DictationFixture>(std::move(options));
        fixture->useBackend(backend.origin().toString());
        return fixture;
    }

    void TearDown() override
    {
        // Closed connections go from the event loop.
        waitUntil([] { return false; }, 300);
    }

    // Call it before the dictation starts. fromJson fills `parsed` and returns something that
    // tests false when it accepts the script, hence the ASSERT_FALSE.
    void script(const QByteArray &json)
    {
        standin::DictationScript parsed;
        ASSERT_FALSE(standin::DictationScript::fromJson(QJsonDocument::fromJson(json).object(), parsed));
        dictation.setScript(parsed);
    }

    // Starts, feeds `frames` chunks of speech level one by one, stops, and waits for the end.
    static void dictate(DictationFixture &fixture, int frames)
    {
        DictationController &controller = *fixture.controller;
        // A start that fails also comes back here, with the phase already failed. Then the loop
        // feeds nothing and stop() is skipped. The 20 s leave room for the controller's own
        // time-out to pass first.
        awaitTask(controller.start(u"fake-mic"_s), std::chrono::seconds(20));
        // The phase is checked before each chunk because a scripted message can end the recording
        // midway, for example after 3 of 12 chunks.
        for (int seq = 1; seq <= frames && controller.phase() == Phase::recording; ++seq) {
            fixture.mic->chunk(dictationChunk(seq, 3000));
            // True at once while the microphone runs, so the 50 ms are spent only if it isn't
            // running although the phase is still recording.
            waitUntil([&] { return controller.phase() != Phase::recording || fixture.mic->running; }, 50);
            // Lets the events between two chunks be handled, so the service can react to one chunk
            // before the next is fed.
            QCoreApplication::processEvents();
        }
        if (controller.phase() == Phase::recording)
            awaitTask(controller.stop());
        // Whichever way it ends is accepted here and judged by the caller; a dictation stuck in
        // another phase prints that phase's name.
        EXPECT_TRUE(
            waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }, 15000))
            << controller.phaseName().toStdString();
    }

    standin::StandinBackend backend;
    standin::StandinDictation dictation;
};

TEST_F(DictationStandinTest, PlainDictationEndsReadyWithWhatWasHeard)
{
    auto fixture = makeFixture();
    // Seven chunks of 200 ms are 1.4 s: five fill the stretch 0.0–1.0 and the other two make the
    // stretch 1.0–1.4 that the text must also contain.
    dictate(*fixture, 7);
    DictationController &controller = *fixture->controller;
    ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    EXPECT_TRUE(controller.polished().startsWith(u"听写替身：0.0–1.0 秒，"_s)) << controller.polished().toStdString();
    EXPECT_TRUE(controller.polished().contains(u"听写替身：1.0–1.4 秒"_s)) << controller.polished().toStdString();
    // Ending ready isn't enough: the text must also have been handed to the delivery.
    EXPECT_TRUE(fixture->delivery->calls.contains(u"commit"_s));
    ASSERT_EQ(dictation.streams().size(), 1u);
    const standin::DictationStream &stream = *dictation.streams().front();
    // One frame for each chunk fed: none was lost before the stop and no extra tail was added.
    EXPECT_EQ(stream.frames, 7);
    EXPECT_TRUE(stream.finished);
    EXPECT_TRUE(stream.violations.isEmpty()) << stream.violations.join(u"; "_s).toStdString();
}

struct MisbehaviourRow {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char *name;
    QByteArray script;
    QString error; // exact, or "decoding"/"transport" for an error of the decoder or the network
};

class DictationMisbehaviourTest : public DictationStandinTest, public ::testing::WithParamInterface<MisbehaviourRow> {};

TEST_P(DictationMisbehaviourTest, EndsFailedWithItsText)
{
    const MisbehaviourRow &row = GetParam();
    script(row.script);
    // Rows with a stalled health check or a withheld "ready" end only through this time-out; 2 s
    // keeps them short.
    auto fixture = makeFixture(std::chrono::seconds(2));
    QStringList raws;
    // Gathers each raw text as it changes, because a later one replaces it and the end state alone
    // would hide what was shown in between.
    QObject::connect(fixture->controller.get(), &DictationController::rawChanged, fixture->controller.get(),
                     [&] { raws.append(fixture->controller->raw()); });
    // Twelve chunks are more than the largest trigger in the table, which waits for 10 frames, so
    // each scripted event can come up before the stop.
    dictate(*fixture, 12);
    DictationController &controller = *fixture->controller;
    EXPECT_EQ(controller.phase(), Phase::failed);
    const QString text = controller.errorMessageText();
    // The wording of these errors comes from the decoder or the network layer, so only two things
    // are asked: that there is a text, and that it isn't the general one for invalid events.
    if (row.error == u"decoding"_s || row.error == u"transport"_s)
        EXPECT_FALSE(text.isEmpty() || text == u"听写服务返回了无效事件"_s) << text.toStdString();
    else
        EXPECT_EQ(text, row.error);
    // The window speaks Chinese: a network failure's English stays in the log.
    if (row.error == u"transport"_s)
        EXPECT_FALSE(text.contains(QRegularExpression(u"[A-Za-z]"_s))) << text.toStdString();
    // Holds for each row, also for those that fail in the health check before any audio could be
    // sent.
    EXPECT_TRUE(fixture->panels->calls.contains(u"draft"_s));
    // The microphone must be released however early the failure came.
    EXPECT_FALSE(fixture->mic->running);
    // Covers the intermediate texts and the final one. Line feed and tab may stay; other
    // characters below 0x20, such as the escape 0x1b or the bell 0x07 in the last row, must have
    // been removed before the text reaches the window.
    for (const QString &raw : raws + QStringList{controller.polished()}) {
        for (const QChar c : raw)
            EXPECT_FALSE(c.unicode() < 0x20 && c != u'\n' && c != u'\t')
                << "control character in " << raw.toStdString();
    }
}

// The exact text for messages refused by the protocol's rules or by their size. Messages the
// decoder can't read get another text, which is why the "decoding" rows rule this one out.
const QString invalidEvent = u"听写服务返回了无效事件"_s;

INSTANTIATE_TEST_SUITE_P(
    Standin, DictationMisbehaviourTest,
    ::testing::Values(
        MisbehaviourRow{"health503", R"({"health":{"status":503}})", u"听写服务健康检查失败（HTTP 503）"_s},
        MisbehaviourRow{"healthMissingKey", R"({"health":{"omit":"max_audio_ms"}})", u"decoding"_s},
        MisbehaviourRow{"healthFrame100", R"({"health":{"set":{"frame_ms":100}}})",
                        u"听写服务协议或模型与客户端不匹配"_s},
        MisbehaviourRow{"healthStall", R"({"health":{"stall":true}})", u"transport"_s},
        MisbehaviourRow{"healthOver64KiB",
                        R"({"health":{"set":{"asr_model":")" + QByteArray(70 * 1024, 'a') + R"("}}})",
                        u"听写服务健康检查的应答超过 64 KB，已放弃"_s},
        MisbehaviourRow{"upgradeRefused", R"({"handshake":{"refuse":503}})", u"transport"_s},
        MisbehaviourRow{"readyWithheld", R"({"handshake":{"withhold_ready":true}})", u"transport"_s},
        MisbehaviourRow{"readyProtocol1", R"({"handshake":{"protocol":1}})", invalidEvent},
        MisbehaviourRow{"handshakeError", R"({"handshake":{"error":true}})", u"听写服务失败：听写服务拒绝连接"_s},
        MisbehaviourRow{"handshakeErrorMessage", R"({"handshake":{"error":true,"message":"忙"}})",
                        u"听写服务失败：忙"_s},
        MisbehaviourRow{"dropWithClose", R"({"stream":{"drop_after":3}})", u"网络连接已中断。"_s},
        MisbehaviourRow{"dropWithoutClose", R"({"stream":{"drop_after":3,"close_frame":false}})",
                        u"网络连接已中断。"_s},
        MisbehaviourRow{"error", R"({"inject":[{"after_frames":2,"message":{"type":"error"}}]})",
                        u"听写服务失败：听写服务失败"_s},
        MisbehaviourRow{"errorMessage",
                        R"({"inject":[{"after_frames":2,"message":{"type":"error","message":"坏了"}}]})",
                        u"听写服务失败：坏了"_s},
        MisbehaviourRow{"polishError",
                        R"({"inject":[{"after_frames":2,"message":{"type":"polish_error","revision":3}}]})",
                        u"听写服务失败：听写整理失败"_s},
        MisbehaviourRow{"polishErrorMessage",
                        R"({"inject":[{"after_frames":2,"message":{"type":"polish_error","message":"超时"}}]})",
                        u"听写服务失败：超时"_s},
        MisbehaviourRow{"notJson", R"({"inject":[{"after_frames":1,"message":"{not json"}]})", u"decoding"_s},
        MisbehaviourRow{"wrongKeyType", R"({"inject":[{"after_frames":1,"message":{"type":"draft","revision":"2"}}]})",
                        u"decoding"_s},
        MisbehaviourRow{"unknownType", R"({"inject":[{"after_frames":1,"message":{"type":"partial"}}]})", invalidEvent},
        MisbehaviourRow{"secondReady", R"({"inject":[{"after_frames":1,"message":{"type":"ready","protocol":2}}]})",
                        invalidEvent},
        MisbehaviourRow{
            "staleRevision",
            R"({"inject":[{"after_frames":10,"message":{"type":"draft","revision":1,"raw":"","committed":""}}]})",
            invalidEvent},
        MisbehaviourRow{
            "rewrittenCommitted",
            R"({"inject":[{"after_frames":6,"message":{"type":"segment","revision":1,"raw":"","committed":"改写"}}]})",
            invalidEvent},
        MisbehaviourRow{"twoMebibytes", R"({"inject":[{"after_frames":1,"raw_bytes":2097152}]})", invalidEvent},
        MisbehaviourRow{"controlCharacters",
                        R"({"plain":false,"inject":[
                              {"after_frames":1,"message":{"type":"draft","revision":1,"raw":"a\u001b[2Jb\rc\u0000d\u0007","committed":""}},
                              {"after_frames":1,"message":{"type":"segment","revision":1,"raw":"","committed":"X\u001bY"}},
                              {"after_frames":1,"message":{"type":"error","message":"停\u0007"}}]})",
                        u"听写服务失败：停"_s}),
    [](const ::testing::TestParamInfo<MisbehaviourRow> &info) { return std::string(info.param.name); });

// A stop while the service has not said "ready" ends the recording at once; what was heard reaches
// the service once it is ready.
TEST_F(DictationStandinTest, AStopBeforeTheServiceIsReadyKeepsTheWordsForIt)
{
    script(R"({"handshake":{"withhold_ready":true}})");
    auto fixture = makeFixture();
    DictationController &controller = *fixture->controller;
    // Kept and not awaited: this task can't finish until the service says "ready", which the test
    // itself releases further down.
    auto starting = controller.start(u"fake-mic"_s);
    // The service has the connection but has withheld its "ready", which is exactly the state in
    // which the stop has to come.
    ASSERT_TRUE(waitUntil([&] { return dictation.streams().size() == 1; }, 15000));
    ASSERT_EQ(controller.phase(), Phase::connecting);
    // Fed while the phase is still connecting, so the controller must hold these 1.4 s of audio
    // itself.
    for (int seq = 1; seq <= 7; ++seq)
        fixture->mic->chunk(dictationChunk(seq, 3000));
    // The stop finishes although the start is still pending: the microphone ends now and the phase
    // moves on to processing.
    awaitTask(controller.stop());
    EXPECT_FALSE(fixture->mic->running);
    EXPECT_EQ(controller.phase(), Phase::processing);

    // The count returned is the number of waiting connections let go, here the single one.
    EXPECT_EQ(dictation.releaseReady(), 1);
    // The task is moved in because it can't be copied. It must be awaited to its end even though
    // the recording it started is already over.
    awaitTask(std::move(starting), std::chrono::seconds(20));
    ASSERT_TRUE(
        waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }, 15000));
    ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    // The stretch 1.0–1.4 comes from chunks 6 and 7, so the held audio arrived down to its end.
    EXPECT_TRUE(controller.polished().contains(u"听写替身：1.0–1.4 秒"_s)) << controller.polished().toStdString();
    const standin::DictationStream &stream = *dictation.streams().front();
    EXPECT_EQ(stream.frames, 7);
    EXPECT_TRUE(stream.finished);
    EXPECT_TRUE(stream.violations.isEmpty()) << stream.violations.join(u"; "_s).toStdString();
}

struct SilentServiceRow {
    // Part of the test's name, under the same rules as in the table above.
    const char *name;
    QByteArray script;
    bool clockRuns; // the bound of 30 s from the stop passes; else the health check's own time-out
};

class DictationSilentServiceTest : public DictationStandinTest,
                                   public ::testing::WithParamInterface<SilentServiceRow> {};

// A service that never answers, stopped while it connects: the dictation ends with a text that
// names the service and offers no words, never with the backlog of audio nobody could send.
TEST_P(DictationSilentServiceTest, AStopWhileItConnectsEndsNamingTheService)
{
    const SilentServiceRow &row = GetParam();
    script(row.script);
    // Declared before the fixture because the controller is given a pointer to it, so it must live
    // longer. Its time moves only through advance().
    VirtualClock clock;
    DictationFixture::Options options;
    options.integrity = DictationIntegrity::compiledIn();
    options.clock = &clock;
    auto fixture = std::make_unique<DictationFixture>(std::move(options));
    fixture->useBackend(backend.origin().toString());
    DictationController &controller = *fixture->controller;
    auto starting = controller.start(u"fake-mic"_s);
    // The microphone runs before the service has answered, so words spoken during the connecting
    // are heard.
    ASSERT_TRUE(waitUntil([&] { return fixture->mic->running; }, 15000));
    for (int seq = 1; seq <= 5; ++seq)
        fixture->mic->chunk(dictationChunk(seq, 3000));
    awaitTask(controller.stop());
    EXPECT_FALSE(fixture->mic->running);
    EXPECT_EQ(controller.phase(), Phase::processing);
    // The virtual time moves only after the stop, from which the 30 s count, and only once the
    // connection is open; moved sooner, it would pass during the health check and test another
    // wait. The other row relies on a time-out in real time and leaves the clock alone.
    if (row.clockRuns) {
        ASSERT_TRUE(waitUntil([&] { return dictation.streams().size() == 1; }, 15000));
        clock.advance(std::chrono::seconds(30));
    }
    // The start has to come to an end as well, although no answer ever arrives.
    awaitTask(std::move(starting), std::chrono::seconds(30));
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::failed; }, 20000));
    EXPECT_EQ(controller.errorMessageText(), u"听写服务没有响应，听写已停止。"_s);
    // No words came back from the service, so there is nothing to offer for recovery.
    EXPECT_EQ(controller.recoveryText(), QString());
    fixture.reset();
    QCoreApplication::processEvents();
}

// With "healthStall" the dictation never gets as far as opening a stream, so waiting for one would
// fail; its flag is false for that reason.
INSTANTIATE_TEST_SUITE_P(
    Standin, DictationSilentServiceTest,
    ::testing::Values(SilentServiceRow{"readyWithheld", R"({"handshake":{"withhold_ready":true}})", true},
                      SilentServiceRow{"healthStall", R"({"health":{"stall":true}})", false}),
    [](const ::testing::TestParamInfo<SilentServiceRow> &info) { return std::string(info.param.name); });

TEST_F(DictationStandinTest, AServiceThatStopsReadingEndsWithTheBacklogError)
{
    // The connection stays open but the service takes nothing more after the first frame, so what
    // can't be sent piles up on the client's side.
    script(R"({"stream":{"stop_reading_after":1}})");
    auto fixture = makeFixture();
    DictationController &controller = *fixture->controller;
    awaitTask(controller.start(u"fake-mic"_s));
    ASSERT_EQ(controller.phase(), Phase::recording);
    // Faster than speech, so that the socket's buffers fill in seconds; bounded all the same.
    for (int seq = 1; seq <= 20000 && controller.phase() == Phase::recording; ++seq) {
        // At 200 ms a chunk the bound of 20000 stands for 4000 s of speech. The loop normally ends
        // much sooner, when the phase leaves recording.
        fixture->mic->chunk(dictationChunk(seq, 3000));
        QCoreApplication::processEvents();
    }
    // Also catches a loop that used up all its chunks without the limit taking effect.
    EXPECT_EQ(controller.phase(), Phase::failed);
    EXPECT_EQ(controller.errorMessageText(), u"听写上传积压超过上限，已停止录音"_s);
}

// A message over the protocol's ceiling is refused as it comes in: tavik closes with "too much
// data" instead of reading it whole first. (The service may see the connection reset rather than
// the close frame, as tavik leaves the rest of the message unread.)
TEST_F(DictationStandinTest, AnOversizedMessageIsRefusedAsItArrives)
{
    // 2097152 bytes are twice the ceiling of 1048576 named in the log line below.
    script(R"({"inject":[{"after_frames":1,"raw_bytes":2097152}]})");
    auto fixture = makeFixture();
    // Set up before the dictation so that it catches the lines written during it.
    LogCapture log;
    dictate(*fixture, 3);
    EXPECT_EQ(fixture->controller->errorMessageText(), u"听写服务返回了无效事件"_s);
    // The text on screen is the same as for other invalid messages; only this line shows that the
    // size was the reason.
    EXPECT_TRUE(log.contains(u"dictation connection refused a message over 1048576 bytes"_s));
}

// A connection the service drops mid-dictation reads as the network's Chinese text; the close
// code and Qt's words go to the log.
TEST_F(DictationStandinTest, ADroppedConnectionTellsTheUserInChineseAndLogsTheDetail)
{
    script(R"({"stream":{"drop_after":3}})");
    auto fixture = makeFixture();
    LogCapture log;
    dictate(*fixture, 12);
    EXPECT_EQ(fixture->controller->phase(), Phase::failed);
    EXPECT_EQ(fixture->controller->errorMessageText(), u"网络连接已中断。"_s);
    // The expected piece stops right after "closed", so the test doesn't depend on the close code
    // or on Qt's wording that follows.
    EXPECT_TRUE(log.contains(u"error=网络连接已中断。 (WebSocket closed"_s)) << log.lines().join(u"\n"_s).toStdString();
}

// Nothing is read after the final: whatever the service sends after it, the connection ends while
// the final's paste still runs, and the final is still pasted.
TEST_F(DictationStandinTest, NothingIsReadAfterTheFinalWhileItsPasteRuns)
{
    // The final is followed by six messages of 900000 bytes, 5.4 million in all. Each stays below
    // the ceiling of 1048576, so the connection can't be ending because a message was too large.
    QByteArray inject =
        R"({"plain":false,"inject":[{"after_frames":1,"message":{"type":"final","revision":0,"raw":"","committed":"完"}})";
    for (int i = 0; i < 6; ++i)
        inject += R"(,{"after_frames":1,"raw_bytes":900000})";
    script(inject + "]}");
    auto fixture = makeFixture();
    // Keeps the paste unfinished until the test lets it go, which holds open the moment under
    // test.
    fixture->delivery->holdCommits = true;
    DictationController &controller = *fixture->controller;
    awaitTask(controller.start(u"fake-mic"_s));
    ASSERT_EQ(controller.phase(), Phase::recording);
    // One chunk is enough: the whole list is set to go out after the first frame.
    fixture->mic->chunk(dictationChunk(1, 3000));
    ASSERT_EQ(dictation.streams().size(), 1u);
    const standin::DictationStream &stream = *dictation.streams().front();
    EXPECT_TRUE(waitUntil([&] { return stream.closeCode.has_value(); }, 15000));
    EXPECT_EQ(fixture->delivery->holdCommitsHeld, 1) << "the connection ended while the final's paste ran";
    // Released only after the close was seen, so the paste has to complete with the connection
    // already gone.
    fixture->delivery->holdCommits = false;
    EXPECT_TRUE(waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }));
    EXPECT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    // Exactly one paste, holding the final's text and nothing from the messages after it.
    EXPECT_EQ(fixture->delivery->pasted, QStringList{u"完"_s});
}

TEST_F(DictationStandinTest, ProcessingFromTheServiceStopsTheCaptureAndStillFinishes)
{
    script(R"({"inject":[{"after_frames":10,"message":{"type":"processing"}}]})");
    auto fixture = makeFixture();
    DictationController &controller = *fixture->controller;
    awaitTask(controller.start(u"fake-mic"_s));
    // All ten chunks are fed before events are awaited, and stop() is never called: the service's
    // message has to end the capture.
    for (int seq = 1; seq <= 10; ++seq)
        fixture->mic->chunk(dictationChunk(seq, 3000));
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }))
        << controller.phaseName().toStdString();
    EXPECT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    EXPECT_FALSE(fixture->mic->running);
    const standin::DictationStream &stream = *dictation.streams().front();
    // The chunks fed before "processing" arrived were all sent, and the finish still followed
    // them.
    EXPECT_EQ(stream.frames, 10);
    EXPECT_TRUE(stream.finished);
    EXPECT_TRUE(stream.violations.isEmpty());
}

} // namespace
