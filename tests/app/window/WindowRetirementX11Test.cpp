/*
 * Puts windows away on X11 while they are drawing, many times over, and checks that each one is
 * really destroyed. One test hands them to WindowRetirement::retire(), the other lets a QML Loader
 * drop the screen that declares them. Every round first waits for a drawn frame, then watches the
 * window through a QPointer, which turns null when the window is destroyed.
 */
#include "X11TestSupport.h"

#include "app/window/WindowRetirement.h"
#include "BusyWindow.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The popover belongs to the loader's item, so switching "shows" off destroys both. Its endless
// animation keeps frames coming, so that it is still drawing when it is dropped.
constexpr auto loaderWithPopover = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 200; height: 120; visible: true
    property alias shows: loader.active
    Loader {
        id: loader
        sourceComponent: Item {
            Window {
                objectName: "droppedPopover"
                width: 160; height: 100; visible: true; color: "black"
                Rectangle {
                    width: 20; height: 20; color: "red"
                    NumberAnimation on x { from: 0; to: 140; duration: 300; loops: Animation.Infinite }
                }
            }
        }
    }
})";

// In the first test the even rounds end through the event loop and the odd ones through the owner,
// 20 of each.
constexpr int rounds = 40;

// Null while no popover shows, so it can be polled until one does.
QQuickWindow *shownPopover()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == u"droppedPopover"_s && window->isVisible())
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

// The renderer the application takes where the desktop draws OpenGL on the processor, on the loop
// it leaves to it. Before the first window.
void drawInSoftware()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// A failed creation gives null, which the caller has to check before using the window.
std::unique_ptr<QQuickWindow> made(QObject *object)
{
    return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(object));
}

// The wait counts only a frame swapped after the window was exposed, so it needs a window that
// keeps drawing.
bool drawsAFrame(QQuickWindow &window)
{
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    return tavik::test::waitForExposed(&window) && frames.wait(tavik::test::waitLimitMs);
}

} // namespace

// Hidden at once, still there while the event that retired it is handled (a panel's own button
// may), gone once that returned; or with its owner, should that go first.
TEST(WindowRetirementX11Test, ShownWindowsAreHiddenAtOnceAndGoOnceTheEventReturnedOrWithTheirOwner)
{
    TAVIK_REQUIRE_X11();
    drawInSoftware();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(test::busyWindowQml, QUrl(u"qrc:/test/Busy.qml"_s));
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<QQuickWindow> window = made(component.create());
        ASSERT_TRUE(window) << qPrintable(component.errorString());
        window->show();
        ASSERT_TRUE(drawsAFrame(*window));
        QPointer<QQuickWindow> retired(window.get());
        auto owner = std::make_unique<QObject>();
        const bool ownerGoesFirst = round % 2 == 1;
        WindowRetirement::retire(std::move(window), owner.get());
        // No events have run since retire(), so the window must still exist here; the checks below
        // also read from it.
        ASSERT_TRUE(retired);
        EXPECT_FALSE(retired->isVisible());
        EXPECT_EQ(retired->handle(), nullptr) << "closed, its platform window given up";
        if (ownerGoesFirst) {
            // Again without running events: destroying the owner must itself destroy the window.
            owner.reset();
            EXPECT_TRUE(retired.isNull()) << "round " << round;
        } else {
            ASSERT_TRUE(tavik::test::waitFor([&] { return retired.isNull(); })) << "round " << round;
        }
    }
}

// A popover declared in a screen that a loader drops while the popover shows goes with the screen.
TEST(WindowRetirementX11Test, AWindowDeclaredInADroppedScreenGoesWithTheScreenWhileItDraws)
{
    TAVIK_REQUIRE_X11();
    drawInSoftware();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(loaderWithPopover, QUrl(u"qrc:/test/Loader.qml"_s));
    std::unique_ptr<QQuickWindow> root = made(component.create());
    ASSERT_TRUE(root) << qPrintable(component.errorString());
    for (int round = 0; round < rounds; ++round) {
        // Changes nothing in the first round, as a Loader starts out active; later rounds create a
        // new popover here.
        root->setProperty("shows", true);
        QQuickWindow *popover = nullptr;
        ASSERT_TRUE(tavik::test::waitFor([&] { return (popover = shownPopover()) != nullptr; }));
        ASSERT_TRUE(drawsAFrame(*popover));
        // Taken before the drop, because the raw pointer is no longer valid once the loader has
        // destroyed the popover.
        QPointer<QQuickWindow> dropped(popover);
        root->setProperty("shows", false);
        ASSERT_TRUE(tavik::test::waitFor([&] { return dropped.isNull(); })) << "round " << round;
    }
}
