#include "updater/FolderTree.h"

#include "updater/UpdaterError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::updater::FolderTree {

namespace {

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
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw UpdaterError::system(u"cannot list"_s, folder, error);
    }
    QStringList names;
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

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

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

void pour(int source, const QString &from, Descriptor &target, const QString &to)
{
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw UpdaterError::system(u"cannot read"_s, from, errno);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(target.get(), buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw UpdaterError::system(u"cannot write"_s, to, errno);
            done += put;
        }
    }
}

// Done with a new item: on disk, and closed without an error.
void finish(Descriptor &target, const QString &to)
{
    sync(target.get(), to);
    if (::close(target.release()) != 0)
        throw UpdaterError::system(u"cannot write"_s, to, errno);
}

void copyFile(const QString &from, const QString &to, mode_t mode)
{
    const Descriptor source(::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        throw UpdaterError::system(u"cannot read"_s, from, errno);
    Descriptor target(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
    pour(source.get(), from, target, to);
    if (::fchmod(target.get(), mode & 07777) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
    finish(target, to);
}

void copyItem(const QString &from, const QString &to)
{
    const struct stat info = statOf(from);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(native(to).constData(), 0700) != 0)
            throw UpdaterError::system(u"cannot create"_s, to, errno);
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
        QByteArray target(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
        const ssize_t length = ::readlink(native(from).constData(), target.data(), size_t(target.size()));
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
    ~TerminationSignalsHeld() { ::sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    TerminationSignalsHeld(const TerminationSignalsHeld &) = delete;
    TerminationSignalsHeld &operator=(const TerminationSignalsHeld &) = delete;

private:
    sigset_t m_previous{};
};

QStringList entriesOf(int folder, const QString &path)
{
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
    const int fd = ::openat(folder, QFile::encodeName(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw UpdaterError::refused(u"changed while it was copied: "_s + path);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != seen.st_ino || opened.st_dev != seen.st_dev
        || opened.st_uid != owner) {
        ::close(fd);
        throw UpdaterError::refused(u"changed while it was copied: "_s + path);
    }
    return fd;
}

// What root makes of a user's item: the user's mode less set-id bits and write for group and
// others, given from the item's creation on.
mode_t rootCopyMode(mode_t staged)
{
    return staged & 07777 & ~mode_t(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
}

// Root's own, with exactly `mode` (the creation's was reduced by the umask).
void own(int fd, const QString &path, mode_t mode)
{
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
    if (::mkdirat(target, encoded.constData(), mode) != 0)
        throw UpdaterError::system(u"cannot create"_s, path, errno);
    const int fd = ::openat(target, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw UpdaterError::system(u"cannot open"_s, path, errno);
    own(fd, path, mode);
    return fd;
}

void copyData(int source, const QString &from, int folder, const QString &name, const QString &to, mode_t mode)
{
    reportMode(to, mode);
    Descriptor target(::openat(folder, QFile::encodeName(name).constData(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
    own(target.get(), to, mode);
    pour(source, from, target, to);
    finish(target, to);
}

// Copies the user's folder open at `folder` into root's folder open at `target`, checking each
// item on the descriptor it is read through: the user's, a folder, file or link, and a link
// leading nowhere out of `root`.
void copyFolderInto(int folder, const QString &from, int target, const QString &to, const QString &root, uid_t owner)
{
    const QStringList names = entriesOf(folder, from);
    if (s_listedHook)
        s_listedHook(from);
    for (const QString &name : names) {
        const QString source = from + u'/' + name;
        const QString copy = to + u'/' + name;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat info {};
        if (::fstatat(folder, encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw UpdaterError::refused(u"changed while it was copied: "_s + source);
        if (info.st_uid != owner)
            throw UpdaterError::refused(u"not owned by the user: "_s + source);
        if (S_ISDIR(info.st_mode)) {
            const Descriptor child(openChecked(folder, name, source, info, O_RDONLY | O_DIRECTORY, owner));
            Descriptor made(makeFolder(target, name, copy, rootCopyMode(info.st_mode)));
            copyFolderInto(child.get(), source, made.get(), copy, root, owner);
            finish(made, copy);
        } else if (S_ISREG(info.st_mode)) {
            const Descriptor file(openChecked(folder, name, source, info, O_RDONLY | O_NONBLOCK, owner));
            copyData(file.get(), source, target, name, copy, rootCopyMode(info.st_mode));
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray text(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
            const ssize_t length = ::readlinkat(folder, encoded.constData(), text.data(), size_t(text.size()));
            if (length < 0 || length >= text.size())
                throw UpdaterError::refused(u"changed while it was copied: "_s + source);
            text.truncate(length);
            const QString written = QFile::decodeName(text);
            const QString resolved = QDir::cleanPath(QDir::isAbsolutePath(written) ? written : from + u'/' + written);
            if (!resolved.startsWith(root + u'/'))
                throw UpdaterError::refused(u"link leads out of the staged app: "_s + source);
            if (::symlinkat(text.constData(), target, encoded.constData()) != 0
                || ::fchownat(target, encoded.constData(), 0, 0, AT_SYMLINK_NOFOLLOW) != 0)
                throw UpdaterError::system(u"cannot create"_s, copy, errno);
        } else {
            throw UpdaterError::refused(u"neither file, folder nor link: "_s + source);
        }
    }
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

void setMode(const QString &path, mode_t mode)
{
    Descriptor item(::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (item.get() < 0)
        throw UpdaterError::system(u"cannot open"_s, path, errno);
    reportMode(path, mode);
    if (::fchmod(item.get(), mode) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, path, errno);
    finish(item, path);
}

mode_t copyOwnedBy(const QString &home, const QString &from, const QString &to, uid_t owner)
{
    if (!from.startsWith(home + u'/'))
        throw UpdaterError::refused(u"not inside the home folder: "_s + from);
    int current = ::open(native(home).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (current < 0)
        throw UpdaterError::system(u"cannot open"_s, home, errno);
    // Down from the home one name at a time: a link put on the way is not followed.
    QString path = home;
    for (const QString &name : from.mid(home.size() + 1).split(u'/')) {
        path += u'/' + name;
        const int next =
            ::openat(current, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        if (next < 0)
            throw UpdaterError::refused(u"not a folder: "_s + path);
        current = next;
    }
    const Descriptor folder(current);
    struct stat root {};
    if (::fstat(folder.get(), &root) != 0 || root.st_uid != owner)
        throw UpdaterError::refused(u"not owned by the user: "_s + from);
    // Closed to others until the caller has checked the copy: nobody can open an item of it meanwhile.
    const QFileInfo copy(to);
    const Descriptor beside(::open(native(copy.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (beside.get() < 0)
        throw UpdaterError::system(u"cannot open"_s, copy.absolutePath(), errno);
    Descriptor made(makeFolder(beside.get(), copy.fileName(), to, 0700));
    copyFolderInto(folder.get(), from, made.get(), to, from, owner);
    finish(made, to);
    return rootCopyMode(root.st_mode);
}

void testPoint(const char *point)
{
#ifdef TAVIK_DEVELOPER_OVERRIDES
    if (qEnvironmentVariable("TAVIK_DEV_UPDATER_KILL_AT") == QLatin1StringView(point))
        ::raise(SIGTERM);
#else
    Q_UNUSED(point);
#endif
}

QString replace(const QString &incoming, const QString &current, const QString &backup, bool mayExchange)
{
    if (mayExchange && exchange(incoming, current)) {
        syncFolderOf(current);
        return incoming;
    }
    const TerminationSignalsHeld held;
    rename(current, backup);
    testPoint("between-renames");
    try {
        rename(incoming, current);
    } catch (const UpdaterError &) {
        rename(backup, current);
        throw;
    }
    syncFolderOf(current);
    return backup;
}

void restore(const QString &old, const QString &current, bool mayExchange)
{
    if (mayExchange && exchange(old, current)) {
        syncFolderOf(current);
        testPoint("restore");
        // What is at `old` now is the new folder.
        remove(old);
        return;
    }
    const QString aside = swapFoldersBeside(current).incoming;
    {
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
    syncFolderOf(current);
    remove(aside);
}

SwapFolders swapFoldersBeside(const QString &current)
{
    const QString folder = QFileInfo(current).absolutePath();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return {folder + u"/.tavik-incoming-"_s + id + u".app"_s, folder + u"/.tavik-backup-"_s + id + u".app"_s};
}

bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

void copy(const QString &from, const QString &to)
{
    if (!S_ISDIR(statOf(from).st_mode))
        throw UpdaterError::refused(u"not a folder "_s + from);
    copyItem(from, to);
}

void remove(const QString &path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw UpdaterError::system(u"cannot read"_s, path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
        // A copied read-only folder must still be emptied.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(native(path).constData(), (info.st_mode & 07777) | S_IRWXU);
        for (const QString &name : entries(path))
            remove(path + u'/' + name);
        if (::rmdir(native(path).constData()) != 0)
            throw UpdaterError::system(u"cannot remove"_s, path, errno);
    } else if (::unlink(native(path).constData()) != 0) {
        throw UpdaterError::system(u"cannot remove"_s, path, errno);
    }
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
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return false;
    throw UpdaterError::system(u"cannot exchange"_s, first + u" and "_s + second, errno);
}

void rename(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        throw UpdaterError::system(u"cannot move"_s, from + u" to "_s + to, errno);
}

} // namespace tavik::updater::FolderTree
