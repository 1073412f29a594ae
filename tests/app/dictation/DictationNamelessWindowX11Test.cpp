// The window in front when a dictation begins names no process at all: no _NET_WM_PID, and an X
// server without the X-Resource extension, as a remote or a nested display may be. The test runs
// on a private Xvfb started without that extension; the window in front is what the root window's
// _NET_ACTIVE_WINDOW names, as a window manager sets it.
#include "app/dictation/DictationPasteTarget.h"

#include "RunTests.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

QString g_unavailable;

// Another program's connection to the display, with one mapped window of its own.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char wmClass[] = "nameless\0Nameless";
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        xcb_map_window(m_connection, m_window);
        sync();
    }
    ~OtherClient() { xcb_disconnect(m_connection); }

    xcb_window_t window() const { return m_window; }

    void setProperty(xcb_window_t window, const char *name, xcb_atom_t type, uint32_t value)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, 32, 1, &value);
        sync();
    }
    // What a window manager does when the user brings a window to the front.
    void activate(xcb_window_t window) { setProperty(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, window); }

    xcb_window_t makeWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_connection, window);
        sync();
        return window;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return result;
    }
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
};

TEST(DictationNamelessWindowX11Test, AWindowThatNamesNoProcessIsTheTargetByItsWindowAlone)
{
    if (!g_unavailable.isEmpty())
        FAIL() << qPrintable(g_unavailable);
    OtherClient other;
    ASSERT_NE(other.window(), 0u) << "no connection to the private X server";
    other.activate(other.window());

    // No process is made up for it, neither another's nor tavik's own: the window alone is the target.
    const DictationPasteTarget target = DictationPasteTarget::begin();
    EXPECT_EQ(target.windowID(), other.window());
    EXPECT_EQ(target.processID(), std::nullopt);
    EXPECT_EQ(target.bundleID(), u"Nameless"_s);
    EXPECT_NO_THROW(target.verify());

    // Another window in front, with or without a process of its own, is another target.
    const xcb_window_t named = other.makeWindow();
    other.setProperty(named, "_NET_WM_PID", XCB_ATOM_CARDINAL,
                      static_cast<uint32_t>(QCoreApplication::applicationPid() + 1));
    for (const xcb_window_t window : {named, other.makeWindow()}) {
        other.activate(window);
        try {
            target.verify();
            ADD_FAILURE() << "the window in front changed to " << window;
        } catch (const PasteError &error) {
            EXPECT_EQ(error.kind(), PasteError::Case::targetChanged);
        }
    }
    other.activate(other.window());
    EXPECT_NO_THROW(target.verify());

    // Nothing in front at all is no target.
    other.activate(XCB_WINDOW_NONE);
    try {
        (void)DictationPasteTarget::begin();
        ADD_FAILURE() << "a target without a window";
    } catch (const PasteError &error) {
        EXPECT_EQ(error.kind(), PasteError::Case::noTarget);
    }
}

} // namespace

// A private X server without X-Resource, for this process alone; stopped at the end. Started with
// plain system calls: no Qt object exists yet.
int main(int argc, char *argv[])
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || qstrncmp(argv[i], "--gtest_list_tests", 18) == 0;
    pid_t xvfb = -1;
    std::string display;
    int pipe[2] = {-1, -1};
    if (!listing && ::pipe(pipe) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        const char *arguments[] = {"Xvfb",      "-displayfd", "3",          "-screen",    "0",    "800x600x24",
                                   "-nolisten", "tcp",        "-extension", "X-Resource", nullptr};
        if (posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char *const *>(arguments), environ) != 0)
            xvfb = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        // The server writes its display number once it takes clients.
        char digit = 0;
        while (xvfb > 0 && ::read(pipe[0], &digit, 1) == 1 && digit != '\n')
            display += digit;
        ::close(pipe[0]);
    }
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (display.empty()) {
        g_unavailable = u"the private Xvfb without X-Resource did not start"_s;
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", QByteArray(":") + display.c_str());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    const int status = tavik::test::runTests<QGuiApplication>(argc, argv);
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return status;
}
