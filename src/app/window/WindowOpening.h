#pragma once

#include <QObject>
#include <QPoint>
#include <QtQml/qqmlregistration.h>

class QWindow;

namespace tavik {

// Puts a window where it opens, inside the available area of its screen (the screen less the
// desktop's panels): the window manager keeps no promise of that for a window the program places,
// nor always for one it places itself. Before the window shows. Main thread only.
class WindowOpening : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WindowOpening(QObject *parent = nullptr);

    // Centred over `over`, its frame inside the available area of `over`'s screen. A window not
    // yet framed is taken to get a frame like `over`'s.
    Q_INVOKABLE void placeOver(QWindow *window, QWindow *over);
    // A frameless window (a popover) at `origin`, moved as little as it takes to lie inside the
    // available area of the screen that holds `origin`.
    Q_INVOKABLE void placeAt(QWindow *window, QPoint origin);
};

} // namespace tavik
