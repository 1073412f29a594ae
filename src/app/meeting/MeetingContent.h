#pragma once

#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/Segment.h"
#include "core/util/Clock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tavik {

// What one meeting owns in the view-model, so that starting a meeting, discarding one and leaving
// a review empty it with one assignment. The transport's share (queue, window, fence, …) is reset
// by MeetingTransport::resetForNewMeeting(), the transcript by its list model's reset, the
// translation issues by TranslationRetry::resetForNewMeeting(). Main
// thread; the captures must be stopped before the value is replaced, because their chunk callback
// writes to the recorder.
struct MeetingContent {
    // Meeting mode only: the local two-track recording.
    std::unique_ptr<MeetingAudioRecorder> recorder;
    QHash<qint64, quint64> segmentNetworkLatencyMilliseconds;
    bool sessionUsesRemoteBackend = false;
    // When the start-up began, for its total time.
    std::optional<Clock::MonotonicTime> startupStartedAt;
    bool hasAppliedDefaultLivePin = false;
    // The captures were stopped for the review: a retried finalization does not stop them twice.
    bool captureStoppedForReview = false;
    // A capture or channel failure during the start-up; the start fails with it.
    std::optional<QString> captureStartupFailure;
    // A capture reported it, with its bare reason; otherwise (a channel, the backlog) its text
    // names what failed, and the start must not call it a capture failure.
    bool captureStartupFailureIsCapture = false;
    // Why a live meeting was finished early; the review shows it.
    std::optional<QString> forcedFinishMessage;
};

} // namespace tavik
