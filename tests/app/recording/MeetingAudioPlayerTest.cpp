/*
 * Plays recordings made with MeetingAudioRecorder and checks duration, position, seeking, pausing,
 * stopping and the errors. Most tests write tone tracks into a temporary data home, prepare the
 * player by meeting identifier, toggle playback and wait for its state or position to change. One
 * test listens to the player's own stream through a second connection, and another hangs a private
 * sound server to time the player's calls. The last one calls the feeder's guard directly and
 * needs neither a recording nor a server.
 */
#include "app/recording/MeetingAudioPlayer.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "app/recording/MeetingPlaybackEngine.h"
#include "core/util/Clock.h"
#include "platform/pulse/PulseError.h"

#include "LogCapture.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseRecordStream.h"
#include "PulseTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QThread>

#include "ScopedEnv.h"
#include "WaitUntil.h"

#include <optional>

#include <gtest/gtest.h>

#include <pulse/def.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::waitUntil;

namespace {

// Makes a mono 16 kHz sine at half of full scale, two bytes per frame, so 9600 frames give 19200
// bytes and 600 ms. Half scale leaves room for two tones to be summed without clipping.
AudioChunk toneChunk(const QString &source, qint64 frames, double frequency)
{
    QByteArray bytes(static_cast<qsizetype>(frames * 2), Qt::Uninitialized);
    for (qint64 i = 0; i < frames; ++i) {
        const auto sample = static_cast<qint16>(0.5 * 32767 * std::sin(2 * M_PI * frequency * double(i) / 16000));
        // The byte order is fixed to little-endian whatever the host uses. The loop fills the
        // whole buffer, which is why it can start out uninitialized.
        qToLittleEndian<qint16>(sample, bytes.data() + 2 * i);
    }
    return AudioChunk{source, bytes, 16000, 1, 0, 0, 0, {}};
}

class MeetingAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so nothing is recorded without a
        // valid temporary directory.
        ASSERT_TRUE(m_home.isValid());
        m_dataHome.emplace("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    }

    // A count of zero skips the append but still opens and closes the recorder, which leaves a
    // track without samples rather than a missing file. The player treats these two cases
    // differently.
    void record(const QString &id, qint64 microphoneFrames, qint64 systemFrames)
    {
        MeetingAudioRecorder recorder(id);
        if (microphoneFrames > 0)
            recorder.append(toneChunk(u"mic"_s, microphoneFrames, 440));
        if (systemFrames > 0)
            recorder.append(toneChunk(u"system"_s, systemFrames, 660));
        recorder.close();
    }

    QTemporaryDir m_home;
    std::optional<test::ScopedEnv> m_dataHome;
};

TEST_F(MeetingAudioPlayerTest, PlaysARecordingToTheEndOnTheSoundServer)
{
    TAVIK_REQUIRE_PULSE();
    // The tracks differ in length: 9600 frames are 600 ms and 6400 are 400 ms. The longer one sets
    // the duration.
    record(u"short"_s, 9600, 6400);
    test::LogCapture logs;
    MeetingAudioPlayer player;
    std::vector<qint64> positions;
    QObject::connect(&player, &MeetingAudioPlayer::positionMillisecondsChanged, &player,
                     [&] { positions.push_back(player.positionMilliseconds()); });
    player.prepare(u"short"_s);
    EXPECT_EQ(player.durationMilliseconds(), 600);
    EXPECT_TRUE(logs.contains(u"meeting playback prepared meeting=short duration_ms=600"_s));

    // Listen to exactly this player's stream, whatever else plays on the server.
    PulseConnection probeConnection(u"tavik-tests"_s);
    probeConnection.connect();
    // Atomic because the probe's data callback updates it while the test thread reads it. The
    // callback is the only writer, so its compare and store need not be one step.
    std::atomic<float> peak = 0;
    std::unique_ptr<PulseRecordStream> probe;

    player.togglePlayback();
    EXPECT_TRUE(player.isPlaying());
    {
        // The lock covers both the search for the stream and the setup of the probe, and is
        // released before the long wait for the end of playback.
        PulseLock lock(probeConnection);
        std::optional<quint32> ours;
        for (const PulseSinkInputInfo &input : PulseIntrospection::sinkInputs(probeConnection)) {
            // The name alone is not enough, since another process running these tests could play a
            // stream of the same name; the process id tells them apart.
            if (input.name == u"meeting playback"_s
                && input.properties.value(u"application.process.id"_s)
                    == QString::number(QCoreApplication::applicationPid()))
                ours = input.index;
        }
        ASSERT_TRUE(ours.has_value()) << "the player's stream is not on the server";
        probe = std::make_unique<PulseRecordStream>(probeConnection, u"probe"_s, PulseStreamFormat{});
        probe->setOnData([&](const void *data, qsizetype bytes) {
            const auto *samples = static_cast<const float *>(data);
            // PulseAudio can report a hole in a recording as a byte count with a null pointer, so
            // the data is tested before it is read. The division by four turns bytes into float
            // samples.
            for (qsizetype i = 0; data && i < bytes / 4; ++i)
                if (std::fabs(samples[i]) > peak)
                    peak = std::fabs(samples[i]);
        });
        // The stream to monitor has to be chosen before connecting; PulseAudio does not accept it
        // afterwards.
        probe->setMonitorStream(*ours);
        probe->connect(QString(), 640, false);
    }

    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }, 30000));
    EXPECT_EQ(player.positionMilliseconds(), 600);
    // The position has to advance in steps during the 600 ms, not jump once at the end. The checks
    // that follow require it never to run backwards or past the duration.
    ASSERT_GE(positions.size(), 5u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_LE(positions.back(), 600);
    // Both tracks together: the two half-scale tones sum above either alone. The server may
    // still be playing the tail, which the end of the position does not cut off.
    EXPECT_TRUE(waitUntil([&] { return peak.load() > 0.6f; }, 30000)) << "peak " << peak.load();

    {
        // The probe is destroyed under the connection's lock. Left to the end of the test, it
        // would go without it.
        PulseLock lock(probeConnection);
        probe.reset();
    }
}

TEST_F(MeetingAudioPlayerTest, DurationSeekToggleAndStopFollowTheRecording)
{
    TAVIK_REQUIRE_PULSE();
    record(u"long"_s, 16000, 32000);
    record(u"odd"_s, 16001, 0);
    record(u"empty"_s, 0, 0);
    MeetingAudioPlayer player;

    player.prepare(u"odd"_s);
    // 16001 frames are 1000.0625 ms, and the duration is rounded up to 1001, so the last partial
    // millisecond counts.
    EXPECT_EQ(player.durationMilliseconds(), 1001);

    player.prepare(u"long"_s);
    EXPECT_EQ(player.durationMilliseconds(), 2000);
    // Positions outside the recording are clamped to its ends: -5 becomes 0 and 99999 becomes
    // 2000.
    player.seek(-5);
    EXPECT_EQ(player.positionMilliseconds(), 0);
    player.seek(99999);
    EXPECT_EQ(player.positionMilliseconds(), 2000);

    // At the end, playing starts again from the beginning; a seek stops it without restarting.
    player.togglePlayback();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.positionMilliseconds(), 0);
    player.seek(1500);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.positionMilliseconds(), 1500);
    player.togglePlayback();
    // From 1500 only 500 ms are left. The toggle below must come before the end, because at the
    // end it would start playing anew instead of pausing.
    ASSERT_TRUE(waitUntil([&] { return player.positionMilliseconds() > 1550; }, 30000));
    player.togglePlayback();
    EXPECT_FALSE(player.isPlaying());
    const qint64 pausedAt = player.positionMilliseconds();
    QThread::msleep(120);
    // Delivers position updates that may still be queued, so one arriving after the pause would
    // show up in the next comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(player.positionMilliseconds(), pausedAt);

    // Unlike a pause, stopping also lets go of the recording: duration and position both return to
    // zero.
    player.stop();
    EXPECT_EQ(player.durationMilliseconds(), 0);
    EXPECT_EQ(player.positionMilliseconds(), 0);
    EXPECT_FALSE(player.isPlaying());

    // Preparing an empty recording succeeds, since both files exist; only the attempt to play it
    // fails.
    player.prepare(u"empty"_s);
    try {
        player.togglePlayback();
        ADD_FAILURE() << "an empty recording played";
    } catch (const MeetingAudioRecorderError &error) {
        EXPECT_EQ(error.description(), u"会议录音不存在：当前会议没有音频样本"_s);
    }
}

TEST_F(MeetingAudioPlayerTest, NothingToPlayFailsWithTheMeetingNamed)
{
    MeetingAudioPlayer player;
    try {
        player.togglePlayback();
        ADD_FAILURE() << "played without a recording";
    } catch (const MeetingAudioRecorderError &error) {
        EXPECT_EQ(error.description(), u"会议录音不存在：当前会议"_s);
    }

    record(u"half"_s, 100, 100);
    // One missing track is enough to refuse the recording, even though the other is intact. The
    // error names the meeting's folder, not the missing file.
    QFile::remove(m_home.path() + u"/tavik/meeting-audio/half/microphone.caf"_s);
    try {
        player.prepare(u"half"_s);
        ADD_FAILURE() << "prepared without the microphone track";
    } catch (const MeetingAudioRecorderError &error) {
        EXPECT_EQ(error.description(), u"会议录音不存在："_s + m_home.path() + u"/tavik/meeting-audio/half"_s);
    }
    EXPECT_EQ(player.durationMilliseconds(), 0);
    // An identifier that would leave the recordings folder is refused with the same error type.
    EXPECT_THROW(player.prepare(u".."_s), MeetingAudioRecorderError);
}

TEST_F(MeetingAudioPlayerTest, AHungServerFreezesNeitherToggleNorPrepare)
{
    test::PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";
    // Twenty seconds per track, so playback is still under way when the server hangs.
    record(u"long"_s, 16000 * 20, 16000 * 20);
    // The player gets the private server's address, so hanging that server does not disturb the
    // one other tests use.
    MeetingAudioPlayer player(nullptr, Clock::system(), u"sink"_s, server.server());
    player.prepare(u"long"_s);
    player.togglePlayback();
    ASSERT_TRUE(player.isPlaying());
    QThread::msleep(300);

    QElapsedTimer elapsed;
    {
        const test::HungServerScope hung(server, 12000);
        // Started only after the server hangs, so the time taken to bring that about is not
        // counted. The restarts below measure each call by itself.
        elapsed.start();
        player.togglePlayback(); // stops; the feeder waits for the hung server and must let go
        EXPECT_FALSE(player.isPlaying());
        EXPECT_LT(elapsed.elapsed(), 1000) << "stopping waited for the hung server";

        elapsed.restart();
        // This toggle wants to start playing and needs an answer from the server. It must give up
        // with an error within the connection's timeout plus a second, and leave the player
        // stopped.
        EXPECT_THROW(player.togglePlayback(), PulseError);
        EXPECT_FALSE(player.isPlaying());
        EXPECT_LT(elapsed.elapsed(), PulseConnection::defaultTimeout.count() + 1000) << "playing waited";

        // The tracks are prepared all the same; only playing them needs the server.
        elapsed.restart();
        player.prepare(u"long"_s);
        EXPECT_LT(elapsed.elapsed(), PulseConnection::defaultTimeout.count() + 1000) << "preparing waited";
        EXPECT_GT(player.durationMilliseconds(), 0);
    }
    // The server answers again: the player recovers without being made anew.
    player.prepare(u"long"_s);
    player.togglePlayback();
    EXPECT_TRUE(player.isPlaying());
    player.stop();
}

TEST(MeetingPlaybackEngine, TheFeedersGuardReportsFailuresOfEveryKind)
{
    // An empty expected text means that the wording is left open; the report must still not be
    // empty.
    struct Case {
        const char *name;
        std::function<void()> work;
        QString expected;
    };
    // The integer in the last case is no std::exception, so the guard needs a handler for
    // everything else. An exception leaving a thread's function would end the process.
    const std::vector<Case> cases = {
        {"platform error", [] { throw PulseError(PA_ERR_CONNECTIONTERMINATED, u"Connection terminated"_s); },
         u"与声音服务器的连接已断开。"_s},
        {"standard error", [] { throw std::runtime_error("disk vanished"); }, u"disk vanished"_s},
        {"allocation", [] { throw std::bad_alloc(); }, u"std::bad_alloc"_s},
        {"anything else", [] { throw 42; }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList reported;
        std::atomic<bool> stopping = false;
        // The guard runs on the test's own thread, with the work, the stop flag and the report
        // passed in, so each failure can be provoked without a feeder.
        MeetingPlaybackEngine::runGuarded(stopping, c.work, [&](const QString &text) { reported << text; });
        // Fatal, because the lines below read the first report.
        ASSERT_EQ(reported.size(), 1);
        if (!c.expected.isEmpty())
            EXPECT_EQ(reported[0], c.expected);
        EXPECT_FALSE(reported[0].isEmpty());

        // A playback being stopped reports nothing.
        stopping = true;
        reported.clear();
        MeetingPlaybackEngine::runGuarded(stopping, c.work, [&](const QString &text) { reported << text; });
        EXPECT_TRUE(reported.isEmpty());
    }
}

} // namespace
