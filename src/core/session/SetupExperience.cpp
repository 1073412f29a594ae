/*
 * Gives each start screen choice a raw word and a separate Chinese label, and finds a choice again
 * by its raw word. The label plays no part in that lookup, so rewording it leaves fromRawValue()
 * unaffected.
 */
#include "core/session/SetupExperience.h"

using namespace Qt::StringLiterals;

namespace tavik::SetupExperiences {

QString rawValue(SetupExperience experience)
{
    switch (experience) {
    case SetupExperience::captions:
        return u"captions"_s;
    case SetupExperience::meeting:
        return u"meeting"_s;
    case SetupExperience::dictation:
        return u"dictation"_s;
    }
    return {};
}

std::optional<SetupExperience> fromRawValue(const QString &rawValue)
{
    for (auto experience : allCases()) {
        if (SetupExperiences::rawValue(experience) == rawValue)
            return experience;
    }
    return std::nullopt;
}

QString title(SetupExperience experience)
{
    switch (experience) {
    case SetupExperience::captions:
        return u"字幕模式"_s;
    case SetupExperience::meeting:
        return u"会议模式"_s;
    case SetupExperience::dictation:
        return u"听写模式"_s;
    }
    return {};
}

QList<SetupExperience> allCases()
{
    // The order serves the display, but fromRawValue() also searches this list: an experience left
    // out here could not be read back from its word.
    return {SetupExperience::captions, SetupExperience::meeting, SetupExperience::dictation};
}

} // namespace tavik::SetupExperiences
