// Finishing a live meeting and loading its review, against the stand-in backend on 127.0.0.1 with
// the progress poll on virtual time.
#include "AppModelTestAccess.h"
#include "FinishingFixture.h"

#include "app/recording/MeetingAudioRecorder.h"

#include <QDir>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::test;

namespace {

class AppModelFinalizationTest : public FinishingFixture {
protected:
    QString statusRequest() const { return u"GET "_s + path(u"finalization-status"_s); }
    // The n-th progress poll has been answered and the poll sleeps before the next.
    bool pollAnswered(int n)
    {
        return waitUntil([&] { return count(statusRequest()) == n && fixture.clock.sleeperCount() == 1; });
    }
    std::pair<QString, QString> texts() const { return {model().review().finalizationTitle(), model().review().finalizationSubtitle()}; }
};

TEST_F(AppModelFinalizationTest, SlowFinishShowsEachReportedStageThenLoadsTheWholeReview)
{
    addSegment(u"mic"_s, 0, u"我这边听得到"_s);
    addSegment(u"system"_s, 1000, u"好的，开始吧"_s);
    backend.setFinishBehaviour({3000, std::nullopt});
    backend.scriptFinalizationStages({u"not_started"_s, u"waiting_for_realtime"_s, u"mystery_stage"_s,
                                      u"generating_summary"_s});
    model().notices().replace(UserNotice{UserNotice::Level::error, u"旧的提示"_s, UserNotice::Presentation::persistent});
    QSignalSpy titleChanges(&model().review(), &MeetingReview::finalizationTextChanged);

    auto finishing = model().review().finish(true);
    EXPECT_EQ(model().phase(), MeetingPhase::finishing);
    EXPECT_FALSE(model().notice());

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
        EXPECT_EQ(model().review().finalizationStage(), stage);
        EXPECT_EQ(texts(), std::pair(title, subtitle));
        if (i + 1 < expected.size())
            fixture.clock.advance(500ms);
    }
    EXPECT_GT(titleChanges.size(), 3);
    EXPECT_EQ(model().phase(), MeetingPhase::finishing);

    awaitTask(std::move(finishing));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_FALSE(model().review().error());
    EXPECT_TRUE(model().review().isReady());
    EXPECT_EQ(model().review().finalizationStage(), QString());
    ASSERT_EQ(model().segments().size(), 2);
    EXPECT_EQ(model().segments()[0].source, u"mic"_s);
    EXPECT_EQ(model().segments()[1].source, u"system"_s);
    ASSERT_TRUE(model().review().summary());
    EXPECT_TRUE(model().review().summary()->summary.startsWith(u"示例摘要：共 2 段发言，"_s));
    ASSERT_TRUE(model().review().summaryMetrics());
    EXPECT_EQ(model().review().summaryMetrics()->window_days, 7);
    EXPECT_FALSE(model().notice());
    EXPECT_TRUE(backend.meeting(meeting)->generateSummary);
    // One after another: the finish, then the transcript, the summary and its metrics.
    EXPECT_EQ(requests(), (QStringList{u"POST "_s + path(u"finish"_s), u"GET "_s + path(u"segments"_s),
                                       u"GET "_s + path(u"summary"_s),
                                       u"GET "_s + path(u"summary-metrics?days=7"_s)}));
    EXPECT_TRUE(log.contains(u"review loaded meeting=%1 segments=2"_s.arg(meeting)));

    // The poll ended with the finalization.
    const int polls = count(statusRequest());
    fixture.clock.advance(2000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(count(statusRequest()), polls);
}

TEST_F(AppModelFinalizationTest, BackendWithoutProgressEndpointIsPolledOnce)
{
    backend.script("GET", u"/meetings/*/finalization-status"_s,
                   {404, R"({"detail":"Not Found"})", "application/json", {}, 0, false, false});
    backend.setFinishBehaviour({1500, std::nullopt});
    AppModelTestAccess(model()).setFinishGeneratesSummary(false);

    auto finishing = model().review().finish(true);
    ASSERT_TRUE(waitUntil([&] {
        return log.contains(u"finalization progress is unavailable because the backend does not support it"_s);
    }));
    fixture.clock.advance(500ms);
    fixture.clock.advance(500ms);
    EXPECT_EQ(model().review().finalizationStage(), u"starting_finalization"_s);
    EXPECT_EQ(model().review().finalizationTitle(), u"正在准备会议记录"_s);
    awaitTask(std::move(finishing));
    EXPECT_EQ(count(statusRequest()), 1);
    EXPECT_FALSE(model().review().error());
}

struct TranscriptOnlyCase {
    const char *name;
    MeetingSummary finishAnswer;
    bool accepted;
};

class AppModelTranscriptOnlyTest : public AppModelFinalizationTest,
                                   public ::testing::WithParamInterface<TranscriptOnlyCase> {};

// Keeping the transcript only: an empty-looking summary is no summary, a decision is one.
TEST_P(AppModelTranscriptOnlyTest, FinishWithoutSummaryChecksWhatTheBackendReturned)
{
    addSegment(u"mic"_s, 0, u"只要逐字稿"_s);
    backend.setFinishBehaviour({0, GetParam().finishAnswer});

    awaitTask(model().review().finish(false));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_FALSE(model().review().finishGeneratesSummary());
    EXPECT_FALSE(model().review().summaryMetrics());
    EXPECT_EQ(model().review().finalizationStage(), QString());
    EXPECT_FALSE(requests().contains(u"GET "_s + path(u"summary"_s)));
    if (GetParam().accepted) {
        EXPECT_FALSE(model().review().error());
        EXPECT_TRUE(model().review().isReady());
        EXPECT_EQ(model().segments().size(), 1);
        EXPECT_TRUE(log.contains(u"transcript-only review retained without summary fetch meeting="_s + meeting));
        return;
    }
    EXPECT_EQ(model().review().error(),
              std::optional(u"复盘未完成：服务端未按“保留逐字稿”模式跳过会议总结，请先更新后端服务"_s));
    EXPECT_FALSE(model().review().isReady());
    EXPECT_FALSE(model().review().summary());
    EXPECT_TRUE(log.contains(u"review failed meeting=%1 finalized=false"_s.arg(meeting)));

    // Not finished as far as the model knows: the retry asks for the finish again.
    awaitTask(model().review().retry());
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AppModelTranscriptOnlyTest,
    ::testing::Values(TranscriptOnlyCase{"blankSummary", MeetingSummary{u" \n\t \n"_s, {}, {}, {}, {}, {}, 0}, true},
                      TranscriptOnlyCase{"decision", MeetingSummary{QString(), {u"下周发布"_s}, {}, {}, {}, {}, 0},
                                         false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppModelFinalizationTest, SummaryFailureAfterTheFinishIsRetriedWithoutFinishingAgain)
{
    addSegment(u"mic"_s, 0, u"第一句"_s);
    backend.script("GET", u"/meetings/*/summary"_s, {500, R"({"error":"summary store down"})", "application/json", {}, 0, false, false});

    awaitTask(model().review().finish(true));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    ASSERT_TRUE(model().review().error());
    EXPECT_TRUE(model().review().error()->startsWith(u"复盘未完成：server returned HTTP 500"_s)) << model().review().error()->toStdString();
    EXPECT_TRUE(model().review().isReady());
    EXPECT_EQ(model().segments().size(), 1);
    EXPECT_FALSE(model().review().summaryMetrics());

    backend.clearReceived();
    addSegment(u"system"_s, 2000, u"第二句"_s);
    awaitTask(model().review().retry());
    EXPECT_FALSE(model().review().error());
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_EQ(requests(true), (QStringList{u"GET "_s + path(u"segments"_s), u"GET "_s + path(u"summary"_s),
                                           u"GET "_s + path(u"summary-metrics?days=7"_s)}));
    EXPECT_EQ(model().segments().size(), 2);
    EXPECT_TRUE(model().review().summaryMetrics());
    EXPECT_TRUE(log.contains(u"retrying review meeting=%1 finalized=true generate_summary=true"_s.arg(meeting)));
}

TEST_F(AppModelFinalizationTest, FailingMetricsStillLoadTheReview)
{
    backend.script("GET", u"/meetings/*/summary-metrics"_s, {503, R"({"error":"busy"})", "application/json", {}, 0, false, false});

    awaitTask(model().review().finish(true));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_FALSE(model().review().error());
    EXPECT_TRUE(model().review().summary());
    EXPECT_FALSE(model().review().summaryMetrics());
    EXPECT_TRUE(log.contains(u"summary metrics load failed meeting=%1 error=server returned HTTP 503"_s.arg(meeting)));
}

struct FailureCase {
    const char *name;
    std::function<void(AppModel &, AppModelFixture::Fakes &, standin::StandinBackend &)> arrange;
    QString reviewErrorPrefix;
    bool finishRequested;
    MeetingExperienceMode mode = MeetingExperienceMode::captions;
};

class AppModelFinalizationFailureTest : public AppModelFinalizationTest,
                                        public ::testing::WithParamInterface<FailureCase> {
protected:
    AppModelFinalizationFailureTest() { sessionMode = GetParam().mode; }
};

TEST_P(AppModelFinalizationFailureTest, EndsInTheReviewWithTheReason)
{
    GetParam().arrange(model(), fakes, backend);
    awaitTask(model().review().finish(true));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    ASSERT_TRUE(model().review().error());
    EXPECT_TRUE(model().review().error()->startsWith(GetParam().reviewErrorPrefix)) << model().review().error()->toStdString();
    EXPECT_EQ(model().review().finalizationStage(), QString());
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), GetParam().finishRequested ? 1 : 0);
    EXPECT_TRUE(log.contains(u"review failed meeting="_s + meeting));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AppModelFinalizationFailureTest,
    ::testing::Values(
        FailureCase{"captureStop",
                    [](AppModel &, AppModelFixture::Fakes &fakes, standin::StandinBackend &) {
                        fakes.microphone->stopFailure = u"设备已拔出"_s;
                    },
                    u"复盘未完成：音频采集失败：麦克风：设备已拔出"_s, false},
        FailureCase{"finishRequest",
                    [](AppModel &, AppModelFixture::Fakes &, standin::StandinBackend &backend) {
                        backend.script("POST", u"/meetings/*/finish"_s,
                                       {500, R"({"error":"boom"})", "application/json", {}, 0, false, false});
                    },
                    u"复盘未完成：server returned HTTP 500: {\"error\":\"boom\"}"_s, true},
        FailureCase{"noClient",
                    [](AppModel &model, AppModelFixture::Fakes &, standin::StandinBackend &) {
                        model.health().adoptClient(nullptr);
                    },
                    u"复盘未完成：后端连接尚未通过健康检查"_s, false},
        // The meeting experience plays the recording back: without one the review is incomplete.
        FailureCase{"meetingRecordingMissing",
                    [](AppModel &model, AppModelFixture::Fakes &, standin::StandinBackend &) {
                        ASSERT_TRUE(QDir(MeetingAudioRecorder::recordingDirectory(model.meetingID())).removeRecursively());
                    },
                    u"复盘未完成：会议录音不存在："_s, true, MeetingExperienceMode::meeting}),
    [](const auto &info) { return std::string(info.param.name); });

// A finish without a meeting: a live meeting always has one, so the nearest is the start screen
// after the meeting was left.
TEST_F(AppModelFinalizationTest, AFinishWithoutAMeetingAfterItWasLeftRequestsNothing)
{
    arrangement.reach(MeetingPhase::setup);
    ASSERT_TRUE(model().meetingID().isEmpty());
    backend.clearReceived();
    awaitTask(model().review().finish(true));
    EXPECT_EQ(model().phase(), MeetingPhase::setup);
    EXPECT_TRUE(log.contains(u"finish ignored from invalid phase=setup"_s));
    EXPECT_TRUE(requests(true).isEmpty());
}

TEST_F(AppModelFinalizationTest, FinishOutsideLiveRequestsNothing)
{
    awaitTask(model().review().finish(true));
    ASSERT_EQ(model().phase(), MeetingPhase::review);
    backend.clearReceived();
    awaitTask(model().review().finish(true));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_TRUE(log.contains(u"finish ignored from invalid phase=review"_s));
    EXPECT_TRUE(requests(true).isEmpty());
}

// A shutdown while the backend finishes: the review is not loaded, and the poll stops with it.
TEST_F(AppModelFinalizationTest, ShutdownDuringTheFinishInterruptsTheReview)
{
    backend.setFinishBehaviour({800, std::nullopt});
    auto finishing = model().review().finish(true);
    ASSERT_TRUE(pollAnswered(1));
    model().beginShutdown();
    awaitTask(std::move(finishing));
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_EQ(model().review().error(), std::optional(u"复盘未完成：会议整理已中断"_s));
    EXPECT_EQ(model().review().finalizationStage(), QString());
    fixture.clock.advance(1000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(count(statusRequest()), 1);
    awaitTask(model().waitForShutdown());
}

// Two capture failures of a live meeting: one finalization, whose review shows why it ended.
TEST_F(AppModelFinalizationTest, CaptureFailuresForceOneFinish)
{
    model().captures().reportCaptureError(u"mic"_s, u"设备已拔出"_s);
    model().captures().reportCaptureError(u"system"_s, u"应用已退出"_s);
    ASSERT_TRUE(waitUntil([&] { return model().phase() == MeetingPhase::review; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 1);
    EXPECT_FALSE(model().review().error());
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->message, u"音频采集失败，会议已提前结束：设备已拔出"_s);
    EXPECT_EQ(model().notice()->presentation, UserNotice::Presentation::persistent);
    EXPECT_EQ(model().notice()->level, UserNotice::Level::error);
}

} // namespace
