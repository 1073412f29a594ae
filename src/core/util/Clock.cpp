#include "core/util/Clock.h"

#include "core/async/Wake.h"

#include <QMetaObject>
#include <QScopeGuard>
#include <QTimer>

#include <cmath>

namespace tavik {

namespace {

// Wakes `wake` on the event loop when `token` is cancelled, never inside cancel() itself, so that
// cancelling does not run the sleeper's continuation re-entrantly.
auto wakeOnCancel(const CancelToken &token, Wake &wake)
{
    auto callback = [&wake] { wake.wakeLater(); };
    return std::stop_callback<decltype(callback)>(token.stopToken(), std::move(callback));
}

} // namespace

qint64 Clock::wallNowMs() const
{
    const auto sinceEpoch = std::chrono::duration<double>(wallNow().time_since_epoch()).count();
    return static_cast<qint64>(std::round(sinceEpoch * 1000.0));
}

qint64 Clock::elapsedMs(MonotonicTime start) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow() - start).count();
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

Clock::MonotonicTime SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

QCoro::Task<void> SystemClock::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    token.throwIfCancelled();
    if (duration.count() > 0) {
        Wake wake;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &wake, [&wake] { wake.wake(); });
        const auto cancelHook = wakeOnCancel(token, wake);
        timer.start(duration);
        co_await wake.woken();
    }
    token.throwIfCancelled();
}

VirtualClock::VirtualClock()
    // Arbitrary but fixed starting points keep test output repeatable.
    : m_monotonic(std::chrono::hours(1000)), m_wall(std::chrono::milliseconds(1'800'000'000'000))
{
}

QCoro::Task<void> VirtualClock::sleep(std::chrono::milliseconds duration, CancelToken token)
{
    token.throwIfCancelled();
    if (duration.count() > 0) {
        Wake wake;
        const Key key{m_monotonic + duration, m_nextOrder++};
        m_sleepers.emplace(key, &wake);
        // Also when the frame is destroyed without resuming: no dangling sleeper stays behind.
        const auto unregister = qScopeGuard([this, key] { m_sleepers.erase(key); });
        const auto cancelHook = wakeOnCancel(token, wake);
        co_await wake.woken();
    }
    token.throwIfCancelled();
}

void VirtualClock::advance(std::chrono::milliseconds duration)
{
    const MonotonicTime target = m_monotonic + duration;
    // A woken sleeper may go to sleep again within the same advance; the loop picks it up.
    while (!m_sleepers.empty() && m_sleepers.begin()->first.deadline <= target) {
        const auto first = m_sleepers.begin();
        const auto step = first->first.deadline - m_monotonic;
        m_monotonic += step;
        m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
        Wake *wake = first->second;
        m_sleepers.erase(first);
        wake->wake();
    }
    const auto rest = target - m_monotonic;
    m_monotonic += rest;
    m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(rest);
}

} // namespace tavik
