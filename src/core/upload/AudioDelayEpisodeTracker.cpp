/*
 * Folds acknowledgements into at most one open episode and returns one transition per call. A
 * delayed acknowledgement opens the episode; later ones update its counts and peaks until health
 * has lasted long enough to close it. All durations are differences between the `nowMs` values the
 * caller passes in.
 */
#include "core/upload/AudioDelayEpisodeTracker.h"

#include "core/util/Contract.h"

#include <algorithm>
#include <limits>

namespace tavik {

// The values are positional and must follow the field order of AudioDelayEpisodeSnapshot; most
// share one type, so a swap would still compile.
AudioDelayEpisodeSnapshot AudioDelayEpisodeTracker::Episode::snapshot(qint64 durationMs) const
{
    return {durationMs,       acknowledgementCount, delayedAcknowledgementCount, peakCaptureToAckMs, peakSendToAckMs,
            peakPendingCount, peakInFlightCount};
}

AudioDelayTransition AudioDelayEpisodeTracker::observe(qint64 nowMs, qint64 captureToAckMs,
                                                       std::optional<qint64> sendToAckMs, qint64 pendingCount,
                                                       qint64 inFlightCount, qint64 maxInFlight)
{
    TAVIK_REQUIRE(nowMs >= 0 && captureToAckMs >= 0 && (!sendToAckMs || *sendToAckMs >= 0), "negative time or delay");
    TAVIK_REQUIRE(pendingCount >= 0 && inFlightCount >= 0 && maxInFlight >= 1, "invalid count");

    // The thresholds leave a gap: 1500 ms is neither delayed nor healthy, so it opens no episode
    // but does break a healthy run.
    const bool delayed = captureToAckMs >= AudioDelayPolicy::warningThresholdMs;
    const bool healthy = captureToAckMs <= AudioDelayPolicy::recoveryThresholdMs && pendingCount <= maxInFlight;

    if (!m_episode) {
        if (!delayed)
            return AudioDelayTransition::none();
        // The opening acknowledgement counts as the first delayed one, and sampling is timed from
        // it.
        m_episode = Episode{nowMs, 1, 1, captureToAckMs, sendToAckMs, pendingCount, inFlightCount, nowMs, std::nullopt};
        return AudioDelayTransition::started(m_episode->snapshot(0));
    }

    // Works on a copy, which a recovery still needs for its report after m_episode is reset.
    Episode folded = *m_episode;
    constexpr qint64 countLimit = std::numeric_limits<qint64>::max();
    TAVIK_REQUIRE(folded.acknowledgementCount < countLimit, "acknowledgement count overflow");
    folded.acknowledgementCount += 1;
    if (delayed)
        folded.delayedAcknowledgementCount += 1;
    folded.peakCaptureToAckMs = std::max(folded.peakCaptureToAckMs, captureToAckMs);
    folded.peakPendingCount = std::max(folded.peakPendingCount, pendingCount);
    folded.peakInFlightCount = std::max(folded.peakInFlightCount, inFlightCount);
    if (sendToAckMs)
        folded.peakSendToAckMs = std::max(folded.peakSendToAckMs.value_or(0), *sendToAckMs);
    const qint64 durationMs = std::max<qint64>(0, nowMs - folded.startedAtMs);

    // Recovery is decided before sampling, so an ending episode never also reports progress.
    if (healthy) {
        // The run starts at its first healthy acknowledgement: healthy at 7000, 7400 and 8000
        // recovers on the third, as 8000 - 7000 reaches 1000.
        const qint64 runStart = folded.healthySinceMs.value_or(nowMs);
        if (nowMs - runStart >= AudioDelayPolicy::recoverySustainMs) {
            m_episode.reset();
            return AudioDelayTransition::recovered(folded.snapshot(durationMs));
        }
        folded.healthySinceMs = runStart;
    } else {
        folded.healthySinceMs.reset();
    }

    // The next interval counts from this report, so a long pause yields one sample and no catching
    // up.
    if (nowMs - folded.lastSampleAtMs >= AudioDelayPolicy::sampleIntervalMs) {
        folded.lastSampleAtMs = nowMs;
        m_episode = folded;
        return AudioDelayTransition::sampled(folded.snapshot(durationMs));
    }
    m_episode = folded;
    return AudioDelayTransition::none();
}

} // namespace tavik
