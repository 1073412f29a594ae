#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "DictationFixture.h"
#include "PulseTestServer.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;

namespace {

// Whether the sound server lists a record stream of this process.
bool recordsFromThisProcess()
{
    // A pactl that can't be started gives an empty listing, hence false, the same answer as having
    // no record stream.
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"source-outputs"_s});
    pactl.waitForFinished(5000);
    const QByteArray listing = pactl.readAllStandardOutput();
    // The closing quote belongs to the searched text: without it process 123 would also match an
    // entry for 1234.
    const QByteArray ours =
        "application.process.id = \"" + QByteArray::number(QCoreApplication::applicationPid()) + '"';
    return listing.contains(ours);
}

// Speech plays into the test microphone; the real capture records it and the controller streams
// it to the stand-in service through the stand-in backend's gateway.
class DictationPulseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mountDictationGateway(backend, dictation);
        ASSERT_TRUE(backend.listen());
        DictationFixture::Options options;
        options.integrity = DictationIntegrity::compiledIn();
        options.microphone =
            std::make_unique<PulseMicCaptureSource>(QString(), CapturePermissions::system(), Clock::system());
        // The options own the microphone through a unique_ptr, so they can only be moved in, and
        // the fixture takes over the capture source.
        fixture = std::make_unique<DictationFixture>(std::move(options));
        fixture->useBackend(backend.origin().toString());
    }

    void TearDown() override
    {
        // The controller goes first, while the gateway and the backend it talks to still exist.
        // The wait after it has a condition that never holds, so it lasts its full 300 ms.
        fixture.reset();
        waitUntil([] { return false; }, 300);
    }

    standin::StandinBackend backend;
    standin::StandinDictation dictation;
    std::unique_ptr<DictationFixture> fixture;
};

TEST_F(DictationPulseTest, SpeechLeavesAsConsecutiveFramesThenFinish)
{
    TAVIK_REQUIRE_PULSE();
    // A local of the test, so the player exists for as long as the recording does.
    PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"dictation speech"_s);
    DictationController &controller = *fixture->controller;
    awaitTask(controller.start(u"tavik_mic"_s));
    ASSERT_EQ(controller.phase(), Phase::recording) << controller.errorMessageText().toStdString();
    // Ten frames of 200 ms are 2 s of speech, enough to cover the stretch 0.0–1.0 expected in the
    // text below. The check for an empty list comes first because front() needs an element.
    ASSERT_TRUE(
        waitUntil([&] { return !dictation.streams().empty() && dictation.streams().front()->frames >= 10; }, 10000));
    awaitTask(controller.stop());
    // Waiting for either end lets a failure show its own error text at once instead of running
    // into the time-out.
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }));
    EXPECT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    EXPECT_TRUE(controller.polished().startsWith(u"听写替身：0.0–1.0 秒"_s)) << controller.polished().toStdString();

    const standin::DictationStream &stream = *dictation.streams().front();
    EXPECT_TRUE(stream.finished);
    EXPECT_TRUE(stream.violations.isEmpty()) << stream.violations.join(u"; "_s).toStdString();
    // With 11 frames the loop below checks indices 0 to 9 and leaves out index 10, which the stop
    // may have flushed short.
    ASSERT_GE(stream.frameBytes.size(), 10);
    // Every frame but the flushed tail is a whole 200 ms.
    for (qsizetype i = 0; i + 1 < stream.frameBytes.size(); ++i)
        EXPECT_EQ(stream.frameBytes[i], 6400) << "frame " << i + 1;
    // Frames of the right size could still hold silence; the level shows that the played speech
    // arrived.
    EXPECT_GT(stream.levelDbfs(), -40.0);
}

// A service that sends its final right after "ready": the dictation ends there, its record
// stream leaves the sound server and tavik closes the connection, so nothing more is sent.
TEST_F(DictationPulseTest, AFinalRightAfterReadyEndsTheRecordStreamAndTheConnection)
{
    TAVIK_REQUIRE_PULSE();
    standin::DictationScript script;
    // The 0 means after no frames at all, so this test needs no speech playing.
    script.inject.append({0, R"({"type":"final","revision":0,"raw":"","committed":"完。"})"});
    dictation.setScript(script);
    DictationController &controller = *fixture->controller;
    awaitTask(controller.start(u"tavik_mic"_s));
    // The recording phase isn't asserted after the start, because the final may already have ended
    // it by then.
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }));
    EXPECT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    EXPECT_TRUE(waitUntil([] { return !recordsFromThisProcess(); }, 5000))
        << "the record stream is still on the server";
    ASSERT_EQ(dictation.streams().size(), 1u);
    const standin::DictationStream &stream = *dictation.streams().front();
    EXPECT_TRUE(waitUntil([&] { return stream.closeCode.has_value(); }, 5000));
    // Checked again after the close: a connection that ends after the final must not turn a
    // finished dictation into a failed one.
    EXPECT_EQ(controller.phase(), Phase::ready);
}

TEST_F(DictationPulseTest, ProcessingFromTheServiceEndsTheRecordStream)
{
    TAVIK_REQUIRE_PULSE();
    standin::DictationScript script;
    // Ten frames are 2 s of speech. The test never calls stop(), so this message alone has to end
    // the recording.
    script.inject.append({10, R"({"type":"processing"})"});
    dictation.setScript(script);
    PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"dictation speech"_s);
    DictationController &controller = *fixture->controller;
    awaitTask(controller.start(u"tavik_mic"_s));
    ASSERT_EQ(controller.phase(), Phase::recording) << controller.errorMessageText().toStdString();
    // Shows that the listing does find the stream while it exists, which gives the later check for
    // its absence a meaning.
    EXPECT_TRUE(recordsFromThisProcess());

    ASSERT_TRUE(
        waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }, 15000));
    EXPECT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    EXPECT_TRUE(waitUntil([] { return !recordsFromThisProcess(); }, 5000))
        << "the record stream is still on the server";
    const standin::DictationStream &stream = *dictation.streams().front();
    // The client still sends its finish when it was the service that ended the recording.
    EXPECT_TRUE(stream.finished);
    EXPECT_TRUE(stream.violations.isEmpty()) << stream.violations.join(u"; "_s).toStdString();

    // Nothing keeps filling the send buffer: no backlog failure follows.
    waitUntil([] { return false; }, 10000);
    // At 200 ms a frame, the 10 s just waited would have added about 50 more frames from a capture
    // left running.
    EXPECT_EQ(controller.phase(), Phase::ready);
    EXPECT_FALSE(controller.errorMessage());
}

} // namespace
