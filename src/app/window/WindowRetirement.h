#pragma once

#include <memory>

class QObject;
class QWindow;

namespace tavik::WindowRetirement {

// Puts a window made by tavik's code away for good: hidden and closed at once (on Wayland once the
// compositor has answered the frame it last drew), destroyed once the event being handled has
// returned (a panel's own button may close it), or with `owner` if that goes first: the object
// that made the window's content, which the content cannot outlive. Every window that tavik
// destroys before the end of the process goes this way. Main thread only.
void retire(std::unique_ptr<QWindow> window, QObject *owner);

} // namespace tavik::WindowRetirement
