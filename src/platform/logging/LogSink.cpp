#include "platform/logging/LogSink.h"

#include "core/util/LogCategories.h"

#include <QDir>

#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {
std::atomic<LogSink *> g_sink{nullptr};
}

LogSink::LogSink(Options options) : m_options(std::move(options))
{
    QDir().mkpath(m_options.directory);
    m_file.setFileName(currentFilePath());
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        std::fprintf(stderr, "tavik: cannot open log file %s\n", qPrintable(currentFilePath()));
    m_fileBytes = m_file.size();
    g_sink.store(this);
    m_previous = qInstallMessageHandler(&LogSink::handle);
}

LogSink::~LogSink()
{
    qInstallMessageHandler(m_previous);
    g_sink.store(nullptr);
}

QString LogSink::currentFilePath() const
{
    return m_options.directory + u'/' + m_options.baseName;
}

void LogSink::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = log::formatLine(type, context, message);
    if (LogSink *sink = g_sink.load())
        sink->write(line);
    else
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

void LogSink::write(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    const QMutexLocker locker(&m_mutex);
    if (m_options.echoToStderr) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (!m_file.isOpen())
        return;
    if (m_fileBytes + bytes.size() > m_options.maxFileBytes)
        rotate();
    if (m_file.write(bytes) > 0)
        m_fileBytes += bytes.size();
    m_file.flush();
}

void LogSink::rotate()
{
    m_file.close();
    const QString base = currentFilePath();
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
