#pragma once

#include "platform/PlatformError.h"

#include <QString>
#include <QStringList>

namespace tavik {

// A file-system operation that failed, with the system's reason.
class FileSystemError : public PlatformError {
public:
    enum class Case { createFolderFailed, removeFailed, moveFailed, attributesUnreadable, outsideFolder, writeFailed };

    static FileSystemError createFolderFailed(const QString &path, const QString &reason);
    static FileSystemError removeFailed(const QString &path, const QString &reason);
    static FileSystemError moveFailed(const QString &source, const QString &destination,
                                      const QString &reason);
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
// inside `folder`; links inside are removed, never followed.
void removeTreeInside(const QString &path, const QString &folder);
// Puts the folder `source` at `destination` on the same file system. An entry already there
// is swapped out in one step where the file system can exchange names, else moved
// aside to a hidden ".backup-*" name beside it first and put back when the move in fails; the
// old entry is then removed, inside the destination's parent folder only. At every moment `destination` holds the old or the
// new entry, or, on a file system without the exchange, nothing between two renames. Throws
// FileSystemError; a removal of the old entry that fails leaves its ".backup-*" behind.
void replaceFolder(const QString &source, const QString &destination);
// Writes `content` to `path` through a temporary file that replaces it only once it is whole and
// on disk. Throws writeFailed.
void writeFileAtomically(const QString &path, const QByteArray &content);
// Removes the entries of `folder` whose names match one of `patterns` (wildcards) and that were
// last changed before this process started, each only when it lies inside `folder`: what a quit,
// crash or kill of an earlier run left, never what a task of this run is still writing. Failures
// are skipped; returns the names removed. Slow for large trees: run it off the main thread.
QStringList removeLeftovers(const QString &folder, const QStringList &patterns);
// Renames within one file system and never replaces: an existing destination makes it fail.
void moveWithoutReplacing(const QString &source, const QString &destination);

} // namespace FileSystem

} // namespace tavik
