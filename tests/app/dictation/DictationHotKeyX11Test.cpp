#include "app/dictation/DictationHotKeyManager.h"
#include "app/dictation/DictationShortcut.h"

#include "platform/x11/X11GlobalHotKey.h"

#include "WaitUntil.h"
#include "X11TestSupport.h"

#include <QKeyEvent>
#include <QList>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using test::runX11Tool;

void xdotool(const QStringList &arguments)
{
    runX11Tool(u"xdotool"_s, arguments);
}

// Presses of the registered hot key that reach the manager within the wait.
class HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_settings = std::make_unique<QSettings>(m_folder.filePath(u"tavik.conf"_s), QSettings::IniFormat);
        m_manager.onPress = [this] { ++m_presses; };
    }

    void TearDown() override
    {
        m_manager.shutdown();
        // Leave no lock key on for the next test.
        for (const QString &lock : std::as_const(m_locksOn))
            xdotool({u"key"_s, lock});
    }

    // Presses `keys` through XTEST and lets the events arrive.
    int pressesAfter(const QStringList &xdotoolArguments, int settleMs = 400)
    {
        const int before = m_presses;
        xdotool(xdotoolArguments);
        QTest::qWait(settleMs);
        return m_presses - before;
    }

    void toggleLock(const QString &lock)
    {
        xdotool({u"key"_s, lock});
        m_locksOn << lock;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<QSettings> m_settings;
    DictationHotKeyManager m_manager;
    int m_presses = 0;
    QStringList m_locksOn;
};

// Another X client that holds a key combination on the root window, as a desktop shortcut would.
class OtherClientGrab {
public:
    OtherClientGrab(xcb_keysym_t keysym, quint16 modifiers)
    {
        m_connection = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        for (xcb_keycode_t *code = codes; code && *code != XCB_NO_SYMBOL; ++code) {
            xcb_grab_key(m_connection, 1, m_root, modifiers, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            m_codes.append(*code);
        }
        free(codes);
        xcb_key_symbols_free(symbols);
        m_modifiers = modifiers;
        roundTrip();
    }
    // A disconnect frees the grab only once the server has read it, which may be after the next
    // test's grab: the grab is let go and the server has answered before the connection ends.
    ~OtherClientGrab()
    {
        for (const xcb_keycode_t code : std::as_const(m_codes)) {
            xcb_ungrab_key(m_connection, code, m_root, m_modifiers);
        }
        roundTrip();
        xcb_disconnect(m_connection);
    }

private:
    void roundTrip() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    QList<xcb_keycode_t> m_codes;
    quint16 m_modifiers = 0;
};

TEST_F(HotKeyTest, TheFirstLaunchStoresAndGrabsCtrlAltLWhichWorksWithLocksAndOncePerHold)
{
    TAVIK_REQUIRE_X11();
    m_manager.load(*m_settings);
    EXPECT_EQ(m_settings->value(DictationHotKeyManager::settingsKey).toByteArray(),
              R"({"keyCode":108,"keyLabel":"L","modifiers":6144})");
    ASSERT_EQ(m_manager.current(), DictationShortcut::defaultShortcut());

    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 1);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+l"_s}), 0);
    toggleLock(u"Num_Lock"_s);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 1);
    toggleLock(u"Caps_Lock"_s);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 1);

    // A held key repeats; it is one press. Two quick presses are two.
    EXPECT_EQ(pressesAfter({u"keydown"_s, u"ctrl+alt+l"_s, u"sleep"_s, u"1.2"_s, u"keyup"_s, u"ctrl+alt+l"_s}), 1);
    EXPECT_EQ(pressesAfter({u"key"_s, u"--delay"_s, u"50"_s, u"ctrl+alt+l"_s, u"ctrl+alt+l"_s}), 2);

    // Each appearance of the start screen loads again: the grab stays.
    m_manager.load(*m_settings);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 1);
}

TEST_F(HotKeyTest, AStoredNullGrabsNothingAndOtherStoredTypesCountAsAbsent)
{
    TAVIK_REQUIRE_X11();
    m_settings->setValue(DictationHotKeyManager::settingsKey, QByteArray("null"));
    m_manager.load(*m_settings);
    EXPECT_EQ(m_manager.current(), std::nullopt);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 0);

    m_settings->setValue(DictationHotKeyManager::settingsKey, u"Ctrl+Alt+L"_s);
    m_manager.load(*m_settings);
    EXPECT_EQ(m_manager.current(), DictationShortcut::defaultShortcut());
    EXPECT_EQ(m_settings->value(DictationHotKeyManager::settingsKey).typeId(), QMetaType::QByteArray);

    m_settings->setValue(DictationHotKeyManager::settingsKey, QByteArray("{broken"));
    EXPECT_THROW(m_manager.load(*m_settings), std::invalid_argument);
}

TEST_F(HotKeyTest, AKeyAnotherClientHoldsIsRefusedAndTheOldKeyKeepsWorking)
{
    TAVIK_REQUIRE_X11();
    {
        const OtherClientGrab taken(0x6c, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
        try {
            m_manager.load(*m_settings);
            ADD_FAILURE() << "no error";
        } catch (const DictationShortcutError &error) {
            EXPECT_EQ(error.description(), u"快捷键被占用或无法注册（10）"_s);
        }
        EXPECT_EQ(m_manager.current(), std::nullopt);
    }

    m_manager.load(*m_settings);
    const OtherClientGrab taken(0x64, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    const DictationShortcut ctrlAltD{0x64, DictationShortcut::control | DictationShortcut::alt, u"D"_s};
    EXPECT_THROW(m_manager.update(ctrlAltD, *m_settings), DictationShortcutError);
    EXPECT_EQ(m_manager.current(), DictationShortcut::defaultShortcut());
    EXPECT_EQ(m_settings->value(DictationHotKeyManager::settingsKey).toByteArray(),
              DictationShortcut::encode(DictationShortcut::defaultShortcut()));
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 1);

    // Setting the current key again keeps it; a new one replaces it; clearing stores null.
    m_manager.update(DictationShortcut::defaultShortcut(), *m_settings);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 1);
    const DictationShortcut ctrlSpace{0x20, DictationShortcut::control, u"Space"_s};
    m_manager.update(ctrlSpace, *m_settings);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+alt+l"_s}), 0);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+space"_s}), 1);
    m_manager.update(std::nullopt, *m_settings);
    EXPECT_EQ(pressesAfter({u"key"_s, u"ctrl+space"_s}), 0);
    EXPECT_EQ(m_settings->value(DictationHotKeyManager::settingsKey).toByteArray(), "null");
}

// The settings section hands over the key as the X server numbers it (its keycode), with neither
// keysym nor text: the capture reads the key from the server's keyboard map.
// A held key repeats as a release and a press at one server time. Between the two the key is
// still down and the grab still holds the keyboard, so a paste must still wait.
TEST(X11GlobalHotKeyTest, AKeyStillDownIsHeldThroughTheReleaseOfARepeat)
{
    TAVIK_REQUIRE_X11();
    X11GlobalHotKey hotKey;
    ASSERT_EQ(hotKey.grab(XK_l, X11GlobalHotKey::control | X11GlobalHotKey::alt), 0);
    int presses = 0;
    QObject::connect(&hotKey, &X11GlobalHotKey::pressed, [&] { ++presses; });
    xdotool({u"keydown"_s, u"ctrl+alt+l"_s});
    const auto releaseAll = qScopeGuard([] { xdotool({u"keyup"_s, u"ctrl+alt+l"_s}); });
    ASSERT_TRUE(test::waitUntil([&] { return presses == 1; }));
    ASSERT_TRUE(hotKey.isHeld());

    xcb_connection_t *connection = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, XK_l);
    ASSERT_NE(codes, nullptr);
    xcb_key_release_event_t repeat{};
    repeat.response_type = XCB_KEY_RELEASE;
    repeat.detail = codes[0];
    repeat.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    free(codes);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
    hotKey.nativeEventFilter("xcb_generic_event_t", &repeat, nullptr);
    EXPECT_TRUE(hotKey.isHeld()) << "the server still has the key down";

    xdotool({u"keyup"_s, u"ctrl+alt+l"_s});
    EXPECT_TRUE(test::waitUntil([&] { return !hotKey.isHeld(); }));
}

TEST(DictationShortcutX11Test, CapturesTheKeyFromItsKeycodeAsTheSettingsSectionPassesIt)
{
    TAVIK_REQUIRE_X11();
    xcb_connection_t *c = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    const auto keycodeOf = [symbols](xcb_keysym_t keysym) {
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const quint32 code = codes ? codes[0] : 0;
        free(codes);
        return code;
    };
    using S = DictationShortcut;
    struct Row {
        const char *name;
        int key;
        Qt::KeyboardModifiers modifiers;
        xcb_keysym_t keysym;
        std::optional<S> expected;
    };
    const Row rows[] = {
        {"Ctrl+Alt+L", Qt::Key_L, Qt::ControlModifier | Qt::AltModifier, 0x6c, S::defaultShortcut()},
        {"Alt+Shift+A: the key's own keysym", Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, 0x61,
         S{0x61, S::alt | S::shift, u"A"_s}},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, 0x20, S{0x20, S::control, u"Space"_s}},
        // Qt names the shifted symbol; only the keycode tells the key.
        {"Ctrl+Shift+1, which Qt calls the exclamation mark", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier,
         0x31, S{0x31, S::control | S::shift, u"1"_s}},
        {"Ctrl+comma", Qt::Key_Comma, Qt::ControlModifier, 0x2c, std::nullopt},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, 0xff51, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const quint32 keycode = keycodeOf(row.keysym);
        ASSERT_NE(keycode, 0u);
        const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, keycode, 0, 0);
        try {
            EXPECT_EQ(DictationShortcut::from(event), row.expected);
        } catch (const DictationShortcutError &error) {
            EXPECT_FALSE(row.expected) << error.description().toStdString();
            EXPECT_EQ(error.kind(), DictationShortcutError::Case::unsupportedKey);
        }
    }
    xcb_key_symbols_free(symbols);
    xcb_disconnect(c);
}

} // namespace
