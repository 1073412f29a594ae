/*
 * Takes over Qt's message handler and sends each message through the repeat filter to stderr and a
 * size-limited file. Qt calls the static handle(), which finds the sink through g_sink; log() then
 * takes the mutex, asks the filter what to write and passes the result to write(), which rotates
 * the file when needed. The filter, the file and its byte count are shared state under that mutex.
 */
#include "platform/logging/LogSink.h"

#include "core/util/LogCategories.h"

#include <QDeadlineTimer>
#include <QDir>

#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {
std::atomic<LogSink *> g_sink{nullptr};
}

LogSink::LogSink(Options options) : m_options(std::move(options)), m_repeats(m_options.repeatWindow)
{
    if (!m_options.monotonicMs)
        m_options.monotonicMs = [] { return QDeadlineTimer::current().deadline(); };
    QDir().mkpath(m_options.directory);
    m_file.setFileName(currentFilePath());
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        std::fprintf(stderr, "tavik: cannot open log file %s\n", qPrintable(currentFilePath()));
    m_fileBytes = m_file.size();
    // Set before the handler is installed, so that the first message already finds the sink.
    g_sink.store(this);
    m_previous = qInstallMessageHandler(&LogSink::handle);
}

LogSink::~LogSink()
{
    qInstallMessageHandler(m_previous);
    g_sink.store(nullptr);
    const QMutexLocker locker(&m_mutex);
    // Repeats still being counted would otherwise vanish; the file member is still open here.
    write(m_repeats.flush());
}

QString LogSink::currentFilePath() const
{
    return m_options.directory + u'/' + m_options.baseName;
}

void LogSink::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (LogSink *sink = g_sink.load())
        sink->log(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(log::formatLine(type, context, message)));
}

void LogSink::log(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogRepeatFilter::Line line{type, QByteArray(context.category ? context.category : "default"), message};
    const QMutexLocker locker(&m_mutex);
    write(m_repeats.take(std::move(line), m_options.monotonicMs()));
}

// The caller holds m_mutex, which also covers rotate().
void LogSink::write(const QList<LogRepeatFilter::Line> &lines)
{
    for (const LogRepeatFilter::Line &line : lines) {
        const QMessageLogContext context(nullptr, 0, nullptr, line.category.constData());
        const QByteArray bytes = log::formatLine(line.type, context, line.message).toUtf8() + '\n';
        if (m_options.echoToStderr) {
            std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
            std::fflush(stderr);
        }
        if (!m_file.isOpen())
            continue;
        // Checked before writing, so a line is never split between files: with a limit of 100, 90
        // bytes present and a line of 20, the line opens the new file.
        if (m_fileBytes + bytes.size() > m_options.maxFileBytes)
            rotate();
        if (m_file.write(bytes) > 0)
            m_fileBytes += bytes.size();
        m_file.flush();
    }
}

void LogSink::rotate()
{
    m_file.close();
    const QString base = currentFilePath();
    // QFile::rename does not overwrite, so the oldest file goes first and the others move up from
    // the highest number down. With 3 kept: .3 is removed, .2 becomes .3, .1 becomes .2 and the
    // current file becomes .1.
    QFile::remove(base + u'.' + QString::number(m_options.keptFiles));
    for (int index = m_options.keptFiles - 1; index >= 1; --index)
        QFile::rename(base + u'.' + QString::number(index), base + u'.' + QString::number(index + 1));
    if (m_options.keptFiles > 0)
        QFile::rename(base, base + u'.' + QString::number(1));
    else
        QFile::remove(base);
    m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    m_fileBytes = m_file.size();
}

} // namespace tavik
