#include "app/window/WindowRetirement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace tavik::WindowRetirement {

namespace {

// A compositor that stops answering frames (a covered or minimized window) still gets the window
// put away.
constexpr int settleLimitMs = 500;

void putAway(QWindow *window)
{
    window->hide();
    window->close();
    window->deleteLater();
}

// Qt's Wayland windows (6.4) hand a drawn frame's answer back on a thread of their own and free it
// there, while hiding frees it again on the main thread without a lock: a hide meanwhile aborts
// the program, and a window deleted meanwhile is written to after it went. A window told it may
// draw its next frame has been handed its last one back, so it goes at that moment, unpainted.
class SettledFrame final : public QObject {
public:
    explicit SettledFrame(QWindow *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, &SettledFrame::finish);
        m_limit.start(settleLimitMs);
        window->requestUpdate();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest)
            return false;
        finish();
        return true;
    }

private:
    void finish()
    {
        m_limit.stop();
        m_window->removeEventFilter(this);
        putAway(m_window);
    }

    QWindow *m_window;
    QTimer m_limit;
};

bool framesComeBackOnAThread(const QWindow &window)
{
    return window.isVisible() && QGuiApplication::platformName().startsWith(u"wayland"_s);
}

} // namespace

void retire(std::unique_ptr<QWindow> window, QObject *owner)
{
    if (!window)
        return;
    QWindow *retired = window.release();
    static_cast<QObject *>(retired)->setParent(owner);
    if (framesComeBackOnAThread(*retired))
        new SettledFrame(retired);
    else
        putAway(retired);
}

} // namespace tavik::WindowRetirement
