#include "updater/UpdateInstaller.h"

#include "updater/FolderTree.h"
#include "updater/SwapInstall.h"
#include "updater/UpdaterError.h"
#include "updater/UpdaterLog.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::updater {

namespace {

void printError(const QString &text)
{
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A handle on another process that can be waited on; a pidfd needs no relation to it. (This C
// library's header declares pidfd_open without C linkage, hence the system call.)
class ProcessHandle {
public:
    explicit ProcessHandle(pid_t pid) : m_fd(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ProcessHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    // Sleeps for `interval`, or less once the process has ended. A handle that said so before
    // (the probe found the process still there) is not trusted again, so that no loop spins.
    void sleepUntilEnded(std::chrono::milliseconds interval)
    {
        if (m_fd >= 0 && !m_ended) {
            pollfd entry{.fd = m_fd, .events = POLLIN, .revents = 0};
            const int ready = ::poll(&entry, 1, int(interval.count()));
            if (ready > 0) {
                m_ended = true;
                return;
            }
            if (ready == 0)
                return;
        }
        QThread::msleep(static_cast<unsigned long>(interval.count()));
    }

private:
    int m_fd;
    bool m_ended = false;
};

void startApplication(const QString &current)
{
    const QString program = current + u"/bin/tavik"_s;
    if (!QProcess::startDetached(program, {}))
        throw UpdaterError::refused(u"cannot start "_s + program);
}

// After a failure the user is not left without tavik: whatever is at the installation's path
// (the old folder, put back or never moved) is started again; its next start shows the log's
// reason. Best effort: a failure here only adds a line, where there is a log to take it.
void startInPlace(const QString &current, UpdaterLog *log)
{
    try {
        startApplication(current);
        if (log)
            log->write(u"started the app in place"_s);
    } catch (const UpdaterError &error) {
        if (log)
            log->write(u"cannot start the app in place: "_s + error.description());
    }
}

// The swap program's last line of its own on standard error: why it refused or failed. pkexec's
// own lines (a dismissed prompt) are not the program's.
QString lastSwapError(const QString &said)
{
    static const QString prefix = u"tavik-update-swap: "_s;
    const QStringList lines = said.split(u'\n', Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->startsWith(prefix))
            return line->mid(prefix.size()).trimmed();
    }
    return {};
}

// Where the old folder is while the new one takes its place.
enum class OldFolder { inPlace, atIncoming, atBackup };

// One run: the paths, the log, and what has been moved so far, which is what recovery undoes.
class Installation {
public:
    Installation(QString current, QString staged, UpdaterLog &log, bool exchange)
        : m_current(std::move(current)), m_staged(std::move(staged)), m_log(log), m_exchange(exchange)
    {
        const FolderTree::SwapFolders folders = FolderTree::swapFoldersBeside(m_current);
        m_incoming = folders.incoming;
        m_backup = folders.backup;
    }

    void replaceDirectly()
    {
        m_copying = true;
        FolderTree::copy(m_staged, m_incoming);
        const QString old = FolderTree::replace(m_incoming, m_current, m_backup, m_exchange);
        m_copying = false;
        m_old = old == m_incoming ? OldFolder::atIncoming : OldFolder::atBackup;
        if (m_old == OldFolder::atIncoming) {
            FolderTree::rename(m_incoming, m_backup);
            m_old = OldFolder::atBackup;
        }
        startApplication();
        // The new folder runs; a backup that cannot be removed only costs space.
        FolderTree::tryRemove(m_backup);
        m_old = OldFolder::inPlace;
    }

    void replaceWithAdministratorAuthorization(const QString &pkexec)
    {
        QProcess swap;
        // Its standard error is read here: once tavik has gone, nobody else would read why it refused.
        swap.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        swap.setInputChannelMode(QProcess::ForwardedInputChannel);
        swap.start(pkexec, {m_current + u"/libexec/tavik-update-swap"_s, u"install"_s, m_current, m_staged});
        if (!swap.waitForStarted(-1))
            throw UpdaterError::refused(u"cannot start "_s + pkexec + u": "_s + swap.errorString());
        swap.waitForFinished(-1);
        const QByteArray said = swap.readAllStandardError();
        std::fwrite(said.constData(), 1, size_t(said.size()), stderr);
        const int status = swap.exitStatus() == QProcess::NormalExit ? swap.exitCode() : 128 + swap.exitCode();
        // The new folder is in place, the old one could not be removed: not a success, but
        // nothing to undo either. The next swap sweeps it.
        if (status == swapOldFolderLeft)
            m_leftover = lastSwapError(QString::fromUtf8(said));
        else if (status != 0)
            throw UpdaterError::toolFailed(u"pkexec"_s, status, lastSwapError(QString::fromUtf8(said)));
        // The swap is done and its backup gone: a failed start leaves the new folder in place.
        startApplication();
    }

    void startInPlace() { tavik::updater::startInPlace(m_current, &m_log); }

    // Why the old folder is still there after a swap that put the new one in place; empty when
    // it is gone.
    const QString &leftover() const { return m_leftover; }

    // Puts the old folder back and removes any partial copy; its log lines are best effort.
    void recover()
    {
        if (m_old == OldFolder::inPlace) {
            if (m_copying)
                FolderTree::tryRemove(m_incoming);
            return;
        }
        const QString old = m_old == OldFolder::atIncoming ? m_incoming : m_backup;
        try {
            FolderTree::restore(old, m_current, m_exchange);
            m_old = OldFolder::inPlace;
            if (m_copying)
                FolderTree::tryRemove(m_incoming);
            m_log.write(u"original app restored"_s);
        } catch (const UpdaterError &error) {
            m_log.write(u"original app recovery failed: "_s + error.description());
        }
    }

private:
    void startApplication() { tavik::updater::startApplication(m_current); }

    QString m_current;
    QString m_staged;
    QString m_incoming;
    QString m_backup;
    UpdaterLog &m_log;
    bool m_exchange;
    OldFolder m_old = OldFolder::inPlace;
    bool m_copying = false;
    QString m_leftover;
};

} // namespace

std::optional<qint32> parseProcessID(const QString &text)
{
    QStringView digits = text;
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

bool processIsRunning(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state follows the command name, which may itself hold ") ".
    const qsizetype close = text.lastIndexOf(") ");
    const char state = close >= 0 && close + 2 < text.size() ? text.at(close + 2) : '?';
    return state != 'Z' && state != 'X';
}

bool waitForExit(pid_t pid, int attempts, std::chrono::milliseconds interval)
{
    if (!processIsRunning(pid))
        return true;
    // The kernel makes a process handle readable as the process ends: each sleep ends there, and
    // the update goes on at once rather than at the next probe. Without a handle the sleeps run out.
    ProcessHandle handle(pid);
    for (int i = 1; i <= attempts; ++i) {
        handle.sleepUntilEnded(interval);
        if (i == attempts)
            break;
        if (!processIsRunning(pid))
            return true;
    }
    return !processIsRunning(pid);
}

int runInstaller(const QStringList &arguments, const InstallerOptions &options)
{
    if (arguments.size() != 3) {
        printError(u"usage: tavik-updater <current-app> <staged-app> <pid>"_s);
        return usage;
    }
    const QString current = arguments[0];
    const QString staged = arguments[1];
    const std::optional<qint32> pid = parseProcessID(arguments[2]);
    if (!pid || *pid < 1) {
        printError(u"invalid process id"_s);
        return usage;
    }

    // tavik quits as it hands over: an exit that swaps nothing still starts what is at the
    // installation's path once tavik has gone, and says so where the log takes it.
    const auto leave = [&](int status, UpdaterLog *log) {
        if (waitForExit(*pid, options.probeAttempts, options.probeInterval))
            startInPlace(current, log);
        return status;
    };

    std::unique_ptr<UpdaterLog> opened;
    try {
        opened = std::make_unique<UpdaterLog>(options.logPath);
    } catch (const UpdaterError &error) {
        printError(u"tavik updater: cannot open persistent log: "_s + error.description());
        return leave(logUnavailable, nullptr);
    }
    UpdaterLog &log = *opened;
    const auto logOrExit = [&log](const QString &message) {
        const QString failure = log.write(message);
        if (!failure.isEmpty())
            printError(u"tavik updater: persistent log write failed: "_s + failure);
        return failure.isEmpty();
    };

    if (!logOrExit(u"started current="_s + current + u" staged="_s + staged + u" pid="_s + QString::number(*pid)))
        return leave(logUnavailable, nullptr);
    if (!FolderTree::exists(staged) || !FolderTree::exists(current))
        return logOrExit(u"current or staged app is missing"_s) ? leave(missingApp, &log)
                                                                : leave(logUnavailable, nullptr);
    // Still running: the user has tavik.
    if (!waitForExit(*pid, options.probeAttempts, options.probeInterval))
        return logOrExit(u"old app did not exit within 30 seconds"_s) ? appStillRunning : logUnavailable;

    // From here on the old build has ended: every way out leaves a tavik running.
    Installation installation(current, staged, log, options.exchangeFolders);
    try {
        const QString folder = QFileInfo(current).absolutePath();
        if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
            if (!logOrExit(u"installing into user-writable directory"_s)) {
                installation.startInPlace();
                return logUnavailable;
            }
            installation.replaceDirectly();
        } else {
            if (!logOrExit(u"installing into protected directory; requesting administrator authorization"_s)) {
                installation.startInPlace();
                return logUnavailable;
            }
            installation.replaceWithAdministratorAuthorization(options.pkexecPath);
        }
    } catch (const UpdaterError &error) {
        // Recovery runs whether or not this line reaches the disk: the old folder comes first.
        log.write(u"update failed: "_s + error.description());
        installation.recover();
        installation.startInPlace();
        return installFailed;
    }
    if (!installation.leftover().isEmpty())
        return logOrExit(u"update incomplete: "_s + installation.leftover()) ? installFailed : logUnavailable;
    return logOrExit(u"updated app and relaunched"_s) ? installed : logUnavailable;
}

} // namespace tavik::updater
