#pragma once

#include <QtGlobal>

#include <optional>

namespace tavik {

// Thresholds of a delay episode, in milliseconds.
namespace AudioDelayPolicy {
// Capture-to-acknowledgement delay at or above which an acknowledgement is delayed.
inline constexpr qint64 warningThresholdMs = 2000;
// Delay at or below which an acknowledgement is healthy (with a queue no longer than the window).
inline constexpr qint64 recoveryThresholdMs = 1000;
inline constexpr qint64 recoverySustainMs = 1000;
inline constexpr qint64 sampleIntervalMs = 5000;
} // namespace AudioDelayPolicy

struct AudioDelayEpisodeSnapshot {
    qint64 durationMs = 0;
    qint64 acknowledgementCount = 0;
    qint64 delayedAcknowledgementCount = 0;
    qint64 peakCaptureToAckMs = 0;
    std::optional<qint64> peakSendToAckMs;
    qint64 peakPendingCount = 0;
    qint64 peakInFlightCount = 0;

    bool operator==(const AudioDelayEpisodeSnapshot &) const = default;
};

struct AudioDelayTransition {
    enum class Kind { started, sampled, recovered, none };
    Kind kind = Kind::none;
    std::optional<AudioDelayEpisodeSnapshot> snapshot; // absent only for `none`

    static AudioDelayTransition started(AudioDelayEpisodeSnapshot s) { return {Kind::started, s}; }
    static AudioDelayTransition sampled(AudioDelayEpisodeSnapshot s) { return {Kind::sampled, s}; }
    static AudioDelayTransition recovered(AudioDelayEpisodeSnapshot s) { return {Kind::recovered, s}; }
    static AudioDelayTransition none() { return {}; }
    bool operator==(const AudioDelayTransition &) const = default;
};

// Turns acknowledgements into delay episodes: when audio reaches the backend too late, progress
// while that lasts, and when the upload has been healthy long enough again. Reads no clock; main
// thread only.
class AudioDelayEpisodeTracker {
public:
    bool isActive() const { return m_episode.has_value(); }

    // Times and counts must not be negative, `maxInFlight` at least 1.
    AudioDelayTransition observe(qint64 nowMs, qint64 captureToAckMs, std::optional<qint64> sendToAckMs,
                                 qint64 pendingCount, qint64 inFlightCount, qint64 maxInFlight);
    // Drops a running episode without a report.
    void reset() { m_episode.reset(); }

    bool operator==(const AudioDelayEpisodeTracker &) const = default;

private:
    struct Episode {
        qint64 startedAtMs = 0;
        qint64 acknowledgementCount = 0;
        qint64 delayedAcknowledgementCount = 0;
        qint64 peakCaptureToAckMs = 0;
        std::optional<qint64> peakSendToAckMs;
        qint64 peakPendingCount = 0;
        qint64 peakInFlightCount = 0;
        qint64 lastSampleAtMs = 0;
        std::optional<qint64> healthySinceMs;

        AudioDelayEpisodeSnapshot snapshot(qint64 durationMs) const;
        bool operator==(const Episode &) const = default;
    };

    std::optional<Episode> m_episode;
};

} // namespace tavik
