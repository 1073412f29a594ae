#pragma once

#include <QList>
#include <QtGlobal>

class QGuiApplication;
class QWindow;

namespace tavik {

// What the quit rule looks at in one top-level window.
struct WindowTraits {
    bool isVisible = false;
    int level = 0;
    quint64 collectionBehavior = 0;

    bool operator==(const WindowTraits &) const = default;
};

// Decides whether closing the last window ends the process.
namespace AppDelegate {

// False while a visible window sits at the pinned level with exactly the pinned collection
// behaviour (the pinned caption panel, the pinned dictation status panel); true otherwise.
bool applicationShouldTerminateAfterLastWindowClosed(const QList<WindowTraits> &windows);

WindowTraits traitsOf(const QWindow &window);

// Replaces Qt's own last-window rule with the one above.
void install(QGuiApplication &application);

} // namespace AppDelegate

} // namespace tavik
