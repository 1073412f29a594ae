/*
 * These tests drive the uninstall tab through its real items and controller, with fake services in
 * place of the work that stops the runtime and deletes files. Each test enters through
 * openUninstall(), and the two about removal then set what the services report and start a removal
 * by click or by call. They wait for the controller's in-progress flag to fall before they read
 * the services' journal, which records the calls in order and so proves what ran and what did not.
 */
#include "SettingsWindowFixture.h"

#include "FakeRemovalServices.h"

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {
// The uninstall tab over fake removal services.
class SettingsWindowUninstallTest : public test::SettingsWindowFixture {
protected:
    void openUninstall()
    {
        // start() must come first because it makes the settings, and the tab is chosen before
        // open() so that the window comes up on it.
        start();
        settings->setSelectedTab(AppSettingsTab::uninstall);
        open();
        // open() is what sets the controller pointer, so the fakes can be handed over only after
        // it.
        controller->setRemovals(&removals);
        QCoreApplication::processEvents();
    }
    bool enabled(const QString &name) const { return item(name)->isEnabled(); }
    void waitForRemoval()
    {
        // With no removal in progress this passes at once, so call it only after one has been
        // started.
        ASSERT_TRUE(test::waitUntil([&] { return !controller->isRemovalInProgress(); }));
        QCoreApplication::processEvents();
    }

    // The controller is given this object's address; TearDown drops the window before the test's
    // members are destroyed.
    test::FakeRemovalServices removals;
};

TEST_F(SettingsWindowUninstallTest, NamesTheFoldersOfThisProfile)
{
    openUninstall();
    // The fixture points XDG_DATA_HOME at the profile's data folder and XDG_CONFIG_HOME at the
    // profile itself, so a path fixed in the texts would fail here.
    const QString data = profile.filePath(u"data/tavik"_s);
    EXPECT_EQ(text(u"runtimeLocationText"_s),
              u"MLX、FastAPI、Python 和 Opus 运行组件位于 "_s + data + u"；完全卸载会一并删除。"_s);
    // Only the two ends of the list are pinned: the data folder comes first and the configuration
    // folder last.
    const QString removed = text(u"removedFoldersText"_s);
    EXPECT_TRUE(removed.startsWith(u"完全卸载删除的文件夹："_s + data + u"、"_s)) << removed.toStdString();
    EXPECT_TRUE(removed.endsWith(u"、"_s + profile.filePath(u"tavik"_s))) << removed.toStdString();
}

TEST_F(SettingsWindowUninstallTest, ModelsAreDeletedOnlyAfterConfirmationWithTheRuntimeStoppedFirst)
{
    openUninstall();
    EXPECT_EQ(shownPage(), 5);
    EXPECT_EQ(text(u"downloadedModelCountText"_s), u"0 个模型"_s);
    EXPECT_FALSE(enabled(u"removeModelsButton"_s));
    EXPECT_TRUE(enabled(u"uninstallButton"_s));
    EXPECT_FALSE(item(u"removalWarning"_s)->isVisible());

    // The first argument is the number of downloaded models, the second whether other work is
    // going on.
    removals.set(3, false);
    EXPECT_EQ(text(u"downloadedModelCountText"_s), u"3 个模型"_s);
    EXPECT_TRUE(enabled(u"removeModelsButton"_s));
    savePictures(u"settings-uninstall"_s);

    // Cancelling the confirmation removes nothing.
    QObject *dialog = find<QObject>(u"removalConfirmation"_s);
    ASSERT_TRUE(dialog);
    click(item(u"removeModelsButton"_s));
    // The kind is recorded by the click itself, while the dialog may take longer to show, hence
    // the wait that follows.
    EXPECT_EQ(controller->pendingRemoval(), u"downloadedModels"_s);
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), u"删除所有已下载模型？"_s);
    EXPECT_EQ(text(u"removalConfirmationMessage"_s), u"删除后需要重新下载模型，才能再次使用本地 MLX。"_s);
    EXPECT_EQ(text(u"removalConfirm"_s), u"删除模型"_s);
    savePictures(u"settings-uninstall-confirmation"_s);
    click(item(u"removalCancel"_s));
    ASSERT_TRUE(test::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(controller->pendingRemoval(), QString());
    EXPECT_TRUE(removals.journal.isEmpty());

    // The gate holds the stop open, so the locked state can be observed before the removal moves
    // on; wake() lets it finish.
    Wake stopped;
    removals.stopGate = &stopped;
    click(item(u"removeModelsButton"_s));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("visible").toBool(); }));
    click(item(u"removalConfirm"_s));
    ASSERT_TRUE(test::waitUntil([&] { return controller->isRemovalInProgress(); }));
    // While the runtime stops, nothing else can be started.
    EXPECT_FALSE(enabled(u"removeModelsButton"_s));
    EXPECT_FALSE(enabled(u"uninstallButton"_s));
    EXPECT_TRUE(item(u"uninstallSpinner"_s)->isVisible());
    stopped.wake();
    waitForRemoval();
    // The order matters: the runtime is stopped with its limit of 8 seconds before the models go,
    // and the preparation is reset last.
    EXPECT_EQ(removals.journal, (QStringList{u"stop 8"_s, u"remove"_s, u"reset preparation"_s}));
    EXPECT_EQ(noticeText(u"removalNotice"_s), u"所有已下载模型已删除"_s);
    EXPECT_EQ(noticeLevel(u"removalNotice"_s), u"info"_s);
    EXPECT_EQ(text(u"downloadedModelCountText"_s), u"0 个模型"_s);
    EXPECT_FALSE(item(u"uninstallSpinner"_s)->isVisible());

    // The complete uninstall asks with its own texts.
    click(item(u"uninstallButton"_s));
    ASSERT_TRUE(test::waitUntil([&] { return dialog->property("visible").toBool(); }));
    EXPECT_EQ(dialog->property("title").toString(), u"完全卸载 tavik？"_s);
    EXPECT_EQ(text(u"removalConfirm"_s), u"完全卸载"_s);
    click(item(u"removalConfirm"_s));
    waitForRemoval();
    // The journal still holds the three entries of the model removal, so just the last one is
    // compared.
    EXPECT_EQ(removals.journal.constLast(), u"uninstall"_s);
}

TEST_F(SettingsWindowUninstallTest, WorkThatBeganAfterTheConfirmationOrAStuckRuntimeStopsTheRemoval)
{
    // Must be set before openUninstall(), whose start() chooses the backend that the meeting below
    // needs.
    scriptedBackend = true;
    openUninstall();
    removals.set(2, true);
    EXPECT_FALSE(enabled(u"removeModelsButton"_s));
    EXPECT_FALSE(enabled(u"uninstallButton"_s));
    EXPECT_EQ(noticeText(u"removalWarning"_s), u"模型或运行组件仍在处理，请先取消或等待结束"_s);

    // Confirmed while idle; a download began before the removal ran.
    removals.set(2, false);
    // Setting and clearing the pending kind plays the dialog's part, and the direct call allows
    // the services to turn busy in between.
    controller->setPendingRemoval(u"downloadedModels"_s);
    removals.set(2, true);
    controller->setPendingRemoval(QString());
    controller->performRemoval(u"downloadedModels"_s);
    waitForRemoval();
    EXPECT_EQ(noticeText(u"removalNotice"_s), u"模型或运行组件仍在处理，未执行删除"_s);
    EXPECT_EQ(noticeLevel(u"removalNotice"_s), u"error"_s);
    // No stop and no removal was asked for: the busy check comes before both.
    EXPECT_EQ(removals.journal, QStringList{u"refresh"_s});

    // A runtime that does not exit in 8 s leaves the models where they are.
    removals.set(2, false);
    removals.journal.clear();
    removals.stopFailure = u"本地 MLX 未在 8 秒内退出"_s;
    controller->performRemoval(u"downloadedModels"_s);
    waitForRemoval();
    // After the failed stop there is no "remove" entry, and the count below stays at 2.
    EXPECT_EQ(removals.journal, (QStringList{u"stop 8"_s, u"refresh"_s}));
    EXPECT_EQ(noticeText(u"removalNotice"_s), u"本地 MLX 未在 8 秒内退出"_s);
    EXPECT_EQ(text(u"downloadedModelCountText"_s), u"2 个模型"_s);

    // The services are idle again by now, so the warning and the disabled buttons come from the
    // meeting alone.
    test::ScriptedMeeting meeting(*model, *client);
    meeting.reach(MeetingPhase::live);
    QCoreApplication::processEvents();
    EXPECT_EQ(noticeText(u"removalWarning"_s), u"结束当前会议并返回开始页后才能删除模型或卸载"_s);
    EXPECT_FALSE(enabled(u"removeModelsButton"_s));
    EXPECT_FALSE(enabled(u"uninstallButton"_s));
    savePictures(u"settings-uninstall-locked"_s);
}
} // namespace
