/*
 * Grabs a key combination on the X root window through xcb and reports its presses as a queued Qt
 * signal. grab() turns a keysym and modifier bits into keycode and mask pairs, asks the server for
 * them and keeps them in m_grabs. nativeEventFilter() then matches key events against that list
 * and uses m_heldKeycode and m_lastRelease to tell a press from a repeat. isHeld() asks the server
 * about m_pressedKeycode. release() gives the pairs back and clears this state, while the event
 * filter stays installed until the destructor.
 */
#include "platform/x11/X11GlobalHotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <memory>

namespace tavik {

namespace {

constexpr quint32 numLockKeysym = 0xff7f;
constexpr std::array<quint32, 2> altKeysyms{0xffe9, 0xffea}; // Alt_L, Alt_R
constexpr std::array<quint32, 2> superKeysyms{0xffeb, 0xffec}; // Super_L, Super_R

// Looked up on each call and null without X, which the callers check before they send a request.
xcb_connection_t *connection()
{
    // A QCoreApplication (a test without windows) has no X connection.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The first screen's root; grab and ungrab both take it from here, so they name the same window.
xcb_window_t rootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

struct KeySymbolsFree {
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree>;

// The library's list is malloc'ed and ends with XCB_NO_SYMBOL. A null list gives an empty result,
// and a repeated keycode is dropped so that no key is grabbed twice.
QList<quint8> keycodesOf(xcb_key_symbols_t *symbols, quint32 keysym)
{
    QList<quint8> codes;
    std::unique_ptr<xcb_keycode_t, decltype(&free)> list(xcb_key_symbols_get_keycode(symbols, keysym), &free);
    for (const xcb_keycode_t *code = list.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        if (!codes.contains(*code))
            codes << *code;
    }
    return codes;
}

// The modifier bit (Mod1…Mod5) that holds one of `keysyms` in the server's modifier map; the
// usual bit where the map says nothing.
quint16 modifierMaskOf(xcb_connection_t *c, xcb_key_symbols_t *symbols, const QList<quint32> &keysyms, quint16 usual)
{
    QList<quint8> codes;
    for (quint32 keysym : keysyms)
        codes += keycodesOf(symbols, keysym);
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&free)> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &free);
    if (!map)
        return usual;
    const xcb_keycode_t *entries = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    // The map holds eight rows of perModifier keycodes, and the first three are Shift, Lock and
    // Control. With four per row, Num Lock at entries[16] is in row 4, which gives the mask 1 << 4
    // = 16 (Mod2).
    for (int modifier = 3; modifier < 8; ++modifier) { // Mod1 … Mod5
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = entries[modifier * perModifier + i];
            // A zero entry is an unused slot, not a key.
            if (code != 0 && codes.contains(code))
                return static_cast<quint16>(1u << modifier);
        }
    }
    // Num Lock has no usual bit to fall back on: 0 tells grab() that there is no such lock state
    // to cover.
    return keysyms.contains(numLockKeysym) ? 0 : usual;
}

} // namespace

X11GlobalHotKey::X11GlobalHotKey(QObject *parent) : QObject(parent) {}

X11GlobalHotKey::~X11GlobalHotKey()
{
    // Once the application object is gone there is no connection either, and this only clears the
    // fields.
    release();
    if (m_filterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11GlobalHotKey::isAvailable()
{
    return connection() != nullptr;
}

std::optional<quint32> X11GlobalHotKey::unshiftedKeysym(quint32 keycode)
{
    xcb_connection_t *c = connection();
    // Keycodes are one byte: without the range check the cast below would turn 256 into 0.
    if (!c || keycode > 255)
        return std::nullopt;
    KeySymbols symbols(xcb_key_symbols_alloc(c));
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols.get(), static_cast<xcb_keycode_t>(keycode), 0);
    if (keysym == XCB_NO_SYMBOL)
        return std::nullopt;
    return keysym;
}

// Works out the whole list first, tries it, and replaces m_grabs only when each pair was granted.
int X11GlobalHotKey::grab(quint32 keysym, quint32 modifiers)
{
    xcb_connection_t *c = connection();
    if (!c)
        return -1;
    KeySymbols symbols(xcb_key_symbols_alloc(c));
    const QList<quint8> keycodes = keycodesOf(symbols.get(), keysym);
    if (keycodes.isEmpty())
        return -1;

    quint16 base = 0;
    if (modifiers & control)
        base |= XCB_MOD_MASK_CONTROL;
    if (modifiers & shift)
        base |= XCB_MOD_MASK_SHIFT;
    if (modifiers & alt)
        base |= modifierMaskOf(c, symbols.get(), {altKeysyms[0], altKeysyms[1]}, XCB_MOD_MASK_1);
    if (modifiers & super)
        base |= modifierMaskOf(c, symbols.get(), {superKeysyms[0], superKeysyms[1]}, XCB_MOD_MASK_4);
    const quint16 numLock = modifierMaskOf(c, symbols.get(), {numLockKeysym}, 0);
    // The server compares a grab's modifiers exactly, so each lock state needs its own grab.
    // Control (4) with Num Lock on Mod2 (16) and Caps Lock (2) gives the masks 4, 6, 20 and 22 per
    // keycode.
    QList<quint16> lockStates{0, XCB_MOD_MASK_LOCK};
    if (numLock != 0)
        lockStates << numLock << static_cast<quint16>(numLock | XCB_MOD_MASK_LOCK);

    QList<Grab> wanted;
    for (quint8 keycode : keycodes) {
        for (quint16 locks : lockStates)
            wanted << Grab{keycode, static_cast<quint16>(base | locks)};
    }
    // Returning here also keeps m_heldKeycode, so a key held right now still counts as repeating.
    if (wanted == m_grabs)
        return 0; // already held: grabbing again must not end in an ungrab of the same keys

    const xcb_window_t root = rootWindow(c);
    QList<xcb_void_cookie_t> cookies;
    // The requests all go out before the first answer is awaited, which saves a round trip for
    // each pair.
    for (const Grab &grab : wanted) {
        cookies << xcb_grab_key_checked(c, 1, root, grab.modifiers, grab.keycode, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
    }
    int failure = 0;
    QList<Grab> done;
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        std::unique_ptr<xcb_generic_error_t, decltype(&free)> error(xcb_request_check(c, cookies[i]), &free);
        // No error object means the grab was granted. The first error code is the one returned.
        if (error) {
            if (failure == 0)
                failure = error->error_code;
        } else {
            done << wanted[i];
        }
    }
    if (failure != 0) {
        // A pair that m_grabs already holds belongs to the previous combination, which stays in
        // force, so it is not given back.
        for (const Grab &grab : std::as_const(done)) {
            if (!m_grabs.contains(grab))
                xcb_ungrab_key(c, grab.keycode, root, grab.modifiers);
        }
        xcb_flush(c);
        return failure;
    }
    // Pairs common to the old and the new list were just granted again and must stay grabbed.
    for (const Grab &grab : std::as_const(m_grabs)) {
        if (!wanted.contains(grab))
            xcb_ungrab_key(c, grab.keycode, root, grab.modifiers);
    }
    xcb_flush(c);
    m_grabs = wanted;
    // The lock bits nativeEventFilter() leaves out when it compares modifiers.
    m_ignoredModifiers = static_cast<quint16>(XCB_MOD_MASK_LOCK | numLock);
    m_heldKeycode.reset();
    m_pressedKeycode.reset();
    if (!m_filterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        m_filterInstalled = true;
    }
    return 0;
}

void X11GlobalHotKey::release()
{
    xcb_connection_t *c = connection();
    if (c && !m_grabs.isEmpty()) {
        const xcb_window_t root = rootWindow(c);
        for (const Grab &grab : std::as_const(m_grabs))
            xcb_ungrab_key(c, grab.keycode, root, grab.modifiers);
        xcb_flush(c);
    }
    m_grabs.clear();
    m_heldKeycode.reset();
    m_pressedKeycode.reset();
    m_lastRelease.reset();
}

bool X11GlobalHotKey::isHeld() const
{
    xcb_connection_t *c = connection();
    if (!c || !m_pressedKeycode)
        return false;
    // The server's own state decides, not the releases seen here: the grab ends when it sees the
    // key up, which may be before the release reaches this filter; a release that never reached
    // it must not hold forever; and a held key's repeat is a release too while the key stays down.
    std::unique_ptr<xcb_query_keymap_reply_t, decltype(&free)> map(
        xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr), &free);
    // The keymap has one bit per keycode: keycode 38 is bit 6 of byte 4. Without a reply the key
    // counts as up.
    return map && (map->keys[*m_pressedKeycode / 8] & (1 << (*m_pressedKeycode % 8)));
}

bool X11GlobalHotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (m_grabs.isEmpty() || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by a client; without it the type compares equal either way.
    const quint8 type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    // The low eight bits are the modifiers; pointer buttons lie above them and must not spoil the
    // match.
    const Grab pressed{key->detail, static_cast<quint16>(key->state & 0xff)};
    const bool ours = std::any_of(m_grabs.cbegin(), m_grabs.cend(), [&](const Grab &grab) {
        return grab.keycode == pressed.keycode
            && (grab.modifiers & ~m_ignoredModifiers) == (pressed.modifiers & ~m_ignoredModifiers);
    });
    // Compared by keycode alone, since the modifiers may have been let go first. Releases are
    // passed on to Qt.
    if (type == XCB_KEY_RELEASE) {
        if (m_heldKeycode == key->detail) {
            m_heldKeycode.reset();
            m_lastRelease = Release{key->detail, key->time};
        }
        return false;
    }
    if (!ours)
        return false;
    // A held key repeats: with detectable auto-repeat as presses without a release, otherwise as a
    // release and a press at the same server time. Either is one press.
    const bool repeat = m_heldKeycode == key->detail
        || (m_lastRelease && m_lastRelease->keycode == key->detail && key->time - m_lastRelease->time <= 1);
    m_heldKeycode = key->detail;
    m_pressedKeycode = key->detail;
    m_lastRelease.reset();
    if (repeat)
        return true;
    QMetaObject::invokeMethod(this, &X11GlobalHotKey::pressed, Qt::QueuedConnection);
    return true;
}

} // namespace tavik
