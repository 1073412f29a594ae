#include "app/window/WindowRetirement.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWindow>

using namespace std::chrono_literals;

namespace tavik {

namespace {

bool g_settled = false;

// Watches the objects a retired window is declared in: a deferred deletion among them (a loader
// dropping its screen) waits until the window has been hidden for `quiet`. It goes with the window.
class DeletionHold : public QObject {
public:
    explicit DeletionHold(QWindow *window) : QObject(window) { m_hidden.start(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::DeferredDelete || g_settled)
            return false;
        const auto left = WindowRetirement::quiet - std::chrono::milliseconds(m_hidden.elapsed());
        if (left <= 0ms)
            return false;
        QTimer::singleShot(left, watched, [watched] { watched->deleteLater(); });
        return true;
    }

private:
    QElapsedTimer m_hidden;
};

} // namespace

WindowRetirement::WindowRetirement(QObject *parent) : QObject(parent) {}

void WindowRetirement::retireDeclared(QWindow *window)
{
    if (!window)
        return;
    // One never shown, or closed (a closed window gives up its platform window), has no render
    // thread awake: a screen's rows each declare one, and most go unopened.
    const bool mayDraw = window->handle() != nullptr;
    window->hide();
    if (!mayDraw || g_settled)
        return;
    auto *hold = new DeletionHold(window);
    for (QObject *holder = static_cast<QObject *>(window)->parent(); holder; holder = holder->parent())
        holder->installEventFilter(hold);
}

void WindowRetirement::retire(std::unique_ptr<QWindow> window, QObject *owner)
{
    if (!window)
        return;
    window->hide();
    if (g_settled)
        return;
    QWindow *retired = window.release();
    static_cast<QObject *>(retired)->setParent(owner);
    QTimer::singleShot(quiet, retired, [retired] { delete retired; });
}

void WindowRetirement::settle()
{
    g_settled = true;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows)
        window->hide();
    // Also for a window closed just before the end. The render threads go to sleep on their own;
    // the main thread's loop has ended already.
    if (!windows.isEmpty())
        QThread::msleep(quiet.count());
}

} // namespace tavik
