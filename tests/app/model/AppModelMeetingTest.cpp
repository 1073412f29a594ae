// The live-window controls as the model holds them, the shutdown and the forced finish of a live
// meeting, and the permission texts, with scripted captures: no sound server, no backend.
#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/capture/SystemAudioCaptureError.h"
#include "app/model/AppModelError.h"
#include "app/setup/SetupCapturesError.h"
#include "core/backend/TavikClientError.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class DenyingPermissions final : public CapturePermissions {
public:
    MicrophoneAuthorization microphoneAuthorization() const override { return MicrophoneAuthorization::denied; }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        ++prompts;
        co_return false;
    }
    bool screenCapturePreflight() const override { return false; }
    bool requestScreenCaptureAccess() override { return false; }
    int prompts = 0;
};

class AppModelMeetingTest : public ::testing::Test, protected test::ScriptedModel {};

// --- live controls ---

TEST_F(AppModelMeetingTest, TheAutomaticPinHappensAtMostOncePerMeeting)
{
    test::LogCapture log;
    meeting.reach(MeetingPhase::live);
    model.liveControls().liveWindowGeometryDidApply(760, 365);
    model.liveControls().toggleLiveWindowPin();
    ASSERT_FALSE(model.liveControls().isLiveWindowPinned());
    model.liveControls().liveWindowGeometryDidApply(760, 365);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned());
    EXPECT_EQ(log.countLines(u"auto-pin requested"_s), 1);

    // The next meeting's reset re-arms it.
    model.resetMeetingContent();
    model.liveControls().liveWindowGeometryDidApply(760, 365);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());

    // Never in the demo mode.
    test::AppModelFixture::Fakes otherFakes;
    test::AppModelFixture other{test::AppModelFixture::fakeCaptures(otherFakes)};
    test::uiPreviewDirector(*other.model).configure(UIPreviewStage::liveMeeting);
    other.model->liveControls().liveWindowGeometryDidApply(760, 365);
    EXPECT_FALSE(other.model->liveControls().isLiveWindowPinned());
}

TEST_F(AppModelMeetingTest, TheViewsReachTheLiveControlsThroughTheModelAndTheControlsReachItsParts)
{
    QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
    test::LogCapture log;
    QSignalSpy pinned(&model.liveControls(), &LiveSessionControls::isLiveWindowPinnedChanged);
    QSignalSpy gates(&model, &AppModel::gatesChanged);
    const int dictationChecks = fixture.dictation->healthChecks;
    model.selectSetupExperience(u"dictation"_s);
    EXPECT_EQ(fixture.dictation->healthChecks, dictationChecks + 1);
    model.selectSetupExperience(u"captions"_s);
    EXPECT_EQ(model.liveControls().setupExperience(), SetupExperience::captions);
    EXPECT_EQ(model.liveControls().sessionMode(), MeetingExperienceMode::captions);
    EXPECT_GE(gates.size(), 1);
    meeting.reach(MeetingPhase::live);
    model.liveControls().toggleLiveWindowPin();
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    EXPECT_EQ(pinned.size(), 2);
    model.liveControls().toggleLiveSpeakerVisibility();
    EXPECT_TRUE(model.liveControls().sessionShowsSpeaker());
    fakes.microphone->mutes.clear();
    model.liveControls().toggleMicrophoneMute();
    EXPECT_EQ(fakes.microphone->mutes, QList<bool>{false});
    model.recordMeetingHistoryScrollToLiveEdge(AppModel::MeetingHistoryScrollReason::returnToLatest);
    EXPECT_TRUE(log.contains(
        u"meeting history scrolled to live edge meeting=m-startup reason=return_to_latest auto_scroll=false segment_count=0"_s));
}

// --- shutdown ---

TEST_F(AppModelMeetingTest, ShutdownStopsEverythingOnceAndAwaitsThePreview)
{
    test::LogCapture log;
    model.captures().selectSystemApplication(std::optional<qint32>(4242));
    settle();
    ASSERT_TRUE(fakes.application->running);
    test::awaitTask(model.captures().startPreview());
    ASSERT_TRUE(fakes.microphone->running);
    const qint64 uploads = model.transport().uploadGeneration();
    const qint64 reconnects = model.transport().realtimeReconnectGeneration();
    fakes.journal.clear();

    model.beginShutdown();
    model.beginShutdown();
    test::awaitTask(model.waitForShutdown());

    EXPECT_EQ(fakes.journal, (QStringList{u"mic stop"_s, u"system stop"_s}));
    EXPECT_FALSE(fakes.microphone->running);
    EXPECT_FALSE(fakes.application->running);
    EXPECT_EQ(fixture.dictation->shutdowns, 1);
    EXPECT_EQ(log.countLines(u"shutdown requested phase=setup"_s), 1);
    EXPECT_FALSE(model.health().hasPrewarmTask());
    EXPECT_FALSE(model.transport().audioUploadEnabled());
    EXPECT_FALSE(model.transport().offer(AudioChunk{}));
    EXPECT_EQ(model.transport().uploadGeneration(), uploads + 1);
    EXPECT_EQ(model.transport().realtimeReconnectGeneration(), reconnects + 1);
    EXPECT_FALSE(model.canStart());
}

// The main window shown again after a shutdown: both meters move again, the chosen application's
// too, without choosing it again.
TEST_F(AppModelMeetingTest, AWindowBackFromAShutdownRestartsBothPreviews)
{
    model.captures().selectSystemApplication(std::optional<qint32>(4242));
    settle();
    ASSERT_TRUE(fakes.application->running);
    model.beginShutdown();
    test::awaitTask(model.waitForShutdown());
    ASSERT_FALSE(fakes.application->running);
    fakes.journal.clear();

    test::awaitTask(model.bootstrap());
    ASSERT_TRUE(test::waitUntil([&] { return fakes.application->running; }))
        << fakes.journal.join(u", "_s).toStdString();
    EXPECT_TRUE(fakes.journal.contains(u"system start 4242"_s));
    EXPECT_TRUE(fakes.microphone->running);
    EXPECT_EQ(model.captures().selectedSystemAppID(), std::optional<qint32>(4242));
    const auto moved = [&] {
        const QList<float> &values = model.captures().systemLevelHistory().values();
        return std::any_of(values.cbegin(), values.cend(), [](float level) { return level > 0.1f; });
    };
    ASSERT_FALSE(moved());
    ASSERT_TRUE(fakes.application->level);
    fakes.application->level(0.5f);
    EXPECT_TRUE(test::waitUntil(moved));
}

struct ShutdownPhaseCase {
    MeetingPhase phase;
    bool stopsApplicationCapture;
};

class ShutdownPhaseTest : public AppModelMeetingTest, public ::testing::WithParamInterface<ShutdownPhaseCase> {};

TEST_P(ShutdownPhaseTest, LeavesTheApplicationCaptureOnlyToAStartUp)
{
    if (GetParam().phase != MeetingPhase::setup)
        meeting.reach(GetParam().phase);
    fakes.journal.clear();
    model.beginShutdown();
    test::awaitTask(model.waitForShutdown());
    EXPECT_EQ(fakes.journal.contains(u"system stop"_s), GetParam().stopsApplicationCapture)
        << fakes.journal.join(u", "_s).toStdString();
    EXPECT_TRUE(fakes.journal.contains(u"mic stop"_s));
    EXPECT_EQ(model.phase(), GetParam().phase);
}

INSTANTIATE_TEST_SUITE_P(Phases, ShutdownPhaseTest,
                         ::testing::Values(ShutdownPhaseCase{MeetingPhase::setup, true},
                                           ShutdownPhaseCase{MeetingPhase::starting, false},
                                           ShutdownPhaseCase{MeetingPhase::live, true},
                                           ShutdownPhaseCase{MeetingPhase::finishing, true},
                                           ShutdownPhaseCase{MeetingPhase::review, true}));

TEST_F(AppModelMeetingTest, ARootViewGoneWhilePinnedKeepsTheMeeting)
{
    test::LogCapture log;
    meeting.reach(MeetingPhase::live);
    model.liveControls().toggleLiveWindowPin();
    model.handleContentViewDisappear();
    EXPECT_FALSE(model.isShuttingDown());
    EXPECT_TRUE(
        log.contains(u"primary content view disappeared while pinned; keeping session alive for caption panel"_s));
    model.liveControls().toggleLiveWindowPin();
    model.handleContentViewDisappear();
    EXPECT_TRUE(model.isShuttingDown());
}

// --- a live capture failure ---

TEST_F(AppModelMeetingTest, ALiveCaptureFailureFinishesTheMeetingOnceAndNeverStaysFinishing)
{
    test::LogCapture log;
    meeting.reach(MeetingPhase::live);
    const auto refused = TavikClientError::httpStatus(500, u"scripted"_s);
    client->finishFailure = std::make_exception_ptr(refused);
    model.captures().reportCaptureError(u"system"_s, u"first"_s);
    model.captures().reportCaptureError(u"mic"_s, u"second"_s);
    EXPECT_EQ(model.phase(), MeetingPhase::finishing);
    settle();

    // The backend refuses the finish: the finalization fails once, after stopping the captures.
    EXPECT_EQ(log.countLines(u"review failed meeting=m-startup"_s), 1);
    EXPECT_EQ(model.phase(), MeetingPhase::review);
    EXPECT_EQ(model.review().error(), std::optional(u"复盘未完成："_s + refused.description()));
    EXPECT_EQ(model.meeting().forcedFinishMessage, std::optional(u"音频采集失败，会议已提前结束：first"_s));
    EXPECT_FALSE(fakes.application->running);
}

// --- permission texts ---

TEST_F(AppModelMeetingTest, EveryPlaceGivesTheSameApplicationAudioPermissionText)
{
    const QString text = CapturePermissionTexts::applicationAudioDenied();
    EXPECT_EQ(SetupCapturesError::screenCapturePermissionDenied().description(), text);
    EXPECT_EQ(SystemAudioCaptureError::screenCapturePermissionDenied().description(), text);
    EXPECT_FALSE(text.contains(u"系统设置"_s));

    // The capture's own error, reported as a capture failure, is recognised as the permission one.
    model.captures().reportCaptureError(u"system-preview"_s,
                                        SystemAudioCaptureError::screenCapturePermissionDenied().description());
    EXPECT_TRUE(model.captures().screenCapturePermissionRequired());
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, text);

    // A start-up failure that carries the text is cleared once access is confirmed.
    model.report(SetupCapturesError::screenCapturePermissionDenied(), u"启动失败"_s);
    model.captures().clearScreenCapturePermissionNotice();
    EXPECT_FALSE(model.captures().screenCapturePermissionRequired());
    EXPECT_FALSE(model.notice());
}

TEST(AppModelPermissionTextTest, SettingsThatCannotBeOpenedNameTheDesktopsSoundSettings)
{
    DenyingPermissions permissions;
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::AppModelFixture::fakeCaptures(fakes, &permissions)};
    AppModel &model = *fixture.model;
    for (const auto open : {&SetupCaptures::openMicrophoneSettings, &SetupCaptures::openScreenCaptureSettings}) {
        (model.captures().*open)();
        ASSERT_TRUE(model.notice());
        EXPECT_TRUE(model.notice()->message.contains(u"桌面的声音设置"_s)) << model.notice()->message.toStdString();
        EXPECT_FALSE(model.notice()->message.contains(u"系统设置"_s));
        EXPECT_FALSE(model.notice()->message.contains(u"隐私与安全性"_s));
    }
}

TEST(AppModelPermissionTextTest, TheMicrophonePreviewAsksTheCapturesAccessCheck)
{
    // The product's microphone: its check logs the status and does not prompt again once denied.
    DenyingPermissions permissions;
    test::LogCapture log;
    LaunchSeams options = test::AppModelFixture::quietCaptures();
    options.permissions = &permissions;
    test::AppModelFixture fixture{std::move(options)};
    test::awaitTask(fixture.model->captures().startPreview());
    EXPECT_TRUE(fixture.model->captures().microphonePermissionRequired());
    EXPECT_EQ(permissions.prompts, 0);
    EXPECT_TRUE(log.contains(u"microphone permission status=2"_s));
    EXPECT_TRUE(log.contains(u"microphone permission unavailable status=2"_s));
    EXPECT_EQ(fixture.model->notice()->message, CapturePermissionTexts::microphoneDenied());
}

TEST(AppModelHealthLogTest, AFailedCheckLogsTheServerWithoutItsUserInfo)
{
    test::LogCapture log;
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::AppModelFixture::fakeCaptures(fakes)};
    fixture.settings.setServerURLText(u"http://alice:hunter2@127.0.0.1:9/"_s);
    test::awaitTask(fixture.model->health().check());
    EXPECT_EQ(fixture.model->health().state().kind(), BackendState::Kind::unavailable);
    EXPECT_TRUE(log.contains(u"backend health failed server=http://127.0.0.1:9/"_s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_FALSE(log.lines().join(u'\n').contains(u"hunter2"_s));
    EXPECT_FALSE(log.lines().join(u'\n').contains(u"alice"_s));
}

// --- levels ---

TEST_F(AppModelMeetingTest, PreviewLevelsReachTheMeterAndSilenceDoesNotRepublishIt)
{
    test::awaitTask(model.captures().startPreview());
    ASSERT_TRUE(fakes.microphone->level);
    QSignalSpy changed(&model.captures(), &SetupCaptures::micLevelHistoryChanged);
    fakes.microphone->level(0.0f);
    settle();
    EXPECT_EQ(changed.size(), 0);
    fakes.microphone->level(0.5f);
    settle();
    // The first hand-off of the feed was the silent one; wait out its interval.
    QThread::msleep(60);
    fakes.microphone->level(0.5f);
    settle();
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FLOAT_EQ(model.captures().micLevelHistory().currentLevel(), 0.5f);
    EXPECT_EQ(model.captures().property("micLevelHistory").value<QList<qreal>>().size(), 24);
}

} // namespace
