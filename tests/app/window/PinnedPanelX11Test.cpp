/*
 * Drives a PinnedWindowPolicy against a running X11 window manager and judges it from outside,
 * through xprop, xwininfo and xdotool, as well as by what Qt reports. The fixture shows a main
 * window and attaches it to the policy; its tests then pin, examine the panel that takes the
 * window's place, and in some cases unpin again. The window manager answers in its own time, so
 * most states are polled for rather than read once. The last test needs a process of its own,
 * because it is about when an application quits.
 */
#include "X11TestSupport.h"

#include "app/window/PinnedWindowPolicy.h"
#include "ExitCheckedEnvironment.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// Asks the X server rather than Qt, so it also works for another process's windows. An id whose
// window is already destroyed yields no map state and counts as not viewable, which the waits for
// a closed window rely on.
bool isViewable(WId id)
{
    return runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(id)}).contains(u"Map State: IsViewable"_s);
}

// Each test starts with a 760×220 main window on screen and attached to the policy, and with
// nothing pinned.
class PinnedPanelX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        primary.setTitle(u"tavik"_s);
        primary.setGeometry(100, 100, 760, 220);
        primary.show();
        // The tests use the main window's geometry and visibility as their starting point, so it
        // has to be on screen before the policy gets it. A failure here keeps the test body from
        // running.
        ASSERT_TRUE(tavik::test::waitForExposed(&primary));
        policy.setPanelFactory([] { return std::make_unique<QWindow>(); });
        policy.attach(&primary);
    }

    // Null means either that the policy made no panel or that the panel was not exposed in time,
    // so callers assert on it. The pointer must not be used after unpinning or detaching.
    QWindow *pin()
    {
        policy.setPinned(true, true);
        QWindow *panel = policy.panel();
        if (panel && !QTest::qWaitForWindowExposed(panel))
            return nullptr;
        return panel;
    }

    QWindow primary;
    // Declared after the main window and therefore destroyed before it, so the policy does not
    // outlive the window it is attached to.
    PinnedWindowPolicy policy;
};

TEST_F(PinnedPanelX11Test, ThePinnedPanelFloatsOnEveryDesktopOutOfTheTaskBarAndUnpinningRestoresTheWindow)
{
    // Taken before pinning, as the place the window has to return to at the end.
    const QRect frame = primary.geometry();
    QWindow *panel = pin();
    ASSERT_TRUE(panel);
    const WId panelId = panel->winId();
    const QStringList supported = runX11Tool(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTED"_s}).split(u", "_s);
    const auto traits = [&] { return xprop(panelId, {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s, u"WM_HINTS"_s}); };
    EXPECT_TRUE(tavik::test::waitFor([&] {
        const QString state = traits();
        for (const QString &name : {u"_NET_WM_STATE_ABOVE"_s, u"_NET_WM_STATE_STICKY"_s,
                                    u"_NET_WM_STATE_SKIP_TASKBAR"_s, u"_NET_WM_STATE_SKIP_PAGER"_s}) {
            // A window manager keeps only the states it supports (openbox has no sticky state).
            if (supported.contains(name) && !state.contains(name))
                return false;
        }
        // 4294967295 is 0xFFFFFFFF, the value by which the window manager hints mean "on all
        // desktops". Unlike the states above, it is required whatever the window manager lists as
        // supported.
        return state.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s);
    })) << qPrintable(traits());
    EXPECT_TRUE(traits().contains(u"Client accepts input or input focus: True"_s)) << "a click gives it the keyboard";
    EXPECT_TRUE(tavik::test::waitFor([&] { return !isViewable(primary.winId()); })) << "the main window is hidden";

    policy.setPinned(false, true);
    EXPECT_FALSE(policy.panel());
    ASSERT_TRUE(tavik::test::waitFor([&] { return isViewable(primary.winId()); }));
    // Read only once the main window is viewable again: it must not have taken over the traits
    // that made the panel float.
    const QString state = xprop(primary.winId(), {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_FALSE(state.contains(u"_NET_WM_STATE_ABOVE"_s)) << qPrintable(state);
    EXPECT_FALSE(state.contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s)) << qPrintable(state);
    EXPECT_FALSE(state.contains(u"4294967295"_s)) << qPrintable(state);
    EXPECT_TRUE(tavik::test::waitFor([&] { return primary.geometry() == frame; })) << "back where it was";
}

// A panel with a text field, a window shortcut and an editor popup opened from it, as the live
// stage's speaker chips open theirs.
constexpr char panelWithEditor[] = R"(
import QtQuick
import QtQuick.Window
Window {
    id: panel
    property int shortcuts: 0
    property string typed: field.text
    property string typedInEditor: editorField.text
    function openEditor() { editor.show(); editor.requestActivate(); editorField.forceActiveFocus() }
    TextInput { id: field; objectName: "field"; anchors.fill: parent; focus: true }
    Shortcut { sequence: "Ctrl+."; context: Qt.WindowShortcut; onActivated: panel.shortcuts += 1 }
    Window {
        id: editor
        flags: Qt.Popup | Qt.FramelessWindowHint
        x: panel.x + 40; y: panel.y + 40; width: 200; height: 40
        TextInput { id: editorField; anchors.fill: parent }
    }
}
)";

// Follows the keyboard through four steps: it stays with another window when the panel appears,
// moves to the panel on a click, triggers the panel's shortcut, and reaches the text field of a
// popup opened from the panel.
TEST_F(PinnedPanelX11Test, ShowingThePanelLeavesTheFocusWhereItWasAndAClickGivesItTheKeyboard)
{
    // Drawn in software: the GL driver, unloaded at exit, would leave its allocations unnamed.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(panelWithEditor, QUrl(u"qrc:/test/PanelWithEditor.qml"_s));
    // Runs when the policy pins, so the engine and component captured by reference must still
    // exist then. An object from create() belongs to the caller, hence the unique_ptr. If the QML
    // fails to load, the result is null, pin() returns null and the assertion below prints the
    // component's errors.
    policy.setPanelFactory([&]() -> std::unique_ptr<QWindow> {
        auto *window = qobject_cast<QWindow *>(component.create());
        return std::unique_ptr<QWindow>(window);
    });
    QWindow other;
    other.setTitle(u"other"_s);
    other.setGeometry(200, 450, 400, 200);
    other.show();
    ASSERT_TRUE(tavik::test::waitForExposed(&other));
    // The other window must really hold the focus first; otherwise its still having it after
    // pinning would prove nothing.
    other.requestActivate();
    ASSERT_TRUE(tavik::test::waitFor([&] { return focusedWindow() == other.winId(); })) << "focus: " << focusedWindow();

    QWindow *panel = pin();
    ASSERT_TRUE(panel) << qPrintable(component.errorString());
    // That something does not happen cannot be waited for, so the panel gets a fixed time in which
    // it could have taken the focus.
    QTest::qWait(300);
    EXPECT_EQ(focusedWindow(), other.winId()) << "showing the panel takes no focus";

    // No window is named, so the keys go wherever the keyboard focus is, as a user's would.
    const auto type = [](const QString &keys) { runX11Tool(u"xdotool"_s, QStringList{u"type"_s, keys}); };
    runX11Tool(u"xdotool"_s,
               {u"mousemove"_s, u"--window"_s, QString::number(panel->winId()), u"40"_s, u"40"_s, u"click"_s, u"1"_s});
    EXPECT_TRUE(tavik::test::waitFor([&] { return focusedWindow() == panel->winId(); }))
        << "a click gives it the keyboard";
    type(u"abc"_s);
    EXPECT_TRUE(tavik::test::waitFor([&] { return panel->property("typed").toString() == u"abc"_s; }))
        << qPrintable(panel->property("typed").toString());
    runX11Tool(u"xdotool"_s, {u"key"_s, u"ctrl+period"_s});
    EXPECT_TRUE(tavik::test::waitFor([&] { return panel->property("shortcuts").toInt() == 1; }));

    // The popup gets a moment to open before the keys are sent. The text must be exactly "xyz", so
    // a key that is lost or lands in the panel's own field fails the check.
    QMetaObject::invokeMethod(panel, "openEditor");
    QTest::qWait(300);
    type(u"xyz"_s);
    EXPECT_TRUE(tavik::test::waitFor([&] { return panel->property("typedInEditor").toString() == u"xyz"_s; }))
        << qPrintable(panel->property("typedInEditor").toString());
    // The panel goes before the engine that made it.
    policy.detach(u"test-finished"_s, false);
}

// Polls both windows until `done`: true when at every look one of them was on screen.
bool neverBlank(WId a, WId b, const std::function<bool()> &done)
{
    // Once set it stays set, so a single look with neither window on screen decides the result.
    // The 10 s limit only ends the polling. Events are processed between looks because the policy
    // hides and shows windows from this same thread.
    bool blank = false;
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 10000) {
        blank = blank || (!isViewable(a) && !isViewable(b));
        QCoreApplication::processEvents();
    }
    return !blank;
}

TEST_F(PinnedPanelX11Test, TheScreenNeverGoesBlankBetweenWindowAndPanelAndTheNextStageOpensWhereThePanelWas)
{
    const WId primaryId = primary.winId();
    // Called directly instead of through pin(), which would wait for the panel to be exposed and
    // so miss the changeover that neverBlank has to watch.
    policy.setPinned(true, true);
    QWindow *panel = policy.panel();
    ASSERT_TRUE(panel);
    const WId panelId = panel->winId();
    EXPECT_TRUE(neverBlank(primaryId, panelId, [&] { return !isViewable(primaryId) && isViewable(panelId); }));
    EXPECT_EQ(panel->geometry().topLeft(), primary.geometry().topLeft()) << "placed by the content's corner";

    // The user moves the panel; the meeting ends, and the next stage opens where the panel was.
    // On a loaded machine the window manager's late answer to the first placement can arrive after
    // the move and put the panel back where it was shown: the user would move it again.
    bool moved = false;
    // A move counts only if the panel reaches (300, 260) and is still there 300 ms later. If it
    // has been put back by then, `moved` is false again and the next attempt repeats the move.
    for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
        runX11Tool(u"xdotool"_s, {u"windowmove"_s, QString::number(panelId), u"300"_s, u"260"_s});
        moved = QTest::qWaitFor([&] { return panel->position() == QPoint(300, 260); });
        QTest::qWait(300);
        moved = moved && panel->position() == QPoint(300, 260);
    }
    ASSERT_TRUE(moved);
    // Stands for the next stage giving the hidden window its own size. Unpinning without restoring
    // the frame must keep this 820×560 but use the panel's corner, which gives (300, 260, 820,
    // 560).
    primary.resize(820, 560);
    policy.setPinned(false, false);
    EXPECT_TRUE(neverBlank(primaryId, panelId, [&] { return isViewable(primaryId) && !isViewable(panelId); }));
    EXPECT_TRUE(tavik::test::waitFor([&] { return primary.geometry() == QRect(300, 260, 820, 560); }))
        << primary.geometry().x() << "," << primary.geometry().y();
}

// The corner comes from before pinning, the size from the last content size: a 760×220 window
// returns to its old corner as 760×145.
TEST_F(PinnedPanelX11Test, UnpinningPutsTheWindowBackAtTheLiveStagesSizeNow)
{
    const QRect frame = primary.geometry();
    ASSERT_TRUE(pin());
    // The captions toolbar hides while pinned: the stage is shorter.
    policy.updateContentSize(QSizeF(760, 145), QSizeF(600, 145), u"live-geometry"_s);
    policy.setPinned(false, true);
    EXPECT_TRUE(tavik::test::waitFor([&] { return primary.geometry() == QRect(frame.topLeft(), QSize(760, 145)); }))
        << primary.geometry().y() << " " << primary.geometry().height();
}

TEST(PinnedPanelQuitTest, ClosingTheLastWindowWhilePinnedKeepsRunningAndClosingThePanelQuits)
{
    TAVIK_REQUIRE_X11();
    QProcess probe;
    probe.setProcessEnvironment(tavik::test::exitCheckedEnvironment());
    probe.start(QStringLiteral(TAVIK_PINNED_PANEL_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted());
    // The probe prints its line from a timer after its windows are shown. If its policy made no
    // panel, it exits with code 2 and prints nothing, so this wait fails.
    ASSERT_TRUE(probe.waitForReadyRead(20000)) << probe.readAllStandardError().constData();
    const QString line = QString::fromLatin1(probe.readLine()).trimmed();
    // A line such as "panel=12 notes=34" splits into two parts, and the text after each "=" is the
    // window id.
    const QStringList ids = line.split(u' ');
    ASSERT_EQ(ids.size(), 2) << qPrintable(line);
    const WId panel = ids.at(0).section(u'=', 1).toULongLong();
    const WId notes = ids.at(1).section(u'=', 1).toULongLong();

    closeThroughTheWindowManager(notes);
    // The 1.5 s below must count from the moment the ordinary window is gone, not from the request
    // to close it.
    ASSERT_TRUE(tavik::test::waitFor([&] { return !isViewable(notes); }));
    EXPECT_FALSE(probe.waitForFinished(1500)) << "the pinned panel keeps the application running";

    closeThroughTheWindowManager(panel);
    ASSERT_TRUE(probe.waitForFinished(10000)) << "closing the panel quits";
    // An exit code means something only after a normal exit, so this is checked along with it.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    // A sanitizer's report at exit goes to the error channel.
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().constData();
}

} // namespace
