#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <xcb/xcb.h>

class QRegularExpression;

// A connection to the X server that finds windows by title and reads their pixels as they are on
// screen (with whatever covers them, clipped to the screen).
class WindowGrabber {
public:
    // Connects to $DISPLAY; connected() says whether it worked.
    WindowGrabber();
    ~WindowGrabber();
    WindowGrabber(const WindowGrabber &) = delete;
    WindowGrabber &operator=(const WindowGrabber &) = delete;

    bool connected() const;
    xcb_window_t root() const;
    // The first viewable window, in the order of the window tree, whose whole title matches; 0 when
    // none does.
    xcb_window_t findWindow(const QRegularExpression &title);
    // A null image on failure, with the reason in `error`.
    QImage grab(xcb_window_t window, QString *error);

private:
    QString title(xcb_window_t window);
    bool isViewable(xcb_window_t window);

    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    // The window each title last found: a stage asks for the same window again and again.
    QHash<QString, xcb_window_t> m_found;
};
