#include "WaylandTestSupport.h"

#include "app/window/WindowRetirement.h"
#include "BusyWindow.h"
#include "FrameAnswerGate.h"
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
    component.setData(test::busyWindowQml, QUrl(u"qrc:/test/Busy.qml"_s));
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
        ASSERT_TRUE(tavik::test::waitFor([&] { return retired.isNull(); })) << "round " << round;
    }
}
