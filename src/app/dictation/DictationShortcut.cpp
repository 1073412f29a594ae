/*
 * Turns a key press into a shortcut record, spells that record for the user and the desktop, and
 * carries it to and from its stored JSON. A press is reduced to a keysym without Shift, and one
 * mapping from keysym to character then serves both the check of a new key and the naming of a
 * kept one. Refused presses leave as exceptions with a text for the user, while stored data that
 * does not decode surfaces as std::invalid_argument.
 */
#include "app/dictation/DictationShortcut.h"

#include "core/util/Json.h"
#include "platform/x11/X11GlobalHotKey.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr quint32 spaceKeysym = 0x20;

// Latin letters fold to lower case, so that the keysym does not depend on Shift.
quint32 withoutShift(quint32 keysym)
{
    // 'L' (0x4c) becomes 0x6c, the value defaultShortcut() holds; digits and signs pass through
    // unchanged.
    return keysym >= 'A' && keysym <= 'Z' ? keysym + ('a' - 'A') : keysym;
}

// The character a keysym stands for: Latin-1 keysyms are their code point, Unicode keysyms carry
// it above 0x01000000.
std::optional<char32_t> characterOf(quint32 keysym)
{
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return static_cast<char32_t>(keysym);
    // 0x01000416 gives U+0416. Code points below 0x100 count in their Latin-1 form alone, so
    // 0x01000041 yields nothing.
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
        return static_cast<char32_t>(keysym - 0x01000000);
    // Keys without a character end here, such as F1 (0xffbe), and so does the 0 that keysymOf
    // returns for an unknown key.
    return std::nullopt;
}

// Offscreen, where no X keyboard says which keysym a key has, the Qt key stands in for it.
quint32 keysymOf(const QKeyEvent &event)
{
    // The lookup by scan code comes first because the fallback below folds Latin letters alone: a
    // digit pressed with Shift would keep the keysym of its shifted sign.
    if (event.nativeScanCode() != 0) {
        if (const auto unshifted = X11GlobalHotKey::unshiftedKeysym(event.nativeScanCode()))
            return *unshifted;
    }
    if (event.nativeVirtualKey() != 0)
        return withoutShift(event.nativeVirtualKey());
    const int key = event.key();
    // Qt's letter keys carry upper-case codes (Key_L is 0x4c), so they need the same folding to
    // match keysyms read from X.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
        return withoutShift(static_cast<quint32>(key));
    return 0;
}

// The stored form: {"keyCode": keysym, "modifiers": mask, "keyLabel": text}.
struct StoredShortcut {
    DictationShortcut shortcut;

    static StoredShortcut fromJson(const JsonObjectReader &reader)
    {
        // The first two values are both quint32 and follow the field order of DictationShortcut;
        // swapped, they would still compile.
        return {{keysymField(reader, u"keyCode"), keysymField(reader, u"modifiers"),
                 reader.required<QString>(u"keyLabel")}};
    }

    // A whole number that fits 32 bits unsigned.
    static quint32 keysymField(const JsonObjectReader &reader, QStringView key)
    {
        // Read as 64 bits so that the range check sees the real number: 4294967296 cast straight
        // to quint32 would turn into 0.
        const qint64 number = reader.required<qint64>(key);
        if (number < 0 || number > 0xffffffffLL)
            throw JsonDecodingError(JsonDecodingError::Case::dataCorrupted, reader.pathOf(key),
                                    u"number "_s + QString::number(number) + u" does not fit 32 bits unsigned"_s);
        return static_cast<quint32>(number);
    }
};

} // namespace

DictationShortcutError::DictationShortcutError(Case kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

DictationShortcutError DictationShortcutError::handler(int status)
{
    return {Case::handler, u"快捷键监听初始化失败（%1）"_s.arg(status)};
}

DictationShortcutError DictationShortcutError::registration(int status)
{
    return {Case::registration, u"快捷键被占用或无法注册（%1）"_s.arg(status)};
}

DictationShortcutError DictationShortcutError::unregistration(int status)
{
    return {Case::unregistration, u"取消快捷键注册失败（%1）"_s.arg(status)};
}

DictationShortcutError DictationShortcutError::requiredModifier()
{
    return {Case::requiredModifier, u"快捷键需要包含 Ctrl、Alt 或 Super"_s};
}

DictationShortcutError DictationShortcutError::unsupportedKey()
{
    return {Case::unsupportedKey, u"请使用字母、数字或空格键"_s};
}

DictationShortcutError DictationShortcutError::desktopUnsupported()
{
    return {Case::desktopUnsupported, u"当前桌面不提供全局快捷键（Wayland 需要 GlobalShortcuts 门户）"_s};
}

QString DictationShortcut::label() const
{
    QString text;
    if (modifiers & control)
        text += u"Ctrl+"_s;
    if (modifiers & alt)
        text += u"Alt+"_s;
    if (modifiers & shift)
        text += u"Shift+"_s;
    if (modifiers & super)
        text += u"Super+"_s;
    return text + keyLabel;
}

QString DictationShortcut::keysymName() const
{
    // Tested ahead of characterOf, which would give a bare blank for 0x20.
    if (keyCode == spaceKeysym)
        return u"space"_s;
    if (const auto character = characterOf(keyCode))
        return QString::fromUcs4(&*character, 1);
    return keyLabel;
}

DictationShortcut DictationShortcut::from(const QKeyEvent &event)
{
    const Qt::KeyboardModifiers held = event.modifiers();
    quint32 mask = 0;
    if (held & Qt::ControlModifier)
        mask |= control;
    if (held & Qt::AltModifier)
        mask |= alt;
    if (held & Qt::ShiftModifier)
        mask |= shift;
    if (held & Qt::MetaModifier)
        mask |= super;
    // Shift alone does not count. The check precedes the key lookup, so F1 pressed without
    // modifiers reports the missing modifier, not the key.
    if (!(mask & (control | alt | super)))
        throw DictationShortcutError::requiredModifier();

    const quint32 keysym = keysymOf(event);
    QString keyLabel;
    if (keysym == spaceKeysym) {
        keyLabel = u"Space"_s;
    } else if (const auto character = characterOf(keysym)) {
        const QString text = QString::fromUcs4(&*character, 1);
        // Punctuation has a character but is refused: Ctrl with ',' (0x2c) ends here.
        if (!QChar::isLetterOrNumber(*character))
            throw DictationShortcutError::unsupportedKey();
        // Only the label is upper-cased. Ctrl+Alt+L gives keysym 0x6c, mask 0x1800 and "L", which
        // equals defaultShortcut().
        keyLabel = text.toUpper();
    } else {
        throw DictationShortcutError::unsupportedKey();
    }
    return {keysym, mask, keyLabel};
}

QByteArray DictationShortcut::encode(const std::optional<DictationShortcut> &shortcut)
{
    if (!shortcut)
        return "null";
    // The casts pick QJsonValue's 64-bit integer constructor, as it has none for quint32. The
    // default shortcut is stored with keyCode 108 and modifiers 6144 (0x1000 + 0x800).
    const QJsonObject object{{u"keyCode"_s, static_cast<qint64>(shortcut->keyCode)},
                             {u"modifiers"_s, static_cast<qint64>(shortcut->modifiers)},
                             {u"keyLabel"_s, shortcut->keyLabel}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DictationShortcut> DictationShortcut::decode(const QByteArray &data)
{
    // Handled apart because StoredShortcut requires its fields, which a bare null does not have.
    if (data.trimmed() == "null")
        return std::nullopt;
    try {
        return json::decode<StoredShortcut>(data).shortcut;
    } catch (const JsonDecodingError &error) {
        throw std::invalid_argument("the stored dictation shortcut does not decode: " + std::string(error.what()));
    }
}

} // namespace tavik
