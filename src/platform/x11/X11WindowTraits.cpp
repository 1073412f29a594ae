/*
 * Sets window manager states, the desktop and the input hint on a window's native X window, and
 * finds the RandR output of a Qt screen. setFloatingPanel() and setOnAllDesktops() choose state
 * atoms and leave the work to applyStates(), which writes properties while the window is unmapped
 * and sends messages to the root window once it is shown. setAcceptsInput() rewrites the hints
 * property itself, and screenID() matches outputs by name. Nothing is kept between calls:
 * connection and atoms are looked up each time.
 */
#include "platform/x11/X11WindowTraits.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tavik::X11WindowTraits {

namespace {

// xcb replies are malloc'ed by the library and freed by the caller.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template<typename T>
Reply<T> adopt(T *reply)
{
    return Reply<T>(reply, &std::free);
}

// The desktop number by which EWMH means every desktop.
constexpr quint32 allDesktops = 0xFFFFFFFF;
constexpr quint32 netWmStateRemove = 0;
constexpr quint32 netWmStateAdd = 1;
// Requests from an ordinary application, as opposed to a pager acting for the user.
constexpr quint32 sourceApplication = 1;
// Says that the input field of the hints is filled in.
constexpr quint32 inputHintFlag = 1;
// The hints property has nine 32-bit fields.
constexpr int wmHintsLength = 9;

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The members stand in the order of the names in internAtoms(), which fills them by position; a
// new one must take the same place in both.
struct Atoms {
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t above = XCB_ATOM_NONE;
    xcb_atom_t sticky = XCB_ATOM_NONE;
    xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t skipPager = XCB_ATOM_NONE;
    xcb_atom_t desktop = XCB_ATOM_NONE;
    xcb_atom_t currentDesktop = XCB_ATOM_NONE;
};

Atoms internAtoms(xcb_connection_t *c)
{
    static constexpr std::array<const char *, 7> names = {
        "_NET_WM_STATE",
        "_NET_WM_STATE_ABOVE",
        "_NET_WM_STATE_STICKY",
        "_NET_WM_STATE_SKIP_TASKBAR",
        "_NET_WM_STATE_SKIP_PAGER",
        "_NET_WM_DESKTOP",
        "_NET_CURRENT_DESKTOP",
    };
    std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
    // The requests are all sent before the first reply is read, so the seven names cost about one
    // round trip instead of seven.
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(qstrlen(names[i])), names[i]);
    std::array<xcb_atom_t, names.size()> atoms{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto reply = adopt(xcb_intern_atom_reply(c, cookies[i], nullptr));
        // An atom whose reply fails stays XCB_ATOM_NONE; the others are still used.
        atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
}

// A client window counts as mapped (not withdrawn) once the server has mapped it.
bool isMapped(xcb_connection_t *c, xcb_window_t window)
{
    auto reply = adopt(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // A window the server gives no reply for counts as unmapped. One that is mapped below an
    // unmapped parent counts as mapped.
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

// The geometry reply names the root of the window's own screen. XCB_WINDOW_NONE tells
// applyStates() that there is no root to send to.
xcb_window_t rootOf(xcb_connection_t *c, xcb_window_t window)
{
    auto reply = adopt(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Reads a property of 32-bit values, whatever their type: atoms, cardinals or the hints. The
// result is empty when the property is unset, has another type or cannot be read. At most 1024
// values are fetched.
std::vector<quint32> readCardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    auto reply = adopt(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != type)
        return {};
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 16 bytes are four values.
    return std::vector<quint32>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// The event goes to the root window but names the client window it is about. The two event masks
// are those the window manager listens with on the root, which is how the message reaches it.
void sendToRoot(xcb_connection_t *c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<quint32, 5> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

} // namespace

bool isAvailable()
{
    return connection() != nullptr;
}

QString unsupportedReason()
{
    if (isAvailable())
        return {};
    return QStringLiteral("window traits need X11 platform=%1").arg(QGuiApplication::platformName());
}

namespace {

// Adds or removes `states` (two at most per message to the window manager), and puts the window
// on every desktop or the current one along with them.
X11TraitsResult applyStates(QWindow &window, bool enabled, const std::vector<xcb_atom_t> &states, const Atoms &atoms)
{
    // Not checked here: both callers return before this call when there is no connection.
    xcb_connection_t *c = connection();
    // winId() creates the native window if there is none yet, so the properties can be set before
    // the first show.
    const auto id = static_cast<xcb_window_t>(window.winId());

    const bool mapped = isMapped(c, id);
    if (!mapped) {
        // The window manager reads these when the window is mapped; Qt merges its own states
        // into the list rather than replacing it.
        std::vector<quint32> current = readCardinals(c, id, atoms.state, XCB_ATOM_ATOM);
        // Taking the states out first serves both directions. With {above, sticky} in the list and
        // {sticky, skipPager} asked for, enabling leaves {above, sticky, skipPager} without a
        // duplicate, and disabling leaves {above}.
        std::erase_if(current,
                      [&](quint32 atom) { return std::find(states.begin(), states.end(), atom) != states.end(); });
        if (enabled)
            current.insert(current.end(), states.begin(), states.end());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atoms.state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(current.size()), current.data());
        // Disabling deletes the property rather than writing a number, which leaves the desktop to
        // the window manager when it maps the window.
        if (enabled)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atoms.desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        else
            xcb_delete_property(c, id, atoms.desktop);
    }
    // Shown but not yet mapped by the window manager: it may read the properties or take the
    // messages below, whichever comes first for it.
    if (!mapped && !window.isVisible()) {
        // A hidden window needs no message, as the properties are read when it is mapped. The
        // flush sends what xcb has only buffered.
        xcb_flush(c);
        return X11TraitsResult::applied;
    }

    // A mapped window's state belongs to the window manager: ask it.
    const xcb_window_t root = rootOf(c, id);
    if (root == XCB_WINDOW_NONE)
        return X11TraitsResult::applied;
    const quint32 action = enabled ? netWmStateAdd : netWmStateRemove;
    // The four states of a floating panel go out as two messages: above with sticky, then
    // skipTaskbar with skipPager. With an odd number the second place of the last message is 0.
    for (std::size_t i = 0; i < states.size(); i += 2)
        sendToRoot(c, root, id, atoms.state,
                   {action, states[i], i + 1 < states.size() ? states[i + 1] : 0, sourceApplication, 0});
    quint32 desktop = allDesktops;
    if (!enabled) {
        // The root window's property says which desktop is shown now; if it is absent or empty,
        // desktop 0 is asked for.
        const std::vector<quint32> current = readCardinals(c, root, atoms.currentDesktop, XCB_ATOM_CARDINAL);
        desktop = current.empty() ? 0 : current.front();
    }
    sendToRoot(c, root, id, atoms.desktop, {desktop, sourceApplication, 0, 0, 0});
    xcb_flush(c);
    return X11TraitsResult::applied;
}

} // namespace

// The connection is checked here because applyStates() uses it unchecked.
X11TraitsResult setFloatingPanel(QWindow &window, bool enabled)
{
    xcb_connection_t *c = connection();
    if (!c)
        return X11TraitsResult::unsupported;
    const Atoms atoms = internAtoms(c);
    return applyStates(window, enabled, {atoms.above, atoms.sticky, atoms.skipTaskbar, atoms.skipPager}, atoms);
}

// Sticky and skipPager are also among the states of setFloatingPanel(), so disabling this on a
// floating panel clears those two and leaves above and skipTaskbar.
X11TraitsResult setOnAllDesktops(QWindow &window, bool enabled)
{
    xcb_connection_t *c = connection();
    if (!c)
        return X11TraitsResult::unsupported;
    const Atoms atoms = internAtoms(c);
    return applyStates(window, enabled, {atoms.sticky, atoms.skipPager}, atoms);
}

X11TraitsResult setAcceptsInput(QWindow &window, bool accepts)
{
    xcb_connection_t *c = connection();
    if (!c)
        return X11TraitsResult::unsupported;
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Keep whatever else Qt put in the hints (initial state, window group).
    std::vector<quint32> hints = readCardinals(c, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    // Pads an absent or short property with zeros to its full length, so the two indexes below
    // exist.
    hints.resize(wmHintsLength, 0);
    // Set whether input is accepted or not: without the flag the value in the next field would be
    // ignored.
    hints[0] |= inputHintFlag;
    hints[1] = accepts ? 1 : 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, wmHintsLength,
                        hints.data());
    xcb_flush(c);
    return X11TraitsResult::applied;
}

std::optional<quint32> screenID(const QScreen *screen)
{
    if (!screen)
        return std::nullopt;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Only pointers are compared, so a screen that has left the list is turned away before
    // anything is read from it. The cast merely fits the list's element type.
    const qsizetype index = screens.indexOf(const_cast<QScreen *>(screen));
    if (index < 0)
        return std::nullopt;
    // There is no X server to ask here. The first screen gives 1, so 0 is not used as an
    // identifier.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return static_cast<quint32>(index + 1);

    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    // This reply belongs to xcb's own cache and must not be freed, hence no adopt().
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return std::nullopt;
    const xcb_screen_t *root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!root)
        return std::nullopt;
    // Asks for what the server already knows, without making it probe the outputs again.
    auto resources = adopt(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root->root), nullptr));
    if (!resources)
        return std::nullopt;
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    // The match rests on Qt naming a screen after its RandR output.
    const QByteArray wanted = screen->name().toUtf8();
    for (int i = 0; i < count; ++i) {
        auto info = adopt(xcb_randr_get_output_info_reply(
            c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
        // An output without a CRTC shows no picture and so cannot be the screen.
        if (!info || info->crtc == XCB_NONE)
            continue;
        // The name in the reply is not zero-terminated, so its length has to be passed.
        const QByteArray name(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                              xcb_randr_get_output_info_name_length(info.get()));
        if (name == wanted)
            return outputs[i];
    }
    return std::nullopt;
}

} // namespace tavik::X11WindowTraits
