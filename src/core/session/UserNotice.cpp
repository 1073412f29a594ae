/*
 * Turns a notice's enumerations into words and an optional notice into a QVariant for the views.
 */
#include "core/session/UserNotice.h"

using namespace Qt::StringLiterals;

namespace tavik {

QString UserNotice::levelName() const
{
    switch (level) {
    case Level::info:
        return u"info"_s;
    case Level::warning:
        return u"warning"_s;
    case Level::error:
        return u"error"_s;
    }
    // Each level returns above, so a new one needs its own case: reaching this point is undefined
    // behaviour.
    Q_UNREACHABLE();
    return {};
}

QString UserNotice::presentationName() const
{
    return presentation == Presentation::transient ? u"transient"_s : u"persistent"_s;
}

QVariant UserNotice::toVariant(const std::optional<UserNotice> &notice)
{
    return notice ? QVariant::fromValue(*notice) : QVariant();
}

} // namespace tavik
