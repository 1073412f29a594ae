#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

class QWindow;

namespace tavik {

// Puts windows away for good: hidden at once, destroyed a moment later. Where the windows are
// drawn by Qt Quick's software renderer on render threads of their own, destroying a window whose
// render thread is still awake (the window shows, or was hidden an instant ago) can leave the main
// thread waiting for that thread forever; after `quiet` hidden, the thread sleeps and lets the
// window go. Every window that tavik destroys before the end of the process goes this way; at the
// end, `settle` does the same for all of them at once. Main thread only.
class WindowRetirement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr std::chrono::milliseconds quiet{50};

    explicit WindowRetirement(QObject *parent = nullptr);

    // For a window declared in a view that is going (from its `Component.onDestruction`): hides it
    // and, unless it has no platform window, holds back the deletion of the objects it is declared
    // in until it has been hidden for `quiet`.
    Q_INVOKABLE void retireDeclared(QWindow *window);

    // Hides a window made by tavik's code and destroys it after `quiet`, or with `owner` if that
    // goes first: the object that made the window's content, which the content cannot outlive.
    static void retire(std::unique_ptr<QWindow> window, QObject *owner);
    // At the end of the process, before the engines that made the windows go: hides every window
    // and waits `quiet`; a window retired after this is destroyed at once.
    static void settle();
};

} // namespace tavik
