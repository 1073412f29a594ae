// The model's share of a discard against the stand-in backend on 127.0.0.1: the real captures
// stopped with their failure's words, the way back to a fresh start screen, a capture failure that
// waits for the deletion, and the recordings a discard leaves. The discard's own outcomes are the
// review's (MeetingReviewDiscardTest).
#include "FinishingFixture.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/TavikClientError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// A meeting with its recording, which a discard deletes.
class AppModelDiscardTest : public FinishingFixture {
protected:
    AppModelDiscardTest() { sessionMode = MeetingExperienceMode::meeting; }
    bool recordingExists() const { return QDir(MeetingAudioRecorder::recordingDirectory(meeting)).exists(); }
    void expectSetup()
    {
        EXPECT_EQ(model().phase(), MeetingPhase::setup);
        EXPECT_EQ(model().meetingID(), QString());
        EXPECT_TRUE(model().segments().isEmpty());
        EXPECT_FALSE(model().review().isDiscarding());
        EXPECT_FALSE(recordingExists());
        EXPECT_TRUE(log.contains(u"meeting discarded and setup restored meeting="_s + meeting));
        // The start screen's work runs again.
        EXPECT_TRUE(requests().contains(u"GET /health"_s));
        EXPECT_TRUE(model().health().hasPrewarmTask());
    }
};

TEST_F(AppModelDiscardTest, TheCapturesStopAndTheirFailureIsToldOnAFreshStartScreen)
{
    fakes.microphone->stopFailure = u"设备已拔出"_s;
    awaitTask(model().review().discard());
    expectSetup();
    // Both stopped without queuing what they held; the start screen's previews start them again.
    EXPECT_TRUE(fakes.journal.contains(u"mic stop"_s)) << fakes.journal.join(u", "_s).toStdString();
    EXPECT_FALSE(fakes.journal.contains(u"mic stop flush"_s));
    EXPECT_FALSE(model().transport().audioUploadEnabled());
    EXPECT_FALSE(backend.meeting(meeting));
    EXPECT_EQ(noticeText(), std::optional(u"会议已丢弃，但本地采集停止报告错误：音频采集失败：麦克风：设备已拔出"_s));
}

// A capture's failure while the deletion is under way ends nothing: the discard does.
TEST_F(AppModelDiscardTest, ACaptureFailureWaitsForTheDeletion)
{
    standin::ScriptedAnswer slow;
    slow.delayMs = 500;
    backend.script("DELETE", u"/meetings/*"_s, slow);

    auto discarding = model().review().discard();
    ASSERT_TRUE(waitUntil([&] { return count(u"DELETE "_s + path()) == 1; }));
    model().captures().reportCaptureError(u"mic"_s, u"设备已拔出"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().phase(), MeetingPhase::live);
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 0);

    awaitTask(std::move(discarding));
    expectSetup();
}

// A backend that gives an identifier again (after a reset, or a local runtime beside a remote one):
// the earlier meeting's recording outlives a captions session's discard and failed start, and a
// new meeting's recording and discard.
TEST(AppModelRecordingOwnershipTest, AnEarlierRecordingUnderTheIdentifierSurvivesTheMeetingsThatReuseIt)
{
    LogCapture log;
    ScriptedModel scripted;
    AppModel &model = scripted.model;
    const QString id = scripted.client->meetingToCreate;
    const QString folder = MeetingAudioRecorder::recordingDirectory(id);
    {
        MeetingAudioRecorder earlier(id);
        earlier.append(AudioChunk{u"mic"_s, QByteArray(6400, '\x01'), 16000, 1, 0, 200, 0, {}});
    }
    const auto track = [](const QString &meetingFolder) {
        QFile file(QDir(meetingFolder).filePath(MeetingAudioRecorder::microphoneFileName));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray earlierTrack = track(folder);
    ASSERT_GT(earlierTrack.size(), 6400);

    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);
    scripted.meeting.reach(MeetingPhase::live);
    ASSERT_EQ(model.meetingID(), id);
    awaitTask(model.review().discard());
    ASSERT_EQ(model.phase(), MeetingPhase::setup);
    EXPECT_EQ(track(folder), earlierTrack) << "a captions discard removed another meeting's recording";

    scripted.client->audioOpenFailures.push_back(
        std::make_exception_ptr(TavikClientError::httpStatus(401, u"scripted"_s)));
    awaitTask(model.session().start());
    ASSERT_EQ(model.phase(), MeetingPhase::setup);
    EXPECT_EQ(track(folder), earlierTrack) << "a failed captions start removed another meeting's recording";

    model.liveControls().selectSessionMode(MeetingExperienceMode::meeting);
    scripted.meeting.reach(MeetingPhase::live);
    ASSERT_EQ(model.meetingID(), id);
    const QStringList kept =
        QDir(MeetingAudioRecorder::recordingsRoot()).entryList({id + u"~*"_s}, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1) << kept.join(u", "_s).toStdString();
    const QString keptFolder = QDir(MeetingAudioRecorder::recordingsRoot()).filePath(kept.front());
    EXPECT_TRUE(log.contains(u"meeting recording kept earlier recording meeting=%1 kept=%2"_s.arg(id, keptFolder)));
    EXPECT_EQ(track(keptFolder), earlierTrack);
    EXPECT_NE(track(folder), earlierTrack) << "the new meeting records into a folder of its own";

    awaitTask(model.review().discard());
    ASSERT_EQ(model.phase(), MeetingPhase::setup);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the discarded meeting's own recording stays";
    EXPECT_EQ(track(keptFolder), earlierTrack);
}

} // namespace
