#pragma once

#include "core/backend/AudioStatusMessage.h"
#include "core/backend/Segment.h"
#include "core/backend/SubtitleEvent.h"
#include "core/backend/SubtitlePreview.h"
#include "core/session/MeetingPhase.h"
#include "core/session/UserNotice.h"

#include <QString>

#include <optional>

namespace tavik {

// What the meeting transport reports to its owner, the view-model, which decides by its phase
// what each report means. Main thread; a report never calls back into the transport synchronously
// in a way that destroys it.
class MeetingTransportDelegate {
public:
    virtual ~MeetingTransportDelegate() = default;

    // A notice about the upload or the channels (backlog, caption delay, reconnect progress).
    virtual void transportNotice(const UserNotice &notice) = 0;
    // The audio backlog reached its hard limit: the meeting must finish (or its start fail).
    virtual void transportForcedFinish(const QString &message) = 0;
    // A reconnect of the realtime channels failed; the description of the failure.
    virtual void transportReconnectFailed(const QString &description) = 0;
    // One audio status message after the transport applied it to its window and fence.
    virtual void transportAcknowledged(const AudioStatusMessage &status) = 0;
    // Subtitle-channel messages, in arrival order.
    virtual void transportSegment(const Segment &segment) = 0;
    virtual void transportPreview(const SubtitlePreview &preview) = 0;
    virtual void transportEvent(const SubtitleEvent &event) = 0;
    virtual void transportPreviewError(const SubtitlePreviewEvent &event) = 0;
    // A realtime channel failed: "audio-send", "audio-status" or "subtitles", with the failure's
    // description. The owner decides by its phase whether the channels are reconnected.
    virtual void transportChannelFailed(const QString &channel, const QString &reason) = 0;

    // The queue reached the backlog warning threshold (once until it fell below it again).
    virtual void transportBacklogWarning(qint64 pending) = 0;
    // The backlog reached its hard limit: `message` is shown now and kept for an early finish's
    // review. transportForcedFinish() follows.
    virtual void transportBacklogFull(const QString &message) = 0;
    // Audio reaches the backend late: an episode started, `uploadFailure` being the upload's
    // failure reported meanwhile, if any; or the episode recovered.
    virtual void transportDelayEpisodeStarted(const std::optional<QString> &uploadFailure) = 0;
    virtual void transportDelayEpisodeRecovered() = 0;

    // --- what the transport reads of its owner (the phase and the meeting: its MeetingState) ---
    // Why the meeting is being finished early, if it is.
    virtual std::optional<QString> transportForcedFinishMessage() const = 0;
    // The notice the user sees now, when the owner knows it: a failure that repeats is not raised
    // again while its notice is still up.
    virtual std::optional<UserNotice> transportShownNotice() const { return std::nullopt; }
};

} // namespace tavik
