/*
 * Decides which upload warning follows from the one shown, without keeping state: the caller
 * passes the shown notice in and applies the answer. A notice is recognised by its message text,
 * so the text functions serve both to build warnings and to compare them.
 */
#include "app/meeting/TransportNotices.h"

using namespace Qt::StringLiterals;

namespace tavik {

QString TransportNotices::captionDelayText()
{
    return u"实时字幕延迟，正在追赶音频"_s;
}

QString TransportNotices::backlogWarningText()
{
    return u"音频上传延迟，正在后台追赶"_s;
}

std::optional<UserNotice> TransportNotices::onBacklogWarning(const std::optional<UserNotice> &shown)
{
    // With no notice, or the caption-delay one, the backlog warning is shown; a different message
    // stays.
    if (shown && shown->message != captionDelayText())
        return std::nullopt;
    return UserNotice{UserNotice::Level::warning, backlogWarningText(), UserNotice::Presentation::transient};
}

std::optional<UserNotice> TransportNotices::onDelayEpisodeStarted(bool forcedFinish, bool uploadFailing)
{
    if (forcedFinish || uploadFailing)
        return std::nullopt;
    // Persistent, so it is withdrawsOnRecovery that tells the owner when to take it down.
    return UserNotice{UserNotice::Level::warning, captionDelayText(), UserNotice::Presentation::persistent};
}

bool TransportNotices::withdrawsOnRecovery(const std::optional<UserNotice> &shown)
{
    return shown && shown->message == captionDelayText();
}

} // namespace tavik
