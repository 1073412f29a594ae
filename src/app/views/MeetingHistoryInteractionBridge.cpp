/*
 * Picks left-button drags and wheel turns out of the window's events and emits userScroll() for
 * those inside the item.
 */
#include "MeetingHistoryInteractionBridge.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace tavik {

MeetingHistoryInteractionBridge::MeetingHistoryInteractionBridge(QQuickItem *parent) : WindowEventBridge(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

void MeetingHistoryInteractionBridge::observe(QEvent *event)
{
    const bool leftDrag = event->type() == QEvent::MouseMove
        && (static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton);
    if (!leftDrag && event->type() != QEvent::Wheel)
        return;
    // The filter sees the whole window, so the scene position is mapped into the item first.
    if (contains(mapFromScene(static_cast<QSinglePointEvent *>(event)->scenePosition())))
        Q_EMIT userScroll();
}

} // namespace tavik
