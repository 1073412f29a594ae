#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tavik {

// The window in front and synthetic key presses, on the X server tavik runs on. Main thread only;
// every call is safe without X (it then finds nothing and sends nothing).
namespace X11Desktop {

struct ActiveWindow {
    quint32 window = 0;
    // The program behind the window: its _NET_WM_PID, or else the local client that made the window
    // as the X server knows it (X-Resource); absent when neither answers.
    std::optional<qint64> processID;
    // The class part of WM_CLASS; empty when unset.
    QString windowClass;

    bool operator==(const ActiveWindow &) const = default;
};

// The window manager's _NET_ACTIVE_WINDOW with its owner; absent without X or an active window.
std::optional<ActiveWindow> activeWindow();

// True when the X server offers XTEST, through which synthetic key presses are sent.
bool hasXTest();

// True while the user holds a modifier key (Shift, Ctrl, Alt, Super, AltGr …), which would turn a
// synthetic Ctrl+V into another shortcut.
bool modifiersHeld();

// Sends Ctrl+V through XTEST: Control_L down, V down and up, Control_L up. False when XTEST or
// the keys are missing.
bool sendPasteShortcut();

} // namespace X11Desktop

} // namespace tavik
