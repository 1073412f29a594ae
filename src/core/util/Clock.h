#pragma once

#include "core/async/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <chrono>
#include <map>

namespace tavik {

class Wake;

// The seam between the code and time: monotonic time for durations and deadlines, wall time for
// what goes on the wire, and sleeping. Controllers take a Clock& so that tests can drive them
// with VirtualClock instead of waiting.
class Clock {
public:
    using MonotonicTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual MonotonicTime monotonicNow() const = 0;
    virtual WallTime wallNow() const = 0;

    // Resumes after `duration` of this clock's time; throws CancelledError when `token` is
    // cancelled first (or already was).
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancelToken token = {}) = 0;

    // Milliseconds since 1970, rounded with ties away from zero.
    qint64 wallNowMs() const;
    // Whole milliseconds elapsed on the monotonic clock since `start`.
    qint64 elapsedMs(MonotonicTime start) const;

    // The process's real clock.
    static Clock &system();
};

class SystemClock final : public Clock {
public:
    MonotonicTime monotonicNow() const override;
    WallTime wallNow() const override;
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancelToken token = {}) override;
};

// Time that moves only when a test says so. Sleepers wake inside advance(), earliest deadline
// first, each seeing the clock at its own deadline.
class VirtualClock final : public Clock {
public:
    VirtualClock();

    MonotonicTime monotonicNow() const override { return m_monotonic; }
    WallTime wallNow() const override { return m_wall; }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancelToken token = {}) override;

    void advance(std::chrono::milliseconds duration);
    // Moves the wall clock alone, as a user or NTP changing the system time would.
    void setWallTime(WallTime time) { m_wall = time; }
    std::size_t sleeperCount() const { return m_sleepers.size(); }

private:
    struct Key {
        MonotonicTime deadline;
        quint64 order;
        auto operator<=>(const Key &) const = default;
    };
    MonotonicTime m_monotonic;
    WallTime m_wall;
    quint64 m_nextOrder = 0;
    std::map<Key, Wake *> m_sleepers;
};

} // namespace tavik
