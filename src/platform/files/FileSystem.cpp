/*
 * Performs file operations through Linux calls, std::filesystem and Qt, and reports failures as
 * FileSystemError. At its centre is the replacing of a folder: replaceFolder syncs the new tree,
 * renames it into place, syncs the parent folder and removes the old entry from its backup name.
 * What an interrupted run leaves behind, removeLeftovers later restores or deletes, which works
 * only while backedUpName reads the same name format that replaceFolder writes. ScratchLock keeps
 * that sweep off entries still in use, and removeTreeInside confines recursive deletion to a given
 * folder.
 */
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
#include <mutex>
#include <optional>
#include <sys/file.h>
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
    // Uses the same byte encoding as the direct system calls, so both name the same entry.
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
    // Skipping two characters passes the parenthesis and the space after it: "42 (a b) S 1 ..."
    // gives "S" as the first field.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The start time is field 22 counted from 1, and the list begins at field 3, so it sits at
    // index 19.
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
            // Ticks become whole seconds by integer division: 12345 ticks at 100 a second are 123
            // seconds, added to the boot time.
            return parsed ? std::optional(boot + ticks / ::sysconf(_SC_CLK_TCK)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Guards s_syncObserver and stays locked while the observer runs, so an observer must not call
// syncEntry or observeSyncsForTests itself: the mutex is not recursive.
std::mutex s_observerLock;
std::function<void(const QString &)> s_syncObserver;

const QString backupPrefix = u".backup-"_s;
// A UUID without braces: 32 hexadecimal digits and 4 hyphens.
constexpr qsizetype uuidLength = 36;

// The name of the entry a ".backup-<UUID>-<name>" stood for; empty when the name says none.
QString backedUpName(const QString &backupName)
{
    // 8 characters of prefix, 36 of UUID and the hyphen put the name at index 45, so the hyphen is
    // checked at 44 and a backup name needs at least 46 characters.
    const qsizetype nameStart = backupPrefix.size() + uuidLength + 1;
    if (!backupName.startsWith(backupPrefix) || backupName.size() <= nameStart || backupName.at(nameStart - 1) != u'-'
        || QUuid::fromString(QStringView(backupName).mid(backupPrefix.size(), uuidLength)).isNull())
        return {};
    const QString name = backupName.mid(nameStart);
    // The result is joined to a folder path when a backup is put back, so names that would lead
    // out of that folder count as none.
    return name == u"."_s || name == u".."_s || name.contains(u'/') ? QString() : name;
}

// An open descriptor of `path` (not following a link there), or -1.
int openEntry(const QString &path, bool folder)
{
    // O_CLOEXEC keeps the descriptor from programs this process starts; one that inherited it
    // would keep a ScratchLock's lock alive. O_DIRECTORY makes the open fail if the entry is no
    // longer a folder.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
}

} // namespace

FileSystemError::FileSystemError(Case kind, QString path, QString otherPath, QString reason, QString description)
    : PlatformError(std::move(description)), m_kind(kind), m_path(std::move(path)), m_otherPath(std::move(otherPath)),
      m_reason(std::move(reason))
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

FileSystemError FileSystemError::moveFailed(const QString &source, const QString &destination, const QString &reason)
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
    // Only the error code tells a failure: create_directories also returns false when the folder
    // was already there.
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
    // Trying first and accepting ENOENT leaves no gap between a check and the removal. A folder at
    // `path` makes unlink fail and so throws.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw FileSystemError::removeFailed(path, errnoText(errno));
}

void removeTreeInside(const QString &path, const QString &folder)
{
    // An absent target is done already; further on it would have no canonical path and be reported
    // as outsideFolder.
    if (!entryExists(path))
        return;
    // Both sides are resolved, so links and ".." in either path cannot mislead the text comparison
    // below. An empty result means that the path does not resolve.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QFileInfo target(path);
    // A link is judged by where it lies, not by where it points: it is all that goes.
    const QString canonicalParent = QFileInfo(target.path()).canonicalFilePath();
    const QString canonicalTarget = target.isSymLink()
        ? (canonicalParent.isEmpty() ? QString() : canonicalParent + u'/' + target.fileName())
        : target.canonicalFilePath();
    // The added slash matters: "/a/tmp-old" starts with "/a/tmp" but not with "/a/tmp/". It also
    // refuses the folder itself as a target.
    if (canonicalFolder.isEmpty() || canonicalTarget.isEmpty() || !canonicalTarget.startsWith(canonicalFolder + u'/')) {
        throw FileSystemError::outsideFolder(path, folder);
    }
    std::error_code error;
    std::filesystem::remove_all(nativePath(path), error);
    if (error)
        throw FileSystemError::removeFailed(path, QString::fromStdString(error.message()));
}

void syncEntry(const QString &path)
{
    {
        // The observer hears of a path before anything is checked or synced, so links and paths
        // that then fail are reported too. The block ends the lock before the slow fsync.
        const std::lock_guard hold(s_observerLock);
        if (s_syncObserver)
            s_syncObserver(path);
    }
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        throw FileSystemError::writeFailed(path, errnoText(errno));
    if (S_ISLNK(status.st_mode))
        return; // a link is written with the folder that holds it
    const int descriptor = openEntry(path, S_ISDIR(status.st_mode));
    if (descriptor < 0)
        throw FileSystemError::writeFailed(path, errnoText(errno));
    const int synced = ::fsync(descriptor);
    // Saved at once, because close may overwrite errno.
    const int error = errno;
    ::close(descriptor);
    if (synced != 0)
        throw FileSystemError::writeFailed(path, errnoText(error));
}

void syncTree(const QString &path)
{
    struct stat status {};
    // lstat keeps a link to a folder from being descended into, which could lead out of the tree
    // or round in a circle.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
        const QDir dir(path);
        // Hidden and System bring in dot files and broken links, which the listing would otherwise
        // leave out.
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            syncTree(dir.filePath(name));
    }
    // A missing path skips the descent and fails here, with syncEntry's writeFailed.
    syncEntry(path);
}

ScratchLock::ScratchLock(const QString &path)
{
    const int descriptor = openEntry(path, QFileInfo(path).isDir());
    if (descriptor < 0)
        return;
    // LOCK_NB returns at once when another holder exists. The lock belongs to this one opening of
    // the entry, so two ScratchLocks on the same entry exclude each other even within one process.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return;
    }
    m_descriptor = descriptor;
}

ScratchLock::ScratchLock(ScratchLock &&other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

ScratchLock &ScratchLock::operator=(ScratchLock &&other) noexcept
{
    if (this != &other) {
        // A lock already held is released before the other one is taken over.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

ScratchLock::~ScratchLock()
{
    // Closing the descriptor releases the lock.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

Leftovers removeLeftovers(const QString &folder, const QStringList &patterns)
{
    // Worked out once per process. Without a start time no entry's age can be judged, so nothing
    // is touched.
    static const std::optional<qint64> started = processStartSeconds();
    Leftovers result;
    if (!started)
        return result;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        // With a start time of 1000, an entry changed at 999 or later is left alone and one
        // changed at 998 is dealt with.
        struct stat status {};
        // A second of margin: a start tick is rounded down, a change time is not.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_mtime >= *started - 1)
            continue;
        // Each entry has its own try, so one failure does not end the sweep; names enter the
        // result only after their operation succeeded.
        try {
            if (S_ISLNK(status.st_mode)) {
                removeFileIfPresent(path);
                result.removed.append(name);
                continue;
            }
            // Taken for as long as the entry is dealt with: a worker of another run waits for nothing.
            ScratchLock held(path);
            // Needed beside the age check: a folder's modification time moves only when names
            // directly in it change, so it can look old while files deeper down are being written.
            // Entries that cannot be opened are skipped here too.
            if (!held.isHeld())
                continue;
            if (name.startsWith(backupPrefix)) {
                const QString place = backedUpName(name);
                if (place.isEmpty())
                    continue; // nothing proves it abandoned
                // An empty place means the replacement stopped between its two renames:
                // ".backup-<UUID>-Voice" goes back to "Voice" when no "Voice" exists. The
                // non-replacing move guards against one appearing after this check.
                if (!entryExists(dir.filePath(place))) {
                    moveWithoutReplacing(path, dir.filePath(place));
                    result.restored.append(name);
                    continue;
                }
            }
            if (S_ISDIR(status.st_mode))
                removeTreeInside(path, folder);
            else
                removeFileIfPresent(path);
            result.removed.append(name);
        } catch (const FileSystemError &) {
        }
    }
    return result;
}

void replaceFolder(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // The parent is the folder synced after the renames, the home of the backup and the limit for
    // its removal.
    const QString parent = QFileInfo(destination).path();
    // Nothing counts as in place before its every byte is on disk, nor before its name is. A
    // missing source is the move's failure.
    if (entryExists(source))
        syncTree(source);
    if (!entryExists(destination)) {
        // An entry that appears after the check above gives EEXIST and is not overwritten. Plain
        // rename is tried only where the flag is unsupported, and errno is then that of the last
        // call that failed.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0
            && !((errno == EINVAL || errno == ENOSYS) && ::rename(from.constData(), to.constData()) == 0))
            throw FileSystemError::moveFailed(source, destination, errnoText(errno));
        syncEntry(parent);
        return;
    }
    // backedUpName must be able to read this name back, so the UUID has no braces and the
    // destination's name comes last. Being in the same folder, the backup is reached by a plain
    // rename.
    const QString backup = parent + u'/' + backupPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + u'-' + QFileInfo(destination).fileName();
    const QByteArray aside = QFile::encodeName(backup);
    // The old entry is held while it is aside, so that no sweep takes it for abandoned.
    const ScratchLock oldEntry(destination);
    // Swaps both names in one step. The lock above sits on the opened entry, not on its name, so
    // it stays with the old entry through the renames.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // The swap is on disk before the old entry is moved on. If that next rename fails, the
        // error leaves the new entry at `destination` and the old one at `source`.
        syncEntry(parent);
        // The old entry now stands at the source's name.
        if (::rename(from.constData(), aside.constData()) != 0)
            throw FileSystemError::moveFailed(source, backup, errnoText(errno));
    } else {
        // These codes mean that the exchange is not available here. Others, such as ENOENT for a
        // missing source, throw while the old entry is still in its place.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw FileSystemError::moveFailed(source, destination, errnoText(errno));
        // The old entry has to leave first, since rename cannot replace a folder that has content.
        if (::rename(to.constData(), aside.constData()) != 0)
            throw FileSystemError::moveFailed(destination, backup, errnoText(errno));
        if (::rename(from.constData(), to.constData()) != 0) {
            // Kept because the attempt to put the old entry back may overwrite errno, and the
            // first failure is the one to report.
            const int error = errno;
            if (::rename(aside.constData(), to.constData()) != 0) {
                const QString restoreError = errnoText(errno);
                throw FileSystemError::moveFailed(source, destination,
                                                  errnoText(error) + u"; the previous entry stays at "_s + backup
                                                      + u": "_s + restoreError);
            }
            throw FileSystemError::moveFailed(source, destination, errnoText(error));
        }
        // Both renames reach the disk before the backup, the only other copy, is removed.
        syncEntry(parent);
    }
    try {
        // The new entry is already in place, so a failed removal does not make the replacement
        // fail. The lock on the old entry lasts until the function returns.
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
        // Read before cancelWriting, so that the text is that of the failed write.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileSystemError::writeFailed(path, reason);
    }
    if (!file.commit())
        throw FileSystemError::writeFailed(path, file.errorString());
    // The new name is recorded in the folder, so the folder is synced as well. If this throws, the
    // new content already stands at `path`.
    syncEntry(QFileInfo(path).path());
}

void moveWithoutReplacing(const QString &source, const QString &destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    // An existing destination (EEXIST) ends here. The fallback below suits files only: Linux makes
    // no hard links to folders, so moving a folder there throws moveFailed.
    if (errno != EINVAL && errno != ENOSYS)
        throw FileSystemError::moveFailed(source, destination, errnoText(errno));
    // File systems without RENAME_NOREPLACE: a hard link cannot replace an existing name either.
    if (::link(from.constData(), to.constData()) != 0)
        throw FileSystemError::moveFailed(source, destination, errnoText(errno));
    ::unlink(from.constData());
}

void observeSyncsForTests(std::function<void(const QString &path)> observer)
{
    // Waits for an observer call in progress, so once this returns the previous observer is no
    // longer running.
    const std::lock_guard hold(s_observerLock);
    s_syncObserver = std::move(observer);
}

} // namespace FileSystem

} // namespace tavik
