// Finishing a live meeting through the view-model: a capture that cannot stop, a missing client or
// recording, a shutdown meanwhile, and the finish the captures' failures force; against the
// stand-in backend on 127.0.0.1 with the progress poll on virtual time.
#include "FinishingFixture.h"

#include "app/recording/MeetingAudioRecorder.h"

#include <QDir>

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
};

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
    EXPECT_TRUE(model().review().error()->startsWith(GetParam().reviewErrorPrefix))
        << model().review().error()->toStdString();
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
                        ASSERT_TRUE(
                            QDir(MeetingAudioRecorder::recordingDirectory(model.meetingID())).removeRecursively());
                    },
                    u"复盘未完成：会议录音不存在："_s, true, MeetingExperienceMode::meeting}),
    [](const auto &info) { return std::string(info.param.name); });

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
