/*
 * Drives the bridge through a plain QWindow and, in the last test, through QML, and checks the
 * flags, sizes, limits and pinned panel that result. Setting a value does not apply it at once:
 * the changes of one event loop turn are applied together, so the tests call processEvents()
 * before they look. The fixture's two helpers switch the same five values, to the live window and
 * back to the normal one. Pinning swaps the window for a panel that the bridge makes, and hiding
 * the window may take longer than one turn, so that is waited for.
 */
#include "app/window/WindowAppearanceBridge.h"
#include "platform/x11/X11WindowTraits.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QWindow>

#include <gtest/gtest.h>

// Links the statically built QML module in; without it "import Tavik.App" in the QML test at the
// end would not resolve.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Both differ from the fixture's 640 by 360, so a pass that failed to apply them would show.
const QSizeF meetingSize(760, 365);
const QSizeF meetingMinimum(600, 365);

class WindowAppearanceBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Flags and maximum are in place before the bridge gets the window: the tests expect
        // exactly these back once the live window ends.
        window.setFlags(Qt::Window);
        window.setMaximumSize(QSize(1600, 1200));
        window.setGeometry(200, 150, 640, 360);
        window.show();
        // No QML component exists here to make a panel from, so a factory hands over a bare
        // window; it has to be set before the first pin.
        bridge.setPanelFactory([] { return std::make_unique<QWindow>(); });
        bridge.setWindow(&window);
    }

    // All five values are set before events run, so they arrive in one pass; with pinned true the
    // window goes live and is pinned in that same pass.
    void goLive(bool pinned)
    {
        bridge.setHidesTitleBar(true);
        bridge.setLiveMeetingLayout(true);
        bridge.setPreferredContentSize(meetingSize);
        bridge.setMinimumContentSize(meetingMinimum);
        bridge.setAlwaysOnTop(pinned);
        QCoreApplication::processEvents();
    }

    void goToReview()
    {
        bridge.setHidesTitleBar(false);
        bridge.setLiveMeetingLayout(false);
        bridge.setAlwaysOnTop(false);
        bridge.setPreferredContentSize({820, 560});
        bridge.setMinimumContentSize({820, 560});
        QCoreApplication::processEvents();
    }

    // Declared before the bridge, so it is destroyed after it: the bridge holds a pointer to this
    // window.
    QWindow window;
    WindowAppearanceBridge bridge;
};

TEST_F(WindowAppearanceBridgeTest, TheLiveWindowIsTitleLessAndTheNormalChromeComesBackAfterIt)
{
    goLive(false);
    EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.size(), QSize(760, 365));
    EXPECT_EQ(window.minimumSize(), QSize(600, 365));
    EXPECT_EQ(window.maximumSize(), QSize(1600, 16777215)) << "a meeting grows downwards, never wider";

    // Only the layout changes while the title bar stays hidden, which shows that the unlimited
    // height hangs on the meeting layout and not on the missing title bar.
    bridge.setLiveMeetingLayout(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.maximumSize(), QSize(1600, 1200)) << "captions keep the normal limits";

    goToReview();
    // Compares the whole set of flags, so a frameless hint left behind, or any other extra flag,
    // fails here.
    EXPECT_EQ(window.flags(), Qt::WindowFlags(Qt::Window));
    EXPECT_EQ(window.size(), QSize(820, 560));
    EXPECT_EQ(window.minimumSize(), QSize(820, 560)) << "the stage's minimum holds";
    EXPECT_EQ(window.maximumSize(), QSize(1600, 1200));
}

// Two heights are asked for within one turn, 220 and then 145. One signal carrying 760 by 145
// means that the first height never reached the window.
TEST_F(WindowAppearanceBridgeTest, UpdatesOfOneTurnMakeOnePassWithTheLatestValues)
{
    QSignalSpy applied(&bridge, &WindowAppearanceBridge::liveWindowGeometryApplied);
    bridge.setHidesTitleBar(true);
    bridge.setPreferredContentSize({760, 220});
    bridge.setMinimumContentSize({600, 220});
    bridge.setPreferredContentSize({760, 145});
    bridge.setMinimumContentSize({600, 145});
    QCoreApplication::processEvents();
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.first().first().toSizeF(), QSizeF(760, 145));
}

TEST_F(WindowAppearanceBridgeTest, ASizeTheWindowSystemConfirmsLaterReachesTheModel)
{
    goLive(false);
    // Created after goLive(), so that the signal from going live itself is not counted.
    QSignalSpy applied(&bridge, &WindowAppearanceBridge::liveWindowGeometryApplied);
    // As an X server does: the window takes the asked size only after the pass that asked for it.
    window.resize(700, 300);
    QCoreApplication::processEvents();
    ASSERT_EQ(applied.size(), 1);
    EXPECT_EQ(applied.first().first().toSizeF(), QSizeF(700, 300));

    goToReview();
    // Leaving the live window may have sent signals of its own; from here on only the resize to
    // 900 by 600 could add one.
    applied.clear();
    window.resize(900, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(applied.isEmpty()) << "only the live window's size matters to the model";
}

// The stage asked for 760 by 365 and the user then made it 900 by 400. Dropping the meeting layout
// causes another pass, but the preferred size is still 760 by 365, so that pass must leave the
// window's size alone.
TEST_F(WindowAppearanceBridgeTest, TheContentSizeIsSetOnlyWhenTheStageAsksForAnother)
{
    goLive(false);
    window.resize(900, 400);
    bridge.setLiveMeetingLayout(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(900, 400)) << "the size the user chose stays";
}

TEST_F(WindowAppearanceBridgeTest, PinningShowsThePanelAndUnpinningShowsTheLiveWindowAgain)
{
    QSignalSpy panelChanged(&bridge, &WindowAppearanceBridge::pinnedPanelChanged);
    goLive(false);
    // Taken before the pin, to compare with where the window comes back.
    const QRect liveFrame = window.geometry();
    bridge.setAlwaysOnTop(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(bridge.pinnedPanel());
    EXPECT_EQ(panelChanged.size(), 1);
    EXPECT_TRUE(tavik::test::waitFor([&] { return !window.isVisible(); })) << "hidden once the panel is on screen";
    EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint)) << "the hidden window keeps its live chrome";
    EXPECT_EQ(bridge.pinnedPanel()->size(), QSize(760, 365));

    // The stage changes height while pinned: the panel follows.
    bridge.setPreferredContentSize({760, 220});
    bridge.setMinimumContentSize({600, 220});
    QCoreApplication::processEvents();
    EXPECT_EQ(bridge.pinnedPanel()->size(), QSize(760, 220));

    bridge.setAlwaysOnTop(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bridge.pinnedPanel());
    EXPECT_EQ(panelChanged.size(), 2) << "the closed panel is announced too";
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
    // Only the corner is compared: the stage's height went from 365 to 220 while pinned, so the
    // whole rectangle need not match.
    EXPECT_EQ(window.geometry().topLeft(), liveFrame.topLeft());
}

TEST_F(WindowAppearanceBridgeTest, TheDemoDisplayPlacesOnlyAPinnedPresentation)
{
    // A compact captions window, so that the panel fits the offscreen display (800 × 600) unclamped.
    bridge.setPreviewDisplayID(1u);
    goLive(false);
    // Placed at 120, a panel 600 wide ends at 720, inside the display's 800; with the 760 of
    // goLive() it would reach 880 and lie past the edge.
    bridge.setPreferredContentSize({600, 145});
    bridge.setMinimumContentSize({600, 145});
    window.setFramePosition({60, 150});
    QCoreApplication::processEvents();
    EXPECT_EQ(window.framePosition(), QPoint(60, 150)) << "not pinned: not moved";

    // An ID that matches no display: the panel must then open where the live window stood, at 60,
    // 150.
    bridge.setPreviewDisplayID(99u);
    bridge.setAlwaysOnTop(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(bridge.pinnedPanel());
    EXPECT_EQ(bridge.pinnedPanel()->position(), QPoint(60, 150)) << "no such display: not moved";

    // Unpinned first, so that the valid ID is tried on a newly made panel, placed as it is pinned.
    bridge.setAlwaysOnTop(false);
    QCoreApplication::processEvents();
    bridge.setPreviewDisplayID(1u);
    bridge.setAlwaysOnTop(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(bridge.pinnedPanel());
    EXPECT_EQ(bridge.pinnedPanel()->position(), QPoint(120, 120));
}

TEST_F(WindowAppearanceBridgeTest, ClosingTheMainWindowWhilePinnedEndsThePinAndRestoresItsChrome)
{
    QSignalSpy tornDown(&bridge, &WindowAppearanceBridge::liveWindowPinTornDown);
    goLive(true);
    ASSERT_TRUE(bridge.pinnedPanel());
    ASSERT_TRUE(tavik::test::waitFor([&] { return !window.isVisible(); })) << "hidden once the panel is on screen";
    // The window is already hidden when it is closed, and no events are run afterwards: the panel
    // must be gone and the flags restored by the time close() returns.
    window.close();
    EXPECT_FALSE(bridge.pinnedPanel());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.flags(), Qt::WindowFlags(Qt::Window));
    // Stops the test before first() is called on an empty list; more than one notice is accepted,
    // and only the first one's reason is checked.
    ASSERT_GE(tornDown.size(), 1);
    EXPECT_EQ(tornDown.first().first().toString(), u"primary-window-will-close"_s);
}

TEST_F(WindowAppearanceBridgeTest, WithoutX11ThePanelIsANormalWindowAndTheBridgeSaysWhy)
{
    // A precondition rather than a result: on an X11 platform the calls below could succeed, and
    // the test would prove nothing.
    ASSERT_FALSE(X11WindowTraits::isAvailable());
    EXPECT_EQ(X11WindowTraits::setFloatingPanel(window, true), X11TraitsResult::unsupported);
    EXPECT_EQ(X11WindowTraits::setAcceptsInput(window, false), X11TraitsResult::unsupported);
    EXPECT_FALSE(X11WindowTraits::unsupportedReason().isEmpty());
    EXPECT_FALSE(bridge.hasDesktopTraits());
    EXPECT_FALSE(bridge.desktopRestriction().isEmpty());

    goLive(true);
    ASSERT_TRUE(bridge.pinnedPanel());
    EXPECT_TRUE(bridge.pinnedPanel()->isVisible());
}

// Neither setWindow() nor setPanelFactory() is called: the bridge has to take the Window it is
// declared in and build the panel from its panel component. The pin is already set in the QML, so
// the first turn after creation makes the panel.
TEST(WindowAppearanceBridgeQmlTest, FindsItsWindowAndMakesThePanelFromTheViewsComponent)
{
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Window
        import Tavik.App
        Window {
            width: 640; height: 360; visible: true
            property alias bridge: bridge
            WindowAppearanceBridge {
                id: bridge
                hidesTitleBar: true
                isAlwaysOnTop: true
                preferredContentSize: Qt.size(760, 220)
                minimumContentSize: Qt.size(600, 220)
                panel: Component { Window { objectName: "captionPanel" } }
            }
        })",
                      QUrl(u"qrc:/test/Bridge.qml"_s));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    // Reachable from the root only through the alias declared in the QML, since an id is not
    // visible from C++.
    auto *bridge = root->property("bridge").value<WindowAppearanceBridge *>();
    ASSERT_TRUE(bridge);
    // Checked before events run, so the window must have been found during creation.
    EXPECT_EQ(bridge->window(), root.get());
    QCoreApplication::processEvents();
    ASSERT_TRUE(bridge->pinnedPanel());
    EXPECT_EQ(bridge->pinnedPanel()->objectName(), u"captionPanel"_s);
    EXPECT_TRUE(tavik::test::waitFor([&] { return !qobject_cast<QWindow *>(root.get())->isVisible(); }));
}

} // namespace
