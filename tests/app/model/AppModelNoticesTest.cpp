#include "AppModelTestAccess.h"
#include "AppModelFixture.h"

#include "app/capture/CapturePermissionTexts.h"
#include "LogCapture.h"

#include "app/model/AppModelError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

UserNotice transient(const QString &message, UserNotice::Level level = UserNotice::Level::warning)
{
    return UserNotice{level, message, UserNotice::Presentation::transient};
}

UserNotice persistent(const QString &message, UserNotice::Level level = UserNotice::Level::info)
{
    return UserNotice{level, message, UserNotice::Presentation::persistent};
}

QString shown(const AppModel &model)
{
    return model.notice() ? model.notice()->message : u"<none>"_s;
}

class AppModelNoticesTest : public ::testing::Test {
protected:
    test::AppModelFixture fixture;
    AppModel &model = *fixture.model;
};

TEST_F(AppModelNoticesTest, PrecedencePutsPermissionsFirstAndErrorsBeforeTheApplicationWarning)
{
    const UserNotice appWarning = persistent(u"会议软件已退出"_s, UserNotice::Level::warning);
    AppModelTestAccess(model).setSystemApplicationNotice(appWarning);
    model.refreshVisibleNotice();
    EXPECT_EQ(shown(model), appWarning.message);

    AppModelTestAccess(model).setOperationNotice(transient(u"信息"_s, UserNotice::Level::info));
    EXPECT_EQ(shown(model), appWarning.message) << "an info notice hides behind the application warning";

    AppModelTestAccess(model).setOperationNotice(persistent(u"出错了"_s, UserNotice::Level::error));
    EXPECT_EQ(shown(model), u"出错了"_s);

    AppModelTestAccess(model).setMicrophonePermissionRequired(true);
    model.refreshVisibleNotice();
    EXPECT_EQ(shown(model), u"缺少麦克风权限"_s);

    AppModelTestAccess(model).setScreenCapturePermissionRequired(true);
    model.refreshVisibleNotice();
    EXPECT_EQ(shown(model), CapturePermissionTexts::applicationAudioDenied());
    EXPECT_EQ(model.notice()->level, UserNotice::Level::error);
    EXPECT_EQ(model.notice()->presentation, UserNotice::Presentation::persistent);

    AppModelTestAccess(model).setScreenCapturePermissionRequired(false);
    AppModelTestAccess(model).setMicrophonePermissionRequired(false);
    AppModelTestAccess(model).setSystemApplicationNotice(std::nullopt);
    AppModelTestAccess(model).setOperationNotice(std::nullopt);
    EXPECT_FALSE(model.notice());
}

TEST_F(AppModelNoticesTest, ATransientNoticeLastsThreeSecondsFromItsOwnAssignment)
{
    test::LogCapture log;
    AppModelTestAccess(model).setMeetingID(u"m-7"_s);
    AppModelTestAccess(model).setOperationNotice(transient(u"第一条"_s));
    fixture.clock.advance(1s);
    AppModelTestAccess(model).setOperationNotice(transient(u"第二条"_s));

    fixture.clock.advance(2999ms);
    EXPECT_EQ(shown(model), u"第二条"_s) << "the first dismissal was cancelled";
    fixture.clock.advance(1ms);
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.operationNotice());
    EXPECT_TRUE(log.contains(u"transient live notice dismissed meeting=m-7 message=第二条"_s));
}

TEST_F(AppModelNoticesTest, ReassigningTheSameTextRestartsTheWait)
{
    AppModelTestAccess(model).setOperationNotice(transient(u"甲"_s));
    fixture.clock.advance(1s);
    AppModelTestAccess(model).setOperationNotice(transient(u"乙"_s));
    fixture.clock.advance(1s);
    AppModelTestAccess(model).setOperationNotice(transient(u"甲"_s));

    fixture.clock.advance(2500ms);
    EXPECT_EQ(shown(model), u"甲"_s);
    fixture.clock.advance(500ms);
    EXPECT_FALSE(model.notice());
}

TEST_F(AppModelNoticesTest, APersistentNoticeCancelsThePendingDismissal)
{
    AppModelTestAccess(model).setOperationNotice(transient(u"临时"_s));
    AppModelTestAccess(model).setOperationNotice(persistent(u"保留"_s));
    fixture.clock.advance(10s);
    EXPECT_EQ(shown(model), u"保留"_s);
    EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
}

TEST_F(AppModelNoticesTest, AfterTheDismissalTheApplicationWarningComesBack)
{
    AppModelTestAccess(model).setSystemApplicationNotice(persistent(u"会议软件已退出"_s, UserNotice::Level::warning));
    AppModelTestAccess(model).setOperationNotice(transient(u"重连失败"_s, UserNotice::Level::error));
    EXPECT_EQ(shown(model), u"重连失败"_s);
    fixture.clock.advance(3s);
    EXPECT_EQ(shown(model), u"会议软件已退出"_s);
}

TEST_F(AppModelNoticesTest, ReportShowsContextColonAndDescriptionAsAPersistentError)
{
    test::LogCapture log;
    const AppModelError error = AppModelError::missingMeeting();
    model.report(error, u"导出失败"_s);

    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, u"导出失败："_s + error.description());
    EXPECT_EQ(model.notice()->level, UserNotice::Level::error);
    EXPECT_EQ(model.notice()->presentation, UserNotice::Presentation::persistent);
    EXPECT_TRUE(log.contains(u"operation failed context=导出失败 phase=setup meeting= error="_s + error.description()));
    fixture.clock.advance(10s);
    EXPECT_TRUE(model.notice());
}

TEST_F(AppModelNoticesTest, ReportedPermissionDenialsRaiseTheirPermissionNotice)
{
    model.report(AppModelError::microphonePermissionDenied(), u"麦克风预览失败"_s);
    EXPECT_TRUE(model.microphonePermissionRequired());
    EXPECT_EQ(shown(model), u"缺少麦克风权限"_s);

    model.report(AppModelError::screenCapturePermissionDenied(), u"会议音频预览失败"_s);
    EXPECT_TRUE(model.screenCapturePermissionRequired());
    EXPECT_EQ(shown(model), CapturePermissionTexts::applicationAudioDenied());

    test::AppModelFixture other;
    other.model->report(AppModelError::missingMeeting(), u"导出失败"_s);
    EXPECT_FALSE(other.model->microphonePermissionRequired());
    EXPECT_FALSE(other.model->screenCapturePermissionRequired());
}

TEST_F(AppModelNoticesTest, ShutdownCancelsThePendingDismissal)
{
    AppModelTestAccess(model).setOperationNotice(transient(u"临时"_s));
    model.beginShutdown();
    fixture.clock.advance(3s);
    EXPECT_EQ(shown(model), u"临时"_s);
}

} // namespace
