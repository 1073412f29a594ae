#include "SettingsWindowFixture.h"

#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "RunningRuntimeSteps.h"

#include "StandinBackend.h"

#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/ModelDownloadManager.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The connection tab's local section, over a local runtime in the private profile.
class SettingsLocalRuntimeViewTest : public test::SettingsWindowFixture {};

TEST_F(SettingsLocalRuntimeViewTest, ShowingTheWindowAndGoingLocalNormaliseTheModelSelections)
{
    start({{u"models.selected.asr"_s, u"qwen3-asr-1.7b"_s}, {u"models.selected.translation"_s, u"unknown"_s}});
    open();
    EXPECT_EQ(settings->selectedASR(), u"mlx-whisper-small"_s);
    EXPECT_EQ(settings->selectedTranslation(), u"mlx-qwen2.5-1.5b"_s);
    EXPECT_EQ(QSettings(preferencesPath(), QSettings::IniFormat).value(u"models.selected.summary"_s).toString(),
              u"mlx-qwen2.5-1.5b-summary"_s);

    controller->setBackendLocation(BackendLocation::remote);
    settings->setSelectedSummary(u"deepseek-7b-summary"_s);
    controller->setBackendLocation(BackendLocation::local);
    EXPECT_EQ(settings->selectedSummary(), u"mlx-qwen2.5-1.5b-summary"_s);
}

TEST_F(SettingsLocalRuntimeViewTest, LocalSectionOfAFreshProfile)
{
    start({{u"models.selected.asr"_s, u"qwen3-asr-1.7b"_s}});
    open();
    ASSERT_TRUE(shown(u"localModelsSection"_s));
    for (const QString &kind : {u"asr"_s, u"translation"_s, u"summary"_s})
        EXPECT_EQ(text(u"localModelStateLabel_"_s + kind), u"待下载"_s) << kind.toStdString();
    EXPECT_EQ(text(u"localStatusText"_s), u"运行组件未下载"_s);
    EXPECT_EQ(text(u"localPrimaryButton"_s), u"下载并启动 MLX"_s);
    EXPECT_TRUE(item(u"localPrimaryButton"_s)->isEnabled());
    EXPECT_FALSE(shown(u"localStopButton"_s));
    EXPECT_FALSE(shown(u"localProgress"_s));
    savePictures(u"settings-local"_s);

    // A selection that names no local model leaves its row without a state and the action disabled.
    settings->setSelectedTranslation(u"qwen2.5-1.5b-realtime"_s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(item(u"localModelState_translation"_s)->isVisible());
    EXPECT_FALSE(item(u"localPrimaryButton"_s)->isEnabled());
    localController->startLocalMLXPreparation();
    EXPECT_EQ(noticeText(u"connectionNotice"_s), u"本地模型选择不完整"_s);
    // Below the local section, the notice is scrolled into view.
    EXPECT_TRUE(test::waitUntil([&] { return inView(u"connectionNotice"_s); }));
    savePictures(u"settings-local-notice"_s);
}

// Downloads report progress many times a second and the backend is checked every few seconds:
// none of it may take the rows apart under a user who has a model list open.
TEST_F(SettingsLocalRuntimeViewTest, ModelRowsChangeInPlaceUnderAnOpenPicker)
{
    start();
    open();
    QQuickItem *picker = shown(u"localModelPicker_translation"_s);
    ASSERT_TRUE(picker);
    const QPointer<QQuickItem> row = item(u"localModelRow_translation"_s);
    const QPointer<QObject> popup = picker->property("popup").value<QObject *>();
    ASSERT_TRUE(popup);
    click(picker);
    ASSERT_TRUE(test::waitUntil([&] { return popup->property("opened").toBool(); }));

    ModelDownloadManager *downloads = localController->modelDownloads();
    for (int tick = 0; tick < 5; ++tick) {
        Q_EMIT downloads->progressChanged();
        Q_EMIT downloads->statesChanged();
        Q_EMIT settings->localMLX()->downloadProgressChanged();
        if (tick % 2)
            model->health().showChecking();
        else
            model->health().showUnavailable(u"connection refused"_s);
        QTest::qWait(20);
    }
    ASSERT_TRUE(row && popup);
    EXPECT_TRUE(popup->property("visible").toBool());
    EXPECT_EQ(find(u"localModelRow_translation"_s), row.data());

    // A model that arrives changes its own row's state, in the same row.
    const QString id = settings->selectedTranslation();
    ASSERT_TRUE(QDir().mkpath(downloads->modelFolder(id)));
    downloads->refreshInstalledState();
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"localModelStateLabel_translation"_s), u"已下载"_s);
    EXPECT_EQ(text(u"localModelStateLabel_asr"_s), u"待下载"_s);
    EXPECT_TRUE(popup->property("visible").toBool());
    EXPECT_EQ(find(u"localModelRow_translation"_s), row.data());
}

// While the runtime stops, the location stays as it is; how the stop went shows under the tab.
TEST_F(SettingsLocalRuntimeViewTest, StoppingTheRuntimeHoldsTheLocationUntilItIsOver)
{
    start();
    open();
    ASSERT_TRUE(controller->isLocationEditable());
    QList<bool> editable;
    QObject watcher;
    QObject::connect(controller, &SettingsWindowController::gatesChanged, &watcher,
                     [&] { editable << controller->isLocationEditable(); });
    localController->stopLocalMLX();
    ASSERT_TRUE(test::waitUntil([&] { return !localController->isLocalStopInProgress(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(editable.contains(false));
    EXPECT_TRUE(controller->isLocationEditable());
    EXPECT_TRUE(item(u"backendLocationPicker"_s)->isEnabled());
    EXPECT_EQ(noticeText(u"connectionNotice"_s), u"本地 MLX 已停止"_s);
}

// Before the runtime runs, 本地 is only the form's choice: the status row still shows the remote
// service's state, and says so. The runtime's start then switches over and its notice comes
// into view under the tab's lower edge.
TEST_F(SettingsLocalRuntimeViewTest, ChoosingLocalSaysWhatIsInUseUntilTheRuntimeTakesOver)
{
    standin::StandinBackend remote;
    standin::StandinBackend runtime;
    ASSERT_TRUE(remote.listen());
    ASSERT_TRUE(runtime.listen());
    localRuntime = test::privateLocalRuntime(profile.filePath(u"data/tavik"_s), Clock::system(),
                                             std::make_unique<test::RunningRuntimeSteps>());
    localRuntime->runtime().setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, runtime.origin().toString()));
    start({{u"backend.serverURL"_s, remote.origin().toString()}});
    open();
    ASSERT_EQ(controller->backendLocation(), BackendLocation::remote);
    test::awaitTask(model->health().check());
    QCoreApplication::processEvents();
    ASSERT_TRUE(text(u"connectionStatusLabel"_s).startsWith(u"已连接"_s));
    EXPECT_FALSE(shown(u"localChoiceNotice"_s));

    controller->setBackendLocation(BackendLocation::local);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown(u"localChoiceNotice"_s));
    EXPECT_EQ(noticeText(u"localChoiceNotice"_s),
              u"仍在使用远程服务，下方的连接状态是远程服务的。点“使用本地 MLX”后才会切换到本地服务。"_s);
    EXPECT_FALSE(shown(u"remoteChoiceNotice"_s));
    savePictures(u"settings-local-unsaved"_s);

    localController->startLocalMLXPreparation();
    ASSERT_TRUE(test::waitUntil([&] { return noticeText(u"connectionNotice"_s) == u"本地 MLX 已启动"_s; }));
    EXPECT_TRUE(settings->usesLocalRuntime());
    EXPECT_FALSE(shown(u"localChoiceNotice"_s));
    EXPECT_TRUE(test::waitUntil([&] { return inView(u"connectionNotice"_s); }));
    // Once the check of the new connection has settled, it is still wholly in view.
    ASSERT_TRUE(test::waitUntil([&] { return text(u"connectionStatusLabel"_s).startsWith(u"已连接"_s); }));
    QTest::qWait(200);
    EXPECT_TRUE(inView(u"connectionNotice"_s));
    savePictures(u"settings-local-started"_s);
}

} // namespace
