#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include <sys/types.h>

namespace tavik::updater {

// Exit statuses (sysexits).
enum ExitStatus : int {
    installed = 0,
    usage = 64,
    missingApp = 66,
    logUnavailable = 73,
    installFailed = 74,
    appStillRunning = 75,
};

struct InstallerOptions {
    QString logPath;
    QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
    // The application is given 120 × 0.25 s to exit.
    int probeAttempts = 120;
    std::chrono::milliseconds probeInterval{250};
    // False takes the two renames that file systems refusing an exchange get.
    bool exchangeFolders = true;
};

// "+12", "-5", "12": a signed 32-bit decimal; none for anything else.
std::optional<qint32> parseProcessID(const QString &text);

// Whether the process still runs: the null signal reaches it and it is not a zombie waiting for
// its parent (it has ended; only its exit status is left).
bool processIsRunning(pid_t pid);

// Waits, probing, until the process is gone; false when it still runs after the last attempt. A
// wait between probes ends early as the process ends.
bool waitForExit(pid_t pid, int attempts, std::chrono::milliseconds interval);

// Swaps the staged installation folder into the place of the current one and starts it; every
// outcome is an exit status. `arguments`: current folder, staged folder, process id.
int runInstaller(const QStringList &arguments, const InstallerOptions &options);

} // namespace tavik::updater
