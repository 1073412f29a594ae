/*
 * Hands the parsed demo launch to QML as a singleton whose values are constant. An instance has to
 * be registered through setInstance() before the engine first asks for the singleton; create()
 * then returns that instance, and otherwise a new one with an empty launch.
 */
#include "app/shell/LaunchOptions.h"

#include "platform/x11/X11WindowTraits.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>
#include <QScreen>

namespace tavik {

namespace {
// Turns null by itself once the registered object is destroyed, so create() then takes its
// fallback instead of returning a dangling pointer.
QPointer<LaunchOptions> s_instance;
} // namespace

LaunchOptions::LaunchOptions(LaunchArguments::UIPreviewLaunch launch, QObject *parent)
    : QObject(parent), m_launch(std::move(launch))
{
}

LaunchOptions *LaunchOptions::create(QQmlEngine *, QJSEngine *)
{
    if (!s_instance)
        return new LaunchOptions(LaunchArguments::UIPreviewLaunch{});
    // The engine owns what a singleton's factory returns unless told otherwise; without this mark
    // it would delete an instance that C++ code owns.
    QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
    return s_instance;
}

void LaunchOptions::setInstance(LaunchOptions *instance)
{
    s_instance = instance;
}

QString LaunchOptions::uiPreviewStageRawValue() const
{
    return m_launch.stage ? UIPreviewStages::rawValue(*m_launch.stage) : QString();
}

QVariant LaunchOptions::previewDisplayIDVariant() const
{
    return m_launch.displayID ? QVariant::fromValue(*m_launch.displayID) : QVariant();
}

QList<std::optional<quint32>> LaunchOptions::screenDisplayIDs()
{
    // The identifiers the window bridge places a pinned demo window by: RandR outputs on X11.
    QList<std::optional<quint32>> ids;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        ids.append(X11WindowTraits::screenID(screen));
    return ids;
}

} // namespace tavik
