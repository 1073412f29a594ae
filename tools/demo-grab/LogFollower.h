#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <optional>

class QRegularExpression;

// Reads a log that another process is still writing, a whole line at a time: a line counts once
// its newline is written.
class LogFollower {
public:
    explicit LogFollower(const QString &path);

    // The number (from 1) of the first line after line `after` that matches `pattern`, among the
    // lines written so far.
    std::optional<qsizetype> find(const QRegularExpression &pattern, qsizetype after);

private:
    void readAppended();

    QFile m_file;
    QByteArray m_partial;
    QStringList m_lines;
};
