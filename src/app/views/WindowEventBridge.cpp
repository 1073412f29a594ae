/*
 * Keeps the item installed as an event filter on the window that holds it. A change of scene
 * queues the switch, and a newer change outdates the queued one.
 */
#include "WindowEventBridge.h"

#include <QQuickWindow>

namespace tavik {

WindowEventBridge::WindowEventBridge(QQuickItem *parent) : QQuickItem(parent) {}

WindowEventBridge::~WindowEventBridge()
{
    disconnectWindow();
}

void WindowEventBridge::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        scheduleConnection();
}

void WindowEventBridge::scheduleConnection()
{
    const int generation = ++m_connectionGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Read when the call runs, not when it was queued, so the filter goes to the window
            // the item has ended up in.
            QWindow *target = window();
            if (generation != m_connectionGeneration || !target || target == m_window)
                return;
            disconnectWindow();
            m_window = target;
            m_window->installEventFilter(this);
        },
        Qt::QueuedConnection);
}

void WindowEventBridge::disconnectWindow()
{
    // Outdates a connection still in the queue, which would otherwise install the filter again.
    ++m_connectionGeneration;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = nullptr;
}

bool WindowEventBridge::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window)
        observe(event);
    return false;
}

} // namespace tavik
