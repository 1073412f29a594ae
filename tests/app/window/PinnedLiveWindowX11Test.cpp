#include "DemoLaunchX11Test.h"
#include "WaitFor.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik::test;

namespace {

// The program in a demo stage with its live window pinned, on the test display.
class PinnedLiveWindowX11Test : public DemoLaunchX11Test {
protected:
    void start(const QString &stage) { DemoLaunchX11Test::start(stage, {u"--ui-preview-display=0"_s}); }

    // The program's shown windows titled like the main window.
    QList<WId> shownWindows() { return DemoLaunchX11Test::shownWindows(u"^tavik$"_s); }

    enum class Kind { panel, primary, gone };
    // By the window type, which is set before the panel is mapped (its state flags come from the
    // window manager a moment later, so a fresh panel would pass for the main window by them). A
    // window listed as shown can be destroyed before its type is read, as the panel is on unpinning:
    // it is neither, not the main window.
    static Kind kind(WId id)
    {
        const QString type = xprop(id, {u"_NET_WM_WINDOW_TYPE"_s});
        if (type.contains(u"_NET_WM_WINDOW_TYPE_UTILITY"_s))
            return Kind::panel;
        if (type.contains(u"_NET_WM_WINDOW_TYPE_NORMAL"_s))
            return Kind::primary;
        return Kind::gone;
    }

    static int height(WId id)
    {
        const QString info = runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(id)});
        return QRegularExpression(u"Height:\\s+(\\d+)"_s).match(info).captured(1).toInt();
    }

    // The live stage's height as the window bridge last asked for it.
    int requestedHeight()
    {
        const auto matches =
            QRegularExpression(u"window content size applied requested=\\d+\\.\\d+x(\\d+)"_s).globalMatch(log());
        int last = 0;
        for (auto it = matches; it.hasNext();)
            last = it.next().captured(1).toInt();
        return last;
    }

    static QPoint position(WId id)
    {
        const QString info = runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(id)});
        const auto x = QRegularExpression(u"Absolute upper-left X:\\s+(-?\\d+)"_s).match(info);
        const auto y = QRegularExpression(u"Absolute upper-left Y:\\s+(-?\\d+)"_s).match(info);
        return {x.captured(1).toInt(), y.captured(1).toInt()};
    }

    // Waits for exactly one shown window that is (or is not) the pinned panel.
    WId waitForOnlyWindow(bool panel)
    {
        WId found = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                const QList<WId> ids = shownWindows();
                found = ids.size() == 1 && kind(ids.constFirst()) == (panel ? Kind::panel : Kind::primary)
                    ? ids.constFirst()
                    : 0;
                return found != 0 || program.state() == QProcess::NotRunning;
            },
            60000);
        return settled ? found : 0;
    }
};

TEST_F(PinnedLiveWindowX11Test, ThePinnedPanelFloatsTakesTheKeyboardOnlyWhenClickedAndClosingItAsksToEnd)
{
    TAVIK_REQUIRE_X11();
    QWindow other;
    other.setTitle(u"notes"_s);
    other.setGeometry(300, 600, 400, 150);
    other.show();
    ASSERT_TRUE(tavik::test::waitForExposed(&other));

    start(u"live-pinned"_s);
    const WId panel = waitForOnlyWindow(true);
    ASSERT_NE(panel, 0u) << "the main window gives way to the panel; log:\n" << qPrintable(log());
    const auto traits = [&] { return xprop(panel, {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s, u"WM_HINTS"_s}); };
    EXPECT_TRUE(tavik::test::waitFor([&] {
        const QString state = traits();
        return state.contains(u"_NET_WM_STATE_ABOVE"_s) && state.contains(u"_NET_WM_STATE_SKIP_PAGER"_s)
            && state.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s);
    })) << qPrintable(traits());
    // The demo display's top-left corner, 120 to the right and 120 down.
    EXPECT_TRUE(tavik::test::waitFor([&] { return position(panel) == QPoint(120, 120); }))
        << position(panel).x() << "," << position(panel).y();

    // The panel's reassertions (activation, screens) leave the keyboard where the user put it.
    other.requestActivate();
    ASSERT_TRUE(tavik::test::waitFor([&] { return focusedWindow() == other.winId(); }));
    QTest::qWait(500);
    EXPECT_EQ(focusedWindow(), other.winId());
    runX11Tool(u"xdotool"_s,
               {u"mousemove"_s, u"--window"_s, QString::number(panel), u"380"_s, u"120"_s, u"click"_s, u"1"_s});
    EXPECT_TRUE(tavik::test::waitFor([&] { return focusedWindow() == panel; }))
        << "a click gives the panel the keyboard";

    // The other window was the last ordinary one: the pinned panel keeps the program and its meeting.
    other.close();
    EXPECT_FALSE(program.waitForFinished(1500));
    EXPECT_FALSE(log().contains(u"shutdown requested"_s)) << qPrintable(log());

    // Closing the panel asks how to end the meeting instead of ending it.
    closeThroughTheWindowManager(panel);
    EXPECT_TRUE(tavik::test::waitFor([&] {
        return log().contains(u"live window close requested window_kind=panel"_s);
    })) << qPrintable(log());
    EXPECT_FALSE(program.waitForFinished(1500));
    EXPECT_EQ(shownWindows(), QList<WId>{panel});
    EXPECT_FALSE(log().contains(u"shutdown requested"_s)) << qPrintable(log());
}

TEST_F(PinnedLiveWindowX11Test, UnpinningShowsTheLiveWindowAgainWhereItWas)
{
    TAVIK_REQUIRE_X11();
    // Pinned at first, released by the demo after a moment.
    start(u"live-pinned-cycle"_s);
    const WId primary = waitForOnlyWindow(false);
    ASSERT_NE(primary, 0u) << qPrintable(log());
    ASSERT_TRUE(tavik::test::waitFor([&] { return log().contains(u"pinned window restored reason=pin-disabled"_s); }))
        << qPrintable(log());
    EXPECT_EQ(waitForOnlyWindow(false), primary);
    EXPECT_TRUE(tavik::test::waitFor([&] { return position(primary) == QPoint(120, 120); }))
        << position(primary).x() << "," << position(primary).y();
    // The captions toolbar hides 3 s after the last activity, pinned or not: the window follows
    // the stage's height and keeps no empty band.
    QTest::qWait(3500);
    EXPECT_TRUE(tavik::test::waitFor([&] { return height(primary) == requestedHeight(); }))
        << height(primary) << " " << requestedHeight();
    const QString state = xprop(primary, {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_FALSE(state.contains(u"_NET_WM_STATE_ABOVE"_s)) << qPrintable(state);
    EXPECT_FALSE(state.contains(u"4294967295"_s)) << qPrintable(state);
    EXPECT_FALSE(log().contains(u"shutdown requested"_s));
    EXPECT_EQ(program.state(), QProcess::Running);
}

} // namespace
