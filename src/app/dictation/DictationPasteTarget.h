#pragma once

#include "core/util/Clock.h"
#include "core/util/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace tavik {

// Why a dictation's text could not be pasted, in the words the draft window shows.
class PasteError : public Error {
public:
    enum class Case {
        permission,
        noTarget,
        targetChanged,
        empty,
        clipboardSnapshot,
        clipboardWrite,
        clipboardRestore,
        clipboardChanged,
        eventCreation,
        modifierHeld,
        hotKeyHeld,
        superseded,
    };

    static PasteError make(Case kind);
    Case kind() const { return m_kind; }

private:
    PasteError(Case kind, QString description);
    Case m_kind;
};

// The window a dictation pastes into: the one in front when the dictation began. Pasting borrows
// the clipboard: the text goes there, a synthetic Ctrl+V follows, and a second later the previous
// contents come back unless another program wrote the clipboard meanwhile. X11 with XTEST; main
// thread only.
class DictationPasteTarget {
public:
    // What the clipboard held before a paste (every format with its bytes) and the count of changes
    // by other programs right after the text was written.
    struct ClipboardRestore {
        QList<QPair<QString, QByteArray>> formats;
        quint64 changeCount = 0;
    };

    // The active window and, where the X server can tell, its program; throws permission (no
    // XTEST) or noTarget (no window in front, or tavik's own).
    static DictationPasteTarget begin();

    // Throws targetChanged unless the same window of the same program is still in front.
    void verify() const;
    // What a paste asks before its Ctrl+V; an empty member does not hold it back.
    struct PasteConditions {
        // Whether the paste is still wanted (a cancel or a new dictation ends it).
        std::function<bool()> isCurrent;
        // Whether the hot key's own key is still down, and with it tavik's grab of the keyboard.
        std::function<bool()> hotKeyHeld;
    };

    // Writes `text` to the clipboard and sends Ctrl+V to the target once the modifier keys the
    // user still holds and the hot key's own key are released. Throws modifierHeld or hotKeyHeld
    // when one is still down a second later, and superseded when `isCurrent` says after that wait
    // that the paste is no longer wanted; the clipboard is given back then.
    QCoro::Task<ClipboardRestore> paste(QString text, Clock &clock, PasteConditions conditions = {}) const;
    // Puts the saved contents back (or empties the clipboard when it was empty), unless another
    // program has written the clipboard since the paste.
    static void restore(ClipboardRestore saved);

    std::optional<qint64> processID() const { return m_processID; }
    quint32 windowID() const { return m_windowID; }
    const QString &bundleID() const { return m_bundleID; }

private:
    DictationPasteTarget(std::optional<qint64> processID, quint32 windowID, QString bundleID);

    std::optional<qint64> m_processID;
    quint32 m_windowID;
    QString m_bundleID;
};

} // namespace tavik
