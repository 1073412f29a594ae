/*
 * Finds the window in front and the program behind it, tells whether modifier keys are down, and
 * types Ctrl+V through XTEST. Everything goes over Qt's own X connection, fetched anew for each
 * call. Queries block for a reply and treat a missing one as nothing found, whereas key events are
 * only queued until sendPasteShortcut() flushes them. A caller that wants a clean shortcut asks
 * modifiersHeld() first, since sending does not check it.
 */
#include "platform/x11/X11Desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <memory>

namespace tavik::X11Desktop {

namespace {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

// The connection belongs to Qt and must not be closed here. Null also when Qt runs on a platform
// other than X11.
xcb_connection_t *connection()
{
    // A QCoreApplication (a test without windows) has no X connection.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The 1 asks only for an existing atom. If no client has made the name, the result is
// XCB_ATOM_NONE, and reading a property by it yields no reply.
xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(qstrlen(name)), name), nullptr), &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Leaves the property in place. `length` counts 4-byte units, so 1 reads up to 4 bytes and 256 up
// to 1024. A missing property or one of another type still gives a reply, but an empty one, so
// callers check the value's length.
Reply<xcb_get_property_reply_t> property(xcb_connection_t *c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                         uint32_t length)
{
    return {xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, length), nullptr), &free};
}

struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};

// Takes the first key that carries the symbol. 0 can stand for none, because X keycodes start at
// 8.
xcb_keycode_t keycodeOf(xcb_key_symbols_t *symbols, xcb_keysym_t keysym)
{
    std::unique_ptr<xcb_keycode_t, decltype(&free)> codes(xcb_key_symbols_get_keycode(symbols, keysym), &free);
    return codes && codes.get()[0] != XCB_NO_SYMBOL ? codes.get()[0] : 0;
}

bool anyDown(xcb_connection_t *c, const QList<xcb_keycode_t> &keys)
{
    Reply<xcb_query_keymap_reply_t> map(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &free);
    if (!map)
        return false;
    for (xcb_keycode_t key : keys) {
        // The keymap holds one bit per keycode, 8 to a byte: key 37 is bit 5 of byte 4, since 37 /
        // 8 is 4 and 37 % 8 is 5.
        if (map->keys[key / 8] & (1 << (key % 8)))
            return true;
    }
    return false;
}

// XCB_CURRENT_TIME means without delay here. The event stays in the output buffer until a flush.
void fake(xcb_connection_t *c, uint8_t type, xcb_keycode_t key)
{
    xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

// The process of the local client that made `window`, as the X server knows it: Tk and programs
// shown from other machines set no _NET_WM_PID. Absent for a remote client or without X-Resource.
std::optional<qint64> clientProcess(xcb_connection_t *c, xcb_window_t window)
{
    // The extension data is cached in the connection and must not be freed, unlike a reply.
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_res_id);
    if (!extension || !extension->present)
        return std::nullopt;
    const xcb_res_client_id_spec_t spec{.client = window, .mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr), &free);
    if (!reply)
        return std::nullopt;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem; xcb_res_client_id_value_next(&ids)) {
        // The size is tested before a 32-bit number is read from the value, as an entry may carry
        // less.
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && ids.data->length >= 4) {
            const uint32_t pid = *xcb_res_client_id_value_value(ids.data);
            if (pid > 0)
                return pid;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ActiveWindow> activeWindow()
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto active = property(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 1);
    // The reply can exist without a value, so at least 4 bytes must be there before a window is
    // read from it.
    if (!active || xcb_get_property_value_length(active.get()) < 4)
        return std::nullopt;
    const xcb_window_t window = *static_cast<const xcb_window_t *>(xcb_get_property_value(active.get()));
    // A window manager can set the property to no window, for example when nothing has the focus.
    if (window == XCB_WINDOW_NONE)
        return std::nullopt;

    ActiveWindow result{.window = window, .processID = std::nullopt, .windowClass = {}};
    // The window's own statement comes first; the X server is asked only when that is absent.
    if (const auto pid = property(c, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
        pid && xcb_get_property_value_length(pid.get()) >= 4) {
        result.processID = *static_cast<const uint32_t *>(xcb_get_property_value(pid.get()));
    } else {
        result.processID = clientProcess(c, window);
    }
    if (const auto wmClass = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256); wmClass) {
        // Instance and class, each ending in a NUL.
        const QByteArray both(static_cast<const char *>(xcb_get_property_value(wmClass.get())),
                              xcb_get_property_value_length(wmClass.get()));
        // "term\0Term\0" splits into "term", "Term" and an empty part, so index 1 is the class. An
        // unset property gives a single empty part and leaves windowClass empty.
        const QList<QByteArray> parts = both.split('\0');
        if (parts.size() >= 2)
            result.windowClass = QString::fromLocal8Bit(parts[1]);
    }
    return result;
}

bool hasXTest()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_test_id);
    return extension && extension->present;
}

bool modifiersHeld()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree> symbols(xcb_key_symbols_alloc(c));
    // Shift, Control, Caps Lock, Meta, Alt, Super and Hyper, then AltGr.
    QList<xcb_keycode_t> modifiers;
    for (xcb_keysym_t keysym = 0xffe1; keysym <= 0xffee; ++keysym) {
        if (keysym == 0xffe5) // Caps Lock is a lock, not a held key
            continue;
        // Symbols that the keyboard lacks give 0 and are left out.
        if (const xcb_keycode_t key = keycodeOf(symbols.get(), keysym))
            modifiers << key;
    }
    // AltGr has its own symbol outside the range above, so it is looked up separately.
    if (const xcb_keycode_t altGr = keycodeOf(symbols.get(), 0xfe03))
        modifiers << altGr;
    return anyDown(c, modifiers);
}

// True means that the events were sent, not that a program has pasted anything.
bool sendPasteShortcut()
{
    xcb_connection_t *c = connection();
    if (!c || !hasXTest())
        return false;
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree> symbols(xcb_key_symbols_alloc(c));
    const xcb_keycode_t control = keycodeOf(symbols.get(), 0xffe3); // Control_L
    // Looked up by symbol, so the key follows the keyboard layout instead of a fixed position.
    const xcb_keycode_t v = keycodeOf(symbols.get(), 0x76);
    // Both keys are known before the first press, so a missing V cannot leave Control held down.
    if (control == 0 || v == 0)
        return false;
    // Control has to enclose the V: pressed later or released earlier, it would leave a plain "v"
    // to be typed.
    fake(c, XCB_KEY_PRESS, control);
    fake(c, XCB_KEY_PRESS, v);
    fake(c, XCB_KEY_RELEASE, v);
    fake(c, XCB_KEY_RELEASE, control);
    xcb_flush(c);
    return true;
}

} // namespace tavik::X11Desktop
