#include "X11TestSupport.h"

#include "app/window/PinnedWindowPolicy.h"

#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

bool isViewable(WId id)
{
    return runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(id)}).contains(u"Map State: IsViewable"_s);
}

class PinnedPanelX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_X11();
        primary.setTitle(u"tavik"_s);
        primary.setGeometry(100, 100, 760, 220);
        primary.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&primary));
        policy.setPanelFactory([] { return std::make_unique<QWindow>(); });
        policy.attach(&primary);
    }

    QWindow *pin()
    {
        policy.setPinned(true, true);
        QWindow *panel = policy.panel();
        if (panel && !QTest::qWaitForWindowExposed(panel))
            return nullptr;
        return panel;
    }

    QWindow primary;
    PinnedWindowPolicy policy;
};

TEST_F(PinnedPanelX11Test, ThePinnedPanelFloatsOnEveryDesktopOutOfTheTaskBarAndUnpinningRestoresTheWindow)
{
    const QRect frame = primary.geometry();
    QWindow *panel = pin();
    ASSERT_TRUE(panel);
    const WId panelId = panel->winId();
    const QStringList supported = runX11Tool(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTED"_s}).split(u", "_s);
    const auto traits = [&] { return xprop(panelId, {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s, u"WM_HINTS"_s}); };
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QString state = traits();
        for (const QString &name : {u"_NET_WM_STATE_ABOVE"_s, u"_NET_WM_STATE_STICKY"_s,
                                    u"_NET_WM_STATE_SKIP_TASKBAR"_s, u"_NET_WM_STATE_SKIP_PAGER"_s}) {
            // A window manager keeps only the states it supports (openbox has no sticky state).
            if (supported.contains(name) && !state.contains(name))
                return false;
        }
        return state.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s);
    })) << qPrintable(traits());
    EXPECT_TRUE(traits().contains(u"Client accepts input or input focus: False"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isViewable(primary.winId()); })) << "the main window is hidden";

    policy.setPinned(false, true);
    EXPECT_FALSE(policy.panel());
    ASSERT_TRUE(QTest::qWaitFor([&] { return isViewable(primary.winId()); }));
    const QString state = xprop(primary.winId(), {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_FALSE(state.contains(u"_NET_WM_STATE_ABOVE"_s)) << qPrintable(state);
    EXPECT_FALSE(state.contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s)) << qPrintable(state);
    EXPECT_FALSE(state.contains(u"4294967295"_s)) << qPrintable(state);
    EXPECT_TRUE(QTest::qWaitFor([&] { return primary.geometry() == frame; })) << "back where it was";
}

TEST_F(PinnedPanelX11Test, AClickOnThePanelLeavesTheFocusWithTheOtherWindow)
{
    QWindow other;
    other.setTitle(u"other"_s);
    other.setGeometry(200, 450, 400, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedWindow() == other.winId(); }))
        << "focus: " << focusedWindow();

    QWindow *panel = pin();
    ASSERT_TRUE(panel);
    EXPECT_EQ(focusedWindow(), other.winId()) << "showing the panel takes no focus";
    runX11Tool(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, QString::number(panel->winId()), u"40"_s, u"40"_s,
                              u"click"_s, u"1"_s});
    QTest::qWait(500);
    EXPECT_EQ(focusedWindow(), other.winId());
    EXPECT_NE(QGuiApplication::focusWindow(), panel);
}

TEST(PinnedPanelQuitTest, ClosingTheLastWindowWhilePinnedKeepsRunningAndClosingThePanelQuits)
{
    TAVIK_REQUIRE_X11();
    QProcess probe;
    probe.start(QStringLiteral(TAVIK_PINNED_PANEL_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted());
    ASSERT_TRUE(probe.waitForReadyRead(20000)) << probe.readAllStandardError().constData();
    const QString line = QString::fromLatin1(probe.readLine()).trimmed();
    const QStringList ids = line.split(u' ');
    ASSERT_EQ(ids.size(), 2) << qPrintable(line);
    const WId panel = ids.at(0).section(u'=', 1).toULongLong();
    const WId notes = ids.at(1).section(u'=', 1).toULongLong();

    closeThroughTheWindowManager(notes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isViewable(notes); }));
    EXPECT_FALSE(probe.waitForFinished(1500)) << "the pinned panel keeps the application running";

    closeThroughTheWindowManager(panel);
    ASSERT_TRUE(probe.waitForFinished(10000)) << "closing the panel quits";
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
}

} // namespace
