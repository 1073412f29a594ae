/*
 * Copies, checks, swaps and removes whole folder trees for an update. For a swap by root,
 * openOwnedBy() and readSealFiles() open the user's folder and its seal, openRootOnlyParent()
 * opens the destination's parent, and copySealed() makes a root-owned copy that is held against
 * the seal item by item. replaceAt() then puts a new folder in the old one's place, and removeAt()
 * deletes trees. These work on open descriptors, so that a path changed meanwhile does not lead
 * them elsewhere. copy(), replace(), restore() and remove() take paths instead. Failures are
 * thrown as UpdaterError, except in the try functions and a few best-effort steps.
 */
#include "updater/FolderTree.h"

#include "updater/UpdaterError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::updater::FolderTree {

namespace {

// One set of hooks for the whole process; an empty one is skipped. The first runs after a folder's
// names are read and before they are acted on, the other two just before the mode is given or the
// item is synced.
std::function<void(const QString &)> s_listedHook;
std::function<void(const QString &, mode_t)> s_modeHook;
std::function<void(const QString &)> s_syncHook;

void reportMode(const QString &path, mode_t mode)
{
    if (s_modeHook)
        s_modeHook(path, mode);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Describes a link itself, not what it points to, which is what lets copyItem() and walk() treat
// links as items of their own.
struct stat statOf(const QString &path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        throw UpdaterError::system(u"cannot read"_s, path, errno);
    return info;
}

QStringList entries(const QString &folder)
{
    // Never through a link that replaced the folder after it was looked at.
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw UpdaterError::system(u"cannot list"_s, folder, errno);
    // From here on closedir() closes the descriptor too; only when fdopendir() fails is it still
    // ours to close.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw UpdaterError::system(u"cannot list"_s, folder, error);
    }
    QStringList names;
    // readdir() returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared again after each entry, since handling the name may have set it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    if (errno != 0)
        throw UpdaterError::system(u"cannot list"_s, folder, errno);
    if (s_listedHook)
        s_listedHook(folder);
    return names;
}

// What the file system holds only in memory is lost in a power cut: a file counts as copied once its
// bytes are on disk, and a folder once its entries are.
void sync(int fd, const QString &path)
{
    if (s_syncHook)
        s_syncHook(path);
    // EINVAL: a file system that keeps nothing to sync for this kind of item.
    if (::fsync(fd) != 0 && errno != EINVAL)
        throw UpdaterError::system(u"cannot write"_s, path, errno);
}

// Copies `source` into `target` to its end, or, with `limit`, no more than `limit` bytes, feeding
// `digest` what it copies; returns how many bytes it copied, and with `limit` whether anything is
// left past it (a file that grew).
struct Poured {
    qint64 bytes = 0;
    // Set when a byte past the limit was read; that byte is neither digested nor written.
    bool more = false;
};
Poured pour(int source, const QString &from, Descriptor &target, const QString &to, std::optional<qint64> limit = {},
            FolderSeal::Sha256 *digest = nullptr)
{
    char buffer[1 << 16];
    Poured poured;
    while (true) {
        // Asks for one byte more than the limit still allows, to notice a longer file. With a
        // limit of 10 the first read asks for 11: a file of 10 bytes gives 10 and then 0 at the
        // end, while one of 11 gives 11, of which 10 are kept and `more` is set.
        const qint64 wanted = limit ? std::min<qint64>(sizeof buffer, *limit - poured.bytes + 1)
                                    : qint64(sizeof buffer);
        const ssize_t got = ::read(source, buffer, size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw UpdaterError::system(u"cannot read"_s, from, errno);
        if (got == 0)
            break;
        ssize_t keep = got;
        if (limit && poured.bytes + got > *limit) {
            keep = ssize_t(*limit - poured.bytes);
            poured.more = true;
        }
        if (digest)
            digest->add(buffer, keep);
        // write() may take fewer bytes than offered, so the rest is offered again until the whole
        // piece is out.
        for (ssize_t done = 0; done < keep;) {
            const ssize_t put = ::write(target.get(), buffer + done, size_t(keep - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw UpdaterError::system(u"cannot write"_s, to, errno);
            done += put;
        }
        poured.bytes += keep;
        if (poured.more)
            break;
    }
    return poured;
}

// Done with a new item: on disk, and closed without an error.
void finish(Descriptor &target, const QString &to)
{
    sync(target.get(), to);
    // Closed by hand because the destructor would drop the error. release() takes the descriptor
    // out first, so that it is not closed twice.
    if (::close(target.release()) != 0)
        throw UpdaterError::system(u"cannot write"_s, to, errno);
}

// The target stays private to its owner while it is filled and gets its real mode at the end.
// fchmod() is not subject to the umask, so the mode is matched exactly.
void copyFile(const QString &from, const QString &to, mode_t mode)
{
    const Descriptor source(::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        throw UpdaterError::system(u"cannot read"_s, from, errno);
    // O_EXCL makes an existing name an error, a link included, so nothing already there is written
    // into.
    Descriptor target(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
    pour(source.get(), from, target, to);
    if (::fchmod(target.get(), mode & 07777) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
    finish(target, to);
}

// Calls itself for a folder's entries, and copies a link as its text without following it. If it
// throws, what was copied so far stays at `to` for the caller to remove.
void copyItem(const QString &from, const QString &to)
{
    const struct stat info = statOf(from);
    if (S_ISDIR(info.st_mode)) {
        // Open to the owner whatever the original's mode, so that the entries can be created.
        if (::mkdir(native(to).constData(), 0700) != 0)
            throw UpdaterError::system(u"cannot create"_s, to, errno);
        // Opened before it is filled: the mode and the sync at the end go through this descriptor,
        // even if the final mode would no longer let the folder be opened.
        Descriptor made(::open(native(to).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0)
            throw UpdaterError::system(u"cannot open"_s, to, errno);
        for (const QString &name : entries(from))
            copyItem(from + u'/' + name, to + u'/' + name);
        // Last, so that a folder without write permission could still be filled.
        if (::fchmod(made.get(), info.st_mode & 07777) != 0)
            throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
        finish(made, to);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, to, info.st_mode);
    } else if (S_ISLNK(info.st_mode)) {
        // One byte more than the reported length shows whether the link grew: for a length of 5
        // the buffer has 6 bytes, and 6 bytes read mean that the text may be cut. Some file
        // systems report 0, and then 4096 bytes are tried.
        QByteArray target(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
        const ssize_t length = ::readlink(native(from).constData(), target.data(), size_t(target.size()));
        // readlink() cuts a long text without an error, so a full buffer counts as too long.
        if (length < 0 || length >= target.size())
            throw UpdaterError::system(u"cannot read the link"_s, from, length < 0 ? errno : ENAMETOOLONG);
        target.truncate(length);
        if (::symlink(target.constData(), native(to).constData()) != 0)
            throw UpdaterError::system(u"cannot create"_s, to, errno);
    } else {
        throw UpdaterError::refused(u"unsupported file type "_s + from);
    }
}

// After a rename the folder holding the names must reach the disk too. Best effort: the rename has
// happened either way, and no caller may take it for undone.
void syncFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (s_syncHook)
        s_syncHook(folder);
    ::fsync(fd);
    ::close(fd);
}

// Holds the signals that end a process by default (a logout's hang-up and terminate, an
// interrupt) while it lives; one that came meanwhile is delivered as it ends.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
            sigaddset(&held, signal);
        ::sigprocmask(SIG_BLOCK, &held, &m_previous);
    }
    // Puts back the earlier mask instead of unblocking the five signals, so one that was blocked
    // before stays blocked.
    ~TerminationSignalsHeld() { ::sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    // A copy's destructor would restore the mask while the original still counts on it.
    TerminationSignalsHeld(const TerminationSignalsHeld &) = delete;
    TerminationSignalsHeld &operator=(const TerminationSignalsHeld &) = delete;

private:
    sigset_t m_previous{};
};

// Does for an open folder what entries() does for a path, but leaves the hook to its callers.
QStringList entriesOf(int folder, const QString &path)
{
    // closedir() closes the duplicate and leaves the caller's descriptor open. Both share one read
    // position, hence the rewind below: without it a folder that was listed before would look
    // empty.
    const int listing = ::dup(folder);
    if (listing < 0)
        throw UpdaterError::system(u"cannot list"_s, path, errno);
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        const int error = errno;
        ::close(listing);
        throw UpdaterError::system(u"cannot list"_s, path, error);
    }
    ::rewinddir(dir.get());
    QStringList names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    if (errno != 0)
        throw UpdaterError::system(u"cannot list"_s, path, errno);
    return names;
}

// Opens `name` in `folder` as what it was seen to be, never through a link, and checks the
// descriptor: the same item, of the user's.
int openChecked(int folder, const QString &name, const QString &path, const struct stat &seen, int flags, uid_t owner)
{
    // The item was there a moment ago, so a failure to open it is reported as a change rather than
    // as a system error.
    const int fd = ::openat(folder, QFile::encodeName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw UpdaterError::refused(u"changed while it was copied: "_s + path);
    struct stat opened {};
    // An inode number is unique only within its device, so both are compared. This catches another
    // item put under the name between the look and the open.
    if (::fstat(fd, &opened) != 0 || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev
        || opened.st_uid != owner) {
        ::close(fd);
        throw UpdaterError::refused(u"changed while it was copied: "_s + path);
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

// What root makes of a user's item: the user's mode less set-id bits and write for group and
// others, given from the item's creation on.
mode_t rootCopyMode(mode_t staged)
{
    // 04775 becomes 0755 and 0666 becomes 0644; a sticky bit is kept.
    return staged & 07777 & ~mode_t(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
}

// Root's own, with exactly `mode` (the creation's was reduced by the umask).
void own(int fd, const QString &path, mode_t mode)
{
    // Giving an item to root takes root's rights; without them the copy ends here. The exact mode
    // follows once the item has its final owner.
    if (::fchown(fd, 0, 0) != 0)
        throw UpdaterError::system(u"cannot change the owner of"_s, path, errno);
    reportMode(path, mode);
    if (::fchmod(fd, mode) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, path, errno);
}

// Makes `name` in the copy's folder `target` as a folder of `mode`, and opens it.
int makeFolder(int target, const QString &name, const QString &path, mode_t mode)
{
    const QByteArray encoded = QFile::encodeName(name);
    reportMode(path, mode);
    // Fails if the name exists in any form, so the copy does not go into a folder that somebody
    // else made.
    if (::mkdirat(target, encoded.constData(), mode) != 0)
        throw UpdaterError::system(u"cannot create"_s, path, errno);
    const int fd = ::openat(target, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw UpdaterError::system(u"cannot open"_s, path, errno);
    own(fd, path, mode);
    return fd;
}

// Four octal digits with leading zeros, the form handed to the seal's comparison: 0755 gives
// "0755" and 5 gives "0005".
QString modeText(mode_t mode)
{
    return u"%1"_s.arg(uint(mode & 07777), 4, 8, QChar(u'0'));
}

// What a swap's copy checks against: the seal's listing, the items seen so far, and the links
// made, which are resolved once the whole copy stands.
struct SealedCopy {
    // Only a reference: the listing must outlive the copy.
    const FolderSeal::Listing &listing;
    // The staged folder's path without a slash at its end; relative paths are added after one.
    QString from;
    uid_t owner;
    // Filled as items match; copySealed() looks here for sealed items that did not turn up.
    std::set<QString> seen;
    QList<std::pair<QString, QString>> links; // relative path, target
};

[[noreturn]] void sealRefusal(const QString &from, const QString &reason)
{
    throw UpdaterError::refused(u"the seal of "_s + from + u" does not hold: "_s + reason);
}

// Compares what is about to be copied with the seal; a mismatch refuses the whole copy.
const FolderSeal::SealedItem &expectSealed(SealedCopy &copy, const QString &relative, const QString &type,
                                           const QString &mode, const QString &target)
{
    // An item the seal does not list goes to compare() as null. The dereference at the end relies
    // on compare() throwing in that case.
    const auto found = copy.listing.find(relative);
    const FolderSeal::SealedItem *listed = found == copy.listing.end() ? nullptr : &found->second;
    try {
        FolderSeal::compare(listed, relative, type, mode, target);
    } catch (const SealError &error) {
        sealRefusal(copy.from, error.description());
    }
    // Recorded only after the comparison held.
    copy.seen.insert(relative);
    return *listed;
}

// A file of the seal's, copied with no more bytes than the seal records and the digest it records.
void copySealedFile(SealedCopy &copy, int source, const QString &relative, const struct stat &info, int folder,
                    const QString &name, const QString &to, mode_t mode)
{
    const QString from = copy.from + u'/' + relative;
    // `mode` is already reduced by rootCopyMode(), so the seal is compared with the mode the copy
    // will have, not with the staged one.
    const FolderSeal::SealedItem &listed = expectSealed(copy, relative, u"file"_s, modeText(mode), {});
    // Older seals record no sizes: with nothing to bound it, root does not copy the file.
    if (!listed.size)
        sealRefusal(copy.from, u"the seal records no size for "_s + relative);
    const auto otherSize = [&] { sealRefusal(copy.from, u"another size than sealed: "_s + relative); };
    // Turns a wrong size away before anything is created; the count after the copy catches a file
    // that changes while it is read.
    if (qint64(info.st_size) != *listed.size)
        otherSize();
    reportMode(to, mode);
    Descriptor target(::openat(folder, QFile::encodeName(name).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
    own(target.get(), to, mode);
    FolderSeal::Sha256 digest;
    // The digest takes in the same bytes that are written, so it speaks for the copy without
    // reading it back. `more` shows a file that grew since it was looked at, a lower count one
    // that shrank.
    const Poured poured = pour(source, from, target, to, *listed.size, &digest);
    if (poured.more || poured.bytes != *listed.size)
        otherSize();
    // The file is already written by now. A refusal leaves it in the unfinished copy, which is
    // closed to others.
    if (digest.hex() != listed.sha256)
        sealRefusal(copy.from, u"other content than sealed: "_s + relative);
    finish(target, to);
}

// Copies the user's folder open at `folder` into root's folder open at `target`, checking each
// item on the descriptor it is read through: the user's, a folder, file or link as sealed.
void copyFolderInto(SealedCopy &copy, int folder, const QString &prefix, int target, const QString &to)
{
    // The prefix is empty at the top and otherwise ends in a slash: "a/b/" gives the folder `from`
    // + "/a/b".
    const QString from = prefix.isEmpty() ? copy.from : copy.from + u'/' + prefix.chopped(1);
    // In order: the first refusal is the same whatever order the folder keeps its names in.
    QStringList names = entriesOf(folder, from);
    names.sort();
    if (s_listedHook)
        s_listedHook(from);
    for (const QString &name : names) {
        // The key into the seal's listing: the prefix "a/b/" and the name "c" give "a/b/c". The
        // seal's own two names are passed over at the top only; deeper down they are ordinary
        // items that the seal must list.
        const QString relative = prefix + name;
        // The seal's own files are written from the bytes that were checked.
        if (prefix.isEmpty() && (name == FolderSeal::sealFileName || name == FolderSeal::signatureFileName))
            continue;
        const QString source = from + u'/' + name;
        const QString made = to + u'/' + name;
        const QByteArray encoded = QFile::encodeName(name);
        // What is seen here decides the branch, and openChecked() compares it with what is then
        // opened.
        struct stat info {};
        if (::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw UpdaterError::refused(u"changed while it was copied: "_s + source);
        if (info.st_uid != copy.owner)
            throw UpdaterError::refused(u"not owned by the user: "_s + source);
        if (S_ISDIR(info.st_mode)) {
            const mode_t mode = rootCopyMode(info.st_mode);
            // Checked against the seal before the folder is opened or made, so an unlisted folder
            // leaves nothing behind.
            expectSealed(copy, relative, u"dir"_s, modeText(mode), {});
            const Descriptor child(openChecked(folder, name, source, info, O_RDONLY | O_DIRECTORY, copy.owner));
            Descriptor inner(makeFolder(target, name, made, mode));
            // Goes down through the two open folders; the paths passed along are for messages,
            // hooks and the link check.
            copyFolderInto(copy, child.get(), relative + u'/', inner.get(), made);
            // Only once it is filled, so that the sync covers the new entries.
            finish(inner, made);
        } else if (S_ISREG(info.st_mode)) {
            // Without O_NONBLOCK the open could wait forever if a named pipe had taken the file's
            // place; openChecked() then refuses it as another item.
            const Descriptor file(openChecked(folder, name, source, info, O_RDONLY | O_NONBLOCK, copy.owner));
            copySealedFile(copy, file.get(), relative, info, target, name, made, rootCopyMode(info.st_mode));
        } else if (S_ISLNK(info.st_mode)) {
            // The same spare byte as in copyItem(): a filled buffer means that the link changed
            // after it was looked at.
            QByteArray text(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
            const ssize_t length = ::readlinkat(folder, encoded.constData(), text.data(), size_t(text.size()));
            if (length < 0 || length >= text.size())
                throw UpdaterError::refused(u"changed while it was copied: "_s + source);
            text.truncate(length);
            // The check below works on the text alone. In a folder "d" at the top, "../b" cleans
            // to `from` + "/b" and passes, while "../../b" lands beside `from` and is refused. The
            // slash added to both sides keeps a neighbour such as "App2" from passing as inside
            // "App", and still admits a link to the top itself.
            const QString written = QFile::decodeName(text);
            // Plainly out at once; one that leads out through other links once the copy stands.
            if (QDir::isAbsolutePath(written)
                || !QString(QDir::cleanPath(from + u'/' + written) + u'/').startsWith(copy.from + u'/'))
                throw UpdaterError::refused(u"link leads out of the staged app: "_s + source);
            // Links are compared by their target; the mode is left empty.
            expectSealed(copy, relative, u"symlink"_s, {}, written);
            if (::symlinkat(text.constData(), target, encoded.constData()) != 0
                || ::fchownat(target, encoded.constData(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0)
                throw UpdaterError::system(u"cannot create"_s, made, errno);
            // Kept for copySealed(), as a link's target may not have been copied yet.
            copy.links.append({relative, written});
        } else {
            // Devices, sockets and named pipes end up here.
            throw UpdaterError::refused(u"neither file, folder nor link: "_s + source);
        }
    }
}

// Writes one of the seal's files into the copy's top, root's and readable by all.
void writeSealFile(int folder, QLatin1StringView name, const QByteArray &content, const QString &to)
{
    const QString path = to + u'/' + name;
    reportMode(path, 0644);
    Descriptor target(::openat(folder, QByteArray(name.data(), name.size()).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, path, errno);
    own(target.get(), path, 0644);
    // Goes on after a short write until the whole content is out; empty content leaves an empty
    // file.
    for (qsizetype done = 0; done < content.size();) {
        const ssize_t put = ::write(target.get(), content.constData() + done, size_t(content.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw UpdaterError::system(u"cannot write"_s, path, errno);
        done += put;
    }
    finish(target, path);
}

// Opens `name` in `folder` as a folder, never through a link.
int openFolderAt(int folder, const QString &name)
{
    // Returns -1 with errno set on failure, also when the name is a link; the callers check for
    // it.
    return ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool writableByOthersThanRoot(const struct stat &info)
{
    // In a sticky folder others can add entries but not rename or remove root's. So a root-owned
    // folder of mode 1777 passes, while 0777 and 0775 do not, and one with another owner fails
    // whatever its mode.
    return info.st_uid != 0 || ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0);
}

} // namespace

void setListedHook(std::function<void(const QString &folder)> hook)
{
    s_listedHook = std::move(hook);
}

void setModeHook(std::function<void(const QString &path, mode_t mode)> hook)
{
    s_modeHook = std::move(hook);
}

void setSyncHook(std::function<void(const QString &path)> hook)
{
    s_syncHook = std::move(hook);
}

// Works on the open item and syncs it, so the new mode is on disk when this returns.
void setMode(int fd, const QString &path, mode_t mode)
{
    reportMode(path, mode);
    if (::fchmod(fd, mode) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, path, errno);
    sync(fd, path);
}

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    // Without this check, assigning a descriptor to itself would close it and then keep the closed
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

// Walks down from the root folder and checks each folder on the way, `current` included. For
// "/opt/x" the first round checks "/", the second checks "/opt" and keeps it as the parent, and
// the third checks "/opt/x" and stops. `current` must therefore exist as a folder, and a link
// anywhere in the path ends the walk with an error.
Descriptor openRootOnlyParent(const QString &current)
{
    if (!current.startsWith(u'/') || current == u"/"_s)
        throw UpdaterError::refused(u"not an absolute path: "_s + current);
    Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor parent;
    QString path = u"/"_s;
    const QStringList names = current.mid(1).split(u'/');
    for (qsizetype i = 0;; ++i) {
        struct stat info {};
        // Also catches the failed open of the round before, for which `path` already holds the
        // right name.
        if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0)
            throw UpdaterError::system(u"cannot open"_s, path, errno);
        if (writableByOthersThanRoot(info))
            throw UpdaterError::refused(u"may be written by others than root: "_s + path);
        if (i == names.size())
            break;
        // A duplicate, because `folder` moves on to `current` itself and closes the parent.
        if (i == names.size() - 1)
            parent = Descriptor(::dup(folder.get()));
        path = i == 0 ? QString(path + names[i]) : QString(path + u'/' + names[i]);
        folder = Descriptor(openFolderAt(folder.get(), names[i]));
    }
    return parent;
}

Descriptor openOwnedBy(const QString &home, const QString &from, uid_t owner)
{
    // The slash keeps a folder such as "/home/ab" from passing as inside "/home/a".
    if (!from.startsWith(home + u'/'))
        throw UpdaterError::refused(u"not inside the home folder: "_s + from);
    Descriptor current(::open(native(home).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0)
        throw UpdaterError::system(u"cannot open"_s, home, errno);
    // Down from the home one name at a time: a link put on the way is not followed.
    QString path = home;
    for (const QString &name : from.mid(home.size() + 1).split(u'/')) {
        path += u'/' + name;
        // The next folder is opened through the current one before the assignment closes that.
        current = Descriptor(openFolderAt(current.get(), name));
        if (current.get() < 0)
            throw UpdaterError::refused(u"not a folder: "_s + path);
    }
    struct stat root {};
    // Asked of the opened folder, not of its path, so the answer is about the folder that is
    // returned.
    if (::fstat(current.get(), &root) != 0 || root.st_uid != owner)
        throw UpdaterError::refused(u"not owned by the user: "_s + from);
    return current;
}

// Reads both files into memory once. copySealed() later writes these same bytes into the copy
// instead of reading the user's files again.
SealFiles readSealFiles(int staged, const QString &from, uid_t owner)
{
    SealFiles files;
    for (const auto &[name, content, limit] :
         {std::tuple{FolderSeal::sealFileName, &files.json, FolderSeal::sealFileLimit},
          std::tuple{FolderSeal::signatureFileName, &files.signature, FolderSeal::signatureFileLimit}}) {
        const QString path = from + u'/' + name;
        struct stat info {};
        const QByteArray encoded(name.data(), name.size());
        if (::fstatat(staged, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            sealRefusal(from, u"the folder has no seal"_s);
        // The limit is checked before memory is set aside, so the file's size cannot demand more
        // than that.
        if (!S_ISREG(info.st_mode) || qint64(info.st_size) > limit)
            sealRefusal(from, u"the seal cannot be read"_s);
        const Descriptor file(openChecked(staged, name, path, info, O_RDONLY | O_NONBLOCK, owner));
        *content = QByteArray(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < content->size()) {
            const ssize_t got = ::read(file.get(), content->data() + done, size_t(content->size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            // An end before the size seen earlier means that the file shrank; part of a seal is
            // not accepted.
            if (got <= 0)
                sealRefusal(from, u"the seal cannot be read"_s);
            done += got;
        }
    }
    return files;
}

// Needs a `name` that does not exist yet in `parent`. The folder returned still has mode 0700, and
// a mode for others has to be set afterwards. If this throws, the unfinished copy stays under
// `name` for the caller to remove.
Descriptor copySealed(int staged, const QString &from, uid_t owner, const FolderSeal::Listing &listing,
                      const SealFiles &seal, int parent, const QString &name, const QString &to)
{
    // Closed to others until the caller has checked the copy: nobody can open an item of it meanwhile.
    Descriptor made(makeFolder(parent, name, to, 0700));
    SealedCopy copy{.listing = listing, .from = from, .owner = owner, .seen = {}, .links = {}};
    copyFolderInto(copy, staged, {}, made.get(), to);
    // The copying refuses items that are extra or changed; this finds those that the seal lists
    // and the folder lacks.
    for (const auto &[relative, item] : listing) {
        if (!copy.seen.contains(relative))
            sealRefusal(from, u"sealed but missing: "_s + relative);
    }
    // The copy is root's and closed: what its links lead to there stays what was checked.
    for (const auto &[relative, target] : std::as_const(copy.links)) {
        if (!FolderSeal::linkStaysInside(made.get(), relative, target))
            throw UpdaterError::refused(u"link leads out of the staged app: "_s + from + u'/' + relative);
    }
    writeSealFile(made.get(), FolderSeal::sealFileName, seal.json, to);
    writeSealFile(made.get(), FolderSeal::signatureFileName, seal.signature, to);
    // Once more for the top folder, now that its last entries are written.
    sync(made.get(), to);
    return made;
}

// Empties a folder before removing it, going down through open folders. A name that is already
// gone counts as removed, so a removal that broke off can be run again.
void removeAt(int folder, const QString &name, const QString &path)
{
    const QByteArray encoded = QFile::encodeName(name);
    struct stat info {};
    if (::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw UpdaterError::system(u"cannot read"_s, path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        // If a link has replaced the folder since the look above, this fails instead of emptying
        // what the link points to.
        const Descriptor inner(openFolderAt(folder, name));
        if (inner.get() < 0)
            throw UpdaterError::system(u"cannot open"_s, path, errno);
        // A copied read-only folder must still be emptied.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(inner.get(), (info.st_mode & 07777) | S_IRWXU);
        // The names are read in full before the first one is removed, because deleting during a
        // listing may make it skip entries.
        const QStringList names = entriesOf(inner.get(), path);
        if (s_listedHook)
            s_listedHook(path);
        for (const QString &entry : names)
            removeAt(inner.get(), entry, path + u'/' + entry);
        // Fails if something was added after the listing, since only an empty folder can go.
        if (::unlinkat(folder, encoded.constData(), AT_REMOVEDIR) != 0)
            throw UpdaterError::system(u"cannot remove"_s, path, errno);
    } else if (::unlinkat(folder, encoded.constData(), 0) != 0) {
        throw UpdaterError::system(u"cannot remove"_s, path, errno);
    }
}

// After false, part of the tree may already be gone.
bool tryRemoveAt(int folder, const QString &name, const QString &path)
{
    try {
        removeAt(folder, name, path);
        return true;
    } catch (const UpdaterError &) {
        return false;
    }
}

// Clears what an interrupted swap left in the folder, by the prefixes that swapFoldersBeside()
// gives. It cannot tell a leftover from the folders of a swap under way, so the two must not
// overlap. Errors are passed over.
void sweepLeftovers(int folder, const QString &path)
{
    QStringList names;
    try {
        names = entriesOf(folder, path);
    } catch (const UpdaterError &) {
        return;
    }
    for (const QString &name : std::as_const(names)) {
        if (!name.startsWith(u".tavik-incoming-"_s) && !name.startsWith(u".tavik-backup-"_s))
            continue;
        struct stat info {};
        // Only root's own: in a sticky folder others may have put things of theirs by those names.
        if (::fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISDIR(info.st_mode) && info.st_uid == 0)
            tryRemoveAt(folder, name, path + u'/' + name);
    }
}

// Returns at most `limit` bytes of a file below `folder`. The result is empty alike for an empty
// file, a missing one, a link on the way and an item that is no regular file, so the caller cannot
// tell these apart.
QByteArray readBelow(int folder, const QString &relative, qint64 limit)
{
    Descriptor at(::dup(folder));
    const QStringList names = relative.split(u'/');
    // Opens all names but the last as folders: for "a/b/c" it opens a, then b, and c is read as
    // the file below.
    for (qsizetype i = 0; i + 1 < names.size() && at.get() >= 0; ++i)
        at = Descriptor(openFolderAt(at.get(), names[i]));
    if (at.get() < 0)
        return {};
    const Descriptor file(::openat(at.get(), QFile::encodeName(names.last()).constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // A longer file is cut at the limit without an error.
    QByteArray content(qsizetype(std::min<qint64>(limit, qint64(info.st_size))), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + done, size_t(content.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    // Drops the uninitialized rest if the file ended early or a read failed.
    content.truncate(done);
    return content;
}

void failPoint(const char *point, const QString &path)
{
#ifdef TAVIK_DEVELOPER_OVERRIDES
    // Throws the error a forbidden removal would give, when the variable names this point.
    if (qEnvironmentVariable("TAVIK_DEV_UPDATER_FAIL_AT") == QLatin1StringView(point))
        throw UpdaterError::system(u"cannot remove"_s, path, EPERM);
#else
    Q_UNUSED(point);
    Q_UNUSED(path);
#endif
}

void testPoint(const char *point)
{
#ifdef TAVIK_DEVELOPER_OVERRIDES
    // Where TerminationSignalsHeld is in force, the signal stays pending and ends the process only
    // once that object is gone.
    if (qEnvironmentVariable("TAVIK_DEV_UPDATER_KILL_AT") == QLatin1StringView(point))
        ::raise(SIGTERM);
#else
    Q_UNUSED(point);
#endif
}

// Returns the name under which the old folder now lies: `incoming` after an exchange, `backup`
// after two renames. The three names are all entries of `folder`; `path` serves messages and the
// hook.
QString replaceAt(int folder, const QString &path, const QString &incoming, const QString &current,
                  const QString &backup, bool mayExchange)
{
    const auto moveAt = [&](const QString &from, const QString &to) {
        if (::renameat(folder, QFile::encodeName(from).constData(), folder, QFile::encodeName(to).constData()) != 0)
            throw UpdaterError::system(u"cannot move"_s, path + u'/' + from + u" to "_s + path + u'/' + to, errno);
    };
    const auto syncFolder = [&] {
        if (s_syncHook)
            s_syncHook(path);
        ::fsync(folder);
    };
    if (mayExchange) {
        // The exchange is one step for the file system: at no moment is `current` missing, so
        // neither signals nor a way back need care here.
        if (::renameat2(folder, QFile::encodeName(incoming).constData(), folder, QFile::encodeName(current).constData(),
                        RENAME_EXCHANGE)
            == 0) {
            syncFolder();
            return incoming;
        }
        // These three say that the kernel or the file system cannot exchange, and the two renames
        // below take over. Any other error is real and ends the swap with both folders where they
        // were.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw UpdaterError::system(u"cannot exchange"_s,
                                       path + u'/' + incoming + u" and "_s + path + u'/' + current, errno);
    }
    // Taken before the first rename, as nothing is at `current` until the second one is done. A
    // signal that ended the process in between would leave no app there.
    const TerminationSignalsHeld held;
    moveAt(current, backup);
    testPoint("between-renames");
    try {
        moveAt(incoming, current);
    } catch (const UpdaterError &) {
        // Puts the old folder back before the error goes on to the caller.
        moveAt(backup, current);
        throw;
    }
    syncFolder();
    return backup;
}

// Only the last names of `incoming` and `backup` are used, so both must lie in the folder of
// `current`. The result is the full path of the old folder.
QString replace(const QString &incoming, const QString &current, const QString &backup, bool mayExchange)
{
    const QString folder = QFileInfo(current).absolutePath();
    const Descriptor held(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.get() < 0)
        throw UpdaterError::system(u"cannot open"_s, folder, errno);
    return folder + u'/'
        + replaceAt(held.get(), folder, QFileInfo(incoming).fileName(), QFileInfo(current).fileName(),
                    QFileInfo(backup).fileName(), mayExchange);
}

// Puts the old folder back at `current` and deletes the new one. Where no exchange is possible,
// the new folder is moved aside first and comes back if the old one cannot be moved in.
void restore(const QString &old, const QString &current, bool mayExchange)
{
    if (mayExchange && exchange(old, current)) {
        syncFolderOf(current);
        testPoint("restore");
        // What is at `old` now is the new folder.
        remove(old);
        return;
    }
    // Takes a fresh name with a prefix that sweepLeftovers() looks for, in case the process ends
    // before the folder is removed.
    const QString aside = swapFoldersBeside(current).incoming;
    {
        // The block ends before the removal below, so signals are held for the two renames but not
        // for the deletion, which may take long.
        const TerminationSignalsHeld held;
        rename(current, aside);
        testPoint("restore");
        try {
            rename(old, current);
        } catch (const UpdaterError &) {
            rename(aside, current);
            throw;
        }
    }
    // Before the removal, so that the renames are on their way to disk before the new folder is
    // taken apart.
    syncFolderOf(current);
    remove(aside);
}

// Makes up names only and creates nothing. They lie beside `current` because a rename works only
// within one file system, and a new UUID for each call keeps two swaps from sharing a name.
SwapFolders swapFoldersBeside(const QString &current)
{
    const QString folder = QFileInfo(current).absolutePath();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return {folder + u"/.tavik-incoming-"_s + id + u".app"_s, folder + u"/.tavik-backup-"_s + id + u".app"_s};
}

// True for a link whose target is missing. An error of any kind, such as a folder that may not be
// searched, counts as absent.
bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

void copy(const QString &from, const QString &to)
{
    // A link to a folder is refused too, since statOf() does not follow it.
    if (!S_ISDIR(statOf(from).st_mode))
        throw UpdaterError::refused(u"not a folder "_s + from);
    copyItem(from, to);
}

void remove(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const Descriptor held(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held.get() < 0) {
        // Without the parent there is nothing to remove, just as when the item itself is missing.
        if (errno == ENOENT)
            return;
        throw UpdaterError::system(u"cannot read"_s, path, errno);
    }
    removeAt(held.get(), QFileInfo(path).fileName(), path);
}

bool tryRemove(const QString &path)
{
    try {
        remove(path);
        return true;
    } catch (const UpdaterError &) {
        return false;
    }
}

// Visits a folder before its entries, which come in the order the file system lists them. Links
// are visited but not followed, and an exception from `visit` ends the walk.
void walk(const QString &root, const std::function<void(const QString &, const struct stat &)> &visit)
{
    const struct stat info = statOf(root);
    visit(root, info);
    if (S_ISDIR(info.st_mode)) {
        for (const QString &name : entries(root))
            walk(root + u'/' + name, visit);
    }
}

bool exchange(const QString &first, const QString &second)
{
    if (::renameat2(AT_FDCWD, native(first).constData(), AT_FDCWD, native(second).constData(), RENAME_EXCHANGE) == 0)
        return true;
    // False means that exchanging is not supported here and nothing has moved, so restore() can
    // fall back on renames.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return false;
    throw UpdaterError::system(u"cannot exchange"_s, first + u" and "_s + second, errno);
}

// A file or an empty folder already at `to` may be replaced without an error; a folder with
// entries is not.
void rename(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw UpdaterError::system(u"cannot move"_s, from + u" to "_s + to, errno);
}

} // namespace tavik::updater::FolderTree
