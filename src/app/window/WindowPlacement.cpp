/*
 * Pure integer arithmetic on rectangles and sizes, with no window touched; clamping treats each
 * axis separately through one shared helper.
 */
#include "app/window/WindowPlacement.h"

#include <QtMath>

#include <algorithm>

namespace tavik::WindowPlacement {

namespace {

int clampedOrigin(int origin, int length, int boundsStart, int boundsEnd)
{
    // For bounds 0 to 1000 and length 300, origin 900 becomes 700 and -50 becomes 0. With length
    // 1200 the upper limit would be -200, so the inner max raises it to 0 and the start edge wins.
    return std::min(std::max(boundsStart, boundsEnd - length), std::max(origin, boundsStart));
}

} // namespace

QRect clamped(const QRect &rect, const QRect &bounds)
{
    // QRect's right() and bottom() are one short of the far edge.
    const int x = clampedOrigin(rect.x(), rect.width(), bounds.x(), bounds.x() + bounds.width());
    const int y = clampedOrigin(rect.y(), rect.height(), bounds.y(), bounds.y() + bounds.height());
    return QRect(QPoint(x, y), rect.size());
}

QRect resizedKeepingTopLeft(const QRect &frame, const QSize &size)
{
    return QRect(frame.topLeft(), size);
}

QPoint previewPosition(const QRect &screenGeometry)
{
    return screenGeometry.topLeft() + QPoint(previewDisplayInset, previewDisplayInset);
}

QString rectText(const QRect &rect)
{
    return QString::asprintf("%d,%d %dx%d", rect.x(), rect.y(), rect.width(), rect.height());
}

bool differsFromContent(const QSizeF &wanted, const QSize &content)
{
    // A difference of exactly 0.5 already counts: 800.4 matches 800, 800.5 does not.
    return qAbs(wanted.width() - content.width()) >= 0.5 || qAbs(wanted.height() - content.height()) >= 0.5;
}

QSize liveMaximumSize(bool isLiveMeetingLayout, const QSize &normalMaximum)
{
    if (isLiveMeetingLayout)
        return QSize(normalMaximum.width(), unbounded);
    return normalMaximum;
}

} // namespace tavik::WindowPlacement
