/*
 * Talks to the X server through XCB to find a window by its title and to turn its on-screen pixels
 * into a QImage. The constructor opens the connection, picks the screen and interns the two atoms
 * that title lookup needs. A search walks the window tree from the root, asking for state and
 * title on the way, and remembers its hit per pattern. Each request waits for its own reply, so a
 * window can vanish between two steps; that shows up as a null reply.
 */
#include "WindowGrabber.h"

#include <QList>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// XCB hands out replies as malloc'ed blocks that the caller must release with free(), so
// unique_ptr's default delete would not fit.
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

WindowGrabber::WindowGrabber()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int index = 0; screens.rem > 0 && index < screenNumber; ++index)
        xcb_screen_next(&screens);
    // Points into the setup data that the connection owns, so it must not be used after
    // xcb_disconnect(). While it is null, connected() is false.
    m_screen = screens.rem > 0 ? screens.data : nullptr;
    m_netWmName = internAtom(m_connection, "_NET_WM_NAME");
    m_utf8String = internAtom(m_connection, "UTF8_STRING");
}

WindowGrabber::~WindowGrabber()
{
    // xcb_connect() returns a connection object even when connecting failed, and that one has to
    // be released too.
    xcb_disconnect(m_connection);
}

bool WindowGrabber::connected() const
{
    return m_screen && !xcb_connection_has_error(m_connection);
}

xcb_window_t WindowGrabber::root() const
{
    return m_screen ? m_screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

QString WindowGrabber::title(xcb_window_t window)
{
    // The window manager's frames carry no title; the client windows inside them do.
    const auto property = [&](xcb_atom_t name, xcb_atom_t type) {
        // The length is counted in 32-bit units: 1024 reads at most 4096 bytes of the title.
        const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1024), nullptr));
        // A property that is not set comes back with format 0, and one of another type with an
        // empty value. Both count as no title here, which lets the fallback to WM_NAME run.
        if (!reply || reply->format != 8 || xcb_get_property_value_length(reply.get()) <= 0)
            return std::optional<QString>();
        return std::optional<QString>(QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                                        xcb_get_property_value_length(reply.get())));
    };
    if (const auto name = property(m_netWmName, m_utf8String))
        return *name;
    return property(XCB_ATOM_WM_NAME, XCB_ATOM_STRING).value_or(QString());
}

bool WindowGrabber::isViewable(xcb_window_t window)
{
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t WindowGrabber::findWindow(const QRegularExpression &pattern)
{
    if (!connected())
        return XCB_WINDOW_NONE;
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern.pattern()));
    const xcb_window_t last = m_found.value(pattern.pattern(), XCB_WINDOW_NONE);
    // The remembered window may since have been unmapped, retitled or destroyed, so it is checked
    // again before it spares the tree walk.
    if (last != XCB_WINDOW_NONE && isViewable(last) && whole.match(title(last)).hasMatch())
        return last;
    // Depth first, in stacking order from the bottom, as the tree lists children.
    QList<xcb_window_t> pending{root()};
    while (!pending.isEmpty()) {
        const xcb_window_t window = pending.takeFirst();
        // Skips the whole subtree: a window is viewable only when all its ancestors are mapped, so
        // nothing below this one can be.
        if (!isViewable(window))
            continue;
        if (window != root() && whole.match(title(window)).hasMatch()) {
            m_found.insert(pattern.pattern(), window);
            return window;
        }
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        // Prepending from the last child to the first keeps their order and puts them ahead of the
        // siblings still waiting: with C pending, children A and B give A, B, C.
        for (int index = count - 1; index >= 0; --index)
            pending.prepend(children[index]);
    }
    return XCB_WINDOW_NONE;
}

QImage WindowGrabber::grab(xcb_window_t window, QString *error)
{
    if (!connected()) {
        *error = QStringLiteral("no X server");
        return {};
    }
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr));
    if (!geometry || !origin) {
        *error = QStringLiteral("the window is gone");
        return {};
    }
    // The server reads only the part of a window that is on the screen.
    const int left = std::max(0, -int(origin->dst_x));
    const int top = std::max(0, -int(origin->dst_y));
    // The smaller term is the right edge in window coordinates, and subtracting left gives the
    // visible width. On a 1280 pixel wide screen, a 200 wide window at x = -50 gives min(200,
    // 1330) - 50 = 150; at x = 1200 it gives min(200, 80) - 0 = 80.
    const int width = std::min<int>(geometry->width, m_screen->width_in_pixels - origin->dst_x) - left;
    const int height = std::min<int>(geometry->height, m_screen->height_in_pixels - origin->dst_y) - top;
    if (width <= 0 || height <= 0) {
        *error = QStringLiteral("the window is off the screen");
        return {};
    }
    xcb_generic_error_t *failure = nullptr;
    const Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(left), int16_t(top),
                                          uint16_t(width), uint16_t(height), ~0U),
                            &failure));
    if (!image) {
        *error = QStringLiteral("the server refused the read (X error %1)").arg(failure ? failure->error_code : 0);
        // The error block belongs to the caller as well; it stays null when the connection itself
        // broke, hence the code 0 above.
        std::free(failure);
        return {};
    }
    // Xvfb's 24- and 32-bit visuals keep a pixel in 32 bits, blue in the lowest byte, in the byte
    // order of this machine: QImage's RGB32. On screen the alpha of a 32-bit window is not shown.
    const int length = xcb_get_image_data_length(image.get());
    if ((image->depth != 24 && image->depth != 32) || length < width * height * 4
        || xcb_get_setup(m_connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        *error = QStringLiteral("pixels of depth %1 are not read").arg(image->depth);
        return {};
    }
    // This QImage only borrows the reply's buffer, which is freed on return, so the caller must
    // get the deep copy.
    const QImage view(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32);
    return view.copy();
}
