#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

namespace tavik {

// The process's message handler: every line goes to stderr and to a log file that is rotated
// by size (tavik.log, tavik.log.1, …). Lines from any thread are written whole.
class LogSink {
public:
    struct Options {
        QString directory; // created when missing
        QString baseName = QStringLiteral("tavik.log");
        qint64 maxFileBytes = 5 * 1024 * 1024;
        int keptFiles = 5; // rotated files kept beside the current one
        bool echoToStderr = true;
    };

    // Installs the handler; the previous one comes back when the sink is destroyed.
    explicit LogSink(Options options);
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    QString currentFilePath() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void write(const QString &line);
    void rotate();

    Options m_options;
    QMutex m_mutex;
    QFile m_file;
    // Kept here rather than asked of the file: a stat per line would cost a system call each.
    qint64 m_fileBytes = 0;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tavik
