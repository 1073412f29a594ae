#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>

#include <unistd.h>

namespace tavik::bench {

// The longest gap between ticks of a 1 ms timer on the main thread, less the tick.
class StallMonitor {
public:
    StallMonitor()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double longestMs() const { return std::max<qint64>(0, m_longest - 1000000) / 1e6; }
    // Starts a new span; returns the longest stall of the one that ends.
    double restart()
    {
        const double longest = longestMs();
        m_longest = 0;
        return longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A stand-in that plays a remote server runs in a session of its own: the scheduler shares the CPU
// between sessions first, and a server in this process's session would take its time from this
// process's main thread, which no real server does.
inline void runApart(QProcess &server)
{
    server.setChildProcessModifier([] { ::setsid(); });
}

// Runs a task to its end on a local event loop, so that the main thread keeps ticking meanwhile.
template<typename T>
T run(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                result = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace tavik::bench
