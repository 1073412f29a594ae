/*
 * Turns the window events that WindowEventBridge hands to observe() into one activity signal,
 * carrying a scene position for pointer events and an invalid QVariant for keys.
 */
#include "LiveInteractionActivityBridge.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace tavik {

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}

} // namespace

LiveInteractionActivityBridge::LiveInteractionActivityBridge(QQuickItem *parent) : WindowEventBridge(parent)
{
    setCursor(QCursor(Qt::OpenHandCursor));
}

void LiveInteractionActivityBridge::observe(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        // Mouse and wheel events both derive from QSinglePointEvent, so one cast serves all four
        // types; a new type added here must derive from it too.
        Q_EMIT activity(QVariant(static_cast<QSinglePointEvent *>(event)->scenePosition()));
        break;
    case QEvent::KeyPress:
        Q_EMIT activity(QVariant());
        break;
    // Releases of ordinary keys are left out: their press has already been reported.
    case QEvent::KeyRelease:
        // A modifier let go changes the modifier state, which counts as activity too.
        if (isModifierKey(static_cast<QKeyEvent *>(event)->key()))
            Q_EMIT activity(QVariant());
        break;
    default:
        break;
    }
}

} // namespace tavik
