#include "AppModelFixture.h"
#include "AppModelTestAccess.h"

#include "app/capture/CapturePermissionTexts.h"
#include "LogCapture.h"

#include "app/connection/BackendHealthError.h"
#include "app/setup/SetupCapturesError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

QString shown(const AppModel &model)
{
    return model.notice() ? model.notice()->message : u"<none>"_s;
}

class AppModelNoticesTest : public ::testing::Test {
protected:
    test::AppModelFixture fixture;
    AppModel &model = *fixture.model;
};

TEST_F(AppModelNoticesTest, ReportShowsContextColonAndDescriptionAsAPersistentError)
{
    test::LogCapture log;
    const BackendHealthError error = BackendHealthError::backendClientNotConfigured();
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
    model.report(SetupCapturesError::microphonePermissionDenied(), u"麦克风预览失败"_s);
    EXPECT_TRUE(model.captures().microphonePermissionRequired());
    EXPECT_EQ(shown(model), u"缺少麦克风权限"_s);

    model.report(SetupCapturesError::screenCapturePermissionDenied(), u"会议音频预览失败"_s);
    EXPECT_TRUE(model.captures().screenCapturePermissionRequired());
    EXPECT_EQ(shown(model), CapturePermissionTexts::applicationAudioDenied());

    test::AppModelFixture other;
    other.model->report(BackendHealthError::backendClientNotConfigured(), u"导出失败"_s);
    EXPECT_FALSE(other.model->captures().microphonePermissionRequired());
    EXPECT_FALSE(other.model->captures().screenCapturePermissionRequired());
}

TEST_F(AppModelNoticesTest, ShutdownCancelsThePendingDismissal)
{
    model.notices().replace(UserNotice{UserNotice::Level::warning, u"临时"_s, UserNotice::Presentation::transient});
    model.beginShutdown();
    fixture.clock.advance(3s);
    EXPECT_EQ(shown(model), u"临时"_s);
}

} // namespace
