#include "platform/files/FileSystem.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
