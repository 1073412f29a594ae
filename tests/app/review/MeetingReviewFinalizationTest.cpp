// Finishing a live meeting and loading its review on the review alone, against the stand-in
// backend on 127.0.0.1 with the progress poll on virtual time.
#include "LogCapture.h"
#include "ReviewFixture.h"
#include "StandinBackend.h"
#include "WaitUntil.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::test;

namespace {

// A live meeting created on the stand-in, in the captions experience (no recording to play back).
class MeetingReviewFinalizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        fixture.host.useBackendAt(backend.origin());
        fixture.host.runIn(MeetingExperienceMode::captions);
        meeting = backend.addMeeting();
        fixture.host.holdLiveMeeting(meeting);
    }

    // Requests that reached the stand-in as "METHOD /path", without the progress polls.
    QStringList requests(bool withPolls = false) const
    {
        QStringList out;
        for (const standin::ReceivedRequest &request : backend.received()) {
            const QString line = QString::fromLatin1(request.method) + u' ' + QString::fromUtf8(request.target);
            // The number of polls depends on how far the virtual clock was moved, so they are left
            // out by default and the exact order of the other requests can be compared.
            if (withPolls || !line.contains(u"/finalization-status"_s))
                out << line;
        }
        return out;
    }
    // Includes the polls, so progress requests can be counted through this as well.
    int count(const QString &request) const { return int(requests(true).count(request)); }
    QString path(const QString &action) const { return u"/meetings/"_s + meeting + u'/' + action; }
    void addSegment(const QString &source, qint64 startMs, const QString &text)
    {
        backend.addSegment(meeting,
                           test::segment({.meeting_id = meeting, .source = source, .text = text, .start_ms = startMs}));
    }
    QString statusRequest() const { return u"GET "_s + path(u"finalization-status"_s); }
    // The n-th progress poll has been answered and the poll sleeps before the next.
    bool pollAnswered(int n)
    {
        // Both conditions are needed. The count shows that the request arrived; the single sleeper
        // shows that its answer was handled and the next wait began. Moving the clock earlier
        // would wake nothing and the next poll would not come.
        return waitUntil([&] { return count(statusRequest()) == n && fixture.host.clock.sleeperCount() == 1; });
    }
    std::pair<QString, QString> texts() const { return {review.finalizationTitle(), review.finalizationSubtitle()}; }

    LogCapture log;
    standin::StandinBackend backend;
    Review fixture;
    MeetingReview &review = fixture.review;
    QString meeting;
};

TEST_F(MeetingReviewFinalizationTest, SlowFinishShowsEachReportedStageThenLoadsTheWholeReview)
{
    addSegment(u"mic"_s, 0, u"我这边听得到"_s);
    addSegment(u"system"_s, 1000, u"好的，开始吧"_s);
    backend.setFinishBehaviour({3000, std::nullopt});
    // Handed out one per poll in this order, so the n-th poll matches the n-th expected row below.
    backend.scriptFinalizationStages(
        {u"not_started"_s, u"waiting_for_realtime"_s, u"mystery_stage"_s, u"generating_summary"_s});
    // A leftover notice that must be gone as soon as the finish starts, before any answer has come
    // back.
    fixture.host.notices.raise(UserNotice::persistentError(u"旧的提示"_s));
    QSignalSpy titleChanges(&review, &MeetingReview::finalizationTextChanged);

    auto finishing = review.finish(true);
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::finishing);
    EXPECT_FALSE(fixture.host.notice());

    // "not_started" keeps the finalization's own stage; an unknown key is shown with the default.
    const std::vector<std::tuple<QString, QString, QString>> expected{
        {u"starting_finalization"_s, u"正在准备会议记录"_s, u"正在读取完整逐字稿。"_s},
        {u"waiting_for_realtime"_s, u"正在整理逐字稿"_s, u"正在完成最后的转写和翻译。"_s},
        {u"mystery_stage"_s, u"正在整理会议记录"_s, u"正在连接服务端整理会议记录。"_s},
        {u"generating_summary"_s, u"正在生成会议总结"_s, u"正在从完整逐字稿生成会议总结。"_s},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &[stage, title, subtitle] = expected[i];
        ASSERT_TRUE(pollAnswered(int(i) + 1)) << "poll " << i + 1;
        EXPECT_EQ(review.finalizationStage(), stage);
        EXPECT_EQ(texts(), std::pair(title, subtitle));
        // No step after the last row: the poll stays asleep and no fifth status is requested while
        // the finish is pending.
        if (i + 1 < expected.size())
            fixture.host.clock.advance(500ms);
    }
    // Four different texts were shown, so at least four changes were signalled. It is a lower
    // bound, because extra signals do no harm here.
    EXPECT_GT(titleChanges.size(), 3);
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::finishing);

    // The virtual clock stands still from here on, so the finish's own answer has to complete the
    // task while the poll is still asleep.
    awaitTask(std::move(finishing));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_FALSE(review.error());
    EXPECT_TRUE(review.isReady());
    EXPECT_EQ(review.finalizationStage(), QString());
    ASSERT_EQ(fixture.host.segments().size(), 2);
    EXPECT_EQ(fixture.host.segments()[0].source, u"mic"_s);
    EXPECT_EQ(fixture.host.segments()[1].source, u"system"_s);
    ASSERT_TRUE(review.summary());
    EXPECT_TRUE(review.summary()->summary.startsWith(u"示例摘要：共 2 段发言，"_s));
    ASSERT_TRUE(review.summaryMetrics());
    // Matches the days=7 in the metrics request checked below.
    EXPECT_EQ(review.summaryMetrics()->window_days, 7);
    EXPECT_FALSE(fixture.host.notice());
    EXPECT_TRUE(backend.meeting(meeting)->generateSummary);
    // One after another: the finish, then the transcript, the summary and its metrics.
    EXPECT_EQ(requests(),
              (QStringList{u"POST "_s + path(u"finish"_s), u"GET "_s + path(u"segments"_s),
                           u"GET "_s + path(u"summary"_s), u"GET "_s + path(u"summary-metrics?days=7"_s)}));
    EXPECT_TRUE(log.contains(u"review loaded meeting=%1 segments=2"_s.arg(meeting)));

    // The poll ended with the finalization.
    const int polls = count(statusRequest());
    // Four poll intervals of 500 ms; a poll that was still alive would wake and send another
    // request.
    fixture.host.clock.advance(2000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(count(statusRequest()), polls);
}

TEST_F(MeetingReviewFinalizationTest, BackendWithoutProgressEndpointIsPolledOnce)
{
    // The compact "Not Found" body marks a route the backend does not have, which ends the polling
    // instead of being tried again.
    backend.script("GET", u"/meetings/*/finalization-status"_s,
                   {404, R"({"detail":"Not Found"})", "application/json", {}, 0, false, false});
    backend.setFinishBehaviour({1500, std::nullopt});

    auto finishing = review.finish(true);
    // The log line shows that the 404 has been handled. Moving the clock before that would prove
    // nothing about later polls.
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(u"finalization progress is unavailable because the backend does not support it"_s);
    }));
    // Two full intervals pass while the finish is still pending, and the count at the end must
    // stay at one.
    fixture.host.clock.advance(500ms);
    fixture.host.clock.advance(500ms);
    // With no progress to show, the finalization keeps its own first stage and the matching title
    // until the finish is answered.
    EXPECT_EQ(review.finalizationStage(), u"starting_finalization"_s);
    EXPECT_EQ(review.finalizationTitle(), u"正在准备会议记录"_s);
    awaitTask(std::move(finishing));
    EXPECT_EQ(count(statusRequest()), 1);
    EXPECT_FALSE(review.error());
}

struct TranscriptOnlyCase {
    const char *name;
    MeetingSummary finishAnswer;
    // Whether the answer counts as having no summary. If it does not, the review ends with an
    // error although the finish request itself succeeded.
    bool accepted;
};

class MeetingReviewTranscriptOnlyTest : public MeetingReviewFinalizationTest,
                                        public ::testing::WithParamInterface<TranscriptOnlyCase> {};

// Keeping the transcript only: an empty-looking summary is no summary, a decision is one.
TEST_P(MeetingReviewTranscriptOnlyTest, FinishWithoutSummaryChecksWhatTheBackendReturned)
{
    addSegment(u"mic"_s, 0, u"只要逐字稿"_s);
    backend.setFinishBehaviour({0, GetParam().finishAnswer});

    awaitTask(review.finish(false));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_FALSE(review.finishGeneratesSummary());
    EXPECT_FALSE(review.summaryMetrics());
    EXPECT_EQ(review.finalizationStage(), QString());
    // Holds for both rows: whether a summary was made is judged from the finish's answer, without
    // a further request.
    EXPECT_FALSE(requests().contains(u"GET "_s + path(u"summary"_s)));
    if (GetParam().accepted) {
        EXPECT_FALSE(review.error());
        EXPECT_TRUE(review.isReady());
        EXPECT_EQ(fixture.host.segments().size(), 1);
        EXPECT_TRUE(log.contains(u"transcript-only review retained without summary fetch meeting="_s + meeting));
        return;
    }
    EXPECT_EQ(review.error(), std::optional(u"复盘未完成：服务端未按“保留逐字稿”模式跳过会议总结，请先更新后端服务"_s));
    EXPECT_FALSE(review.isReady());
    // The unwanted summary is dropped as well, so the user does not see what they chose not to
    // have.
    EXPECT_FALSE(review.summary());
    EXPECT_TRUE(log.contains(u"review failed meeting=%1 finalized=false"_s.arg(meeting)));

    // Not finished as far as the model knows: the retry asks for the finish again.
    awaitTask(review.retry());
    // One request from the first attempt and one from the retry. Compare the summary failure test,
    // where the finish was accepted and is not sent again.
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 2);
}

// The blank row holds just spaces, tabs and line breaks and still counts as empty. The other has
// no summary text but one decision, which is enough to count as a summary.
INSTANTIATE_TEST_SUITE_P(
    Answers, MeetingReviewTranscriptOnlyTest,
    ::testing::Values(TranscriptOnlyCase{"blankSummary", MeetingSummary{u" \n\t \n"_s, {}, {}, {}, {}, {}, 0}, true},
                      TranscriptOnlyCase{"decision", MeetingSummary{QString(), {u"下周发布"_s}, {}, {}, {}, {}, 0},
                                         false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MeetingReviewFinalizationTest, SummaryFailureAfterTheFinishIsRetriedWithoutFinishingAgain)
{
    addSegment(u"mic"_s, 0, u"第一句"_s);
    backend.script("GET", u"/meetings/*/summary"_s,
                   {500, R"({"error":"summary store down"})", "application/json", {}, 0, false, false});

    awaitTask(review.finish(true));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    ASSERT_TRUE(review.error());
    EXPECT_TRUE(review.error()->startsWith(u"复盘未完成：server returned HTTP 500"_s)) << review.error()->toStdString();
    // Ready despite the error: the finish succeeded and the transcript was loaded, and just the
    // summary is missing.
    EXPECT_TRUE(review.isReady());
    EXPECT_EQ(fixture.host.segments().size(), 1);
    EXPECT_FALSE(review.summaryMetrics());

    backend.clearReceived();
    // Added between the attempts to show that the retry loads the transcript again and does not
    // reuse the one segment it already has.
    addSegment(u"system"_s, 2000, u"第二句"_s);
    awaitTask(review.retry());
    EXPECT_FALSE(review.error());
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    // Compared with the polls included: a retry after an accepted finish sends neither the finish
    // nor a progress request, just the three loads in order.
    EXPECT_EQ(requests(true),
              (QStringList{u"GET "_s + path(u"segments"_s), u"GET "_s + path(u"summary"_s),
                           u"GET "_s + path(u"summary-metrics?days=7"_s)}));
    EXPECT_EQ(fixture.host.segments().size(), 2);
    EXPECT_TRUE(review.summaryMetrics());
    EXPECT_TRUE(log.contains(u"retrying review meeting=%1 finalized=true generate_summary=true"_s.arg(meeting)));
}

TEST_F(MeetingReviewFinalizationTest, FailingMetricsStillLoadTheReview)
{
    backend.script("GET", u"/meetings/*/summary-metrics"_s,
                   {503, R"({"error":"busy"})", "application/json", {}, 0, false, false});

    awaitTask(review.finish(true));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    // The metrics are an extra. Their failure goes to the log and leaves them empty, but it is not
    // an error of the review.
    EXPECT_FALSE(review.error());
    EXPECT_TRUE(review.summary());
    EXPECT_FALSE(review.summaryMetrics());
    EXPECT_TRUE(log.contains(u"summary metrics load failed meeting=%1 error=server returned HTTP 503"_s.arg(meeting)));
}

TEST_F(MeetingReviewFinalizationTest, MissingMeetingEndsInTheReviewWithoutRequests)
{
    // The phase is still live, so the call passes the phase check and fails on the missing ID.
    fixture.host.state.setMeetingID(QString());
    awaitTask(review.finish(true));
    // The phase moves on to the review, where the error is shown, instead of staying live with no
    // meeting behind it.
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_EQ(review.error(), std::optional(u"当前没有可复盘的会议"_s));
    EXPECT_TRUE(requests(true).isEmpty());
}

TEST_F(MeetingReviewFinalizationTest, FinishOutsideLiveRequestsNothing)
{
    // The meeting ID is still set, so the phase alone is the reason for the refusal.
    fixture.host.state.setPhase(MeetingPhase::review);
    awaitTask(review.finish(true));
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_TRUE(log.contains(u"finish ignored from invalid phase=review"_s));
    EXPECT_TRUE(requests(true).isEmpty());
}

} // namespace
