#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace tavik {

// Thins a capture's level callbacks to what a meter shows: at most one level per interval, the
// loudest since the last one, so that a fast capture does not wake the main thread for every
// buffer. offer() runs on the capture thread; take() on the main thread.
class LevelMeterFeed {
public:
    static constexpr std::chrono::milliseconds defaultInterval{50};

    explicit LevelMeterFeed(std::chrono::milliseconds interval = defaultInterval) : m_interval(interval) {}

    // True when the caller should hand a take() to the main thread now.
    bool offer(float level, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The loudest level offered since the last take; none when nothing was offered.
    std::optional<float> take();

private:
    std::mutex m_lock;
    const std::chrono::milliseconds m_interval;
    std::optional<float> m_peak;
    std::optional<std::chrono::steady_clock::time_point> m_lastHandOff;
    bool m_handOffPending = false;
};

} // namespace tavik
