#include "app/shell/LaunchOptions.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>
#include <QScreen>

namespace tavik {

namespace {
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
    // A display is known by its position: index + 1, the identifier the offscreen platform uses.
    // On X11 a display's identifier is its RandR output; the window bridge that places a pinned
    // demo window resolves it, and this list should then come from the same lookup.
    QList<std::optional<quint32>> ids;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i)
        ids.append(quint32(i + 1));
    return ids;
}

} // namespace tavik
