#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <vector>

namespace tavik {

// Folds repeated warnings: the first of identical warning or error lines (level, category and
// text) is written, the same line again within `window` of it is only counted, and the count
// goes out as "<text> (repeated N times)" with the first line written after the window has
// passed, or at flush(). A burst of identical failures then costs two lines instead of
// thousands, and cannot rotate the rest of the log away. Interleaved repeats fold too. Not
// thread-safe: the sink calls it under its lock.
class LogRepeatFilter {
public:
    struct Line {
        QtMsgType type = QtInfoMsg;
        QByteArray category;
        QString message;

        bool operator==(const Line &) const = default;
    };

    explicit LogRepeatFilter(std::chrono::milliseconds window, qsizetype maxTracked = 64);

    // What to write for `line` arriving at `nowMs` (monotonic): the counts of repeats whose window
    // ended, then the line itself unless it repeats one still in its window.
    QList<Line> take(Line line, qint64 nowMs);
    // The counts still open, as at the end of their windows.
    QList<Line> flush();

private:
    struct Tracked {
        Line line;
        qint64 sinceMs = 0;
        qint64 repeats = 0;
    };

    static bool folds(QtMsgType type) { return type == QtWarningMsg || type == QtCriticalMsg; }
    static void summarise(const Tracked &tracked, QList<Line> &out);

    qint64 m_windowMs;
    qsizetype m_maxTracked;
    // Oldest first.
    std::vector<Tracked> m_tracked;
};

} // namespace tavik
