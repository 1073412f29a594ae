/*
 * Computes a window's top-left corner from its size and an anchor point, moves it into the
 * available area of the anchor's screen and passes it to setPosition. An empty area means no
 * screen was found, and the position then stays unclamped.
 */
#include "app/window/WindowOpening.h"

#include "app/window/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace tavik {

namespace {

QRect availableAreaAt(QPoint point, const QScreen *fallback)
{
    const QScreen *screen = QGuiApplication::screenAt(point);
    // A point in a gap between screens or beyond them belongs to none.
    if (!screen)
        screen = fallback ? fallback : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

WindowOpening::WindowOpening(QObject *parent) : QObject(parent) {}

void WindowOpening::placeOver(QWindow *window, QWindow *over)
{
    if (!window || !over)
        return;
    const QMargins margins = window->frameMargins().isNull() ? over->frameMargins() : window->frameMargins();
    const QRect overFrame = over->frameGeometry();
    QRect frame(QPoint(), window->size().grownBy(margins));
    frame.moveCenter(overFrame.center());
    const QRect area = availableAreaAt(overFrame.center(), over->screen());
    if (!area.isEmpty())
        frame = WindowPlacement::clamped(frame, area);
    // setPosition takes the content's corner, not the frame's: with margins of 4 left and 30 top,
    // a frame at 100,100 puts the content at 104,130.
    window->setPosition(frame.topLeft() + QPoint(margins.left(), margins.top()));
}

void WindowOpening::placeAt(QWindow *window, QPoint origin)
{
    if (!window)
        return;
    const QRect area = availableAreaAt(origin, window->screen());
    const QRect wanted(origin, window->size());
    window->setPosition(area.isEmpty() ? origin : WindowPlacement::clamped(wanted, area).topLeft());
}

} // namespace tavik
