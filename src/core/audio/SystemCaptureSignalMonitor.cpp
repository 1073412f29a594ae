/*
 * Scans each PCM16 buffer for its peak and feeds that one figure into two independent records: the
 * run of exactly zero samples, which drives the monitoring, active and warning states, and the
 * running statistics window. The arguments are checked before any member changes, so a refused
 * buffer leaves both records as they were. Both lengths are measured from summed sample counts at
 * the one rate fixed by the first accepted buffer. A transition or a finished window appears only
 * in the observation of the buffer that caused it.
 */
#include "core/audio/SystemCaptureSignalMonitor.h"

#include "core/audio/AudioMath.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace tavik {

SystemCaptureSignalMonitorError::SystemCaptureSignalMonitorError(Case kind, qint64 first, qint64 second,
                                                                 QString description)
    : Error(std::move(description)), m_kind(kind), m_first(first), m_second(second)
{
}

SystemCaptureSignalMonitorError SystemCaptureSignalMonitorError::invalidWarningDuration(qint64 durationMs)
{
    return {Case::invalidWarningDuration, durationMs, 0,
            u"system capture warning duration must be positive; received "_s + QString::number(durationMs) + u" ms"_s};
}

SystemCaptureSignalMonitorError SystemCaptureSignalMonitorError::invalidWindowDuration(qint64 durationMs)
{
    return {Case::invalidWindowDuration, durationMs, 0,
            u"system capture log window duration must be positive; received "_s + QString::number(durationMs)
                + u" ms"_s};
}

SystemCaptureSignalMonitorError SystemCaptureSignalMonitorError::invalidSampleRate(qint64 sampleRate)
{
    return {Case::invalidSampleRate, sampleRate, 0,
            u"system capture sample rate must be positive; received "_s + QString::number(sampleRate) + u" Hz"_s};
}

// The expected rate goes into first() and the received one into second(), which the other cases
// leave at 0.
SystemCaptureSignalMonitorError SystemCaptureSignalMonitorError::sampleRateChanged(qint64 expected, qint64 received)
{
    return {Case::sampleRateChanged, expected, received,
            u"system capture sample rate changed from "_s + QString::number(expected) + u" Hz to "_s
                + QString::number(received) + u" Hz"_s};
}

SystemCaptureSignalMonitorError SystemCaptureSignalMonitorError::incompletePCM16Sample(qint64 byteCount)
{
    return {Case::incompletePCM16Sample, byteCount, 0,
            u"system capture PCM16 payload ended with an incomplete sample (bytes: "_s + QString::number(byteCount)
                + u")"_s};
}

SystemCaptureSignalMonitorError SystemCaptureSignalMonitorError::emptyPCM16()
{
    return {Case::emptyPCM16, 0, 0, u"system capture PCM16 payload must not be empty"_s};
}

namespace {

// Milliseconds of `samples` at `rate`, halves away from zero.
qint64 durationMs(qint64 samples, qint64 rate)
{
    // Rounding lets a threshold be met up to half a millisecond early: at 16000 Hz, 15992 samples
    // are 999.5 ms and count as 1000, while 15991 count as 999.
    return static_cast<qint64>(std::round(static_cast<double>(samples) * 1000.0 / static_cast<double>(rate)));
}

} // namespace

SystemCaptureSignalMonitor::SystemCaptureSignalMonitor(qint64 warningAfterMs, qint64 windowDurationMs)
    : m_warningAfterMs(warningAfterMs), m_windowDurationMs(windowDurationMs)
{
    // Zero is refused as well: a zero warning time would warn at the first silent buffer, and a
    // zero window would close at every buffer.
    if (warningAfterMs < 1)
        throw SystemCaptureSignalMonitorError::invalidWarningDuration(warningAfterMs);
    if (windowDurationMs < 1)
        throw SystemCaptureSignalMonitorError::invalidWindowDuration(windowDurationMs);
}

SystemCaptureSignalObservation SystemCaptureSignalMonitor::observe(QByteArrayView pcm16, qint64 sampleRate)
{
    if (sampleRate < 1)
        throw SystemCaptureSignalMonitorError::invalidSampleRate(sampleRate);
    if (pcm16.isEmpty())
        throw SystemCaptureSignalMonitorError::emptyPCM16();
    if (pcm16.size() % 2 != 0)
        throw SystemCaptureSignalMonitorError::incompletePCM16Sample(pcm16.size());
    if (m_sampleRate && *m_sampleRate != sampleRate)
        throw SystemCaptureSignalMonitorError::sampleRateChanged(*m_sampleRate, sampleRate);
    // Fixed only after all checks, so a refused first buffer does not commit the monitor to its
    // rate. Sample counts from different rates could not be summed into one duration.
    m_sampleRate = sampleRate;

    const qint64 sampleCount = pcm16.size() / 2;
    qint64 peak = 0;
    for (qint64 i = 0; i < sampleCount; ++i) {
        // Widened to 64 bits before abs, because the lowest sample, -32768, has no positive
        // counterpart in 16 bits; its peak is 32768.
        const qint64 sample = qFromLittleEndian<qint16>(pcm16.data() + 2 * i);
        peak = std::max(peak, std::abs(sample));
    }
    const bool exactZero = peak == 0;

    SystemCaptureSignalObservation result;
    if (exactZero) {
        // The total count is converted each time, not the buffers' rounded durations, so rounding
        // errors do not add up over a long run.
        m_consecutiveExactZeroSamples += sampleCount;
        const qint64 run = durationMs(m_consecutiveExactZeroSamples, sampleRate);
        // The state check makes the warning fire once per silent run. Its duration stays the one
        // reached at that moment, even as the silence goes on.
        if (run >= m_warningAfterMs && m_state.kind != SystemCaptureSignalState::Kind::warning) {
            const auto warning = SystemCaptureSignalWarning::sustainedExactZero(run);
            m_state = SystemCaptureSignalState::warned(warning);
            result.transition = SystemCaptureSignalTransition::warningActivated(warning);
        }
    } else {
        // One nonzero sample anywhere ends the run for the whole buffer; zeros at its end are not
        // counted towards the next run.
        m_consecutiveExactZeroSamples = 0;
        if (m_state.kind != SystemCaptureSignalState::Kind::active) {
            // Must come before the state is replaced, since active() drops the warning that the
            // transition hands over as cleared.
            result.transition = SystemCaptureSignalTransition::becameActive(m_state.warning);
            m_state = SystemCaptureSignalState::active();
        }
    }

    m_windowCallbackCount += 1;
    m_windowSampleCount += sampleCount;
    m_windowPeakPCM16 = std::max(m_windowPeakPCM16, peak);
    m_windowIsExactZero = m_windowIsExactZero && exactZero;
    const qint64 windowMs = durationMs(m_windowSampleCount, sampleRate);
    // Buffers are never split, so a window can overshoot: with a 1000 ms window and 300 ms buffers
    // it closes at 1200 ms after four calls, and the next one starts from zero.
    if (windowMs >= m_windowDurationMs) {
        result.completedWindow = SystemCaptureSignalWindow{m_windowCallbackCount, m_windowSampleCount, windowMs,
                                                           m_windowPeakPCM16, m_windowIsExactZero};
        m_windowCallbackCount = 0;
        m_windowSampleCount = 0;
        m_windowPeakPCM16 = 0;
        m_windowIsExactZero = true;
    }

    result.level = AudioMath::meterLevel(pcm16);
    return result;
}

// Rebuilds the monitor from its own durations, which already passed the constructor's checks, so a
// member added later is reset too.
void SystemCaptureSignalMonitor::reset()
{
    *this = SystemCaptureSignalMonitor(m_warningAfterMs, m_windowDurationMs);
}

} // namespace tavik
