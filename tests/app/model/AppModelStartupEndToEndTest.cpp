// A meeting started the way a user starts one, on real parts and real time: the test command's
// sound server with its virtual microphone playing speech and a player as the meeting
// application, the stand-in backend on 127.0.0.1, the recording in a private data folder.
#include "EndToEndMeetingFixture.h"

#include "app/recording/MeetingAudioRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class AppModelStartupEndToEndTest : public test::EndToEndMeetingTest {
protected:
    qint64 trackSize(const QString &fileName) const
    {
        return QFileInfo(QDir(model.meeting().recorder->directoryPath()).filePath(fileName)).size();
    }

    // The start's ten steps from the log: name and milliseconds.
    std::vector<std::pair<QString, qint64>> stepDurations() const
    {
        std::vector<std::pair<QString, qint64>> steps;
        static const QString prefix = u"startup step completed name="_s;
        for (const QString &line : log.lines()) {
            const qsizetype at = line.indexOf(prefix);
            if (at < 0)
                continue;
            const QString rest = line.mid(at + prefix.size());
            steps.emplace_back(rest.section(u' ', 0, 0),
                               rest.section(u"elapsed_ms="_s, 1).section(u' ', 0, 0).toLongLong());
        }
        return steps;
    }
};

TEST_F(AppModelStartupEndToEndTest, AMeetingGoesFromSetupToLiveWithCaptionsAcknowledgementsAndBothTracks)
{
    // Final segments only: the microphone's running previews would otherwise hold the caption.
    standin::SubtitleChannelBehaviour finalsOnly;
    finalsOnly.previews = false;
    realtime.setSubtitleBehaviour(finalsOnly);
    test::PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"Speaker"_s);
    test::PaplayClient player(u"tone440.wav"_s, u"meeting"_s, u"Meeting App"_s);
    ASSERT_NO_FATAL_FAILURE(reachSetupWith(player.pid()));
    ASSERT_EQ(model.captures().selectedMicID(), u"tavik_mic"_s);

    QElapsedTimer startTimer;
    QStringList shownCaptions;
    QObject::connect(&model.liveCaption(), &LiveCaption::sourceChanged, &model,
                     [&] { shownCaptions << model.liveCaption().source(); });
    startTimer.start();
    test::awaitTask(model.session().start());
    const qint64 wallToLive = startTimer.elapsed();
    ASSERT_EQ(model.phase(), MeetingPhase::live)
        << (model.notices().operationNotice() ? model.notices().operationNotice()->message.toStdString()
                                              : std::string())
        << log.lines().join(u'\n').toStdString();
    // Every mode starts a meeting with the microphone muted: the speaker unmutes it.
    model.liveControls().toggleMicrophoneMute();
    ASSERT_TRUE(model.meeting().recorder);

    // Both sources' chunks reach the backend and are acknowledged.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto &acks = model.transport().lastAcknowledgedSequences();
            return acks.value(u"mic"_s) >= 2 && acks.value(u"system"_s) >= 2;
        },
        15000));

    // The stand-in's transcript of both sources reaches the transcript and the live caption.
    const auto shown = [&](const QString &prefix) {
        return std::any_of(shownCaptions.cbegin(), shownCaptions.cend(),
                           [&](const QString &text) { return text.startsWith(prefix); });
    };
    ASSERT_TRUE(test::waitUntil([&] { return shown(u"听到麦克风："_s) && shown(u"听到会议软件："_s); }, 15000))
        << shownCaptions.join(u'\n').toStdString();
    const auto transcribed = [&](const QString &source, const QString &heard) {
        return std::any_of(model.segments().cbegin(), model.segments().cend(), [&](const Segment &segment) {
            return segment.source == source && segment.text.startsWith(heard);
        });
    };
    EXPECT_TRUE(transcribed(u"mic"_s, u"听到麦克风："_s) && transcribed(u"system"_s, u"听到会议软件："_s));

    // Both tracks of the recording grow while the meeting runs.
    const qint64 microphoneBefore = trackSize(MeetingAudioRecorder::microphoneFileName);
    const qint64 meetingBefore = trackSize(MeetingAudioRecorder::systemFileName);
    EXPECT_TRUE(test::waitUntil([&] {
        return trackSize(MeetingAudioRecorder::microphoneFileName) > microphoneBefore
            && trackSize(MeetingAudioRecorder::systemFileName) > meetingBefore;
    }));

    // Where the time to live goes.
    const auto steps = stepDurations();
    ASSERT_EQ(steps.size(), 10u);
    const qint64 total =
        log.lines().filter(u"session started meeting="_s).value(0).section(u"startup_total_ms="_s, 1).toLongLong();
    std::cout << "start-up to live: " << total << " ms (wall clock around session().start(): " << wallToLive
              << " ms)\n";
    for (const auto &[name, ms] : steps)
        std::cout << "  " << name.toStdString() << ": " << ms << " ms ("
                  << (total > 0 ? 100.0 * double(ms) / double(total) : 0.0) << " %)\n";
}

TEST_F(AppModelStartupEndToEndTest, AMutedStartSendsOnlySilenceFromTheMicrophonesFirstChunk)
{
    ASSERT_TRUE(model.liveControls().isMicrophoneMuted());
    test::PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"Speaker"_s);
    test::PaplayClient player(u"tone440.wav"_s, u"meeting"_s, u"Meeting App"_s);
    ASSERT_NO_FATAL_FAILURE(reachSetupWith(player.pid()));
    ASSERT_EQ(model.captures().selectedMicID(), u"tavik_mic"_s);
    test::awaitTask(model.session().start());
    ASSERT_EQ(model.phase(), MeetingPhase::live);

    const QString meeting = model.meetingID();
    const auto received = [&](const QString &source) {
        std::vector<QByteArray> pcm;
        for (const standin::ReceivedChunk &chunk : realtime.chunks(meeting)) {
            if (chunk.header.source == source)
                pcm.push_back(chunk.pcm16);
        }
        return pcm;
    };
    ASSERT_TRUE(
        test::waitUntil([&] { return received(u"mic"_s).size() >= 5 && received(u"system"_s).size() >= 5; }, 15000));
    for (const QByteArray &pcm : received(u"mic"_s))
        EXPECT_EQ(pcm.count('\0'), pcm.size()) << "a muted microphone sent sound";
    const std::vector<QByteArray> system = received(u"system"_s);
    EXPECT_TRUE(std::any_of(system.cbegin(), system.cend(),
                            [](const QByteArray &pcm) { return pcm.count('\0') < pcm.size(); }));
}

} // namespace
