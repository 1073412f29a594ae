#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>

#include <optional>

namespace tavik {

// A key combination grabbed on the X root window, so that it reaches tavik whichever application
// is in front. The grab holds with Caps Lock and Num Lock on or off; auto-repeats of a held key are
// not presses. Main thread only; X11 only (isAvailable() says whether it can work at all).
class X11GlobalHotKey final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // The modifier keys of a combination; mapped to the server's modifier bits when grabbed.
    enum Modifier : quint32 { control = 1, alt = 2, shift = 4, super = 8 };

    explicit X11GlobalHotKey(QObject *parent = nullptr);
    ~X11GlobalHotKey() override;

    static bool isAvailable();
    // The keysym a key gives without Shift or any other level (the "unshifted" key), by its X
    // keycode; absent without X or for a code the keyboard does not have.
    static std::optional<quint32> unshiftedKeysym(quint32 keycode);

    // Grabs `keysym` with `modifiers` (Modifier bits). The new grab is complete before the previous
    // one is released; grabbing the current combination again keeps it. Returns 0, or the X error
    // code of a refused grab (10, BadAccess, when another client holds it), in which case nothing
    // of the new combination stays grabbed and the previous one is kept; -1 without an X connection
    // or when the key is not on the keyboard.
    int grab(quint32 keysym, quint32 modifiers);
    void release();
    // Whether the key of the last press is still down. Until it is up the grab holds the whole
    // keyboard, so a synthetic key press meant for another window would come back to tavik.
    bool isHeld() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // Queued to the main thread after the native event was consumed.
    void pressed();

private:
    struct Grab {
        quint8 keycode;
        quint16 modifiers;
        bool operator==(const Grab &) const = default;
    };

    QList<Grab> m_grabs;
    quint16 m_ignoredModifiers = 0;
    struct Release {
        quint8 keycode;
        quint32 time;
    };

    // Down as far as the events seen here tell; a repeat's release clears it until its press.
    std::optional<quint8> m_heldKeycode;
    // The key of the last press, which isHeld() asks the server about.
    std::optional<quint8> m_pressedKeycode;
    std::optional<Release> m_lastRelease;
    bool m_filterInstalled = false;
};

} // namespace tavik
