#include "platform/files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// When this process started, in seconds since the epoch (boot time plus the start tick).
std::optional<qint64> processStartSeconds()
{
    QFile stat(u"/proc/self/stat"_s);
    QFile system(u"/proc/stat"_s);
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The command name may hold spaces and parentheses; the fields after its last ')' start with
    // the state, the third field.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int startTimeField = 22 - 3;
    if (fields.size() <= startTimeField)
        return std::nullopt;
    bool parsed = false;
    const qint64 ticks = fields[startTimeField].toLongLong(&parsed);
    if (!parsed)
        return std::nullopt;
    for (const QByteArray &entry : system.readAll().split('\n')) {
        if (entry.startsWith("btime ")) {
            const qint64 boot = entry.mid(6).trimmed().toLongLong(&parsed);
            return parsed ? std::optional(boot + ticks / ::sysconf(_SC_CLK_TCK)) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

FileSystemError::FileSystemError(Case kind, QString path, QString otherPath, QString reason, QString description)
    : PlatformError(std::move(description))
    , m_kind(kind)
    , m_path(std::move(path))
    , m_otherPath(std::move(otherPath))
    , m_reason(std::move(reason))
{
}

FileSystemError FileSystemError::createFolderFailed(const QString &path, const QString &reason)
{
    return FileSystemError(Case::createFolderFailed, path, {}, reason,
                           u"cannot create folder "_s + path + u": "_s + reason);
}

FileSystemError FileSystemError::removeFailed(const QString &path, const QString &reason)
{
    return FileSystemError(Case::removeFailed, path, {}, reason, u"cannot remove "_s + path + u": "_s + reason);
}

FileSystemError FileSystemError::moveFailed(const QString &source, const QString &destination,
                                            const QString &reason)
{
    return FileSystemError(Case::moveFailed, destination, source, reason,
                           u"cannot move "_s + source + u" to "_s + destination + u": "_s + reason);
}

FileSystemError FileSystemError::attributesUnreadable(const QString &path, const QString &reason)
{
    return FileSystemError(Case::attributesUnreadable, path, {}, reason,
                           u"cannot read the attributes of "_s + path + u": "_s + reason);
}

FileSystemError FileSystemError::outsideFolder(const QString &path, const QString &folder)
{
    return FileSystemError(Case::outsideFolder, path, folder, {},
                           u"refusing to remove "_s + path + u": it is not inside "_s + folder);
}

FileSystemError FileSystemError::writeFailed(const QString &path, const QString &reason)
{
    return FileSystemError(Case::writeFailed, path, {}, reason, u"cannot write "_s + path + u": "_s + reason);
}

namespace FileSystem {

bool entryExists(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

void createFolders(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(nativePath(path), error);
    if (error)
        throw FileSystemError::createFolderFailed(path, QString::fromStdString(error.message()));
}

qint64 fileSize(const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw FileSystemError::attributesUnreadable(path, errnoText(errno));
    return static_cast<qint64>(status.st_size);
}

void removeFileIfPresent(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::removeFailed(path, errnoText(errno));
}

void removeTreeInside(const QString &path, const QString &folder)
{
    if (!entryExists(path))
        return;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString canonicalTarget = QFileInfo(path).canonicalFilePath();
    if (canonicalFolder.isEmpty() || canonicalTarget.isEmpty()
        || !canonicalTarget.startsWith(canonicalFolder + u'/')) {
        throw FileSystemError::outsideFolder(path, folder);
    }
    std::error_code error;
    std::filesystem::remove_all(nativePath(path), error);
    if (error)
        throw FileSystemError::removeFailed(path, QString::fromStdString(error.message()));
}

QStringList removeLeftovers(const QString &folder, const QStringList &patterns)
{
    static const std::optional<qint64> started = processStartSeconds();
    QStringList removed;
    if (!started)
        return removed;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        struct stat status {};
        // A second of margin: a start tick is rounded down, a change time is not.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_mtime >= *started - 1)
            continue;
        try {
            if (S_ISDIR(status.st_mode))
                removeTreeInside(path, folder);
            else
                removeFileIfPresent(path);
            removed.append(name);
        } catch (const FileSystemError &) {
        }
    }
    return removed;
}

void replaceFolder(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (!entryExists(destination)) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return;
        if ((errno == EINVAL || errno == ENOSYS) && ::rename(from.constData(), to.constData()) == 0)
            return;
        throw FileSystemError::moveFailed(source, destination, errnoText(errno));
    }
    const QString parent = QFileInfo(destination).path();
    const QString backup = parent + u"/.backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray aside = QFile::encodeName(backup);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // The old entry now stands at the source's name.
        if (::rename(from.constData(), aside.constData()) != 0)
            throw FileSystemError::moveFailed(source, backup, errnoText(errno));
    } else {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw FileSystemError::moveFailed(source, destination, errnoText(errno));
        if (::rename(to.constData(), aside.constData()) != 0)
            throw FileSystemError::moveFailed(destination, backup, errnoText(errno));
        if (::rename(from.constData(), to.constData()) != 0) {
            const int error = errno;
            ::rename(aside.constData(), to.constData());
            throw FileSystemError::moveFailed(source, destination, errnoText(error));
        }
    }
    try {
        removeTreeInside(backup, parent);
    } catch (const FileSystemError &) {
        // Swept with the other leftovers of its folder.
    }
}

void writeFileAtomically(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::writeFailed(path, file.errorString());
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileSystemError::writeFailed(path, reason);
    }
    if (!file.commit())
        throw FileSystemError::writeFailed(path, file.errorString());
}

void moveWithoutReplacing(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw FileSystemError::moveFailed(source, destination, errnoText(errno));
    // File systems without RENAME_NOREPLACE: a hard link cannot replace an existing name either.
    if (::link(from.constData(), to.constData()) != 0)
        throw FileSystemError::moveFailed(source, destination, errnoText(errno));
    ::unlink(from.constData());
}

} // namespace FileSystem

} // namespace tavik
