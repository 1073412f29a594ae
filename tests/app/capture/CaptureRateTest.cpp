#include "app/capture/MicCapture.h"
#include "app/capture/SystemAudioCapture.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/audio/StreamMixer.h"
#include "core/util/Clock.h"
#include "platform/audio/SoundFile.h"

#include "AwaitTask.h"
#include "CaptureTestSupport.h"
#include "PulseTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

using namespace tavik;
using namespace tavik::test;
using namespace Qt::StringLiterals;

namespace {

// A meeting of this length on each kind of server: the microphone hears a 440 Hz tone, the meeting
// application plays 3 kHz.
constexpr qint64 kMeetingMs = 20000;
constexpr qint64 kChunkMs = 500;

struct ServerCase {
    const char *name;
    // Empty: the test command's server (PulseAudio, or PipeWire in its own run).
    std::optional<PrivatePulseServer::Transport> privateServer;
};

void PrintTo(const ServerCase &c, std::ostream *out)
{
    *out << c.name;
}

// What one capture delivered, and how long it ran by the wall clock from its first delivery: a
// server may hold the first audio back for a while (PulseAudio's idle null sinks render in blocks
// of up to two seconds), which is not the capture's doing.
struct Track {
    CaptureRecorder recorder;
    QElapsedTimer sinceStart;
    std::atomic<qint64> firstDeliveryMs{-1};
    qint64 ranMs = 0; // from the start of the start to the stop
    qint64 deliveringMs = 0; // from the first delivery to the stop
    std::optional<AudioChunk> tail;

    void stopping()
    {
        ranMs = sinceStart.elapsed();
        deliveringMs = ranMs - firstDeliveryMs;
    }

    // Every delivery reports a level.
    std::function<void(float)> firstDelivery()
    {
        return [this](float) {
            qint64 none = -1;
            firstDeliveryMs.compare_exchange_strong(none, sinceStart.elapsed());
        };
    }

    std::vector<AudioChunk> all() const
    {
        std::vector<AudioChunk> chunks = recorder.chunksSoFar();
        if (tail)
            chunks.push_back(*tail);
        return chunks;
    }
};

qint64 coveredMs(const std::vector<AudioChunk> &chunks)
{
    qint64 bytes = 0;
    for (const AudioChunk &chunk : chunks)
        bytes += chunk.pcm16.size();
    return bytes / 2 * 1000 / 16000;
}

// The strongest frequency within 5 % of `around`, in 1 Hz steps, by its power summed over the
// chunks: a short gap in the player's audio does not move it, as it would move a count of sign changes.
double dominantFrequency(const std::vector<AudioChunk> &chunks, double around)
{
    double best = 0, bestPower = -1;
    for (double f = std::round(around * 0.95); f <= around * 1.05; f += 1) {
        double power = 0;
        for (const AudioChunk &chunk : chunks)
            power += tonePower(chunk.pcm16, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// `aheadMs`: how far the track may run ahead of the wall clock beside 50 ms of measuring.
void expectWhole(const Track &track, double frequency, const char *what, qint64 aheadMs = 0)
{
    SCOPED_TRACE(what);
    const std::vector<AudioChunk> chunks = track.all();
    ASSERT_GE(chunks.size(), 2u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].seq, qint64(i + 1));
        EXPECT_EQ(chunks[i].startMs, i == 0 ? 0 : chunks[i - 1].endMs);
    }
    // Every second that the capture ran is there: what the server still held when it stopped is at
    // most a fragment, and the first audio waits for the stream's start-up.
    const qint64 covered = coveredMs(chunks);
    EXPECT_GE(covered, track.deliveringMs - kChunkMs)
        << "captured " << covered << " ms in " << track.deliveringMs << " ms from the first delivery";
    EXPECT_LE(covered, track.ranMs + aheadMs + 50) << "captured " << covered << " ms in " << track.ranMs << " ms";
    // Whole chunks after the first two (which may hold the quiet before the player began) carry
    // the tone itself.
    ASSERT_GE(chunks.size(), 4u);
    std::vector<AudioChunk> body(chunks.begin() + 2, chunks.end() - 1);
    EXPECT_NEAR(dominantFrequency(body, frequency), frequency, frequency * 0.005);
    EXPECT_TRUE(track.recorder.errorsSoFar().isEmpty()) << track.recorder.errorsSoFar().join(u'\n').toStdString();
}

qint64 trackMs(const QString &path)
{
    const SoundFile file = SoundFile::openForReading(path);
    return file.frames() * 1000 / file.sampleRate();
}

class CaptureRate : public ::testing::TestWithParam<ServerCase> {};

TEST_P(CaptureRate, AMeetingHearsTheMicrophoneAndTheApplicationInRealTime)
{
    std::unique_ptr<PrivatePulseServer> own;
    QString server, micFeed = u"mic_feed"_s, mic = u"tavik_mic"_s, sink = u"meeting"_s;
    if (GetParam().privateServer) {
        own = std::make_unique<PrivatePulseServer>(*GetParam().privateServer);
        ASSERT_TRUE(own->isRunning()) << "a private pulseaudio could not be started";
        server = own->server();
        mic = u"mic"_s;
        sink = u"sink"_s;
    } else {
        TAVIK_REQUIRE_PULSE();
    }
    const QString micTone = audioFixture(u"tone440-30s.wav"_s), appTone = audioFixture(u"tone3000-30s.wav"_s);
    ASSERT_TRUE(QFileInfo::exists(micTone) && QFileInfo::exists(appTone)) << "missing tone fixtures";
    PaplayClient speaker(micTone, micFeed, u"mic feed"_s, server);
    PaplayClient application(appTone, sink, u"Meeting Client"_s, server);

    const QString meetingID = u"capture-rate-"_s + QString::fromUtf8(GetParam().name);
    MeetingAudioRecorder::removeRecording(meetingID);
    auto recorder = std::make_unique<MeetingAudioRecorder>(meetingID);

    Track micTrack, appTrack;
    MicCapture micCapture(server);
    SystemAudioCapture appCapture(server);
    const auto record = [&recorder](CaptureRecorder &into) {
        return [&recorder, &into](const AudioChunk &chunk) {
            recorder->append(chunk);
            into.chunk(chunk);
        };
    };

    micTrack.sinceStart.start();
    micCapture.start(mic, kChunkMs, micTrack.firstDelivery(), record(micTrack.recorder),
                     [&micTrack](const QString &e) { micTrack.recorder.error(e); });
    ASSERT_TRUE(waitUntil([&] {
        appTrack.sinceStart.start();
        try {
            awaitTask(appCapture.start(qint32(application.pid()), kChunkMs, appTrack.firstDelivery(),
                                       record(appTrack.recorder), nullptr,
                                       [&appTrack](const QString &e) { appTrack.recorder.error(e); }));
            return true;
        } catch (const SystemAudioCaptureError &) {
            return false; // the player has not connected yet
        }
    }));

    // The meeting's length is what this test is about: it waits for the wall clock, no condition.
    ASSERT_TRUE(waitUntil([&] { return appTrack.firstDeliveryMs >= 0 && micTrack.firstDeliveryMs >= 0; }));
    ASSERT_TRUE(waitUntil([&] { return micTrack.sinceStart.elapsed() - micTrack.firstDeliveryMs >= kMeetingMs; },
                          int(kMeetingMs) + 5000));
    micTrack.stopping();
    micTrack.tail = micCapture.stop(true);
    appTrack.stopping();
    appTrack.tail = awaitTask(appCapture.stop(true));
    if (micTrack.tail)
        recorder->append(*micTrack.tail);
    if (appTrack.tail)
        recorder->append(*appTrack.tail);
    recorder->close();

    expectWhole(micTrack, 440, "microphone");
    // A late application stream keeps what the server may have rendered ahead of real time.
    expectWhole(appTrack, 3000, "application", StreamMixer::renderAheadFrames * 1000 / AudioMath::sampleRate);
    const QString folder = MeetingAudioRecorder::recordingDirectory(meetingID);
    EXPECT_EQ(trackMs(folder + u'/' + MeetingAudioRecorder::microphoneFileName), coveredMs(micTrack.all()));
    EXPECT_EQ(trackMs(folder + u'/' + MeetingAudioRecorder::systemFileName), coveredMs(appTrack.all()));
    recorder.reset();
    MeetingAudioRecorder::removeRecording(meetingID);
}

INSTANTIATE_TEST_SUITE_P(Servers, CaptureRate,
                         ::testing::Values(ServerCase{"TestServer", std::nullopt},
                                           ServerCase{"PrivateSharedMemory",
                                                      PrivatePulseServer::Transport::sharedMemory},
                                           ServerCase{"PrivateSocketOnly", PrivatePulseServer::Transport::socketOnly}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
