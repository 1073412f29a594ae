#pragma once

#include "core/util/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QKeyEvent;

namespace tavik {

// Why a dictation hot key could not be captured, registered or released; the texts the settings
// section and the start screen show.
class DictationShortcutError : public Error {
public:
    enum class Case { handler, registration, unregistration, requiredModifier, unsupportedKey, desktopUnsupported };

    static DictationShortcutError handler(int status);
    static DictationShortcutError registration(int status);
    static DictationShortcutError unregistration(int status);
    static DictationShortcutError requiredModifier();
    static DictationShortcutError unsupportedKey();
    // A Wayland desktop: no client may grab a key for the whole desktop.
    static DictationShortcutError desktopUnsupported();

    Case kind() const { return m_kind; }

private:
    DictationShortcutError(Case kind, QString description);
    Case m_kind;
};

// The key combination that starts and stops a dictation from any application. `keyCode` is the X
// keysym of the key without Shift; the modifier bits keep their stored values (Alt stands where
// the stored form says Option, Super where it says Command).
struct DictationShortcut {
    static constexpr quint32 super = 0x100;
    static constexpr quint32 shift = 0x200;
    static constexpr quint32 alt = 0x800;
    static constexpr quint32 control = 0x1000;

    quint32 keyCode = 0;
    quint32 modifiers = 0;
    QString keyLabel;

    static DictationShortcut defaultShortcut() { return {0x6c, control | alt, QStringLiteral("L")}; }

    // "Ctrl+Alt+Shift+Super+" as set, then the key: "Ctrl+Alt+L".
    QString label() const;
    // The key's X keysym name, as the desktop portal's triggers write it: "l", "7", "space".
    QString keysymName() const;

    // The combination of a key press, read from its keysym (under Ctrl the event's text is a
    // control character). Throws requiredModifier or unsupportedKey.
    static DictationShortcut from(const QKeyEvent &event);

    // The stored form: the UTF-8 JSON of the record, or the literal null for "no shortcut".
    static QByteArray encode(const std::optional<DictationShortcut> &shortcut);
    // Throws std::invalid_argument for data that is not such JSON.
    static std::optional<DictationShortcut> decode(const QByteArray &data);

    bool operator==(const DictationShortcut &) const = default;
};

} // namespace tavik
