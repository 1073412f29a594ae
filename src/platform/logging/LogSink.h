#pragma once

#include "platform/logging/LogRepeatFilter.h"

#include <QFile>
#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>

namespace tavik {

// The process's message handler: every line goes to stderr and to a log file that is rotated
// by size (tavik.log, tavik.log.1, …). Lines from any thread are written whole. Identical warnings
// repeated within `repeatWindow` are written once and then counted (LogRepeatFilter).
class LogSink {
public:
    struct Options {
        QString directory; // created when missing
        QString baseName = QStringLiteral("tavik.log");
        qint64 maxFileBytes = 5 * 1024 * 1024;
        int keptFiles = 5; // rotated files kept beside the current one
        bool echoToStderr = true;
        std::chrono::milliseconds repeatWindow{10000};
        // The monotonic clock the repeat window is measured on, in milliseconds.
        std::function<qint64()> monotonicMs{};
    };

    // Installs the handler; the previous one comes back when the sink is destroyed.
    explicit LogSink(Options options);
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    QString currentFilePath() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void log(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void write(const QList<LogRepeatFilter::Line> &lines);
    void rotate();

    Options m_options;
    QMutex m_mutex;
    QFile m_file;
    // Kept here rather than asked of the file: a stat per line would cost a system call each.
    qint64 m_fileBytes = 0;
    LogRepeatFilter m_repeats;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tavik
