#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

class QScreen;
class QWindow;

namespace tavik {

// The outcome of a window-manager request: X11 lets a client ask for these traits; other
// platforms (Wayland above all) leave them to the compositor.
enum class X11TraitsResult {
    applied,
    unsupported,
};

// Window-manager traits set through xcb on a QWindow's native window (EWMH and ICCCM), and the
// RandR identifier of a display. Main thread only; every call is safe on any platform.
namespace X11WindowTraits {

// True when the application runs on the X11 platform.
bool isAvailable();

// Why the traits are unavailable, for the log ("window traits need X11 platform=wayland");
// empty on X11.
QString unsupportedReason();

// Above other windows, sticky, on every desktop, out of the task bar and the pager. Before the
// window is mapped the initial properties are written; once mapped the window manager is asked
// with client messages to the root window. Clearing puts the window on the current desktop.
X11TraitsResult setFloatingPanel(QWindow &window, bool enabled);

// Sticky on every desktop and out of the pager, or on the current desktop only; the other traits
// stay as they are.
X11TraitsResult setOnAllDesktops(QWindow &window, bool enabled);

// The ICCCM input hint: false keeps clicks from moving the keyboard focus to the window.
X11TraitsResult setAcceptsInput(QWindow &window, bool accepts);

// The display's RandR output on X11, its index + 1 among the screens offscreen; absent elsewhere
// and for a screen that is not (or no longer) connected.
std::optional<quint32> screenID(const QScreen *screen);

} // namespace X11WindowTraits

} // namespace tavik
