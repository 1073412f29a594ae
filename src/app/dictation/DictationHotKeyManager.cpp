#include "app/dictation/DictationHotKeyManager.h"

#include <QSettings>

namespace tavik {

namespace {

quint32 grabModifiers(quint32 stored)
{
    quint32 modifiers = 0;
    if (stored & DictationShortcut::control)
        modifiers |= X11GlobalHotKey::control;
    if (stored & DictationShortcut::alt)
        modifiers |= X11GlobalHotKey::alt;
    if (stored & DictationShortcut::shift)
        modifiers |= X11GlobalHotKey::shift;
    if (stored & DictationShortcut::super)
        modifiers |= X11GlobalHotKey::super;
    return modifiers;
}

void store(QSettings &defaults, const std::optional<DictationShortcut> &shortcut)
{
    defaults.setValue(DictationHotKeyManager::settingsKey, DictationShortcut::encode(shortcut));
    defaults.sync();
}

} // namespace

DictationHotKeyManager::DictationHotKeyManager(QObject *parent) : QObject(parent)
{
    connect(&m_grab, &X11GlobalHotKey::pressed, this, [this] {
        if (onPress)
            onPress();
    });
}

void DictationHotKeyManager::load(QSettings &defaults)
{
    const QVariant stored = defaults.value(settingsKey);
    // Anything but bytes was not written by tavik: as if no choice had been made.
    if (stored.typeId() == QMetaType::QByteArray) {
        if (const std::optional<DictationShortcut> shortcut = DictationShortcut::decode(stored.toByteArray()))
            registerShortcut(*shortcut);
        return;
    }
    registerShortcut(DictationShortcut::defaultShortcut());
    store(defaults, DictationShortcut::defaultShortcut());
}

void DictationHotKeyManager::update(const std::optional<DictationShortcut> &shortcut, QSettings &defaults)
{
    if (shortcut) {
        if (m_current != shortcut)
            registerShortcut(*shortcut);
    } else {
        m_grab.release();
        m_current.reset();
    }
    store(defaults, shortcut);
}

void DictationHotKeyManager::shutdown()
{
    m_grab.release();
    m_current.reset();
}

void DictationHotKeyManager::registerShortcut(const DictationShortcut &shortcut)
{
    if (!X11GlobalHotKey::isAvailable())
        throw DictationShortcutError::handler(-1);
    const int status = m_grab.grab(shortcut.keyCode, grabModifiers(shortcut.modifiers));
    if (status != 0)
        throw DictationShortcutError::registration(status);
    m_current = shortcut;
}

} // namespace tavik
