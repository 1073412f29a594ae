#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

// The geometry rules of the live window and its pinned panel, in Qt's top-left screen coordinates.
namespace tavik::WindowPlacement {

// The narrowest a pinned panel may be made.
inline constexpr int pinnedPanelMinimumWidth = 600;
// How far a demo window sits from its display's top-left corner.
inline constexpr int previewDisplayInset = 120;
// Qt's own limit for a window dimension, standing for "unbounded".
inline constexpr int unbounded = 16777215;

// Keeps the size and moves the origin so that a rectangle that fits lies fully inside `bounds`;
// one wider (taller) than the bounds is aligned to their left (top) edge.
QRect clamped(const QRect &rect, const QRect &bounds);

// A new size whose top-left corner stays where it is: the window grows or shrinks downwards.
QRect resizedKeepingTopLeft(const QRect &frame, const QSize &size);

// Where a demo window goes on its display.
QPoint previewPosition(const QRect &screenGeometry);

// A rectangle as the log shows it: "x,y wxh".
QString rectText(const QRect &rect);

// Content sizes count as equal within half a point in both directions.
bool differsFromContent(const QSizeF &wanted, const QSize &content);

// The largest content of the live window: a meeting layout may grow downwards without limit but
// keeps the normal maximum width; captions keep the normal maximum.
QSize liveMaximumSize(bool isLiveMeetingLayout, const QSize &normalMaximum);

} // namespace tavik::WindowPlacement
