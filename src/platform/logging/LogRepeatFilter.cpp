/*
 * Keeps a short list of recent warning and error lines, each with its start time and repeat count,
 * and decides from it what gets written. take() closes expired entries first, then writes, counts
 * or starts tracking the new line; flush() closes the rest.
 */
#include "platform/logging/LogRepeatFilter.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

LogRepeatFilter::LogRepeatFilter(std::chrono::milliseconds window, qsizetype maxTracked)
    : m_windowMs(window.count()), m_maxTracked(std::max<qsizetype>(1, maxTracked))
{
}

void LogRepeatFilter::summarise(const Tracked &tracked, QList<Line> &out)
{
    if (tracked.repeats == 0)
        return;
    Line summary = tracked.line;
    summary.message += u" (repeated %1 times)"_s.arg(tracked.repeats);
    out.append(std::move(summary));
}

QList<LogRepeatFilter::Line> LogRepeatFilter::take(Line line, qint64 nowMs)
{
    QList<Line> out;
    // The window runs from the first line and repeats do not extend it: with 10000 ms, a line at 0
    // and 9000 that returns at 10000 yields "(repeated 1 times)" and is then written afresh.
    std::erase_if(m_tracked, [&](const Tracked &tracked) {
        if (nowMs - tracked.sinceMs < m_windowMs)
            return false;
        summarise(tracked, out);
        return true;
    });
    if (!folds(line.type)) {
        out.append(std::move(line));
        return out;
    }
    const auto found =
        std::find_if(m_tracked.begin(), m_tracked.end(), [&](const Tracked &tracked) { return tracked.line == line; });
    if (found != m_tracked.end()) {
        ++found->repeats;
        return out;
    }
    // Bounds memory and search time; the evicted entry's count goes out early instead of being
    // lost.
    if (qsizetype(m_tracked.size()) >= m_maxTracked) {
        summarise(m_tracked.front(), out);
        m_tracked.erase(m_tracked.begin());
    }
    m_tracked.push_back(Tracked{line, nowMs, 0});
    out.append(std::move(line));
    return out;
}

QList<LogRepeatFilter::Line> LogRepeatFilter::flush()
{
    QList<Line> out;
    for (const Tracked &tracked : m_tracked)
        summarise(tracked, out);
    m_tracked.clear();
    return out;
}

} // namespace tavik
