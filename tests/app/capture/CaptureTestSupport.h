/*
 * Gives the capture tests a thread-safe recorder and a few measurements on 16-bit little-endian
 * PCM. Capture callbacks write into the recorder from their own thread while the test thread polls
 * it, so each recorder method takes the same mutex. The measurements are pure functions on the
 * bytes collected that way.
 */
#pragma once

#include "WaitUntil.h"

#include "core/audio/AudioChunk.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QtEndian>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tavik::test {

// Collects what a capture reports on its own thread.
struct CaptureRecorder {
    // Mutable because the const readers have to lock it too.
    mutable QMutex mutex;
    std::vector<AudioChunk> chunks;
    std::vector<float> levels;
    QStringList errors;

    void chunk(const AudioChunk &c)
    {
        QMutexLocker lock(&mutex);
        chunks.push_back(c);
    }
    void level(float l)
    {
        QMutexLocker lock(&mutex);
        levels.push_back(l);
    }
    void error(const QString &e)
    {
        QMutexLocker lock(&mutex);
        errors << e;
    }
    // Copies under the lock, so the caller can walk the result while the capture goes on
    // appending.
    std::vector<AudioChunk> chunksSoFar() const
    {
        QMutexLocker lock(&mutex);
        return chunks;
    }
    std::vector<float> levelsSoFar() const
    {
        QMutexLocker lock(&mutex);
        return levels;
    }
    QStringList errorsSoFar() const
    {
        QMutexLocker lock(&mutex);
        return errors;
    }
    std::size_t chunkCount() const
    {
        QMutexLocker lock(&mutex);
        return chunks.size();
    }
};

inline int peakOf(const QByteArray &pcm16)
{
    int peak = 0;
    // The bound skips an odd trailing byte. Widening to int before abs() matters for -32768, whose
    // absolute value 32768 does not fit in 16 bits.
    for (qsizetype i = 0; i + 1 < pcm16.size(); i += 2)
        peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(pcm16.constData() + i))));
    return peak;
}

inline double rmsOf(const QByteArray &pcm16)
{
    double sum = 0;
    const qsizetype n = pcm16.size() / 2;
    for (qsizetype i = 0; i < n; ++i) {
        const double s = qFromLittleEndian<qint16>(pcm16.constData() + 2 * i);
        sum += s * s;
    }
    // Fewer than two bytes hold no sample and give 0 instead of a division by zero.
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Power of one frequency in 16 kHz PCM16 (Goertzel), to tell two test tones apart.
inline double tonePower(const QByteArray &pcm16, double frequency)
{
    const qsizetype n = pcm16.size() / 2;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 16000.0);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double s = qFromLittleEndian<qint16>(pcm16.constData() + 2 * i) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The power is not divided by the sample count, so compare results only between frequencies on
    // the same audio or between equally long buffers.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

inline float medianOf(std::vector<float> values)
{
    if (values.empty())
        return 0;
    // Only the middle element needs its sorted place. With an even count this is the upper of the
    // two middle values: 1, 2, 3, 4 gives 3.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

inline bool allZero(const QByteArray &bytes)
{
    // An empty array also counts as all zero, so callers check the size separately.
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char b) { return b == 0; });
}

} // namespace tavik::test
