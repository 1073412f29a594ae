/*
 * Draws an application's icon in a Qt Quick item. Each change of the process or the identifier
 * runs resolve(), which asks DesktopEntryIcons for an icon name, loads it and schedules a repaint;
 * paint() then renders the stored icon at the item's current size.
 */
#include "ApplicationIcon.h"

#include "DesktopEntryIcons.h"

#include <QDir>
#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace tavik {

ApplicationIcon::ApplicationIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
}

void ApplicationIcon::setProcessID(int processID)
{
    if (m_processID == processID)
        return;
    m_processID = processID;
    // Sent before the lookup, so a handler that reads `available` here still sees the previous
    // application's answer; availableChanged follows if it differs.
    Q_EMIT applicationChanged();
    resolve();
}

void ApplicationIcon::setApplicationID(const QString &applicationID)
{
    if (m_applicationID == applicationID)
        return;
    m_applicationID = applicationID;
    Q_EMIT applicationChanged();
    resolve();
}

void ApplicationIcon::resolve()
{
    const bool wasAvailable = available();
    // The list's identifier first; the running executable finds entries of applications that
    // name themselves differently on the sound server.
    const QStringList candidates{m_applicationID, DesktopEntryIcons::executableName(m_processID)};
    const QString name = DesktopEntryIcons::iconName(candidates, DesktopEntryIcons::applicationDirs());
    // A desktop entry may give a file's absolute path or a name for the icon theme.
    if (name.isEmpty())
        m_icon = QIcon();
    else if (QDir::isAbsolutePath(name))
        m_icon = QIcon(name);
    else
        m_icon = QIcon::fromTheme(name);
    // An icon can be non-null and still have nothing to draw. Some icons list no sizes yet do
    // render, so a trial pixmap decides.
    if (!m_icon.isNull() && m_icon.availableSizes().isEmpty() && m_icon.pixmap(16).isNull())
        m_icon = QIcon();
    if (wasAvailable != available())
        Q_EMIT availableChanged();
    // Needed even when availability stays the same, as one icon may have replaced another.
    update();
}

void ApplicationIcon::paint(QPainter *painter)
{
    if (m_icon.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Physical pixels, rounded up so the pixmap is not requested too small: 25 units at a ratio of
    // 1.5 are 37.5, so 38.
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    QPixmap pixmap = m_icon.pixmap(pixels);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(QRectF(0, 0, width(), height()), pixmap, QRectF(pixmap.rect()));
}

} // namespace tavik
