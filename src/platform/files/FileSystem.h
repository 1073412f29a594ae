#pragma once

#include "platform/PlatformError.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tavik {

// A file-system operation that failed, with the system's reason.
class FileSystemError : public PlatformError {
public:
    enum class Case { createFolderFailed, removeFailed, moveFailed, attributesUnreadable, outsideFolder, writeFailed };

    static FileSystemError createFolderFailed(const QString &path, const QString &reason);
    static FileSystemError removeFailed(const QString &path, const QString &reason);
    static FileSystemError moveFailed(const QString &source, const QString &destination, const QString &reason);
    static FileSystemError attributesUnreadable(const QString &path, const QString &reason);
    // A recursive removal whose target does not resolve to a place inside its own folder.
    static FileSystemError outsideFolder(const QString &path, const QString &folder);
    static FileSystemError writeFailed(const QString &path, const QString &reason);

    Case kind() const { return m_kind; }
    // The path acted on (a move's destination).
    const QString &path() const { return m_path; }
    // A move's source; the folder of outsideFolder.
    const QString &otherPath() const { return m_otherPath; }
    const QString &reason() const { return m_reason; }
    bool operator==(const FileSystemError &other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_otherPath == other.m_otherPath
            && m_reason == other.m_reason;
    }

private:
    FileSystemError(Case kind, QString path, QString otherPath, QString reason, QString description);
    Case m_kind;
    QString m_path;
    QString m_otherPath;
    QString m_reason;
};

// Thin, throwing forms of the file operations tavik needs beyond QFile.
namespace FileSystem {

// True when anything, even a dangling symbolic link, is at `path`.
bool entryExists(const QString &path);
// Creates `path` with its missing parents; an existing folder is fine.
void createFolders(const QString &path);
// Size in bytes of the file at `path` (links followed).
qint64 fileSize(const QString &path);
// Removes a single file or link when present.
void removeFileIfPresent(const QString &path);
// Removes `path` with all its content when present, after checking that it resolves strictly
// inside `folder`; links inside are removed, never followed. A link at `path` itself goes as a link
// when it lies inside `folder`, wherever it points.
void removeTreeInside(const QString &path, const QString &folder);
// Writes the file or folder at `path` to disk; throws writeFailed with the system's reason.
void syncEntry(const QString &path);
// syncEntry for every file and folder of the tree at `path`, each folder after what it holds.
void syncTree(const QString &path);
// Puts the folder `source` at `destination` on the same file system, once the whole tree of
// `source` is on disk; the parent folder is written to disk after the move. An entry already there
// is swapped out in one step where the file system can exchange names, else moved aside to a
// hidden ".backup-<UUID>-<destination's name>" beside it first and put back when the move in
// fails; the old entry is then removed, inside the destination's parent folder only. At every
// moment `destination` holds the old or the new entry, or, on a file system without the exchange,
// nothing between two renames. Throws FileSystemError; a removal of the old entry that fails
// leaves its ".backup-*" behind, and so does a put-back that fails (its error says so).
void replaceFolder(const QString &source, const QString &destination);
// Writes `content` to `path` through a temporary file that replaces it only once it is whole and
// on disk, then writes the folder to disk. Throws writeFailed.
void writeFileAtomically(const QString &path, const QByteArray &content);

// Held by a download or an installation on its scratch entry (a staging folder) for as long as it
// works there: the sweep of leftovers leaves a held entry alone, in this process and in any other.
// A lock that cannot be taken is not held; the entry then only has its age to protect it.
class ScratchLock {
public:
    ScratchLock() = default;
    explicit ScratchLock(const QString &path);
    ScratchLock(ScratchLock &&other) noexcept;
    ScratchLock &operator=(ScratchLock &&other) noexcept;
    ScratchLock(const ScratchLock &) = delete;
    ScratchLock &operator=(const ScratchLock &) = delete;
    ~ScratchLock();
    bool isHeld() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};

struct Leftovers {
    QStringList removed;
    QStringList restored; // backups put back at their place
};
// Clears the entries of `folder` whose names match one of `patterns` (wildcards) and that were
// last changed before this process started and are not held by a ScratchLock: what a quit, crash
// or kill of an earlier run left, never what a task of this or another run is still writing. Each
// goes only when it lies inside `folder`. A ".backup-*" of replaceFolder goes only when its place
// holds an entry again; when its place is empty it is put back there, and one whose place is not
// named stays. Failures are skipped. Slow for large trees: run it off the main thread.
Leftovers removeLeftovers(const QString &folder, const QStringList &patterns);
// Renames within one file system and never replaces: an existing destination makes it fail.
void moveWithoutReplacing(const QString &source, const QString &destination);

// Tests observe the writes to disk (the path of each file or folder synced, on the thread that
// syncs); an empty function stops it.
void observeSyncsForTests(std::function<void(const QString &path)> observer);

} // namespace FileSystem

} // namespace tavik
