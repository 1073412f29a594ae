#include "X11TestSupport.h"

#include "app/window/WindowRetirement.h"

#include <QElapsedTimer>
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

// Windows that draw all the time, so that their render threads are awake when they go. Without
// the retirement's wait, a few dozen of these rounds end in a main thread waiting for good.
constexpr auto busyWindow = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 160; height: 100; color: "black"
    Rectangle {
        width: 20; height: 20; color: "red"
        NumberAnimation on x { from: 0; to: 140; duration: 300; loops: Animation.Infinite }
    }
})";

constexpr auto loaderWithPopover = R"(
import QtQuick
import QtQuick.Window
import Tavik.App
Window {
    width: 200; height: 120; visible: true
    property alias shows: loader.active
    Loader {
        id: loader
        sourceComponent: Item {
            Window {
                id: popover
                objectName: "retiredPopover"
                width: 160; height: 100; visible: true; color: "black"
                Rectangle {
                    width: 20; height: 20; color: "red"
                    NumberAnimation on x { from: 0; to: 140; duration: 300; loops: Animation.Infinite }
                }
                Component.onDestruction: WindowRetirement.retireDeclared(popover)
            }
        }
    }
})";

constexpr int rounds = 40;

QQuickWindow *shownPopover()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == u"retiredPopover"_s && window->isVisible())
            return qobject_cast<QQuickWindow *>(window);
    }
    return nullptr;
}

// The loop the application takes where it draws in software: each window on a render thread of
// its own. Before the first window.
void drawOnRenderThreadsInSoftware()
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QSG_RENDER_LOOP", "threaded");
}

// A test's own window, put away as the application does, also when an assertion ends the test:
// destroyed while it draws, it would hold the test for good.
class ShownWindow {
public:
    ShownWindow(QObject *made, QQmlEngine &engine) : m_window(qobject_cast<QQuickWindow *>(made)), m_engine(engine) {}
    ~ShownWindow()
    {
        QPointer<QQuickWindow> gone(m_window.get());
        WindowRetirement::retire(std::move(m_window), &m_engine);
        QTest::qWaitFor([&] { return gone.isNull(); }, 2000);
    }
    QQuickWindow *get() const { return m_window.get(); }
    std::unique_ptr<QWindow> take() { return std::move(m_window); }

private:
    std::unique_ptr<QQuickWindow> m_window;
    QQmlEngine &m_engine;
};

bool drawsAFrame(QQuickWindow &window)
{
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    return QTest::qWaitForWindowExposed(&window) && frames.wait(2000);
}

} // namespace

TEST(WindowRetirementX11Test, ShownWindowsGoAMomentAfterTheyAreHidden)
{
    TAVIK_REQUIRE_X11();
    drawOnRenderThreadsInSoftware();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(busyWindow, QUrl(u"qrc:/test/Busy.qml"_s));
    for (int round = 0; round < rounds; ++round) {
        ShownWindow window(component.create(), engine);
        ASSERT_TRUE(window.get()) << qPrintable(component.errorString());
        window.get()->show();
        ASSERT_TRUE(drawsAFrame(*window.get()));
        QPointer<QQuickWindow> retired(window.get());
        QElapsedTimer hidden;
        hidden.start();
        WindowRetirement::retire(window.take(), &engine);
        ASSERT_TRUE(retired);
        EXPECT_FALSE(retired->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return retired.isNull(); }, 2000)) << "round " << round;
        EXPECT_GE(hidden.elapsed(), WindowRetirement::quiet.count());
    }
}

// A popover declared in a screen that a loader drops while the popover shows.
TEST(WindowRetirementX11Test, AWindowDeclaredInADroppedScreenGoesAMomentAfterTheScreen)
{
    TAVIK_REQUIRE_X11();
    drawOnRenderThreadsInSoftware();
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    QQmlComponent component(&engine);
    component.setData(loaderWithPopover, QUrl(u"qrc:/test/Loader.qml"_s));
    ShownWindow root(component.create(), engine);
    ASSERT_TRUE(root.get()) << qPrintable(component.errorString());
    for (int round = 0; round < rounds; ++round) {
        root.get()->setProperty("shows", true);
        QQuickWindow *popover = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (popover = shownPopover()) != nullptr; }, 2000));
        ASSERT_TRUE(drawsAFrame(*popover));
        QPointer<QQuickWindow> retired(popover);
        QElapsedTimer hidden;
        hidden.start();
        root.get()->setProperty("shows", false);
        EXPECT_FALSE(retired->isVisible());
        // The screen's deferred deletion is held back; the popover stays until then.
        QTest::qWait(int(WindowRetirement::quiet.count() / 2));
        EXPECT_TRUE(retired) << "round " << round;
        ASSERT_TRUE(QTest::qWaitFor([&] { return retired.isNull(); }, 2000)) << "round " << round;
        EXPECT_GE(hidden.elapsed(), WindowRetirement::quiet.count());
    }
}
