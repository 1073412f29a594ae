#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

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

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace tavik::bench
