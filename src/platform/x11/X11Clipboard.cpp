/*
 * Asks the owner of the X clipboard which formats it offers. A private connection makes an
 * invisible window, requests the conversion to TARGETS into a property of that window, and waits
 * for the owner's notification. The property then holds atoms, which are turned into names. An
 * absent result means that no usable answer came, while an empty list means there is no owner or
 * it refused.
 */
#include "platform/x11/X11Clipboard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <memory>

namespace tavik::X11Clipboard {

namespace {

// Replies and events from xcb are allocated with malloc, so they are released with free. A failed
// request leaves the pointer null.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

struct Disconnect {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};

// The 0 lets the server create the atom when it does not exist yet, as may be the case for the
// private property name.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The owner's answer to a conversion of CLIPBOARD to TARGETS into `property` of `window`: true
// when it stored one, false when it refused; absent when none came in time.
std::optional<bool> awaitConversion(xcb_connection_t *c, xcb_window_t window, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (true) {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c), &free}) {
            // The top bit marks events sent by another client, as a selection owner's answer is:
            // 0x9f becomes 0x1f, which is 31, XCB_SELECTION_NOTIFY.
            if ((event->response_type & ~0x80) != XCB_SELECTION_NOTIFY)
                continue;
            const auto *notify = reinterpret_cast<const xcb_selection_notify_event_t *>(event.get());
            if (notify->requestor == window)
                return notify->property != XCB_ATOM_NONE;
        }
        // Checked only after the queue is emptied, so an answer that has already arrived still
        // counts at the deadline.
        if (xcb_connection_has_error(c) || deadline.hasExpired())
            return std::nullopt;
        // Sleeps until the server sends something or the time is up. The minimum of 1 ms keeps the
        // loop from spinning.
        pollfd descriptor{.fd = xcb_get_file_descriptor(c), .events = POLLIN, .revents = 0};
        ::poll(&descriptor, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace

std::optional<QByteArrayList> targets(std::chrono::milliseconds timeout)
{
    // Asked on a connection of its own: Qt's reads every event of its connection, the answer among
    // them, on a thread of its own.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // Qt may run on another platform, such as Wayland, and then has no X11 interface.
    if (!application || !application->nativeInterface<QNativeInterface::QX11Application>())
        return std::nullopt;
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
    xcb_connection_t *c = connection.get();
    // xcb_connect() returns an object even when it fails, so the error state is tested rather than
    // the pointer.
    if (xcb_connection_has_error(c))
        return std::nullopt;

    const xcb_atom_t clipboard = atom(c, "CLIPBOARD");
    const xcb_atom_t targetsAtom = atom(c, "TARGETS");
    const xcb_atom_t property = atom(c, "TAVIK_CLIPBOARD_TARGETS");
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr), &free);
    if (!owner)
        return std::nullopt;
    if (owner->owner == XCB_WINDOW_NONE)
        return QByteArrayList();

    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // The window is never mapped, so it is never seen. It exists to hold the property and receive
    // the notification.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(c, window, clipboard, targetsAtom, property, XCB_CURRENT_TIME);
    // Requests wait in a local buffer; without the flush the owner would never be asked and the
    // wait would run out.
    xcb_flush(c);
    const std::optional<bool> stored = awaitConversion(c, window, timeout);
    if (!stored)
        return std::nullopt;
    if (!*stored)
        return QByteArrayList();

    // The 1 deletes the property once it is read to the end. The length counts 4-byte units, so up
    // to 65536 atoms fit.
    Reply<xcb_get_property_reply_t> list(
        xcb_get_property_reply(c, xcb_get_property(c, 1, window, property, XCB_ATOM_ATOM, 0, 1 << 16), nullptr), &free);
    // An answer in pieces (INCR) or of another type is no list of atoms.
    if (!list || list->type != XCB_ATOM_ATOM || list->format != 32)
        return std::nullopt;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(list.get()));
    // The length is in bytes and an atom takes 4, so 12 bytes make 3 atoms.
    const int count = xcb_get_property_value_length(list.get()) / 4;
    // All requests go out before the first reply is read, which costs about one round trip instead
    // of one for each atom.
    QList<xcb_get_atom_name_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies << xcb_get_atom_name(c, atoms[i]);
    QByteArrayList names;
    for (const xcb_get_atom_name_cookie_t cookie : std::as_const(cookies)) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(c, cookie, nullptr), &free);
        // The name has no terminating NUL, hence the explicit length. An atom without a reply is
        // left out, so the list can be shorter than `count`.
        if (name)
            names << QByteArray(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    // The early returns above need no such call: the server destroys the window when the
    // connection closes.
    xcb_destroy_window(c, window);
    return names;
}

} // namespace tavik::X11Clipboard
