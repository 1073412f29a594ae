// A meeting whose sound server goes away, as when the user restarts it or it crashes: on a private
// PulseAudio with a microphone and a meeting application that both play on once a server answers
// again, against the stand-in backend on 127.0.0.1. The server is killed mid-meeting and either
// started again at the same address or left away until the finish.
#include "EndToEndMeetingFixture.h"

#include "app/capture/SoundServerLoss.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "platform/audio/SoundFile.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

void writeTone(const QString &path, double frequency, int seconds)
{
    const qint64 frames = qint64(seconds) * 16000;
    std::vector<qint16> samples(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i)
        samples[size_t(i)] = static_cast<qint16>(0.4 * 32767 * std::sin(2 * M_PI * frequency * double(i) / 16000));
    SoundFile file = SoundFile::openForWriting(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1);
    file.writeShort(samples.data(), frames);
    file.close();
}

// A track as it reads now: its length, and how much of it holds the tone (100 ms windows).
struct TrackReading {
    qint64 durationMs = 0;
    qint64 audibleMs = 0;
    qint64 silentMs = 0;
};

TrackReading readTrack(const QString &path)
{
    SoundFile track = SoundFile::openForReading(path);
    TrackReading reading;
    reading.durationMs = track.frames() * 1000 / track.sampleRate();
    std::vector<float> window(size_t(track.sampleRate() / 10));
    while (track.readFloat(window.data(), qint64(window.size())) == qint64(window.size())) {
        double sum = 0;
        for (float sample : window)
            sum += double(sample) * double(sample);
        const double rms = std::sqrt(sum / double(window.size()));
        if (rms > 0.05)
            reading.audibleMs += 100;
        else if (rms < 0.001)
            reading.silentMs += 100;
    }
    return reading;
}

struct LossCase {
    const char *name;
    bool serverComesBack;
};

// Holds the meeting's own server, made before the meeting that connects to it.
struct OwnServer {
    test::PrivatePulseServer server;
};

class PrivateServerGoingAwayTest : private OwnServer,
                                   public test::EndToEndMeetingTest,
                                   public ::testing::WithParamInterface<LossCase> {
protected:
    PrivateServerGoingAwayTest() : EndToEndMeetingTest(OwnServer::server.server()) {}

    test::PrivatePulseServer &pulse() { return OwnServer::server; }
};

TEST_P(PrivateServerGoingAwayTest, TheMeetingSaysSoKeepsWhatWasCapturedAndFinishesWithBothTracks)
{
    ASSERT_TRUE(pulse().isRunning()) << "a private pulseaudio could not be started";
    const QString micTone = dataHome.filePath(u"voice.wav"_s);
    const QString appTone = dataHome.filePath(u"meeting-app.wav"_s);
    writeTone(micTone, 1000, 120);
    writeTone(appTone, 440, 120);
    test::ReconnectingPlayer voice(micTone, u"mic_feed"_s, u"Speaker"_s, soundServer);
    test::ReconnectingPlayer player(appTone, u"sink"_s, u"Meeting App"_s, soundServer);
    ASSERT_NO_FATAL_FAILURE(reachSetupWith(player.pid()));

    QStringList notices;
    QObject::connect(&model.notices(), &NoticeBoard::noticeChanged, &model, [&] {
        if (model.notice())
            notices << model.notice()->message;
    });
    QElapsedTimer sinceStart;
    sinceStart.start();
    test::awaitTask(model.session().start());
    ASSERT_EQ(model.phase(), MeetingPhase::live)
        << (model.notices().operationNotice() ? model.notices().operationNotice()->message.toStdString()
                                              : std::string());
    // Every mode starts a meeting with the microphone muted: the speaker unmutes it.
    model.liveControls().toggleMicrophoneMute();
    const QString meeting = model.meetingID();
    const QString folder = MeetingAudioRecorder::recordingDirectory(meeting);
    const QString tracks[] = {QDir(folder).filePath(MeetingAudioRecorder::microphoneFileName),
                              QDir(folder).filePath(MeetingAudioRecorder::systemFileName)};
    const auto metersAbove = [&](float level) {
        return model.captures().micLevelHistory().currentLevel() > level
            && model.captures().systemLevelHistory().currentLevel() > level;
    };
    const auto metersSilent = [&] {
        return model.captures().micLevelHistory().currentLevel() < 0.01f
            && model.captures().systemLevelHistory().currentLevel() < 0.01f;
    };
    // Two seconds of both tones in the recording before the server goes.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return metersAbove(0.05f) && readTrack(tracks[0]).audibleMs >= 2000
                && readTrack(tracks[1]).audibleMs >= 2000;
        },
        30000));

    pulse().kill();
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    ASSERT_TRUE(test::waitUntil([&] { return notices.contains(SoundServerLoss::lostText()); }, 30000))
        << notices.join(u" | "_s).toStdString();
    EXPECT_EQ(model.phase(), MeetingPhase::live);
    EXPECT_TRUE(model.meeting().recorder);
    // The meters show the time without audio as silence.
    ASSERT_TRUE(test::waitUntil(metersSilent, 30000));

    // What was recorded up to the loss reads whole.
    TrackReading atLoss[2];
    for (int i = 0; i < 2; ++i) {
        atLoss[i] = readTrack(tracks[i]);
        EXPECT_GE(atLoss[i].audibleMs, 2000) << tracks[i].toStdString();
    }
    QElapsedTimer sinceLossReading;
    sinceLossReading.start();

    qint64 awayMs = 0;
    if (GetParam().serverComesBack) {
        pulse().restart();
        ASSERT_TRUE(pulse().isRunning());
        ASSERT_TRUE(test::waitUntil([&] { return notices.contains(SoundServerLoss::restoredText()); }, 60000))
            << notices.join(u" | "_s).toStdString();
        awayMs = sinceLoss.elapsed();
        // Both captures hear their tones again, on the new server.
        ASSERT_TRUE(test::waitUntil([&] { return metersAbove(0.05f); }, 30000));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return readTrack(tracks[0]).audibleMs >= atLoss[0].audibleMs + 1000
                    && readTrack(tracks[1]).audibleMs >= atLoss[1].audibleMs + 1000;
            },
            30000));
    } else {
        awayMs = sinceLoss.elapsed();
    }
    ASSERT_EQ(model.phase(), MeetingPhase::live);

    const qint64 afterLossReadingMs = sinceLossReading.elapsed();
    const qint64 startAtStopMs = sinceStart.elapsed();
    test::awaitTask(model.review().finish(true), std::chrono::seconds(60));
    ASSERT_EQ(model.phase(), MeetingPhase::review);
    EXPECT_FALSE(model.review().error()) << model.review().error()->toStdString();
    EXPECT_FALSE(model.notice() && model.notice()->message == SoundServerLoss::lostText());

    // Both tracks hold what was captured before the loss, the time away as silence (so that they
    // are as long as the meeting), and what came after.
    const qint64 chunkMs = model.health().audioChunkDurationMs();
    const standin::StandinMeeting *stored = backend.meeting(meeting);
    ASSERT_TRUE(stored);
    const QString sources[] = {u"mic"_s, u"system"_s};
    for (int i = 0; i < 2; ++i) {
        const TrackReading final = readTrack(tracks[i]);
        SCOPED_TRACE(tracks[i].toStdString());
        // Every moment after the loss is in the track, as silence or as audio. (Its start is not
        // held to the meeting's: a fresh stream's first audio comes late on a loaded machine.)
        EXPECT_GE(final.durationMs, atLoss[i].durationMs + afterLossReadingMs - 1000);
        EXPECT_LE(final.durationMs, startAtStopMs * 21 / 20 + chunkMs);
        EXPECT_GE(final.audibleMs, atLoss[i].audibleMs);
        EXPECT_GE(final.silentMs, awayMs - 1000);
        if (GetParam().serverComesBack) {
            EXPECT_GE(final.audibleMs, atLoss[i].audibleMs + 1000);
        }
        const auto last = stored->lastSequences.find(sources[i]);
        ASSERT_NE(last, stored->lastSequences.end());
        EXPECT_EQ(last->second, model.transport().lastAcknowledgedSequences().value(sources[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(SoundServer, PrivateServerGoingAwayTest,
                         ::testing::Values(LossCase{"RestartedMidMeeting", true},
                                           LossCase{"StillAwayAtTheFinish", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
