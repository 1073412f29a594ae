/*
 * Converts the meeting phase to its word and back, the way back comparing against the same words.
 */
#include "core/session/MeetingPhase.h"

using namespace Qt::StringLiterals;

namespace tavik::MeetingPhases {

QString rawValue(MeetingPhase phase)
{
    switch (phase) {
    case MeetingPhase::setup:
        return u"setup"_s;
    case MeetingPhase::starting:
        return u"starting"_s;
    case MeetingPhase::live:
        return u"live"_s;
    case MeetingPhase::finishing:
        return u"finishing"_s;
    case MeetingPhase::review:
        return u"review"_s;
    }
    return {};
}

std::optional<MeetingPhase> fromRawValue(const QString &rawValue)
{
    // The phases are listed by hand, so a new one must be added here as well as to the switch, or
    // its word would read back as nullopt.
    for (auto phase : {MeetingPhase::setup, MeetingPhase::starting, MeetingPhase::live, MeetingPhase::finishing,
                       MeetingPhase::review}) {
        if (MeetingPhases::rawValue(phase) == rawValue)
            return phase;
    }
    return std::nullopt;
}

} // namespace tavik::MeetingPhases
