#pragma once

#include "core/seal/FolderSeal.h"

#include <QString>

#include <functional>
#include <utility>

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

// A descriptor that is closed as it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The folder that holds `current` (absolute and canonical), opened from "/" one name at a time
// without following a link, once `current` and every folder above it have been found to be
// writable by root alone: root's, and writable by group or others only with the sticky bit (/tmp).
// Anything else is refused (UpdaterError) naming the folder: whoever may write it could move the
// folders root works in while it works.
Descriptor openRootOnlyParent(const QString &current);

// The folder `from` that the user `owner` prepared under `home`, opened from `home` one name at a
// time without following a link, and the user's.
Descriptor openOwnedBy(const QString &home, const QString &from, uid_t owner);

// The seal files at the top of the staged folder open at `staged`: the user's files, read through
// the descriptor and never past their ceilings.
struct SealFiles {
    QByteArray json;
    QByteArray signature;
};
SealFiles readSealFiles(int staged, const QString &from, uid_t owner);

// The swap program's copy, as root, of the staged folder open at `staged` (the user `owner`'s,
// at `from`) into `name` in the folder open at `parent` (`to` is its path, for messages): only
// what `listing` lists is copied, each item checked on the descriptor it is read through against
// the seal and against being the user's, and no file past the size the seal records (a seal that
// records none is refused). Links must be relative and stay inside the copy, resolved through the
// links they meet there; devices, pipes and sockets are refused. Every item of the copy is root's
// and has its final mode from its creation on: the user's, never set-id and never writable by
// group or others. The copy itself stays closed to others (0700) and is returned open; everything
// is on disk before it returns. A refusal reads "the seal of <from> does not hold: <reason>" where
// the seal does not hold. Throws UpdaterError.
Descriptor copySealed(int staged, const QString &from, uid_t owner, const FolderSeal::Listing &listing,
                      const SealFiles &seal, int parent, const QString &name, const QString &to);

// Removes `name` in the folder open at `folder` and everything below it, through descriptors (no
// path length limits it, no link is followed); nothing there is not an error. `path` is for
// messages.
void removeAt(int folder, const QString &name, const QString &path);
bool tryRemoveAt(int folder, const QString &name, const QString &path);

// Removes what earlier swaps left in the folder open at `folder` (root's `.tavik-incoming-*` and
// `.tavik-backup-*` folders), best effort.
void sweepLeftovers(int folder, const QString &path);

// Reads at most `limit` bytes of the file at `relative` below the folder open at `folder`, never
// through a link; empty when it cannot.
QByteArray readBelow(int folder, const QString &relative, qint64 limit);

// replace() in the folder open at `folder`, by names; returns the name the old folder now has.
QString replaceAt(int folder, const QString &path, const QString &incoming, const QString &current,
                  const QString &backup, bool mayExchange = true);

// Developer builds: throws the failure `what` would give when TAVIK_DEV_UPDATER_FAIL_AT names
// `point`, so that a test can make a step fail that root cannot be kept from. Nothing elsewhere.
void failPoint(const char *point, const QString &path);

// Tests: called with each folder once its entries are listed, before any of them is read, where a
// test changes the tree under a copy.
void setListedHook(std::function<void(const QString &folder)> hook);

// Tests: called with every mode the root-owned copy gives an item, as it gives it.
void setModeHook(std::function<void(const QString &path, mode_t mode)> hook);

// Tests: called with each file and folder as it is made durable.
void setSyncHook(std::function<void(const QString &path)> hook);

// Gives the item open at `fd` (at `path`) the mode `mode`, on disk before it returns.
void setMode(int fd, const QString &path, mode_t mode);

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
