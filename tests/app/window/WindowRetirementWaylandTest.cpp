#include "FrameAnswerGate.h"
#include "WaylandTestSupport.h"

#include "app/window/WindowRetirement.h"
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

// A window that draws all the time, so that each is put away with a frame on its way back.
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

constexpr int rounds = 20;

} // namespace

// The compositor answers each frame on a thread of Qt's own; a window put away while that thread
// hands an answer back must neither take the program down nor stay on the screen.
TEST(WindowRetirementWaylandTest, WindowsPutAwayWhileTheyDrawAreHiddenAndGo)
{
    TAVIK_REQUIRE_WAYLAND();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(busyWindow, QUrl(u"qrc:/test/Busy.qml"_s));
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << qPrintable(component.errorString());
        window->show();
        ASSERT_TRUE(tavik::test::waitForExposed(window.get()));
        QSignalSpy frames(window.get(), &QQuickWindow::frameSwapped);
        ASSERT_TRUE(frames.wait(tavik::test::waitLimitMs));
        QPointer<QQuickWindow> retired(window.get());
        auto owner = std::make_unique<QObject>();
        test::holdNextFrameAnswer();
        ASSERT_TRUE(tavik::test::waitFor(test::isFrameAnswerHeld)) << "round " << round;
        WindowRetirement::retire(std::move(window), owner.get());
        test::releaseFrameAnswer();
        ASSERT_TRUE(tavik::test::waitFor([&] { return retired.isNull() || !retired->isVisible(); }))
            << "round " << round;
        ASSERT_TRUE(tavik::test::waitFor([&] { return retired.isNull(); })) << "round " << round;
    }
}
