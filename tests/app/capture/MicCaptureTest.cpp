/*
 * Runs the microphone capture against real PulseAudio servers and checks its chunks, levels,
 * muting, device choice and failures. A playback client feeds a known tone into the test
 * microphone, the capture's callbacks fill a recorder, and the test waits on that recorder before
 * it stops the capture and examines the audio. Tests that kill or hang a server start a private
 * one, so the shared test server stays usable. The permission test at the end needs no server,
 * because it scripts the user's answer.
 */
#include "app/capture/MicCapture.h"
#include "app/capture/CapturePermissions.h"
#include "core/audio/AudioMath.h"
#include "platform/pulse/PulseError.h"

#include "AwaitTask.h"
#include "CaptureTestSupport.h"
#include "LogCapture.h"
#include "PulseTestServer.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;
using namespace Qt::StringLiterals;

namespace {

// The lambda keeps a reference, so the recorder has to stay alive for as long as the capture can
// call back. The same holds for the next two helpers.
MicCapture::LevelCallback levelsTo(CaptureRecorder &r)
{
    return [&r](float l) { r.level(l); };
}
MicCapture::ChunkCallback chunksTo(CaptureRecorder &r)
{
    return [&r](const AudioChunk &c) { r.chunk(c); };
}
MicCapture::ErrorCallback errorsTo(CaptureRecorder &r)
{
    return [&r](const QString &e) { r.error(e); };
}

TEST(MicCaptureDevices, ListsMicrophonesBuiltInFirstWithoutMonitors)
{
    TAVIK_REQUIRE_PULSE();
    const std::vector<MicDevice> devices = MicCapture::inputDevices();
    // Exactly two: an output's monitor is a source as well and would show up here as a third
    // entry.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], (MicDevice{u"tavik_mic"_s, u"Test Microphone"_s, true}));
    EXPECT_EQ(devices[1], (MicDevice{u"usb_mic"_s, u"USB Microphone"_s, false}));
}

TEST(MicCaptureDevices, AnUnreachableServerGivesAnEmptyList)
{
    // The failed connection is not thrown to the caller; the list is just empty.
    EXPECT_TRUE(MicCapture::inputDevices(u"unix:/nonexistent/native"_s).empty());
}

TEST(MicCapture, ChunksCarryTheMicrophoneAudioNumberedAndTimedAndFlushTheTail)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient feed(u"tone440.wav"_s, u"mic_feed"_s, u"mic feed"_s);
    // Gives the feeding client time to connect and play before the capture opens.
    QThread::msleep(300);

    MicCapture capture;
    CaptureRecorder r;
    QElapsedTimer elapsed;
    elapsed.start();
    capture.start(u"tavik_mic"_s, 500, levelsTo(r), chunksTo(r), errorsTo(r));
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 3; }));
    // Lets part of another 500 ms chunk collect, so the flushing stop has something to return.
    QThread::msleep(200);
    const std::optional<AudioChunk> tail = capture.stop(true);
    const qint64 wallMs = elapsed.elapsed();

    const auto chunks = r.chunksSoFar();
    ASSERT_GE(chunks.size(), 3u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const AudioChunk &c = chunks[i];
        EXPECT_EQ(c.source, u"mic"_s);
        EXPECT_EQ(c.sampleRate, 16000);
        // Numbers start at 1 and times at 0: the third chunk has seq 3 and spans 1000 to 1500 ms.
        // Its 500 ms at 16000 Hz are 8000 samples, or 16000 bytes.
        EXPECT_EQ(c.seq, qint64(i + 1));
        EXPECT_EQ(c.startMs, qint64(i) * 500);
        EXPECT_EQ(c.endMs, c.startMs + 500);
        EXPECT_EQ(c.pcm16.size(), 16000);
        if (i > 0) {
            EXPECT_GE(c.capturedAtMs, chunks[i - 1].capturedAtMs);
        }
    }
    // The tone is a 0.5 full-scale sine (peak 16383, RMS about 11585) after the first chunk, whose
    // start may still hold the silence before the feed began. A busy test machine may make the
    // feeding client skip a little, which lowers the RMS but never raises it.
    const HalfScaleTone expected;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_GE(peakOf(chunks[i].pcm16), expected.peakMin) << "chunk " << i + 1;
        EXPECT_LE(peakOf(chunks[i].pcm16), expected.peakMax) << "chunk " << i + 1;
        EXPECT_GT(rmsOf(chunks[i].pcm16), 8000) << "chunk " << i + 1;
        EXPECT_LT(rmsOf(chunks[i].pcm16), expected.rmsMax) << "chunk " << i + 1;
    }

    ASSERT_TRUE(tail.has_value()) << "the flushed stop returned no tail";
    // The tail continues the numbering and the timeline of the full chunks but stays shorter than
    // one of them.
    EXPECT_EQ(tail->seq, qint64(chunks.size() + 1));
    EXPECT_EQ(tail->startMs, chunks.back().endMs);
    EXPECT_GT(tail->pcm16.size(), 0);
    EXPECT_LT(tail->pcm16.size(), 16000);
    EXPECT_EQ(tail->pcm16.size() % 2, 0);
    // Audio arrives at the real-time rate: never more than the capture ran, and chunks are cut
    // 500 ms apart (the server's start-up latency only delays the first).
    EXPECT_LE(tail->endMs, wallMs + 50);
    const qint64 cutSpanMs = chunks.back().capturedAtMs - chunks.front().capturedAtMs;
    // With three chunks the start times span 1000 ms, so the cut times may span 750 to 1250 ms.
    // The slack of half a chunk absorbs uneven delivery by the server.
    EXPECT_NEAR(double(cutSpanMs), double(chunks.back().startMs - chunks.front().startMs), 250.0);

    const auto levels = r.levelsSoFar();
    ASSERT_FALSE(levels.empty());
    EXPECT_FLOAT_EQ(medianOf(levels), 1.0f); // -9 dBFS is above the meter's top
    EXPECT_TRUE(r.errorsSoFar().isEmpty());
}

TEST(MicCapture, StartedMutedSendsSilenceOfFullLengthFromTheFirstChunk)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient feed(u"tone440.wav"_s, u"mic_feed"_s, u"mic feed"_s);
    QThread::msleep(300);

    MicCapture capture;
    CaptureRecorder r;
    capture.start({}, 200, levelsTo(r), chunksTo(r), errorsTo(r), /*startMuted=*/true);
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 3; }));
    // Both counts are read before unmuting, so whatever they cover was captured entirely while
    // muted. Reading them later could include live audio.
    const std::size_t mutedCount = r.chunkCount();
    const std::size_t mutedLevels = r.levelsSoFar().size();
    capture.setMuted(false);
    // The chunk being filled at the moment of unmuting may mix silence and tone. Waiting for three
    // more makes the last one lie well past that point.
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= mutedCount + 3; }));
    capture.stop(false);

    const auto chunks = r.chunksSoFar();
    for (std::size_t i = 0; i < mutedCount; ++i) {
        // 200 ms at 16000 Hz are 3200 samples, or 6400 bytes: muting replaces the audio with zeros
        // and does not shorten it.
        EXPECT_EQ(chunks[i].pcm16.size(), 6400);
        EXPECT_TRUE(allZero(chunks[i].pcm16)) << "muted chunk " << i + 1 << " carries audio";
    }
    const auto levels = r.levelsSoFar();
    for (std::size_t i = 0; i < mutedLevels; ++i)
        EXPECT_EQ(levels[i], 0.0f);
    // After unmuting (the gate acts from the next buffer) the tone comes through, numbering on.
    EXPECT_GT(peakOf(chunks.back().pcm16), 14000);
    EXPECT_EQ(chunks.back().seq, qint64(chunks.size()));
}

TEST(MicCapture, LevelsOnlyCaptureMetersTheRealAudioEvenWhenMuted)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient feed(u"tone440.wav"_s, u"mic_feed"_s, u"mic feed"_s);
    QThread::msleep(300);

    MicCapture capture;
    CaptureRecorder r;
    // The empty chunk callback makes this a levels-only capture. Here muting leaves the meter
    // alone, while a muted capture with a chunk callback reports levels of 0.
    capture.start(u"tavik_mic"_s, 1000, levelsTo(r), {}, errorsTo(r));
    capture.setMuted(true);
    ASSERT_TRUE(waitUntil([&] { return r.levelsSoFar().size() >= 20; }));
    // Even a flushing stop has no tail, because no chunks are being built.
    EXPECT_FALSE(capture.stop(true).has_value());
    EXPECT_EQ(r.chunkCount(), 0u);
    EXPECT_FLOAT_EQ(medianOf(r.levelsSoFar()), 1.0f);
}

TEST(MicCapture, AnUnknownDeviceFailsAndLeavesNoCaptureRunning)
{
    TAVIK_REQUIRE_PULSE();
    MicCapture capture;
    {
        LogCapture log;
        // A stop without a start is allowed: it returns nothing and writes no log line.
        EXPECT_FALSE(capture.stop(true).has_value());
        EXPECT_TRUE(log.lines().isEmpty()) << "stopping an idle capture logged";
    }
    CaptureRecorder first;
    capture.start(u"usb_mic"_s, 1000, levelsTo(first), {}, errorsTo(first));
    // Proves that the first capture is really delivering; otherwise the silence checked below
    // would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return !first.levelsSoFar().empty(); }));

    CaptureRecorder second;
    try {
        capture.start(u"no_such_mic"_s, 1000, levelsTo(second), {}, errorsTo(second));
        FAIL() << "started on a device that does not exist";
    } catch (const MicCaptureError &error) {
        EXPECT_EQ(error, MicCaptureError::noDevice());
        EXPECT_EQ(error.description(), u"未找到麦克风"_s);
    }
    // The failed start must have ended the earlier capture before it threw. The count is therefore
    // taken after the failure and must not grow during the pause.
    const std::size_t before = first.levelsSoFar().size();
    QThread::msleep(150);
    EXPECT_EQ(first.levelsSoFar().size(), before) << "the earlier capture still runs";
    EXPECT_TRUE(second.levelsSoFar().empty());
}

TEST(MicCapture, AChunkDurationOutsideTheRangeFailsBeforeAnythingStarts)
{
    TAVIK_REQUIRE_PULSE();
    MicCapture capture;
    CaptureRecorder r;
    // 10 ms lies outside the permitted chunk length. The short pause then gives a wrongly opened
    // stream the chance to report a level.
    EXPECT_THROW(capture.start({}, 10, levelsTo(r), chunksTo(r), errorsTo(r)), AudioMathError);
    QThread::msleep(100);
    EXPECT_TRUE(r.levelsSoFar().empty());
}

TEST(MicCapture, TheServerGoingAwayEndsTheCaptureThroughOnErrorOnce)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";
    MicCapture capture(server.server());
    CaptureRecorder r;
    capture.start(u"mic"_s, 200, levelsTo(r), chunksTo(r), errorsTo(r));
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 1; }));

    // Set up before the kill, so the line logged when the stream ends is caught.
    LogCapture log;
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !r.errorsSoFar().isEmpty(); }, 30000)) << "no error after the server died";
    // Leaves time for a second report, which the count of exactly one would then reveal.
    QThread::msleep(100);
    const QStringList errors = r.errorsSoFar();
    ASSERT_EQ(errors.size(), 1);
    // The user reads Chinese; the library's own words go to the log.
    EXPECT_EQ(errors[0], u"麦克风音频已停止: 与声音服务器的连接已断开。"_s) << errors[0].toStdString();
    EXPECT_TRUE(log.contains(u"microphone stream stopped error=与声音服务器的连接已断开。 (Connection terminated)"_s));
    capture.stop(true); // returns instead of hanging on the dead server

    // A later start on the dead server fails with the server's own error, worded for the user.
    try {
        capture.start(u"mic"_s, 200, levelsTo(r), chunksTo(r), errorsTo(r));
        ADD_FAILURE() << "started on a dead server";
    } catch (const PulseError &error) {
        EXPECT_EQ(error.description(), u"无法连接到声音服务器。"_s);
        // The description is fixed wording for the user; the technical cause is kept apart in the
        // detail.
        EXPECT_FALSE(error.detail().isEmpty());
    }
}

TEST(MicCapture, AHungServerFailsStartAndTheDeviceListWithinTheirDeadlines)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";
    MicCapture capture(server.server());
    CaptureRecorder r;
    // One complete start and stop first, so the capture has already worked with this server before
    // it hangs.
    capture.start(u"mic"_s, 200, levelsTo(r), chunksTo(r), errorsTo(r));
    capture.stop(false);

    QElapsedTimer elapsed;
    elapsed.start();
    {
        const HungServerScope hung(server, 10000);
        EXPECT_THROW(capture.start(u"mic"_s, 200, levelsTo(r), chunksTo(r), errorsTo(r)), PulseError);
        EXPECT_LT(elapsed.elapsed(), 5000) << "start waited for the hung server";
        // Restarted so that the device list gets its own five seconds, not what the start left
        // over.
        elapsed.restart();
        EXPECT_TRUE(MicCapture::inputDevices(server.server()).empty());
        EXPECT_LT(elapsed.elapsed(), 5000) << "the device list waited for the hung server";
    }
    // Once the server answers again, a new start connects afresh.
    capture.start(u"mic"_s, 200, levelsTo(r), chunksTo(r), errorsTo(r));
    EXPECT_TRUE(waitUntil([&] { return r.chunkCount() >= 1; }));
    capture.stop(false);
}

// Sets the test server's default source for a scope.
class DefaultSourceScope {
public:
    explicit DefaultSourceScope(const QString &source) { set(source); }
    // Puts back the test server's usual microphone by name, so later tests that choose no device
    // are unaffected.
    ~DefaultSourceScope() { set(u"tavik_mic"_s); }

private:
    static void set(const QString &source)
    {
        QProcess pactl;
        pactl.start(u"pactl"_s, {u"set-default-source"_s, source});
        // A fatal assertion leaves only this function. The calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(pactl.waitForFinished(5000) && pactl.exitCode() == 0) << "pactl failed";
    }
};

TEST(MicCapture, WithNoDeviceChosenAMonitorDefaultIsPassedOverForAMicrophone)
{
    TAVIK_REQUIRE_PULSE();
    // Desktop audio plays 440 Hz; the microphone hears 3000 Hz.
    PaplayClient desktop(u"tone440.wav"_s, u"meeting"_s, u"desktop audio"_s);
    PaplayClient voice(u"tone3000.wav"_s, u"mic_feed"_s, u"mic feed"_s);
    QThread::msleep(300);
    // Has to be in place before the capture starts, since an empty device ID makes the capture
    // look for a default.
    const DefaultSourceScope monitorDefault(u"meeting.monitor"_s);

    MicCapture capture;
    CaptureRecorder r;
    capture.start({}, 500, levelsTo(r), chunksTo(r), errorsTo(r));
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 3; }));
    capture.stop(false);
    QByteArray pcm;
    for (const AudioChunk &chunk : r.chunksSoFar())
        pcm += chunk.pcm16;
    // Both powers are measured over the same joined samples, so their ratio is meaningful. A
    // factor of 100 is 20 dB, far more than leakage between the two tones would leave.
    EXPECT_GT(tonePower(pcm, 3000), 100 * tonePower(pcm, 440)) << "recorded the output instead of the microphone";
}

class FakePermissions final : public CapturePermissions {
public:
    explicit FakePermissions(MicrophoneAuthorization status, bool answer) : m_status(status), m_answer(answer) {}
    MicrophoneAuthorization microphoneAuthorization() const override { return m_status; }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        // Counted so the test can tell an answer taken from the status from one the user was asked
        // for.
        ++requests;
        co_return m_answer;
    }
    bool screenCapturePreflight() const override { return false; }
    bool requestScreenCaptureAccess() override { return false; }
    int requests = 0;

private:
    MicrophoneAuthorization m_status;
    bool m_answer;
};

TEST(MicCapturePermission, AsksOnlyWhenUndetermined)
{
    struct Row {
        MicrophoneAuthorization status;
        bool answer;
        bool expected;
        int requests;
    };
    // Where no question may be asked, the scripted answer contradicts the expected result:
    // authorized with a refusal still gives true, and denied or restricted with a consent still
    // gives false. Asking by mistake would thus change the result as well as the count.
    const Row rows[] = {
        {MicrophoneAuthorization::authorized, false, true, 0},
        {MicrophoneAuthorization::notDetermined, true, true, 1},
        {MicrophoneAuthorization::notDetermined, false, false, 1},
        {MicrophoneAuthorization::denied, true, false, 0},
        {MicrophoneAuthorization::restricted, true, false, 0},
    };
    for (const Row &row : rows) {
        FakePermissions permissions(row.status, row.answer);
        EXPECT_EQ(awaitTask(MicCapture::requestAccess(permissions)), row.expected) << int(row.status);
        EXPECT_EQ(permissions.requests, row.requests) << int(row.status);
    }
    // Without an argument the platform's own permissions are used, and here they grant access.
    EXPECT_TRUE(awaitTask(MicCapture::requestAccess()));
}

} // namespace
