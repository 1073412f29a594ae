#pragma once

#include "core/util/Error.h"

#include <QByteArrayView>

#include <optional>

namespace tavik {

class SystemCaptureSignalMonitorError : public Error {
public:
    enum class Case {
        invalidWarningDuration,
        invalidWindowDuration,
        invalidSampleRate,
        sampleRateChanged,
        incompletePCM16Sample,
        emptyPCM16,
    };

    static SystemCaptureSignalMonitorError invalidWarningDuration(qint64 durationMs);
    static SystemCaptureSignalMonitorError invalidWindowDuration(qint64 durationMs);
    static SystemCaptureSignalMonitorError invalidSampleRate(qint64 sampleRate);
    static SystemCaptureSignalMonitorError sampleRateChanged(qint64 expected, qint64 received);
    static SystemCaptureSignalMonitorError incompletePCM16Sample(qint64 byteCount);
    static SystemCaptureSignalMonitorError emptyPCM16();

    Case kind() const { return m_kind; }
    // The case's numbers in declaration order (value, or expected and received); 0 when unused.
    qint64 first() const { return m_first; }
    qint64 second() const { return m_second; }
    bool operator==(const SystemCaptureSignalMonitorError &other) const
    {
        return m_kind == other.m_kind && m_first == other.m_first && m_second == other.m_second;
    }

private:
    SystemCaptureSignalMonitorError(Case kind, qint64 first, qint64 second, QString description);
    Case m_kind;
    qint64 m_first;
    qint64 m_second;
};

// Why the application's signal is suspect; one case: exact zero for `durationMs`.
struct SystemCaptureSignalWarning {
    qint64 durationMs = 0;

    static SystemCaptureSignalWarning sustainedExactZero(qint64 durationMs) { return {durationMs}; }
    bool operator==(const SystemCaptureSignalWarning &) const = default;
};

struct SystemCaptureSignalState {
    enum class Kind { monitoring, active, warning };
    Kind kind = Kind::monitoring;
    std::optional<SystemCaptureSignalWarning> warning; // present only for `warning`

    static SystemCaptureSignalState monitoring() { return {}; }
    static SystemCaptureSignalState active() { return {Kind::active, std::nullopt}; }
    static SystemCaptureSignalState warned(SystemCaptureSignalWarning w) { return {Kind::warning, w}; }
    bool operator==(const SystemCaptureSignalState &) const = default;
};

struct SystemCaptureSignalTransition {
    enum class Kind { warningActivated, becameActive };
    Kind kind = Kind::warningActivated;
    // warningActivated: the raised warning. becameActive: the cleared warning, absent when the
    // signal is real for the first time.
    std::optional<SystemCaptureSignalWarning> warning;

    static SystemCaptureSignalTransition warningActivated(SystemCaptureSignalWarning w)
    {
        return {Kind::warningActivated, w};
    }
    static SystemCaptureSignalTransition becameActive(std::optional<SystemCaptureSignalWarning> cleared)
    {
        return {Kind::becameActive, cleared};
    }
    bool operator==(const SystemCaptureSignalTransition &) const = default;
};

// One finished statistics window of the stream.
struct SystemCaptureSignalWindow {
    qint64 callbackCount = 0;
    qint64 sampleCount = 0;
    qint64 durationMs = 0;
    qint64 peakPCM16 = 0;
    bool isExactZero = true;

    bool operator==(const SystemCaptureSignalWindow &) const = default;
};

struct SystemCaptureSignalObservation {
    float level = 0;
    std::optional<SystemCaptureSignalTransition> transition;
    std::optional<SystemCaptureSignalWindow> completedWindow;

    bool operator==(const SystemCaptureSignalObservation &) const = default;
};

// Watches the application capture's PCM16 stream for sustained exact digital silence (a capture
// that delivers nothing) and cuts it into statistics windows. Keeps time by samples, not a
// clock. A value mutated on the capture's queue only.
class SystemCaptureSignalMonitor {
public:
    // Throws SystemCaptureSignalMonitorError for a non-positive duration (the warning's first).
    SystemCaptureSignalMonitor(qint64 warningAfterMs, qint64 windowDurationMs);

    // Throws SystemCaptureSignalMonitorError for an unusable buffer, changing nothing.
    SystemCaptureSignalObservation observe(QByteArrayView pcm16, qint64 sampleRate);
    // Back to the initial values; the next buffer may fix a new sample rate.
    void reset();

    const SystemCaptureSignalState &state() const { return m_state; }
    qint64 warningAfterMs() const { return m_warningAfterMs; }
    qint64 windowDurationMs() const { return m_windowDurationMs; }

private:
    SystemCaptureSignalState m_state;
    qint64 m_warningAfterMs;
    qint64 m_windowDurationMs;
    std::optional<qint64> m_sampleRate;
    qint64 m_consecutiveExactZeroSamples = 0;
    qint64 m_windowCallbackCount = 0;
    qint64 m_windowSampleCount = 0;
    qint64 m_windowPeakPCM16 = 0;
    bool m_windowIsExactZero = true;
};

} // namespace tavik
