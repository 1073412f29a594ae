#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavik {

// The experience chosen on the start screen.
enum class SetupExperience { captions, meeting, dictation };

namespace SetupExperiences {
QString rawValue(SetupExperience experience);
inline QString id(SetupExperience experience)
{
    return rawValue(experience);
}
std::optional<SetupExperience> fromRawValue(const QString &rawValue);
// The label of the segmented choice.
QString title(SetupExperience experience);
// In the order the start screen shows them.
QList<SetupExperience> allCases();
} // namespace SetupExperiences

} // namespace tavik
