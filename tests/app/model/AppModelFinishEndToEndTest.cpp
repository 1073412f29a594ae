// A meeting finished the way a user finishes one, on real parts and real time: started on the
// test command's sound server with a microphone and a playing meeting application, live for 30 s
// against the stand-in backend on 127.0.0.1, then finished into its review.
#include "EndToEndMeetingFixture.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "platform/audio/SoundFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// A tone as a 16 kHz mono WAV file, long enough to outlast the meeting.
void writeTone(const QString &path, int seconds)
{
    const qint64 frames = qint64(seconds) * 16000;
    std::vector<qint16> samples(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i)
        samples[size_t(i)] = static_cast<qint16>(0.4 * 32767 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    SoundFile file = SoundFile::openForWriting(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1);
    file.writeShort(samples.data(), frames);
    file.close();
}

class AppModelFinishEndToEndTest : public test::EndToEndMeetingTest {};

TEST_F(AppModelFinishEndToEndTest, ThirtySecondsLiveThenTheReviewWithBothSourcesAndBothTracks)
{
    writeTone(test::audioFixture(u"tone440-long.wav"_s), 45);
    test::PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"Speaker"_s);
    test::PaplayClient player(u"tone440-long.wav"_s, u"meeting"_s, u"Meeting App"_s);

    ASSERT_NO_FATAL_FAILURE(reachSetupWith(player.pid()));

    // The live time lies between going live and the captures' stop, plus the start-up's tail.
    QElapsedTimer sinceStart;
    sinceStart.start();
    test::awaitTask(model.session().start());
    ASSERT_EQ(model.phase(), MeetingPhase::live)
        << (model.notices().operationNotice() ? model.notices().operationNotice()->message.toStdString()
                                              : std::string());
    // Every mode starts a meeting with the microphone muted: the speaker unmutes it.
    model.liveControls().toggleMicrophoneMute();
    QElapsedTimer sinceLive;
    sinceLive.start();
    const QString meeting = model.meetingID();
    qint64 liveAtStopMs = -1;
    qint64 startAtStopMs = -1;
    QObject::connect(&model.review(), &MeetingReview::finalizationStageChanged, &model, [&] {
        if (model.review().finalizationStage() == u"waiting_for_audio_archive"_s && liveAtStopMs < 0) {
            liveAtStopMs = sinceLive.elapsed();
            startAtStopMs = sinceStart.elapsed();
        }
    });

    QTest::qWait(30000);
    ASSERT_EQ(model.phase(), MeetingPhase::live) << (model.notice() ? model.notice()->message.toStdString() : "");
    test::awaitTask(model.review().finish(true), std::chrono::seconds(60));

    ASSERT_EQ(model.phase(), MeetingPhase::review);
    EXPECT_FALSE(model.review().error()) << model.review().error()->toStdString();
    EXPECT_TRUE(model.review().isReady());
    const standin::StandinMeeting *stored = backend.meeting(meeting);
    ASSERT_TRUE(stored);
    for (const auto &pair : {std::pair{u"mic"_s, u"听到麦克风："_s}, std::pair{u"system"_s, u"听到会议软件："_s}}) {
        const QString &source = pair.first;
        const QString &heard = pair.second;
        EXPECT_TRUE(std::any_of(model.segments().cbegin(), model.segments().cend(), [&](const Segment &segment) {
            return segment.source == source && segment.text.startsWith(heard);
        })) << source.toStdString();
        // Everything captured was archived before the finish.
        const auto last = stored->lastSequences.find(source);
        ASSERT_NE(last, stored->lastSequences.end()) << source.toStdString();
        EXPECT_EQ(last->second, model.transport().lastAcknowledgedSequences().value(source));
    }
    EXPECT_EQ(model.segments().size(), qsizetype(stored->segments.size()));
    EXPECT_TRUE(model.review().summary());
    EXPECT_FALSE(model.meeting().recorder);

    // Both tracks are complete files holding what was captured, to one chunk: as long as the
    // archived audio of their source.
    const qint64 chunkMs = model.health().audioChunkDurationMs();
    ASSERT_GT(liveAtStopMs, 29000);
    const QString folder = MeetingAudioRecorder::recordingDirectory(meeting);
    const std::pair<QString, QString> tracks[] = {{MeetingAudioRecorder::microphoneFileName, u"mic"_s},
                                                  {MeetingAudioRecorder::systemFileName, u"system"_s}};
    for (const auto &[name, source] : tracks) {
        const SoundFile track = SoundFile::openForReading(QDir(folder).filePath(name));
        const qint64 durationMs = track.frames() * 1000 / track.sampleRate();
        qint64 archivedEndMs = 0;
        for (const auto &[key, chunk] : stored->archive) {
            if (key.first == source)
                archivedEndMs = std::max(archivedEndMs, chunk.endMs);
        }
        std::cout << source.toStdString() << " track: " << durationMs << " ms, archived to " << archivedEndMs
                  << " ms, live " << liveAtStopMs << " ms, from the start " << startAtStopMs << " ms\n";
        EXPECT_NEAR(durationMs, archivedEndMs, chunkMs) << name.toStdString();
        // The sound server's clock under load may run a few percent behind the wall clock, and
        // catch up in a burst when the machine frees up; a track with audio twice over would still
        // be far beyond.
        EXPECT_GE(durationMs, liveAtStopMs * 9 / 10) << name.toStdString();
        EXPECT_LE(durationMs, startAtStopMs * 21 / 20 + chunkMs) << name.toStdString();
    }
    EXPECT_GE(model.review().player().durationMilliseconds(), liveAtStopMs * 9 / 10);
}

} // namespace
