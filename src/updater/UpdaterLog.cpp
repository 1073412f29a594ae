/*
 * Opens the log file once and then, for each message, echoes a UTC-stamped line to standard error
 * before appending it to the file and syncing. Failure to open throws, while a failed write comes
 * back as text, so the installer can stop on it or, during recovery, carry on.
 */
#include "updater/UpdaterLog.h"

#include "updater/UpdaterError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::updater {

QString UpdaterLog::defaultPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value counts as unset, so the log's place never depends on the working directory.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + u"/.local/state"_s;
    return state + u"/tavik-updater.log"_s;
}

UpdaterLog::UpdaterLog(const QString &path) : m_path(path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw UpdaterError::system(u"cannot create"_s, folder, errno ? errno : EACCES);
    // Close-on-exec keeps the descriptor out of the programs the updater starts; 0600 applies only
    // when the file is created.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw UpdaterError::system(u"cannot open"_s, path, errno);
}

UpdaterLog::~UpdaterLog()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString UpdaterLog::line(const QString &message)
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + u" tavik updater: "_s + message + u'\n';
}

QString UpdaterLog::write(const QString &message)
{
    const QByteArray bytes = line(message).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    // A write may take only part of the line, so the loop resumes after the bytes already put.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t put = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        done += put;
    }
    if (::fsync(m_fd) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

} // namespace tavik::updater
