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

FileSystemError::FileSystemError(Case kind, QString path, QString description)
    : Error(std::move(description)), m_kind(kind), m_path(std::move(path))
{
}

FileSystemError FileSystemError::createFolderFailed(const QString &path, const QString &reason)
{
    return FileSystemError(Case::createFolderFailed, path,
                           u"无法创建文件夹 "_s + path + u"："_s + reason);
}

FileSystemError FileSystemError::removeFailed(const QString &path, const QString &reason)
{
    return FileSystemError(Case::removeFailed, path, u"无法删除 "_s + path + u"："_s + reason);
}

FileSystemError FileSystemError::moveFailed(const QString &source, const QString &destination,
                                            const QString &reason)
{
    return FileSystemError(Case::moveFailed, destination,
                           u"无法把 "_s + source + u" 移到 "_s + destination + u"："_s + reason);
}

FileSystemError FileSystemError::attributesUnreadable(const QString &path, const QString &reason)
{
    return FileSystemError(Case::attributesUnreadable, path,
                           u"无法读取文件属性 "_s + path + u"："_s + reason);
}

FileSystemError FileSystemError::outsideFolder(const QString &path, const QString &folder)
{
    return FileSystemError(Case::outsideFolder, path,
                           u"拒绝删除 "_s + path + u"：它不在 "_s + folder + u" 之内"_s);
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
