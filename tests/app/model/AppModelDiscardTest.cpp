// Discarding a live meeting against the stand-in backend on 127.0.0.1: every answer its deletion
// can get, the refusals, and what a later finish makes of a failed discard.
#include "FinishingFixture.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/TavikClientError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

standin::ScriptedAnswer answer(int status, const QByteArray &body)
{
    return {status, body, "application/json", {}, 0, false, false};
}

// A meeting with its recording, which a discard deletes.
class AppModelDiscardTest : public FinishingFixture {
protected:
    AppModelDiscardTest() { sessionMode = MeetingExperienceMode::meeting; }
    bool recordingExists() const { return QDir(MeetingAudioRecorder::recordingDirectory(meeting)).exists(); }
    void expectLiveWithNotice(const QString &notice)
    {
        EXPECT_EQ(model().phase(), MeetingPhase::live);
        EXPECT_EQ(model().meetingID(), meeting);
        EXPECT_FALSE(model().review().isDiscarding());
        EXPECT_FALSE(model().transport().audioUploadEnabled());
        EXPECT_FALSE(fakes.microphone->running);
        EXPECT_EQ(noticeText(), std::optional(notice));
        EXPECT_EQ(model().notice()->presentation, UserNotice::Presentation::persistent);
        EXPECT_TRUE(log.contains(u"discard failed meeting="_s + meeting));
    }
    void expectSetup()
    {
        EXPECT_EQ(model().phase(), MeetingPhase::setup);
        EXPECT_EQ(model().meetingID(), QString());
        EXPECT_FALSE(model().review().isDiscarding());
        EXPECT_FALSE(model().review().isReady());
        EXPECT_FALSE(recordingExists());
        EXPECT_TRUE(log.contains(u"meeting discarded and setup restored meeting="_s + meeting));
        // The start screen's work runs again.
        EXPECT_TRUE(requests().contains(u"GET /health"_s));
        EXPECT_TRUE(model().health().hasPrewarmTask());
    }
};

struct DiscardCase {
    const char *name;
    std::optional<standin::ScriptedAnswer> deletion;
    std::optional<standin::ScriptedAnswer> verification;
    bool discarded; // ends in setup
    bool verified; // asked whether the meeting still exists
    QString notice; // when it stays live
};

class AppModelDiscardAnswerTest : public AppModelDiscardTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(AppModelDiscardAnswerTest, DeletionAnswerDecidesTheOutcome)
{
    const DiscardCase &row = GetParam();
    if (row.deletion)
        backend.script("DELETE", u"/meetings/*"_s, *row.deletion);
    if (row.verification)
        backend.script("GET", u"/meetings/*/segments"_s, *row.verification);

    awaitTask(model().review().discard());
    EXPECT_EQ(requests().contains(u"GET "_s + path(u"segments"_s)), row.verified);
    if (row.discarded) {
        expectSetup();
        EXPECT_FALSE(model().notice());
        EXPECT_FALSE(backend.meeting(meeting));
        return;
    }
    expectLiveWithNotice(row.notice);
    EXPECT_TRUE(recordingExists());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AppModelDiscardAnswerTest,
    ::testing::Values(
        DiscardCase{"deleted", std::nullopt, std::nullopt, true, false, {}},
        DiscardCase{"noEndpoint", answer(404, R"({"detail":"Not Found"})"), std::nullopt, false, false,
                    u"结束失败：当前服务端未部署丢弃会议接口，请先更新后端服务"_s},
        DiscardCase{"spacedNotFound", answer(404, R"({"detail": "Not Found"})"), std::nullopt, false, true,
                    u"结束失败：server returned HTTP 404: {\"detail\": \"Not Found\"}"_s},
        DiscardCase{"serverError", answer(500, R"({"error":"db"})"), std::nullopt, false, true,
                    u"结束失败：server returned HTTP 500: {\"error\":\"db\"}"_s},
        // Deleted, but the answer never arrives (Qt may send the request once more and get 404).
        DiscardCase{"answerLost",
                    standin::ScriptedAnswer{std::nullopt, {}, "application/json", {}, 0, true, true},
                    std::nullopt,
                    true,
                    true,
                    {}},
        DiscardCase{
            "verificationFails", answer(500, R"({"error":"db"})"), answer(502, R"({"error":"list"})"), false, true,
            u"结束失败：server returned HTTP 500: {\"error\":\"db\"}；删除结果复核失败：server returned HTTP 502: {\"error\":\"list\"}"_s}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppModelDiscardTest, FailedDiscardCanBeRepeated)
{
    backend.script("DELETE", u"/meetings/*"_s, answer(500, R"({"error":"db"})"));
    awaitTask(model().review().discard());
    ASSERT_EQ(model().phase(), MeetingPhase::live);

    awaitTask(model().review().discard());
    expectSetup();
    EXPECT_EQ(count(u"DELETE "_s + path()), 2);
}

// While the deletion is under way nothing else may end the meeting.
TEST_F(AppModelDiscardTest, SecondDiscardFinishAndCaptureFailureWaitForTheFirst)
{
    standin::ScriptedAnswer slow;
    slow.delayMs = 500;
    backend.script("DELETE", u"/meetings/*"_s, slow);
    QSignalSpy discarding(&model().review(), &MeetingReview::isDiscardingChanged);

    auto first = model().review().discard();
    ASSERT_TRUE(waitUntil([&] { return count(u"DELETE "_s + path()) == 1; }));
    EXPECT_TRUE(model().review().isDiscarding());
    awaitTask(model().review().discard());
    EXPECT_TRUE(log.contains(u"duplicate discard ignored meeting="_s + meeting));
    awaitTask(model().review().finish(true));
    model().captures().reportCaptureError(u"mic"_s, u"设备已拔出"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(model().phase(), MeetingPhase::live);

    awaitTask(std::move(first));
    expectSetup();
    EXPECT_EQ(count(u"DELETE "_s + path()), 1);
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 0);
    EXPECT_EQ(discarding.size(), 2);
}

TEST_F(AppModelDiscardTest, RefusedWithoutTouchingTheMeeting)
{
    // Another model, with a scripted backend that holds a start and a finish, in every other phase.
    for (const MeetingPhase phase :
         {MeetingPhase::setup, MeetingPhase::starting, MeetingPhase::finishing, MeetingPhase::review}) {
        SCOPED_TRACE(MeetingPhases::rawValue(phase).toStdString());
        AppModelFixture::Fakes otherFakes;
        auto client = std::make_shared<ScriptedBackendClient>();
        AppModelFixture other(ScriptedMeeting::seams(otherFakes, client));
        ScriptedMeeting otherMeeting(*other.model, *client);
        if (phase != MeetingPhase::setup)
            otherMeeting.reach(phase);
        awaitTask(other.model->review().discard());
        EXPECT_EQ(other.model->phase(), phase);
        EXPECT_TRUE(log.contains(u"discard ignored from invalid phase="_s + MeetingPhases::rawValue(phase)));
        EXPECT_TRUE(client->discarded.isEmpty());
    }
    ASSERT_EQ(model().phase(), MeetingPhase::live);

    model().health().adoptClient(nullptr);
    awaitTask(model().review().discard());
    EXPECT_EQ(noticeText(), std::optional(u"结束失败：后端连接尚未通过健康检查"_s));
    EXPECT_TRUE(fakes.journal.isEmpty()) << "nothing is stopped";
    EXPECT_FALSE(model().review().isDiscarding());
    // A live meeting always has its identifier: the refusals leave it as it was.
    EXPECT_EQ(model().phase(), MeetingPhase::live);
    EXPECT_EQ(model().meetingID(), meeting);
    EXPECT_TRUE(requests(true).isEmpty());
    EXPECT_TRUE(recordingExists());
}

TEST_F(AppModelDiscardTest, CaptureStopErrorIsReportedAfterTheDiscard)
{
    fakes.microphone->stopFailure = u"设备已拔出"_s;
    awaitTask(model().review().discard());
    expectSetup();
    EXPECT_EQ(noticeText(), std::optional(u"会议已丢弃，但本地采集停止报告错误：音频采集失败：麦克风：设备已拔出"_s));
}

// The queued audio is thrown away by the discard; its fence stays until the deletion succeeded, so
// a finish afterwards cannot call the record complete.
TEST_F(AppModelDiscardTest, FinishAfterFailedDiscardReportsTheMissingAudio)
{
    model().transport().enqueueAudio(chunk(u"mic"_s, 1));
    model().transport().enqueueAudio(chunk(u"mic"_s, 2));
    backend.script("DELETE", u"/meetings/*"_s, answer(500, R"({"error":"db"})"));
    awaitTask(model().review().discard());
    ASSERT_EQ(model().phase(), MeetingPhase::live);
    EXPECT_TRUE(model().transport().pendingAudio().empty());

    awaitTask(model().review().finish(true));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    ASSERT_TRUE(model().review().error());
    EXPECT_TRUE(model().review().error()->contains(u"未获得服务端归档确认"_s))
        << model().review().error()->toStdString();
    EXPECT_TRUE(model().review().error()->contains(u"missing=[\"mic\": 2]"_s))
        << model().review().error()->toStdString();
    EXPECT_FALSE(model().review().isReady());
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 0);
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
