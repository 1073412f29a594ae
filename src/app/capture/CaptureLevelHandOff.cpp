/*
 * offer() folds each level into the peak even when it refuses a hand-off, which it does until
 * take() has run and the interval has passed; take() empties the peak.
 */
#include "app/capture/CaptureLevelHandOff.h"

#include <algorithm>
#include <utility>

namespace tavik {

bool LevelMeterFeed::offer(float level, std::chrono::steady_clock::time_point now)
{
    const std::lock_guard lock(m_lock);
    m_peak = m_peak ? std::max(*m_peak, level) : level;
    if (m_handOffPending || (m_lastHandOff && now - *m_lastHandOff < m_interval))
        return false;
    m_lastHandOff = now;
    m_handOffPending = true;
    return true;
}

std::optional<float> LevelMeterFeed::take()
{
    const std::lock_guard lock(m_lock);
    m_handOffPending = false;
    return std::exchange(m_peak, std::nullopt);
}

} // namespace tavik
