#pragma once

#include "core/session/UserNotice.h"

#include <QString>

#include <optional>

namespace tavik {

// What the owner of a meeting transport shows for its reports on the upload's backlog and delay:
// the notice that follows from the one shown now, or nothing when the shown one stays.
namespace TransportNotices {

QString captionDelayText();
QString backlogWarningText();

// The queue reached the backlog warning: it replaces no notice but the caption-delay warning.
std::optional<UserNotice> onBacklogWarning(const std::optional<UserNotice> &shown);
// A delay episode started: warned unless a forced finish or an upload failure is being reported.
std::optional<UserNotice> onDelayEpisodeStarted(bool forcedFinish, bool uploadFailing);
// A delay episode recovered: the caption-delay warning goes, if it is still the one shown.
bool withdrawsOnRecovery(const std::optional<UserNotice> &shown);

} // namespace TransportNotices

} // namespace tavik
