/*
 * Checks how a dictation shortcut is made from a key press, shown to the user, stored as JSON and
 * reported when it can't be used. The first test feeds a table of key events through `from` and
 * compares either the shortcut or the kind of the error thrown. The second compares labels, both
 * directions of the stored form and the error texts literally, so a change of wording or format
 * shows up here.
 */
#include "app/dictation/DictationShortcut.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using Case = DictationShortcutError::Case;

// One key press and its outcome. A row fills either `expected` or `failure`, never both, and the
// test fails when the outcome is of the other sort.
struct CaptureRow {
    const char *name;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 keysym; // what the X keyboard reports; 0 offscreen
    QString text;
    std::optional<DictationShortcut> expected;
    std::optional<Case> failure;
};

TEST(DictationShortcut, CapturesTheKeyFromItsKeysymAndNeedsAModifier)
{
    using S = DictationShortcut;
    // Letters are kept under the small letter's keysym with a capital label: 0x41 pressed with
    // Shift becomes 0x61 and "A". Without a keysym, Qt::Key_D, which is 0x44, still has to give
    // 0x64. Shift doesn't count as the needed modifier, so Shift+A fails just as A alone does. The
    // unsupported keys are pressed with Ctrl or Super, so that it is the key and not a missing
    // modifier that gets them refused.
    const CaptureRow rows[] = {
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, 0x20, u" "_s, S{0x20, S::control, u"Space"_s}, {}},
        {"Alt+Shift+A: the keysym without Shift",
         Qt::Key_A,
         Qt::AltModifier | Qt::ShiftModifier,
         0x41,
         u"A"_s,
         S{0x61, S::alt | S::shift, u"A"_s},
         {}},
        {"Ctrl+Alt+Super+7",
         Qt::Key_7,
         Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
         0x37,
         u"7"_s,
         S{0x37, S::control | S::alt | S::super, u"7"_s},
         {}},
        // Under Ctrl the text is a control character; the keysym still names the key.
        {"Ctrl+L with a control character as text",
         Qt::Key_L,
         Qt::ControlModifier,
         0x6c,
         u"\x0c"_s,
         S{0x6c, S::control, u"L"_s},
         {}},
        {"offscreen, from the Qt key",
         Qt::Key_D,
         Qt::ControlModifier | Qt::AltModifier,
         0,
         u"d"_s,
         S{0x64, S::control | S::alt, u"D"_s},
         {}},
        {"Caps Lock and keypad flags are dropped",
         Qt::Key_K,
         Qt::ControlModifier | Qt::KeypadModifier,
         0x6b,
         u"k"_s,
         S{0x6b, S::control, u"K"_s},
         {}},
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, 0x41, u"A"_s, {}, Case::requiredModifier},
        {"A alone", Qt::Key_A, Qt::NoModifier, 0x61, u"a"_s, {}, Case::requiredModifier},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, 0xff51, {}, {}, Case::unsupportedKey},
        {"Super+F5", Qt::Key_F5, Qt::MetaModifier, 0xffc2, {}, {}, Case::unsupportedKey},
        {"Ctrl+comma", Qt::Key_Comma, Qt::ControlModifier, 0x2c, u","_s, {}, Case::unsupportedKey},
    };
    for (const CaptureRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The keysym is passed as the native virtual key, between a scan code and native modifiers
        // of 0; Qt reports X keysyms in that place.
        const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers, 0, row.keysym, 0, row.text);
        try {
            const DictationShortcut shortcut = DictationShortcut::from(event);
            // A failed ASSERT leaves the whole test, so the optional is never dereferenced empty;
            // a failed EXPECT lets the remaining rows run.
            ASSERT_TRUE(row.expected.has_value());
            EXPECT_EQ(shortcut, *row.expected);
        } catch (const DictationShortcutError &error) {
            ASSERT_TRUE(row.failure.has_value()) << error.description().toStdString();
            EXPECT_EQ(error.kind(), *row.failure);
        }
    }
}

TEST(DictationShortcut, LabelsAndStoredForm)
{
    using S = DictationShortcut;
    EXPECT_EQ(S::defaultShortcut().label(), u"Ctrl+Alt+L"_s);
    EXPECT_EQ((S{0x20, S::control, u"Space"_s}.label()), u"Ctrl+Space"_s);
    EXPECT_EQ((S{0x61, S::alt | S::shift, u"A"_s}.label()), u"Alt+Shift+A"_s);
    // The flags are or-ed into one number, which has no order, so the order Ctrl, Alt, Super comes
    // from label() itself.
    EXPECT_EQ((S{0x37, S::super | S::alt | S::control, u"7"_s}.label()), u"Ctrl+Alt+Super+7"_s);

    // 108 is 0x6c, the keysym of the small l, beside its capital label, and 6144 is Ctrl and Alt
    // combined. The text is compared byte by byte, so spacing and key order are part of the check.
    EXPECT_EQ(S::encode(S::defaultShortcut()), R"({"keyCode":108,"keyLabel":"L","modifiers":6144})");
    // Having no shortcut is a stored value of its own, "null", and it reads back as nullopt rather
    // than as an error.
    EXPECT_EQ(S::encode(std::nullopt), "null");
    // Reading is freer than writing: spaces and another key order give the same shortcut.
    EXPECT_EQ(S::decode(R"( { "modifiers": 6144, "keyLabel": "L", "keyCode": 108 } )"), S::defaultShortcut());
    EXPECT_EQ(S::decode("null"), std::nullopt);
    // Each of these must throw, not pass as "no shortcut" or be rounded to fit: 108.5 isn't cut to
    // 108, and 4294967296, which is 2 to the power of 32, isn't wrapped to 0 in 32 bits.
    for (const QByteArray &bad : {QByteArray("not json"), QByteArray("[1]"), QByteArray(R"({"keyCode":108})"),
                                  QByteArray(R"({"keyCode":"108","modifiers":6144,"keyLabel":"L"})"),
                                  QByteArray(R"({"keyCode":108.5,"modifiers":6144,"keyLabel":"L"})"),
                                  QByteArray(R"({"keyCode":-1,"modifiers":6144,"keyLabel":"L"})"),
                                  QByteArray(R"({"keyCode":4294967296,"modifiers":6144,"keyLabel":"L"})"),
                                  QByteArray(R"({"keyCode":108,"modifiers":6144,"keyLabel":null})")}) {
        EXPECT_THROW(S::decode(bad), std::invalid_argument) << bad.constData();
    }

    // The number handed in appears unchanged in the text, a negative one included.
    EXPECT_EQ(DictationShortcutError::registration(10).description(), u"快捷键被占用或无法注册（10）"_s);
    EXPECT_EQ(DictationShortcutError::handler(-1).description(), u"快捷键监听初始化失败（-1）"_s);
    EXPECT_EQ(DictationShortcutError::requiredModifier().description(), u"快捷键需要包含 Ctrl、Alt 或 Super"_s);
}

} // namespace
