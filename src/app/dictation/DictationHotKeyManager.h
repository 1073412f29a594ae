#pragma once

#include "app/dictation/DictationShortcut.h"

#include "platform/x11/X11GlobalHotKey.h"

#include <QObject>

#include <functional>
#include <optional>

class QSettings;

namespace tavik {

// The one registration of the dictation hot key and its stored choice under "dictation.shortcut".
// The previous combination stays grabbed until a new one is in place. Main thread only.
class DictationHotKeyManager final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView settingsKey{"dictation.shortcut"};

    explicit DictationHotKeyManager(QObject *parent = nullptr);

    // What a press does; kept across shutdown().
    std::function<void()> onPress;

    // Registers the stored shortcut, none for a stored null, or the default (then stored) when no
    // choice was ever made. Throws DictationShortcutError, or std::invalid_argument for stored
    // data that does not decode.
    void load(QSettings &defaults);
    // Registers and stores `shortcut`, or releases and stores null. A refused registration
    // throws and keeps both the previous hot key and the stored value.
    void update(const std::optional<DictationShortcut> &shortcut, QSettings &defaults);
    // Releases the registration.
    void shutdown();

    const std::optional<DictationShortcut> &current() const { return m_current; }

private:
    void registerShortcut(const DictationShortcut &shortcut);

    X11GlobalHotKey m_grab;
    std::optional<DictationShortcut> m_current;
};

} // namespace tavik
