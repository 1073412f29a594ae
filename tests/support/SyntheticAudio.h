/*
 * Builds repeatable PCM16 signals and measures how alike two of them are. The generators need no
 * audio files: equal arguments give equal bytes. Samples are stored low byte first, and the
 * comparison reads them back in that layout.
 */
#pragma once

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace tavik::test {

// 16-bit little-endian mono PCM fixtures.
inline QByteArray silencePcm16(qint64 milliseconds, qint64 sampleRate = 16000)
{
    // Dividing before doubling keeps the byte count even: 1 ms at 11025 Hz gives 11 samples, 22
    // bytes.
    return QByteArray(qsizetype(sampleRate * milliseconds / 1000 * 2), '\0');
}

// Voiced audio with a wandering pitch, formant-like harmonics, syllable-rate loudness and a
// little breath noise: as hard to compress losslessly as speech, and deterministic.
inline QByteArray speechLikePcm16(qint64 milliseconds, qint64 sampleRate = 16000, double startSeconds = 0.0)
{
    const qint64 count = sampleRate * milliseconds / 1000;
    QByteArray pcm(qsizetype(count * 2), Qt::Uninitialized);
    // The start time picks the noise: 0.0 seeds 7, 1.5 seeds 1507.
    std::mt19937 noise(uint32_t(startSeconds * 1000) + 7);
    std::normal_distribution<double> breath(0.0, 0.02);
    double phase = 0.0;
    for (qint64 i = 0; i < count; ++i) {
        const double t = startSeconds + double(i) / double(sampleRate);
        const double pitch = 140.0 + 30.0 * std::sin(2 * M_PI * 0.7 * t) + 10.0 * std::sin(2 * M_PI * 3.1 * t);
        // Summing steps keeps the wave continuous while the pitch moves.
        phase += 2 * M_PI * pitch / double(sampleRate);
        double voiced = 0.0;
        for (int h = 1; h <= 12; ++h) {
            const double f = pitch * h;
            // Harmonics near 700 and 1800 Hz are loudest; the 0.05 floor keeps the others present.
            const double formant =
                std::exp(-std::pow((f - 700.0) / 300.0, 2)) + 0.6 * std::exp(-std::pow((f - 1800.0) / 400.0, 2)) + 0.05;
            voiced += formant * std::sin(h * phase) / h;
        }
        const double syllables = 0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * t);
        // The clamp keeps the scaled sample within ±32767, so the narrowing cannot wrap.
        const double value = std::clamp(0.35 * syllables * voiced + breath(noise), -1.0, 1.0);
        const auto sample = qint16(std::lround(value * 32767.0));
        pcm[qsizetype(2 * i)] = char(quint16(sample) & 0xff);
        pcm[qsizetype(2 * i + 1)] = char(quint16(sample) >> 8);
    }
    return pcm;
}

// Takes a length in bytes, not milliseconds.
inline QByteArray noisePcm16(qsizetype byteCount, uint32_t seed = 1)
{
    std::mt19937 random(seed);
    QByteArray pcm(byteCount, Qt::Uninitialized);
    for (char &byte : pcm)
        byte = char(random() & 0xff);
    return pcm;
}

inline qint16 sampleAt(const QByteArray &pcm, qsizetype index)
{
    // The quint8 casts stop sign extension: bytes ff 7f give 32767, where a signed ff would turn
    // the result into -1.
    return qint16(quint16(quint8(pcm[2 * index]) | (quint8(pcm[2 * index + 1]) << 8)));
}

// Pearson correlation of two PCM16 buffers over their common length.
inline double correlation(const QByteArray &a, const QByteArray &b)
{
    const qsizetype n = std::min(a.size(), b.size()) / 2;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double x = sampleAt(a, i), y = sampleAt(b, i);
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
    const double cov = sab - sa * sb / double(n);
    const double va = saa - sa * sa / double(n), vb = sbb - sb * sb / double(n);
    // Constant input has no variance, and empty input makes these NaN; both fail the test and
    // return 0.
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
}

} // namespace tavik::test
