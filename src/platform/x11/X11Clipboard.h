#pragma once

#include <QByteArrayList>

#include <chrono>
#include <optional>

namespace tavik {

// The CLIPBOARD selection as the X server knows it, beside Qt's clipboard, which gives some
// targets names of its own ("image/ppm" for PIXMAP, "text/plain" for STRING and UTF8_STRING).
// Main thread; without X every call finds nothing.
namespace X11Clipboard {

// The names of the targets the clipboard's owner offers, as it answers TARGETS; an empty list
// without an owner; absent without X, or when the owner does not answer within `timeout`.
std::optional<QByteArrayList> targets(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

} // namespace X11Clipboard

} // namespace tavik
