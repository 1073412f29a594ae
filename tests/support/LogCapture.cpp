#include "LogCapture.h"

#include "QmlDiagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace tavik::test {

namespace {
std::atomic<LogCapture *> g_capture{nullptr};
// The handler in place before the first capture (null: none), which still prints every line.
std::atomic<QtMessageHandler> g_printer{nullptr};
// Set while that handler prints a line.
thread_local bool t_printing = false;
} // namespace

LogCapture::LogCapture()
{
    g_capture.store(this);
    m_previous = qInstallMessageHandler(&LogCapture::handle);
    QtMessageHandler none = nullptr;
    if (m_previous != &LogCapture::handle)
        g_printer.compare_exchange_strong(none, m_previous);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    g_capture.store(nullptr);
}

QStringList LogCapture::lines() const
{
    const QMutexLocker locker(&m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString &fragment) const
{
    const QMutexLocker locker(&m_mutex);
    for (const QString &line : m_lines) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

qsizetype LogCapture::countLines(const QString &fragment) const
{
    const QMutexLocker locker(&m_mutex);
    return std::count_if(m_lines.cbegin(), m_lines.cend(),
                         [&](const QString &line) { return line.contains(fragment); });
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Captured or not, a view's warning fails the test.
    failOnQmlDiagnostic(type, context, message);
    LogCapture *capture = g_capture.load();
    if (!capture)
        return;
    // A line passed back here while it is printed is captured by the call that prints it.
    if (t_printing)
        return;
    // Still printed: a test that hangs and is ended shows what led up to it.
    if (const QtMessageHandler printer = g_printer.load()) {
        t_printing = true;
        printer(type, context, message);
        t_printing = false;
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    const QString line =
        QString::fromLatin1(context.category ? context.category : "default") + QStringLiteral(": ") + message;
    const QMutexLocker locker(&capture->m_mutex);
    capture->m_lines.append(line);
}

} // namespace tavik::test
