#pragma once

#include "core/util/Error.h"

#include <QByteArrayView>
#include <QUrl>

namespace tavik {

class AudioMathError : public Error {
public:
    enum class Case { unsupportedRealtimeChunkDuration };

    static AudioMathError unsupportedRealtimeChunkDuration(qint64 durationMs);

    Case kind() const { return m_kind; }
    qint64 durationMs() const { return m_durationMs; }
    bool operator==(const AudioMathError &other) const
    {
        return m_kind == other.m_kind && m_durationMs == other.m_durationMs;
    }

private:
    AudioMathError(Case kind, qint64 durationMs, QString description);
    Case m_kind;
    qint64 m_durationMs;
};

// The arithmetic of transported audio: 16 kHz mono PCM16, chunk durations, levels, and the
// WebSocket address of a backend.
namespace AudioMath {

inline constexpr qint64 sampleRate = 16000;
inline constexpr qint64 defaultRealtimeChunkDurationMs = 1000;
inline constexpr qint64 minimumRealtimeChunkDurationMs = 20;
inline constexpr qint64 maximumRealtimeChunkDurationMs = 1000;

// Nearest integer, ties to even, for numerator >= 0 and denominator > 0 (0 outside that domain).
qint64 roundedQuotientToNearestEven(qint64 numerator, qint64 denominator);

// Wall-clock milliseconds since 1970, ties rounded away from zero.
qint64 nowMs();

// Bytes of `durationMs` at `sampleRate`; 0 for a non-positive argument or an overflowing product.
qint64 pcm16ChunkByteCount(qint64 sampleRate, qint64 durationMs);
qint64 pcm16ChunkByteCount(qint64 sampleRate);

// Returns `durationMs`, or throws AudioMathError outside 20...1000.
qint64 validatedRealtimeChunkDurationMs(qint64 durationMs);

// At least 1 ms. A trailing odd byte is ignored; a negative count or a non-positive rate gives 1.
qint64 pcm16DurationMs(qint64 byteCount, qint64 sampleRate);

// 0 at -48 dBFS and below, 1 at -12 dBFS and above, linear in decibels between.
float meterLevel(QByteArrayView pcm16);

// "http(s)" becomes "ws(s)", `path` replaces the server's path, the query goes. Throws
// NetworkError (badURL) when no URL can be made.
QUrl webSocketURL(const QUrl &serverURL, const QString &path);

} // namespace AudioMath

} // namespace tavik
