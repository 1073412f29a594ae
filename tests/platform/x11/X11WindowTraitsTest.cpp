/*
 * Checks window traits against a running X server by reading the properties back with xprop, so a
 * test sees what the server holds and not only the result code of the call. The fixture's window
 * has no native handle until a test creates or shows it, which lets traits be set before the first
 * map. Once the window is mapped, panel changes go through the window manager and take effect
 * later, so those checks poll; the input hint is read back at once.
 */
#include "X11TestSupport.h"

#include "platform/x11/X11WindowTraits.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

const QStringList panelStates = {u"_NET_WM_STATE_ABOVE"_s, u"_NET_WM_STATE_STICKY"_s, u"_NET_WM_STATE_SKIP_TASKBAR"_s,
                                 u"_NET_WM_STATE_SKIP_PAGER"_s};

QString stateOf(const QWindow &window)
{
    return xprop(window.winId(), {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
}

// The states the running window manager supports; a window manager drops the others from a
// mapped window (openbox has no sticky state: its windows on every desktop are its sticky ones).
QStringList supportedPanelStates()
{
    // If xprop gives no output, the list stays empty and showsPanelTraits then checks the desktop
    // alone.
    const QString supported = runX11Tool(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTED"_s});
    QStringList states;
    for (const QString &name : panelStates) {
        if (supported.contains(name))
            states.append(name);
    }
    return states;
}

// The default argument is evaluated at each call, so a polling check asks the root window again
// every time. Before the first map the test passes panelStates instead, as no state may be missing
// yet.
bool showsPanelTraits(const QString &state, const QStringList &states = supportedPanelStates())
{
    for (const QString &name : states) {
        if (!state.contains(name))
            return false;
    }
    // 4294967295 is 0xFFFFFFFF, the EWMH desktop number for a window shown on all desktops.
    return state.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s);
}

// Looks for all of panelStates, supported or not. Empty text passes as well, so the test goes on
// to require a definite desktop number.
bool showsNoPanelTrait(const QString &state)
{
    for (const QString &name : panelStates) {
        if (state.contains(name))
            return false;
    }
    return !state.contains(u"4294967295"_s);
}

class X11WindowTraitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // FAIL returns from SetUp, and googletest then does not run the test body.
        TAVIK_REQUIRE_X11();
        window.setGeometry(100, 100, 320, 120);
    }

    bool showAndWait()
    {
        window.show();
        return tavik::test::waitForExposed(&window);
    }

    QWindow window;
};

TEST_F(X11WindowTraitsTest, APanelFloatsOnEveryDesktopFromItsFirstMapAndClearsWhileMapped)
{
    ASSERT_TRUE(X11WindowTraits::isAvailable());
    // Makes the native window without mapping it, so the traits are in place before the window
    // manager first sees it.
    window.create();
    ASSERT_EQ(X11WindowTraits::setFloatingPanel(window, true), X11TraitsResult::applied);
    // What the window manager finds when it maps the window: every trait asked for.
    EXPECT_TRUE(showsPanelTraits(stateOf(window), panelStates)) << qPrintable(stateOf(window));
    ASSERT_TRUE(showAndWait());
    EXPECT_TRUE(tavik::test::waitFor([&] { return showsPanelTraits(stateOf(window)); })) << qPrintable(stateOf(window));

    // Mapped: the window manager is asked, and it puts the window on the current desktop.
    ASSERT_EQ(X11WindowTraits::setFloatingPanel(window, false), X11TraitsResult::applied);
    EXPECT_TRUE(tavik::test::waitFor([&] { return showsNoPanelTrait(stateOf(window)); }))
        << qPrintable(stateOf(window));
    // Desktops are numbered from 0, so this expects the first one to be current.
    EXPECT_TRUE(stateOf(window).contains(u"_NET_WM_DESKTOP(CARDINAL) = 0"_s)) << qPrintable(stateOf(window));

    ASSERT_EQ(X11WindowTraits::setFloatingPanel(window, true), X11TraitsResult::applied);
    EXPECT_TRUE(tavik::test::waitFor([&] { return showsPanelTraits(stateOf(window)); })) << qPrintable(stateOf(window));
}

TEST_F(X11WindowTraitsTest, TheInputHintKeepsClicksFromTakingTheFocus)
{
    ASSERT_TRUE(showAndWait());
    ASSERT_EQ(X11WindowTraits::setAcceptsInput(window, false), X11TraitsResult::applied);
    EXPECT_TRUE(xprop(window.winId(), {u"WM_HINTS"_s}).contains(u"Client accepts input or input focus: False"_s))
        << qPrintable(xprop(window.winId(), {u"WM_HINTS"_s}));
    ASSERT_EQ(X11WindowTraits::setAcceptsInput(window, true), X11TraitsResult::applied);
    EXPECT_TRUE(xprop(window.winId(), {u"WM_HINTS"_s}).contains(u"Client accepts input or input focus: True"_s));
}

TEST_F(X11WindowTraitsTest, EveryConnectedDisplayHasItsOwnOutputIdentifier)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    QSet<quint32> ids;
    for (QScreen *screen : screens) {
        const std::optional<quint32> id = X11WindowTraits::screenID(screen);
        ASSERT_TRUE(id.has_value()) << qPrintable(screen->name());
        EXPECT_NE(*id, 0u);
        ids.insert(*id);
    }
    // The set drops duplicates: two screens sharing an identifier would leave it smaller than the
    // list.
    EXPECT_EQ(ids.size(), screens.size());
    EXPECT_EQ(X11WindowTraits::screenID(nullptr), std::nullopt);
}

} // namespace
