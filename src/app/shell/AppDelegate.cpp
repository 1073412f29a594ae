/*
 * Takes over the decision to quit when the last window closes. On Qt's signal it reduces each
 * top-level window to its traits and quits unless one of them is a visible pinned panel.
 */
#include "app/shell/AppDelegate.h"

#include "app/window/PinnedWindowPolicy.h"
#include "core/util/LogCategories.h"

#include <QGuiApplication>
#include <QWindow>

namespace tavik::AppDelegate {

bool applicationShouldTerminateAfterLastWindowClosed(const QList<WindowTraits> &windows)
{
    // All three traits must match, so a hidden pinned panel does not keep the process alive; an
    // empty list ends it.
    for (const WindowTraits &window : windows) {
        if (window.isVisible && window.level == PinnedWindowPolicy::pinnedLevel
            && window.collectionBehavior == PinnedWindowPolicy::pinnedCollectionBehavior)
            return false;
    }
    return true;
}

WindowTraits traitsOf(const QWindow &window)
{
    // A window without these properties yields 0 for both numbers.
    return WindowTraits{
        .isVisible = window.isVisible(),
        .level = window.property(PinnedWindowPolicy::levelProperty).toInt(),
        .collectionBehavior = window.property(PinnedWindowPolicy::collectionBehaviorProperty).toULongLong(),
    };
}

void install(QGuiApplication &application)
{
    // Left on, Qt's own rule could quit despite a pinned panel.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, [] {
        QList<WindowTraits> traits;
        const auto windows = QGuiApplication::topLevelWindows();
        for (const QWindow *window : windows)
            traits.append(traitsOf(*window));
        if (applicationShouldTerminateAfterLastWindowClosed(traits))
            QCoreApplication::quit();
        else
            qCInfo(lcWindow).noquote() << "last window closed; a pinned panel keeps the application running";
    });
}

} // namespace tavik::AppDelegate
