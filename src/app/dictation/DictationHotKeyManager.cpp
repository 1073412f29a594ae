/*
 * Holds one global hot key for dictation, as an X grab or as a desktop portal binding. activate()
 * takes the stored choice, or the default if there is none, and change() takes a new one; both
 * lead to registerShortcut() or bindThroughPortal(). Either path sets m_current once the
 * registration has succeeded, and the settings are written after that, so a refused combination is
 * not stored. X failures surface at once, portal ones later from a background task through
 * signals. Presses from both sources end in onPress.
 */
#include "app/dictation/DictationHotKeyManager.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// The stored modifiers and the X11 ones are separate sets of constants, so each is mapped by name;
// a bit outside these four is dropped.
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

DictationHotKeyManager::DictationHotKeyManager(QString preferencesPath, QObject *parent)
    : QObject(parent), m_preferencesPath(std::move(preferencesPath))
{
    // onPress is looked up at each press, so it may be set or replaced after construction; while
    // it is empty a press does nothing.
    connect(&m_grab, &X11GlobalHotKey::pressed, this, [this] {
        if (onPress)
            onPress();
    });
}

std::optional<DictationShortcut> DictationHotKeyManager::storedChoice(QSettings &defaults, bool &isDefault)
{
    const QVariant stored = defaults.value(settingsKey);
    // Anything but bytes was not written by tavik: as if no choice had been made.
    isDefault = stored.typeId() != QMetaType::QByteArray;
    if (isDefault)
        return DictationShortcut::defaultShortcut();
    return DictationShortcut::decode(stored.toByteArray());
}

void DictationHotKeyManager::load(QSettings &defaults)
{
    bool isDefault = false;
    const std::optional<DictationShortcut> shortcut = storedChoice(defaults, isDefault);
    // Registration comes before storing: if the default combination is refused, the exception
    // leaves the settings without a choice, and the next load tries the default again.
    if (shortcut)
        registerShortcut(*shortcut);
    if (isDefault)
        store(defaults, shortcut);
}

void DictationHotKeyManager::update(const std::optional<DictationShortcut> &shortcut, QSettings &defaults)
{
    // An unchanged shortcut is not grabbed again, but it is still stored below.
    if (shortcut) {
        if (m_current != shortcut)
            registerShortcut(*shortcut);
    } else {
        m_grab.release();
        m_current.reset();
    }
    store(defaults, shortcut);
}

void DictationHotKeyManager::activate()
{
    if (usesPortal()) {
        // Bound once: each appearance of the root view comes here again.
        if (!m_current && !m_portalBinding.isRunning())
            bindInBackground(std::nullopt, false);
        return;
    }
    try {
        QSettings defaults(m_preferencesPath, QSettings::IniFormat);
        load(defaults);
        Q_EMIT labelChanged(label());
    } catch (const std::exception &error) {
        Q_EMIT failed(describeError(error), false);
    }
}

void DictationHotKeyManager::change(const std::optional<DictationShortcut> &shortcut)
{
    if (usesPortal()) {
        // The desktop confirms the binding in its own time: the label and the log follow its answer.
        bindInBackground(shortcut, true);
        return;
    }
    QSettings defaults(m_preferencesPath, QSettings::IniFormat);
    update(shortcut, defaults);
    Q_EMIT labelChanged(label());
    qCInfo(lcDictation).noquote() << u"dictation hotkey updated enabled=%1"_s.arg(boolText(shortcut.has_value()));
}

// The outer optional says whether a choice was passed at all, the inner one whether it is a
// shortcut. activate() passes an empty outer one, so the stored choice is read; change() with no
// shortcut passes a filled outer one around an empty inner one, which releases the hot key.
void DictationHotKeyManager::bindInBackground(std::optional<std::optional<DictationShortcut>> choice, bool isChange)
{
    QPointer<DictationHotKeyManager> self(this);
    const QString path = m_preferencesPath;
    m_portalBinding.start([self, path, choice, isChange](CancelToken token) -> QCoro::Task<void> {
        if (!self)
            co_return;
        try {
            auto binding = self->bindThroughPortal(choice, path);
            co_await binding;
            // The wait can outlast the manager or end after shutdown() cancelled the task; neither
            // a label nor an answer is announced then.
            if (!self || token.isCancelled())
                co_return;
            Q_EMIT self->labelChanged(self->label());
            if (isChange) {
                qCInfo(lcDictation).noquote()
                    << u"dictation hotkey updated enabled=%1"_s.arg(boolText(choice && choice->has_value()));
                Q_EMIT self->changeAnswered({});
            }
        } catch (const std::exception &error) {
            if (!self || token.isCancelled())
                co_return;
            // A refused change leaves the hot key that works as it was.
            if (isChange) {
                Q_EMIT self->changeAnswered(describeError(error));
            } else {
                // At activation no change is waiting for an answer, so failed() carries the
                // reason; its flag is true just for desktopUnsupported.
                const auto *shortcutError = dynamic_cast<const DictationShortcutError *>(&error);
                Q_EMIT self->failed(describeError(error),
                                    shortcutError
                                        && shortcutError->kind() == DictationShortcutError::Case::desktopUnsupported);
            }
        }
    });
}

void DictationHotKeyManager::shutdown()
{
    // Cancelled first, so that a binding still under way does not announce a label after the
    // release. The stored choice is left alone.
    m_portalBinding.cancel();
    m_grab.release();
    if (m_portal)
        m_portal->close();
    m_current.reset();
    m_portalTrigger.clear();
}

void DictationHotKeyManager::usePortal(std::unique_ptr<GlobalShortcutsPortal> portal)
{
    // The grab goes before the portal takes over, so one press does not arrive from both. Call
    // this before activate(): m_current is not cleared here, and on the portal path activate()
    // binds only while it is empty.
    m_grab.release();
    m_portal = std::move(portal);
    connect(m_portal.get(), &GlobalShortcutsPortal::activated, this, [this] {
        if (onPress)
            onPress();
    });
}

QCoro::Task<void> DictationHotKeyManager::bindThroughPortal(std::optional<std::optional<DictationShortcut>> choice,
                                                            QString preferencesPath)
{
    // A new choice, or the default taken for want of one, is stored once bound.
    bool shouldStore = true;
    if (!choice) {
        QSettings defaults(preferencesPath, QSettings::IniFormat);
        // storedChoice() sets the flag when it falls back to the default and clears it otherwise,
        // so a choice read from the settings is not written back.
        choice = storedChoice(defaults, shouldStore);
    }
    const std::optional<DictationShortcut> shortcut = *choice;
    if (!shortcut) {
        m_portal->close();
        m_current.reset();
        m_portalTrigger.clear();
    } else {
        const quint32 held = shortcut->modifiers;
        const QString preferred = GlobalShortcutsPortal::triggerText(
            held & DictationShortcut::control, held & DictationShortcut::alt, held & DictationShortcut::shift,
            held & DictationShortcut::super, shortcut->keysymName());
        QPointer<DictationHotKeyManager> self(this);
        QString trigger;
        try {
            auto binding = m_portal->bind(u"dictation"_s, u"开始或结束听写"_s, preferred);
            trigger = co_await binding;
        } catch (const GlobalShortcutsPortalError &error) {
            qCWarning(lcDictation).noquote()
                << u"dictation hotkey portal binding failed error=%1"_s.arg(error.description());
            // A refusal keeps the portal's response number; other portal errors count as a desktop
            // without global shortcuts.
            if (error.kind() == GlobalShortcutsPortalError::Case::refused)
                throw DictationShortcutError::registration(static_cast<int>(error.response()));
            throw DictationShortcutError::desktopUnsupported();
        }
        // The manager may have been destroyed during the wait, and its members must not be touched
        // then.
        if (!self)
            co_return;
        // Set after the desktop has answered: on a failure above, both members still describe the
        // earlier binding.
        m_current = shortcut;
        m_portalTrigger = trigger;
    }
    if (shouldStore) {
        QSettings defaults(preferencesPath, QSettings::IniFormat);
        store(defaults, shortcut);
    }
}

QString DictationHotKeyManager::label() const
{
    if (!m_current)
        return u"未设置"_s;
    // The desktop may bind another combination than the preferred one, so its own text wins; if
    // that is empty, the chosen shortcut's label stands in.
    return m_portal && !m_portalTrigger.isEmpty() ? m_portalTrigger : m_current->label();
}

void DictationHotKeyManager::registerShortcut(const DictationShortcut &shortcut)
{
    if (!X11GlobalHotKey::isAvailable())
        throw DictationShortcutError::handler(-1);
    // Zero means grabbed; another status is thrown with its number and leaves m_current at the
    // earlier shortcut.
    const int status = m_grab.grab(shortcut.keyCode, grabModifiers(shortcut.modifiers));
    if (status != 0)
        throw DictationShortcutError::registration(status);
    m_current = shortcut;
}

} // namespace tavik
