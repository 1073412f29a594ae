#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

namespace tavik::test {

// Collects the log lines written while it exists ("<category>: <message>", one per line), then
// restores the previous handler. One at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &fragment) const;
    // How many lines contain `fragment`.
    qsizetype countLines(const QString &fragment) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tavik::test
