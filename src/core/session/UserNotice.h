#pragma once

#include <QString>

namespace tavik {

// The one banner shown to the user. A transient notice clears itself after a few seconds; its
// dismissal compares whole notices, so equality covers every field.
struct UserNotice {
    enum class Level { info, warning, error };
    enum class Presentation { persistent, transient };

    Level level = Level::info;
    QString message;
    Presentation presentation = Presentation::persistent;

    bool operator==(const UserNotice &) const = default;
};

} // namespace tavik
