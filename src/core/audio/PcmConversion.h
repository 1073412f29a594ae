#pragma once

#include <QByteArray>

#include <cmath>

namespace tavik::PcmConversion {

// Float32 to one PCM16 sample: clamp to -1...1, scale by 32768 below zero and by 32767 otherwise,
// truncate toward zero. NaN carries no signal and becomes 0 rather than full scale.
inline qint16 pcm16Sample(float x)
{
    if (std::isnan(x))
        return 0;
    const float clamped = x < -1.0f ? -1.0f : (x >= 1.0f ? 1.0f : x);
    return static_cast<qint16>(clamped < 0.0f ? clamped * 32768.0f : clamped * 32767.0f);
}

// Appends `count` samples as 16-bit signed little-endian.
void appendPcm16(QByteArray &out, const float *samples, qsizetype count);

inline QByteArray pcm16FromFloat32(const float *samples, qsizetype count)
{
    QByteArray out;
    appendPcm16(out, samples, count);
    return out;
}

} // namespace tavik::PcmConversion
