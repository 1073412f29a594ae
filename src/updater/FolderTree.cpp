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

std::function<void(const QString &)> s_copyListedHook;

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

void copyFile(const QString &from, const QString &to, mode_t mode)
{
    const Descriptor source(::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        throw UpdaterError::system(u"cannot read"_s, from, errno);
    Descriptor target(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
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
    if (::fchmod(target.get(), mode & 07777) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
    if (::close(target.release()) != 0)
        throw UpdaterError::system(u"cannot write"_s, to, errno);
}

void copyItem(const QString &from, const QString &to)
{
    const struct stat info = statOf(from);
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(native(to).constData(), 0700) != 0)
            throw UpdaterError::system(u"cannot create"_s, to, errno);
        const QStringList names = entries(from);
        if (s_copyListedHook)
            s_copyListedHook(from);
        for (const QString &name : names)
            copyItem(from + u'/' + name, to + u'/' + name);
        // Last, so that a folder without write permission could still be filled.
        if (::chmod(native(to).constData(), info.st_mode & 07777) != 0)
            throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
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

void copyData(int source, const QString &from, const QString &to, mode_t mode)
{
    Descriptor target(::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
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
    if (::fchmod(target.get(), mode & 07777) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
    if (::close(target.release()) != 0)
        throw UpdaterError::system(u"cannot write"_s, to, errno);
}

void copyFolderFrom(int folder, const QString &from, const QString &to, const QString &root, uid_t owner)
{
    struct stat self {};
    if (::fstat(folder, &self) != 0)
        throw UpdaterError::system(u"cannot read"_s, from, errno);
    if (::mkdir(native(to).constData(), 0700) != 0)
        throw UpdaterError::system(u"cannot create"_s, to, errno);
    const QStringList names = entriesOf(folder, from);
    if (s_copyListedHook)
        s_copyListedHook(from);
    for (const QString &name : names) {
        const QString source = from + u'/' + name;
        const QString target = to + u'/' + name;
        struct stat info {};
        if (::fstatat(folder, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw UpdaterError::refused(u"changed while it was copied: "_s + source);
        if (info.st_uid != owner)
            throw UpdaterError::refused(u"not owned by the user: "_s + source);
        if (S_ISDIR(info.st_mode)) {
            const Descriptor child(openChecked(folder, name, source, info, O_RDONLY | O_DIRECTORY, owner));
            copyFolderFrom(child.get(), source, target, root, owner);
        } else if (S_ISREG(info.st_mode)) {
            const Descriptor file(openChecked(folder, name, source, info, O_RDONLY | O_NONBLOCK, owner));
            copyData(file.get(), source, target, info.st_mode);
        } else if (S_ISLNK(info.st_mode)) {
            QByteArray text(info.st_size > 0 ? info.st_size + 1 : 4096, '\0');
            const ssize_t length = ::readlinkat(folder, QFile::encodeName(name).constData(), text.data(), size_t(text.size()));
            if (length < 0 || length >= text.size())
                throw UpdaterError::refused(u"changed while it was copied: "_s + source);
            text.truncate(length);
            const QString written = QFile::decodeName(text);
            const QString resolved = QDir::cleanPath(QDir::isAbsolutePath(written) ? written : from + u'/' + written);
            if (!resolved.startsWith(root + u'/'))
                throw UpdaterError::refused(u"link leads out of the staged app: "_s + source);
            if (::symlink(text.constData(), native(target).constData()) != 0)
                throw UpdaterError::system(u"cannot create"_s, target, errno);
        } else {
            throw UpdaterError::refused(u"neither file, folder nor link: "_s + source);
        }
    }
    if (::chmod(native(to).constData(), self.st_mode & 07777) != 0)
        throw UpdaterError::system(u"cannot set the mode of"_s, to, errno);
}

} // namespace

void setCopyListedHook(std::function<void(const QString &folder)> hook)
{
    s_copyListedHook = std::move(hook);
}

void copyOwnedBy(const QString &home, const QString &from, const QString &to, uid_t owner)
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
        const int next = ::openat(current, QFile::encodeName(name).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(current);
        if (next < 0)
            throw UpdaterError::refused(u"not a folder: "_s + path);
        current = next;
    }
    const Descriptor folder(current);
    struct stat root {};
    if (::fstat(folder.get(), &root) != 0 || root.st_uid != owner)
        throw UpdaterError::refused(u"not owned by the user: "_s + from);
    copyFolderFrom(folder.get(), from, to, from, owner);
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
    if (mayExchange && exchange(incoming, current))
        return incoming;
    const TerminationSignalsHeld held;
    rename(current, backup);
    testPoint("between-renames");
    try {
        rename(incoming, current);
    } catch (const UpdaterError &) {
        rename(backup, current);
        throw;
    }
    return backup;
}

void restore(const QString &old, const QString &current, bool mayExchange)
{
    if (mayExchange && exchange(old, current)) {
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
