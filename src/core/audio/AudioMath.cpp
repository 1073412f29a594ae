/*
 * Converts between PCM16 byte counts and milliseconds, measures the loudness of samples, and
 * derives WebSocket URLs. Both conversions share one rounding helper, so they treat halves alike.
 * For unusable input they return a fixed fallback, 0 bytes or 1 ms, whereas the duration check and
 * the URL builder throw.
 */
#include "core/audio/AudioMath.h"

#include "core/backend/NetworkError.h"
#include "core/util/Clock.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace tavik {

AudioMathError::AudioMathError(Case kind, qint64 durationMs, QString description)
    : Error(std::move(description)), m_kind(kind), m_durationMs(durationMs)
{
}

AudioMathError AudioMathError::unsupportedRealtimeChunkDuration(qint64 durationMs)
{
    return AudioMathError(Case::unsupportedRealtimeChunkDuration, durationMs,
                          u"realtime audio chunk duration must be between 20 and 1000 ms; received "_s
                              + QString::number(durationMs) + u" ms"_s);
}

namespace AudioMath {

qint64 roundedQuotientToNearestEven(qint64 numerator, qint64 denominator)
{
    if (numerator < 0 || denominator <= 0)
        return 0;
    const qint64 quotient = numerator / denominator;
    const qint64 remainder = numerator % denominator;
    // 2r compared as r against d - r, which cannot overflow.
    if (remainder < denominator - remainder)
        return quotient;
    // An exact half goes to the even neighbour: 5/2 gives 2, 7/2 gives 4.
    if (remainder == denominator - remainder && quotient % 2 == 0)
        return quotient;
    return quotient + 1;
}

qint64 nowMs()
{
    return Clock::system().wallNowMs();
}

qint64 pcm16ChunkByteCount(qint64 sampleRate, qint64 durationMs)
{
    qint64 product = 0;
    if (sampleRate <= 0 || durationMs <= 0 || __builtin_mul_overflow(sampleRate, durationMs, &product))
        return 0;
    // Rounding to whole samples before doubling keeps the count even: 11025 Hz for 20 ms is 220.5
    // samples, which becomes 220, or 440 bytes.
    return 2 * roundedQuotientToNearestEven(product, 1000);
}

qint64 pcm16ChunkByteCount(qint64 sampleRate)
{
    return pcm16ChunkByteCount(sampleRate, defaultRealtimeChunkDurationMs);
}

qint64 validatedRealtimeChunkDurationMs(qint64 durationMs)
{
    if (durationMs < minimumRealtimeChunkDurationMs || durationMs > maximumRealtimeChunkDurationMs)
        throw AudioMathError::unsupportedRealtimeChunkDuration(durationMs);
    return durationMs;
}

qint64 pcm16DurationMs(qint64 byteCount, qint64 sampleRate)
{
    qint64 millisampleCount = 0;
    if (byteCount < 0 || sampleRate <= 0 || __builtin_mul_overflow(byteCount / 2, qint64(1000), &millisampleCount))
        return 1;
    // The floor of 1 also covers an empty chunk; an odd trailing byte was already dropped by the
    // halving.
    return std::max<qint64>(1, roundedQuotientToNearestEven(millisampleCount, sampleRate));
}

float meterLevel(QByteArrayView pcm16)
{
    const qsizetype sampleCount = pcm16.size() / 2;
    if (sampleCount < 1)
        return 0.0f;
    const char *bytes = pcm16.data();
    float sumOfSquares = 0.0f;
    for (qsizetype i = 0; i < sampleCount; ++i) {
        const float sample = static_cast<float>(qFromLittleEndian<qint16>(bytes + 2 * i));
        sumOfSquares += sample * sample;
    }
    const float rms = std::sqrt(sumOfSquares / static_cast<float>(sampleCount));
    // Digital silence stops here, since log10(0) would be minus infinity; the negated comparison
    // also catches NaN.
    if (!(rms > 0.0f) || std::isinf(rms))
        return 0.0f;
    // Maps -48 dB relative to full scale to 0 and -12 dB to 1: an rms of 3277 is about -20 dB,
    // giving 28/36, or 0.78.
    const float level = (20.0f * std::log10(rms * 0x1p-15f) + 48.0f) / 36.0f;
    if (!(level >= 0.0f))
        return 0.0f;
    return level >= 1.0f ? 1.0f : level;
}

QUrl webSocketURL(const QUrl &serverURL, const QString &path)
{
    if (!serverURL.isValid())
        throw NetworkError::urlError(NetworkError::badURL);
    QUrl url = serverURL;
    url.setScheme(serverURL.scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
    // The given path replaces the server URL's own path rather than extending it.
    url.setPath(path.startsWith(u'/') ? path : u'/' + path);
    url.setQuery(QString());
    if (!url.isValid())
        throw NetworkError::urlError(NetworkError::badURL);
    return url;
}

} // namespace AudioMath

} // namespace tavik
