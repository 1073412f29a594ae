#pragma once

#include "app/dictation/DictationShortcut.h"

#include "core/async/StoredTask.h"
#include "platform/portal/GlobalShortcutsPortal.h"
#include "platform/x11/X11GlobalHotKey.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace tavik {

// The one registration of the dictation hot key and its stored choice under "dictation.shortcut":
// an X grab, or on Wayland a binding of the desktop portal's global shortcuts. The previous
// combination stays grabbed until a new one is in place. Main thread only.
class DictationHotKeyManager final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView settingsKey{"dictation.shortcut"};

    // `preferencesPath`: where the choice is stored (activate() and change() read and write it).
    explicit DictationHotKeyManager(QString preferencesPath = {}, QObject *parent = nullptr);

    // What a press does; kept across shutdown().
    std::function<void()> onPress;

    // Registers the stored choice: an X grab at once, or once a portal binding in a task of its
    // own. A failure is reported by failed().
    void activate();
    // Registers and stores another hot key, or none. An X grab at once: throws
    // DictationShortcutError and keeps the current one. Through the portal in a task of its own,
    // answered by changeAnswered(); the bound hot key works until the desktop granted the new one.
    void change(const std::optional<DictationShortcut> &shortcut);

    // Registers the stored shortcut, none for a stored null, or the default (then stored) when no
    // choice was ever made. Throws DictationShortcutError, or std::invalid_argument for stored
    // data that does not decode.
    void load(QSettings &defaults);
    // Registers and stores `shortcut`, or releases and stores null. A refused registration
    // throws and keeps both the previous hot key and the stored value.
    void update(const std::optional<DictationShortcut> &shortcut, QSettings &defaults);
    // Releases the registration.
    void shutdown();

    // From now on the desktop portal binds the hot key in place of X grabs.
    void usePortal(std::unique_ptr<GlobalShortcutsPortal> portal);
    bool usesPortal() const { return static_cast<bool>(m_portal); }
    // Binds `choice` (none: release), or with no choice the stored one as load() reads it, in a
    // new portal session, then stores it. Throws DictationShortcutError (desktopUnsupported
    // without a portal) and keeps the stored value.
    QCoro::Task<void> bindThroughPortal(std::optional<std::optional<DictationShortcut>> choice,
                                        QString preferencesPath);

    const std::optional<DictationShortcut> &current() const { return m_current; }
    // Whether the grabbed hot key's own key is still down after a press (never through the portal).
    bool isKeyHeld() const { return !usesPortal() && m_grab.isHeld(); }
    bool isBinding() const { return m_portalBinding.isRunning(); }
    // What the settings and the start screen show: the portal's trigger text where it names one,
    // else "Ctrl+Alt+L", or "未设置".
    QString label() const;

Q_SIGNALS:
    void labelChanged(const QString &label);
    // The hot key could not be registered: the description of why, and whether the desktop offers
    // no way to have one at all.
    void failed(const QString &description, bool desktopUnsupported);
    // The desktop's answer to a change through the portal: empty when granted, else why not.
    void changeAnswered(const QString &error);

private:
    void bindInBackground(std::optional<std::optional<DictationShortcut>> choice, bool isChange);
    void registerShortcut(const DictationShortcut &shortcut);
    // The stored choice; the default, with `isDefault` set, when none was ever made.
    static std::optional<DictationShortcut> storedChoice(QSettings &defaults, bool &isDefault);

    QString m_preferencesPath;
    X11GlobalHotKey m_grab;
    StoredTask m_portalBinding;
    std::unique_ptr<GlobalShortcutsPortal> m_portal;
    std::optional<DictationShortcut> m_current;
    QString m_portalTrigger;
};

} // namespace tavik
