#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

namespace tavik::test {

// Set by the X11 test main when the test command's X server is missing: why, for every test.
QString x11Unavailable();

// Fails the current test when there is no X server to run on.
#define TAVIK_REQUIRE_X11()                                                                                            \
    do {                                                                                                               \
        if (!::tavik::test::x11Unavailable().isEmpty())                                                                \
            FAIL() << qPrintable(::tavik::test::x11Unavailable());                                                     \
    } while (false)

// Runs one of the X utilities (xprop, xwininfo, xdotool) on the test display; its standard output.
inline QString runX11Tool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

inline QString windowIdText(WId id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

inline QString xprop(WId id, const QStringList &properties)
{
    return runX11Tool(QStringLiteral("xprop"), QStringList{QStringLiteral("-id"), windowIdText(id)} + properties);
}

// The window that has the keyboard focus, as the server reports it.
inline WId focusedWindow()
{
    return runX11Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed().toULongLong();
}

} // namespace tavik::test

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace tavik::test {

// Asks the window manager to close a window, as its close button would (_NET_CLOSE_WINDOW).
inline void closeThroughTheWindowManager(WId id)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11->connection();
    const char name[] = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(id);
    event.type = atom ? atom->atom : 0;
    event.data.data32[1] = 2; // from a pager, that is on the user's behalf
    free(atom);
    xcb_send_event(c, 0, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

} // namespace tavik::test
