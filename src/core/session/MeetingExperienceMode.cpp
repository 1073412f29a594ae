/*
 * Maps the live layout modes to words and back, with one list of modes driving the reverse lookup.
 */
#include "core/session/MeetingExperienceMode.h"

using namespace Qt::StringLiterals;

namespace tavik::MeetingExperienceModes {

QString rawValue(MeetingExperienceMode mode)
{
    switch (mode) {
    case MeetingExperienceMode::captions:
        return u"captions"_s;
    case MeetingExperienceMode::meeting:
        return u"meeting"_s;
    }
    return {};
}

std::optional<MeetingExperienceMode> fromRawValue(const QString &rawValue)
{
    // Comparing through rawValue() keeps both directions in step; unknown or differently cased
    // text falls through to nullopt.
    for (auto mode : allCases()) {
        if (MeetingExperienceModes::rawValue(mode) == rawValue)
            return mode;
    }
    return std::nullopt;
}

QList<MeetingExperienceMode> allCases()
{
    return {MeetingExperienceMode::captions, MeetingExperienceMode::meeting};
}

} // namespace tavik::MeetingExperienceModes
