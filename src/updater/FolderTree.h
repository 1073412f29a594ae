#pragma once

#include <QString>

#include <functional>

#include <sys/stat.h>

namespace tavik::updater {

// Whole-folder operations of the installer and the swap program. None follows a symbolic link:
// links are copied, removed and reported as links. Failures throw UpdaterError. The application
// has FileSystem::replaceFolder for its own swaps; these programs link alone (the swap runs as
// root with nothing but Qt Core and the seal), so they keep this copy of the exchange.
namespace FolderTree {

// The hidden folders a swap uses beside `current`: the incoming copy and the old folder's backup,
// named with one fresh id.
struct SwapFolders {
    QString incoming;
    QString backup;
};
SwapFolders swapFoldersBeside(const QString &current);

// Whether anything, a dangling link included, is at `path`.
bool exists(const QString &path);

// Copies the folder `from` to `to`, which must not exist: folders, files (contents and mode bits)
// and symbolic links as they are. Anything else (devices, pipes, sockets) is refused.
void copy(const QString &from, const QString &to);

// Removes `path` and everything below it; nothing there is not an error.
void remove(const QString &path);

// The same where a failure only leaves something behind (a partial copy, an old folder).
bool tryRemove(const QString &path);

// Calls `visit` for `root` and every item below it, parents before children.
void walk(const QString &root, const std::function<void(const QString &path, const struct stat &info)> &visit);

// Swaps the two folders in one step. Returns false, changing nothing, where the file system
// refuses an exchange.
bool exchange(const QString &first, const QString &second);

// A plain rename in the same folder.
void rename(const QString &from, const QString &to);

} // namespace FolderTree

} // namespace tavik::updater
