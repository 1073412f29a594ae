/*
 * Keeps a fixed-length window of levels: construction fills it to capacity, and append() drops the
 * oldest value for each one it adds, so currentLevel() never meets an empty list.
 */
#include "core/audio/AudioLevelHistory.h"

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

float clampedLevel(float level)
{
    if (!std::isfinite(level))
        return 0.0f;
    return std::clamp(level, 0.0f, 1.0f);
}

} // namespace

AudioLevelHistory::AudioLevelHistory(qint64 capacity, const QList<float> &initialValues)
    : m_capacity(std::max<qint64>(2, capacity))
{
    const qsizetype kept = std::min<qsizetype>(initialValues.size(), m_capacity);
    m_values.reserve(m_capacity);
    // Zeros pad the old end: capacity 5 with 2 initial values gives 3 zeros, then those 2.
    m_values.fill(0.0f, m_capacity - kept);
    for (qsizetype i = initialValues.size() - kept; i < initialValues.size(); ++i)
        m_values.append(clampedLevel(initialValues.at(i)));
}

void AudioLevelHistory::append(float level)
{
    if (!std::isfinite(level))
        return;
    m_values.removeFirst();
    m_values.append(clampedLevel(level));
}

void AudioLevelHistory::reset()
{
    m_values.fill(0.0f);
}

} // namespace tavik
