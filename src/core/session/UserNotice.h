#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace tavik {

// The one banner shown to the user. A transient notice clears itself after a few seconds; its
// dismissal compares whole notices, so equality covers every field. The views read it as the
// value type `userNotice` (registered by the app): level and presentation as the words below,
// which NoticeView and the view tests compare against.
struct UserNotice {
    Q_GADGET
    Q_PROPERTY(QString level READ levelName)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString presentation READ presentationName)

public:
    enum class Level { info, warning, error };
    enum class Presentation { persistent, transient };

    Level level = Level::info;
    QString message;
    Presentation presentation = Presentation::persistent;

    static UserNotice persistentError(QString message)
    {
        return UserNotice{Level::error, std::move(message), Presentation::persistent};
    }

    // "info" | "warning" | "error".
    QString levelName() const;
    // "persistent" | "transient".
    QString presentationName() const;

    // What a view's `notice` property holds: the notice, or nothing (undefined in QML).
    static QVariant toVariant(const std::optional<UserNotice> &notice);

    bool operator==(const UserNotice &) const = default;
};

} // namespace tavik
