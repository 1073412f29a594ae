// Discarding a live meeting on the review alone, against the stand-in backend on 127.0.0.1: every
// answer its deletion can get, the refusals, and what a later finish makes of a failed discard.
#include "LogCapture.h"
#include "ReviewFixture.h"
#include "ScopedEnv.h"
#include "StandinBackend.h"
#include "WaitUntil.h"

#include "app/recording/MeetingAudioRecorder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

standin::ScriptedAnswer answer(int status, const QByteArray &body)
{
    return {status, body, "application/json", {}, 0, false, false};
}

// A live meeting created on the stand-in, held in the meeting experience with a recording in a
// private data folder, which a discard deletes.
class MeetingReviewDiscardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // An invalid QTemporaryDir has an empty path, and with an empty XDG_DATA_HOME the user's
        // default data folder applies. The test therefore has to stop before the recording is
        // written.
        ASSERT_TRUE(dataHome.isValid());
        fixture.host.useBackendAt(backend.origin());
        fixture.host.runIn(MeetingExperienceMode::meeting);
        meeting = backend.addMeeting();
        fixture.host.holdLiveMeeting(meeting);
        // The recorder is a temporary that is gone at the end of this statement, so the test holds
        // no recorder of its own on the folder that a discard deletes.
        MeetingAudioRecorder(meeting).append(chunk(u"mic"_s, 1));
        ASSERT_TRUE(recordingExists());
        // Starts each test with an empty request list, so the exact counts and the "no requests"
        // check cover just what the review itself sends.
        backend.clearReceived();
    }

    // One second of 16 kHz silence as the given chunk of a source.
    static AudioChunk chunk(const QString &source, qint64 seq)
    {
        // One second is 16000 samples of 2 bytes, hence 32000. Sequence numbers start at 1: chunk
        // 1 spans 0 to 1000 ms and chunk 2 spans 1000 to 2000 ms.
        return AudioChunk{source, QByteArray(32000, 0), 16000, seq, (seq - 1) * 1000, seq * 1000, 0, {}};
    }
    QStringList requests() const
    {
        QStringList out;
        for (const standin::ReceivedRequest &request : backend.received())
            out << QString::fromLatin1(request.method) + u' ' + QString::fromUtf8(request.target);
        return out;
    }
    // Compares whole strings, so a request for /meetings/ID/segments does not count towards
    // /meetings/ID. The cast from qsizetype keeps comparisons with int literals free of mixed
    // types.
    int count(const QString &request) const { return int(requests().count(request)); }
    QString path(const QString &action = {}) const
    {
        // Without an action the path is the meeting itself and has no trailing slash, which is the
        // form the DELETE is counted under.
        return u"/meetings/"_s + meeting + (action.isEmpty() ? QString() : u'/' + action);
    }
    bool recordingExists() const { return QDir(MeetingAudioRecorder::recordingDirectory(meeting)).exists(); }
    std::optional<QString> noticeText() const
    {
        // Keeps "no notice" apart from a notice with empty text, so comparing with an optional
        // string checks presence and wording together.
        const std::optional<UserNotice> &notice = fixture.host.notice();
        return notice ? std::optional(notice->message) : std::nullopt;
    }
    void expectLiveWithNotice(const QString &notice)
    {
        EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::live);
        EXPECT_EQ(fixture.host.state.meetingID(), meeting);
        EXPECT_FALSE(review.isDiscarding());
        // A failed discard brings back the live phase but not the upload: audio stays disabled
        // until something turns it on again.
        EXPECT_FALSE(fixture.host.transport.audioUploadEnabled());
        EXPECT_EQ(noticeText(), std::optional(notice));
        EXPECT_TRUE(log.contains(u"discard failed meeting="_s + meeting));
    }
    // The restart counter runs over the whole test, so this expects a single successful discard.
    // After a failed discard and a successful repeat it still has to be 1, which shows that the
    // failure restarted nothing.
    void expectSetup()
    {
        EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::setup);
        EXPECT_EQ(fixture.host.state.meetingID(), QString());
        EXPECT_FALSE(review.isDiscarding());
        EXPECT_FALSE(review.isReady());
        EXPECT_FALSE(recordingExists());
        EXPECT_EQ(fixture.host.setupRestarts, 1);
        EXPECT_TRUE(log.contains(u"meeting discarded and setup restored meeting="_s + meeting));
    }

    LogCapture log;
    QTemporaryDir dataHome;
    // Declared after dataHome, whose path it reads, and before the fixture. Members are destroyed
    // in reverse order, so the fixture goes first, then the environment value, and the folder
    // last.
    ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    standin::StandinBackend backend;
    Review fixture;
    MeetingReview &review = fixture.review;
    QString meeting;
};

struct DiscardCase {
    const char *name;
    std::optional<standin::ScriptedAnswer> deletion;
    std::optional<standin::ScriptedAnswer> verification;
    bool discarded; // ends in setup
    bool verified; // asked whether the meeting still exists
    QString notice; // when it stays live
};

class MeetingReviewDiscardAnswerTest : public MeetingReviewDiscardTest,
                                       public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(MeetingReviewDiscardAnswerTest, DeletionAnswerDecidesTheOutcome)
{
    const DiscardCase &row = GetParam();
    if (row.deletion)
        backend.script("DELETE", u"/meetings/*"_s, *row.deletion);
    if (row.verification)
        backend.script("GET", u"/meetings/*/segments"_s, *row.verification);

    awaitTask(review.discard());
    // The captures stop, and the recording is released, whatever the backend answers.
    EXPECT_EQ(fixture.host.captureStops, 1);
    EXPECT_EQ(fixture.host.recordingReleases, 1);
    // The review checks whether the meeting still exists by asking for its segments, so that
    // request is the sign of a verification. A clear success or a missing endpoint must not cause
    // one.
    EXPECT_EQ(requests().contains(u"GET "_s + path(u"segments"_s)), row.verified);
    if (row.discarded) {
        expectSetup();
        EXPECT_FALSE(fixture.host.notice());
        EXPECT_FALSE(backend.meeting(meeting));
        return;
    }
    expectLiveWithNotice(row.notice);
    EXPECT_TRUE(recordingExists());
}

// noEndpoint and spacedNotFound differ by one space in the body. The compact form is taken as a
// missing route and reported without verification; the spaced form is an ordinary failure,
// verified and quoted as received. When verification answers normally the meeting still exists and
// the deletion's error is shown alone; when it fails too, its error is appended after "；".
INSTANTIATE_TEST_SUITE_P(
    Answers, MeetingReviewDiscardAnswerTest,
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

TEST_F(MeetingReviewDiscardTest, AFailedDiscardCanBeRepeated)
{
    backend.script("DELETE", u"/meetings/*"_s, answer(500, R"({"error":"db"})"));
    awaitTask(review.discard());
    ASSERT_EQ(fixture.host.state.phase(), MeetingPhase::live);

    awaitTask(review.discard());
    expectSetup();
    EXPECT_EQ(count(u"DELETE "_s + path()), 2);
}

// While the deletion is under way nothing else of the review may end the meeting.
TEST_F(MeetingReviewDiscardTest, ASecondDiscardAndAFinishWaitForTheFirst)
{
    standin::ScriptedAnswer slow;
    slow.delayMs = 500;
    backend.script("DELETE", u"/meetings/*"_s, slow);
    QSignalSpy discarding(&review, &MeetingReview::isDiscardingChanged);

    auto first = review.discard();
    // Waits until the DELETE has arrived, so the checks below run while the first discard is
    // suspended on its answer.
    ASSERT_TRUE(waitUntil([&] { return count(u"DELETE "_s + path()) == 1; }));
    EXPECT_TRUE(review.isDiscarding());
    EXPECT_FALSE(review.canEditSpeakers());
    // Both this call and the finish below return while the first discard is pending. They are told
    // apart by their log lines, since neither changes the phase.
    awaitTask(review.discard());
    EXPECT_TRUE(log.contains(u"duplicate discard ignored meeting="_s + meeting));
    awaitTask(review.finish(true));
    EXPECT_TRUE(log.contains(u"finish ignored while discarding meeting="_s + meeting));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::live);

    awaitTask(std::move(first));
    expectSetup();
    EXPECT_EQ(count(u"DELETE "_s + path()), 1);
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 0);
    // One change to true and one back to false; the ignored calls must not signal anything.
    EXPECT_EQ(discarding.size(), 2);
}

TEST_F(MeetingReviewDiscardTest, RefusedWithoutTouchingTheMeeting)
{
    for (const MeetingPhase phase :
         {MeetingPhase::setup, MeetingPhase::starting, MeetingPhase::finishing, MeetingPhase::review}) {
        SCOPED_TRACE(MeetingPhases::rawValue(phase).toStdString());
        fixture.host.state.setPhase(phase);
        awaitTask(review.discard());
        EXPECT_EQ(fixture.host.state.phase(), phase);
        EXPECT_TRUE(log.contains(u"discard ignored from invalid phase="_s + MeetingPhases::rawValue(phase)));
    }
    // Back to live, because in another phase the discard would be refused before it reaches the
    // conditions tested below.
    fixture.host.state.setPhase(MeetingPhase::live);

    struct Refusal {
        const char *name;
        std::function<void()> arrange;
        QString notice;
    };
    // The order of the rows matters: the client removed by the first row is not put back. The
    // second row runs with neither client nor meeting and still expects the meeting's notice, so
    // the meeting has to be checked first.
    const Refusal refusals[] = {
        {"no validated client", [&] { fixture.host.useClient(nullptr); }, u"结束失败：后端连接尚未通过健康检查"_s},
        {"no meeting", [&] { fixture.host.state.setMeetingID(QString()); }, u"当前没有可复盘的会议"_s},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Saved before arrange() may clear it and put back after the row, so the final recording
        // check looks at the right folder.
        const QString id = fixture.host.state.meetingID();
        refusal.arrange();
        awaitTask(review.discard());
        EXPECT_EQ(noticeText(), std::optional(refusal.notice));
        EXPECT_FALSE(review.isDiscarding());
        EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::live);
        fixture.host.state.setMeetingID(id);
    }
    EXPECT_EQ(fixture.host.captureStops, 0) << "nothing is stopped";
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(recordingExists());
}

TEST_F(MeetingReviewDiscardTest, ACaptureStopErrorIsReportedAfterTheDiscard)
{
    fixture.host.captureStopFailure = u"音频采集失败：麦克风：设备已拔出"_s;
    awaitTask(review.discard());
    expectSetup();
    // The deletion succeeded, so setup is restored as usual, and the capture error survives as a
    // notice instead of turning the discard into a failure.
    EXPECT_EQ(noticeText(), std::optional(u"会议已丢弃，但本地采集停止报告错误：音频采集失败：麦克风：设备已拔出"_s));
    EXPECT_TRUE(log.contains(u"discard capture cleanup failed meeting="_s + meeting));
}

// The queued audio is thrown away by the discard; its fence stays until the deletion succeeded, so
// a finish afterwards cannot call the record complete.
TEST_F(MeetingReviewDiscardTest, AFinishAfterAFailedDiscardReportsTheMissingAudio)
{
    MeetingTransport &transport = fixture.host.transport;
    transport.configureAudioUploadProtocol(1000);
    transport.setAudioUploadEnabled(true);
    transport.enqueueAudio(chunk(u"mic"_s, 1));
    transport.enqueueAudio(chunk(u"mic"_s, 2));
    backend.script("DELETE", u"/meetings/*"_s, answer(500, R"({"error":"db"})"));
    awaitTask(review.discard());
    ASSERT_EQ(fixture.host.state.phase(), MeetingPhase::live);
    // The queue is emptied although the deletion failed, so these chunks can no longer be sent.
    EXPECT_TRUE(transport.pendingAudio().empty());

    awaitTask(review.finish(true));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    ASSERT_TRUE(review.error());
    EXPECT_TRUE(review.error()->contains(u"未获得服务端归档确认"_s)) << review.error()->toStdString();
    // Chunks 1 and 2 of mic were queued, and the error has to name 2 for that source. With these
    // numbers the count and the last sequence number are the same.
    EXPECT_TRUE(review.error()->contains(u"missing=[\"mic\": 2]"_s)) << review.error()->toStdString();
    EXPECT_FALSE(review.isReady());
    // The unconfirmed audio stops the finish before the backend is asked, so the meeting is not
    // closed there with a gap.
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 0);
}

} // namespace
