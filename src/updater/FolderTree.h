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
// and symbolic links as they are, each file and folder on disk before it returns. Anything else
// (devices, pipes, sockets) is refused.
void copy(const QString &from, const QString &to);

// The swap program's copy, as root, of a folder the user `owner` prepared under `home`: every
// folder on the way from `home` is opened without following a link, and the tree is read and
// checked through descriptors, each item to belong to `owner`, so that nothing the user swaps in
// meanwhile (a link for a folder) makes root read elsewhere. Links are copied as links and must
// stay inside `from`; devices, pipes and sockets are refused. Every item of the copy is root's and
// has its final mode from its creation on: the user's, never set-id and never writable by group or
// others. `to` itself stays closed to others (0700); the mode it is to have once the copy has been
// checked is returned. Everything is on disk before it returns. Throws UpdaterError.
mode_t copyOwnedBy(const QString &home, const QString &from, const QString &to, uid_t owner);

// Tests: called with each folder once its entries are listed, before any of them is read, where a
// test changes the tree under a copy.
void setListedHook(std::function<void(const QString &folder)> hook);

// Tests: called with every mode the root-owned copy gives an item, as it gives it.
void setModeHook(std::function<void(const QString &path, mode_t mode)> hook);

// Tests: called with each file and folder as it is made durable.
void setSyncHook(std::function<void(const QString &path)> hook);

// Gives `path` (never a link) the mode `mode`, on disk before it returns.
void setMode(const QString &path, mode_t mode);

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

// Puts `incoming` at `current` and the old folder at `backup`: one exchange where the file system
// can (then the old folder is at `incoming`, and the result says so), else two renames with the
// termination signals held between them, so that a logout or an interrupt cannot leave the path
// empty; a failed second rename moves the old folder back. The swap is synced to disk (best
// effort). Returns where the old folder now is.
QString replace(const QString &incoming, const QString &current, const QString &backup, bool mayExchange = true);

// Puts the old folder at `old` back at `current` and removes what was there: by exchanging again
// where possible, else by moving the new one aside first, so that the old folder is never removed
// and the path is empty only between two renames held from the termination signals.
void restore(const QString &old, const QString &current, bool mayExchange = true);

// Developer builds: raises SIGTERM here when TAVIK_DEV_UPDATER_KILL_AT names `point`, so that a test
// can end the program at a step of a swap. Nothing elsewhere.
void testPoint(const char *point);

} // namespace FolderTree

} // namespace tavik::updater
