/*
 * Checks the work that starts when the root window is first shown, the automatic update check and
 * the dictation hot key, and the dialogs for an offered update and for a failed one. The tests put
 * an offer, a download or an error into `updates`, read the dialog's QML properties and call its
 * functions by name. `updates` records the checks, installs and ignores that come back. Dialogs
 * open and close over several turns of the event loop, so those changes are waited for, while
 * texts are read directly.
 */
#include "RootViewFixture.h"

#include "WaitFor.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::RootViewTest;

// What the root view does at launch, and the alerts through which the update manager asks the user.
namespace {

TEST_F(RootViewTest, ChecksForUpdatesOnceAcrossAppearancesAndBootstrapsAgainAfterAShutdown)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    EXPECT_EQ(updates.checks, QList{ApplicationUpdateManager::Trigger::automatic});
    EXPECT_TRUE(updates.hasCheckedOnLaunch());

    // Closing shuts the model and the dictation down but leaves the window object alive, so it can
    // be shown again below.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.isShuttingDown());
    EXPECT_EQ(fixture.dictation->shutdowns, 1);
    EXPECT_FALSE(fixture.dictation->isShortcutActive());

    window->show();
    QCoreApplication::processEvents();
    // The check is due once per launch, so the list stays at one entry, while the hot key,
    // switched off by the close, is set up anew.
    EXPECT_EQ(updates.checks.size(), 1);
    EXPECT_FALSE(model.isShuttingDown()) << "a shown window must be able to start again";
    EXPECT_TRUE(fixture.dictation->isShortcutActive());
}

TEST_F(RootViewTest, TheLaunchTasksWaitForTheWindowsFirstShowingAndAnEarlyCloseStartsNone)
{
    // Loads the QML directly, because the launch tasks have already run by the time load()
    // returns, as the test above shows. Here the state before them is needed.
    engine.load(QUrl(u"qrc:/Tavik/Views/Main.qml"_s));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_TRUE(window);
    // Visible is only a property at this point: no events have been processed since loading, and
    // the launch tasks wait for more than this flag.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(updates.checks.isEmpty()) << "nothing runs before the window has gone to the screen";
    EXPECT_FALSE(fixture.dictation->isShortcutActive());

    window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(updates.checks.isEmpty());
    EXPECT_FALSE(updates.hasCheckedOnLaunch()) << "the launch check is still owed";
    EXPECT_FALSE(fixture.dictation->isShortcutActive());

    // The close used nothing up: the next showing runs the check and sets up the hot key as a
    // first one would.
    window->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.checks, QList{ApplicationUpdateManager::Trigger::automatic});
    EXPECT_TRUE(fixture.dictation->isShortcutActive());
}

TEST_F(RootViewTest, UpdateAlertPresentsTheManifestAndHandsTheChoiceBack)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    QObject *alert = dialog(window, u"updateAlert"_s);
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->property("opened").toBool());

    const ApplicationUpdateManifest manifest{u"1.4.0"_s, u"112"_s, QString()};
    updates.setPresentedUpdate(manifest);
    ASSERT_TRUE(tavik::test::waitFor([&] { return alert->property("opened").toBool(); }));
    EXPECT_EQ(alert->property("title").toString(), u"发现 tavik 更新"_s);
    // The release notes follow the two line breaks, as the second offer below shows. An update
    // without notes ends with the breaks.
    EXPECT_EQ(alert->property("message").toString(), u"版本 1.4.0（构建 112）\n\n"_s);
    EXPECT_EQ(alert->property("installText").toString(), u"立即更新"_s);
    // The label follows the download flag at once, while the dialog stays open.
    updates.setDownloading(true);
    EXPECT_EQ(alert->property("installText").toString(), u"正在更新"_s);
    updates.setDownloading(false);

    QMetaObject::invokeMethod(alert, "install");
    // The choice goes back with the manifest that was shown and the place it was made in. The
    // offer itself is cleared a little later, hence the wait.
    ASSERT_EQ(updates.installs.size(), 1);
    EXPECT_EQ(updates.installs[0].first, manifest);
    EXPECT_EQ(updates.installs[0].second, u"alert"_s);
    ASSERT_TRUE(tavik::test::waitFor([&] { return !updates.hasPresentedUpdate(); }));

    updates.setPresentedUpdate(ApplicationUpdateManifest{u"1.5.0"_s, u"120"_s, u"修复问题"_s});
    ASSERT_TRUE(tavik::test::waitFor([&] { return alert->property("opened").toBool(); }));
    EXPECT_EQ(alert->property("message").toString(), u"版本 1.5.0（构建 120）\n\n修复问题"_s);
    QMetaObject::invokeMethod(alert, "ignore");
    EXPECT_EQ(updates.ignores, 1);
    EXPECT_TRUE(tavik::test::waitFor([&] { return !alert->property("visible").toBool(); }));

    // The manifest that was installed above is offered again, and the dialog has to open for it
    // again.
    updates.setPresentedUpdate(manifest);
    ASSERT_TRUE(tavik::test::waitFor([&] { return alert->property("opened").toBool(); }));
    QMetaObject::invokeMethod(alert, "close");
    EXPECT_TRUE(tavik::test::waitFor([&] { return !updates.hasPresentedUpdate(); })) << "a dismissal clears the update";
}

// The alert at start must not lock the user out of the window: 稍后 puts the offer off (not
// ignored, the update tab keeps it), and Ctrl+, puts it off and opens the settings behind it.
TEST_F(RootViewTest, UpdateAlertCanBePutOffAndTheSettingsReachedBehindIt)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    // The mouse click and the key press below go through the window's own event handling, so it
    // has to be on screen first.
    ASSERT_TRUE(tavik::test::waitForExposed(window));
    QObject *alert = dialog(window, u"updateAlert"_s);
    ASSERT_TRUE(alert);
    const ApplicationUpdateManifest manifest{u"1.4.0"_s, u"112"_s, QString()};

    updates.setPresentedUpdate(manifest);
    ASSERT_TRUE(tavik::test::waitFor([&] { return alert->property("opened").toBool(); }));
    auto *later = window->findChild<QQuickItem *>(u"updateAlertLater"_s);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->property("text").toString(), u"稍后"_s);
    // mouseClick takes window coordinates, so the middle of the button is mapped from the button's
    // own.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      later->mapToScene(QPointF(later->width() / 2, later->height() / 2)).toPoint());
    ASSERT_TRUE(tavik::test::waitFor([&] { return !alert->property("visible").toBool(); }));
    EXPECT_FALSE(updates.hasPresentedUpdate());
    EXPECT_EQ(updates.ignores, 0);
    EXPECT_TRUE(updates.installs.isEmpty());

    updates.setPresentedUpdate(manifest);
    ASSERT_TRUE(tavik::test::waitFor([&] { return alert->property("opened").toBool(); }));
    auto *settings = window->findChild<QQuickWindow *>(u"settings"_s);
    ASSERT_TRUE(settings);
    // Checked before the key press, so that its being visible afterwards proves that the shortcut
    // worked with the alert still open.
    EXPECT_FALSE(settings->isVisible());
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(tavik::test::waitFor([&] { return settings->isVisible(); }));
    EXPECT_TRUE(tavik::test::waitFor([&] { return !alert->property("visible").toBool(); }));
    EXPECT_FALSE(updates.hasPresentedUpdate());
    EXPECT_EQ(updates.ignores, 0);
    settings->close();
}

TEST_F(RootViewTest, UpdateFailureAlertShowsTheErrorUntilAcknowledged)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    QObject *alert = dialog(window, u"updateFailureAlert"_s);
    ASSERT_TRUE(alert);
    // With no error set the dialog already holds this fallback text, which a real message then
    // replaces.
    EXPECT_EQ(alert->property("message").toString(), u"更新失败，未提供错误详情"_s);

    updates.setErrorMessage(u"无法连接更新服务"_s);
    ASSERT_TRUE(tavik::test::waitFor([&] { return alert->property("opened").toBool(); }));
    EXPECT_EQ(alert->property("title").toString(), u"更新失败"_s);
    EXPECT_EQ(alert->property("message").toString(), u"无法连接更新服务"_s);

    // Both sides have to settle: the error leaves `updates`, and the dialog leaves the screen.
    QMetaObject::invokeMethod(alert, "acknowledge");
    EXPECT_TRUE(tavik::test::waitFor([&] { return !updates.hasErrorMessage(); }));
    EXPECT_TRUE(tavik::test::waitFor([&] { return !alert->property("visible").toBool(); }));
}

} // namespace
