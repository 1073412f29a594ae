#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavik {

// The live layout of a running captions or meeting session, with the defaults applied whenever
// the mode is selected.
enum class MeetingExperienceMode { captions, meeting };

namespace MeetingExperienceModes {

inline constexpr MeetingExperienceMode defaultSessionMode = MeetingExperienceMode::meeting;

QString rawValue(MeetingExperienceMode mode);
inline QString id(MeetingExperienceMode mode)
{
    return rawValue(mode);
}
std::optional<MeetingExperienceMode> fromRawValue(const QString &rawValue);
QList<MeetingExperienceMode> allCases();

// Opacity of the black backdrop behind the live captions; 0 is fully transparent.
constexpr double defaultBackgroundOpacity(MeetingExperienceMode mode)
{
    return mode == MeetingExperienceMode::captions ? 0.0 : 0.3;
}
constexpr bool defaultShowsSpeaker(MeetingExperienceMode mode)
{
    return mode == MeetingExperienceMode::meeting;
}
constexpr bool defaultMicrophoneMuted(MeetingExperienceMode)
{
    return true;
}
// Pinned as a floating panel once the live window's geometry is confirmed.
constexpr bool defaultPinsLiveWindow(MeetingExperienceMode)
{
    return true;
}
constexpr bool defaultAutoScrollsMeetingHistory(MeetingExperienceMode mode)
{
    return mode == MeetingExperienceMode::meeting;
}
// Segments the captions layout keeps; the meeting layout lists every segment and only logs its value.
constexpr int liveHistoryLimit(MeetingExperienceMode mode)
{
    return mode == MeetingExperienceMode::captions ? 1 : 5;
}

} // namespace MeetingExperienceModes

} // namespace tavik
