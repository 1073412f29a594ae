/*
 * Runs the folder-replacing installer against small fake installations, partly as a separate
 * program through runProgram and partly inside the test process through runInstaller. The separate
 * program gets its log folder and test settings from its environment, while runInstaller gets its
 * log path, probe timing and way of swapping from InstallerOptions. The tests then compare exit
 * status, log messages, the label found at the installation's path and what is left beside it. The
 * marker file tells which build was started, and it and the log outlive a run, so they are removed
 * wherever an earlier result could pass for a new one.
 */
#include "ScopedEnv.h"
#include "UpdaterFixture.h"

#include "updater/FolderTree.h"
#include "updater/UpdateInstaller.h"
#include "updater/UpdaterError.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

using namespace Qt::StringLiterals;
using namespace tavik::test;
namespace updater = tavik::updater;

namespace {

// Whether `pid`, a child of this process, has ended (a zombie, or reaped already), waiting up to
// `limit` for it. A zombie stays unreaped.
bool hasExited(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Zeroed on each round because, with WNOHANG, waitid also returns 0 when the child is
        // still running; si_pid then stays 0 and cannot match `pid`.
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place, so a caller can go on testing against it. ECHILD
        // means there is no such child left to wait for, which counts as ended; another error
        // counts as not ended.
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        if (info.si_pid == pid)
            return true;
        // The limit is checked after the probe, so a limit of zero still asks once and returns
        // without sleeping.
        if (waited.elapsed() >= limit.count())
            return false;
        ::usleep(10'000);
    }
}

// tavik quits as it hands over to the installer: every way out once it has gone starts what is at
// the installation's path, and a log that can be written says why.
TEST_F(UpdaterTest, EarlyExitsEndWithTheirStatusAndStartTheAppInPlace)
{
    // With the id of a process that is already gone, the installer has nothing to wait for and
    // each run gets straight to the case under test.
    const QString pid = gonePid();
    // An empty standardError means that the output is not compared. Messages are compared even
    // when empty: logMessages gives an empty list both for an empty log and for one that does not
    // exist, so the usage errors are expected to log nothing.
    struct Row {
        QStringList arguments;
        int status;
        QString standardError;
        QStringList messages;
        bool startsOld;
    };
    const QString usage = u"usage: tavik-updater <current-app> <staged-app> <pid>"_s;
    const QString invalidPid = u"invalid process id"_s;
    const QString nothing = root + u"/nothing"_s;
    // The process id has to be a whole positive number that fits a signed 32-bit integer:
    // 2147483648 is one above the largest, and "+" alone has no digits. A sign before digits is
    // accepted, as the last row shows: "+" and the id get past the parser to status 66, and the
    // log gives the id without its sign.
    const std::vector<Row> rows = {
        {{current, staged}, 64, usage, {}, false},
        {{current, staged, pid, pid}, 64, usage, {}, false},
        {{current, staged, u"0"_s}, 64, invalidPid, {}, false},
        {{current, staged, u"-5"_s}, 64, invalidPid, {}, false},
        {{current, staged, u"12abc"_s}, 64, invalidPid, {}, false},
        {{current, staged, u"2147483648"_s}, 64, invalidPid, {}, false},
        {{current, staged, u"+"_s}, 64, invalidPid, {}, false},
        {{current, nothing, pid},
         66,
         {},
         {u"started current="_s + current + u" staged="_s + nothing + u" pid="_s + pid,
          u"current or staged app is missing"_s, u"started the app in place"_s},
         true},
        // Nothing to start: the next start from elsewhere still reads why.
        {{nothing, staged, u"+"_s + pid},
         66,
         {},
         {u"started current="_s + nothing + u" staged="_s + staged + u" pid="_s + pid,
          u"current or staged app is missing"_s,
          u"cannot start the app in place: cannot start "_s + nothing + u"/bin/tavik"_s},
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        // The installer appends to its log, so without this a row would also see the messages of
        // the rows before it.
        QFile::remove(log());
        QFile::remove(marker);
        const ProgramRun run = install(row.arguments);
        EXPECT_EQ(run.status, row.status);
        if (!row.standardError.isEmpty()) {
            EXPECT_TRUE(run.standardError.contains(row.standardError)) << run.standardError.toStdString();
        }
        EXPECT_EQ(logMessages(log()), row.messages);
        EXPECT_EQ(labelOf(current), "old");
        if (row.startsOld) {
            EXPECT_TRUE(waitForFile(marker));
            EXPECT_EQ(readFile(marker), "old\n");
        }
    }

    // A regular file as a path component stops the state folder from being created whatever the
    // user's rights, so this also holds when the tests run as root.
    writeFile(root + u"/in-the-way"_s, "a file where a folder should be");
    environment.insert(u"XDG_STATE_HOME"_s, root + u"/in-the-way/state"_s);
    QFile::remove(marker);
    const ProgramRun unopenable = install({current, staged, pid});
    EXPECT_EQ(unopenable.status, 73);
    // With no log to write to, standard error is the one place left that can carry the reason.
    EXPECT_TRUE(unopenable.standardError.contains(u"tavik updater: cannot open persistent log: "_s))
        << unopenable.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());
    EXPECT_TRUE(waitForFile(marker)) << "no log, but the old build runs again";
    EXPECT_EQ(readFile(marker), "old\n");

    // A log that opens but takes no line: a full disk.
    QFile::remove(log());
    QFile::remove(marker);
    // Writes to /dev/full fail with "no space left" although opening it succeeds. The link can be
    // made because the rows above already created the state folder by logging there, and because
    // the old log, which would block the name, has just been removed.
    ASSERT_TRUE(QFile::link(u"/dev/full"_s, log()));
    // Puts back the working state folder; the previous run left the variable pointing below a
    // regular file.
    environment.insert(u"XDG_STATE_HOME"_s, state);
    const ProgramRun full = install({current, staged, pid});
    EXPECT_EQ(full.status, 73);
    EXPECT_TRUE(full.standardError.contains(u"tavik updater: persistent log write failed: "_s))
        << full.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());
    EXPECT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "old\n");
}

TEST_F(UpdaterTest, ReplacesTheFolderStartsTheNewOneAndAppendsToTheLog)
{
    const QString pid = gonePid();
    const ProgramRun first = install({current, staged, pid});
    ASSERT_EQ(first.status, 0) << first.standardError.toStdString();
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "new\n");
    EXPECT_EQ(labelOf(current), "new");
    // symLinkTarget gives an absolute path, so the relative link tavik/app-info.json inside share
    // reads as a path under `current`. A link that had been made to point into the staged folder
    // would show here.
    EXPECT_EQ(QFile::symLinkTarget(current + u"/share/info-link"_s), current + u"/share/tavik/app-info.json"_s);
    EXPECT_TRUE(QFileInfo(current + u"/share/info-link"_s).isSymLink());
    // The mask 07777 drops the file type bits that lstat puts in the same field. 0750 differs from
    // the usual 0644, so a copy that fell back to default modes would fail.
    EXPECT_EQ(modeOf(current + u"/share/tavik/private"_s) & 07777, 0750u);
    EXPECT_EQ(modeOf(current + u"/bin/tavik"_s) & 07777, 0755u);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    EXPECT_EQ(labelOf(staged), "new") << "the staged folder is never moved";
    const QStringList firstLines{started(pid), u"installing into user-writable directory"_s,
                                 u"updated app and relaunched"_s};
    EXPECT_EQ(logMessages(log()), firstLines);

    QFile::remove(marker);
    // Rewrites the files of the staged folder in place; the link already exists, so making it
    // again changes nothing.
    makeApp(staged, "newer");
    const ProgramRun second = install({current, staged, pid});
    ASSERT_EQ(second.status, 0) << second.standardError.toStdString();
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "newer\n");
    // Both runs get the same paths and process id, so their messages are identical and the whole
    // log is the first list twice.
    EXPECT_EQ(logMessages(log()), firstLines + firstLines) << "a second run appends";
    // Checked separately because logMessages also accepts a last line without its newline, and a
    // later run would then append to the middle of that line.
    EXPECT_TRUE(readFile(log()).endsWith('\n'));
}

TEST_F(UpdaterTest, ACopyFailureOrAFailedStartLeavesTheOldFolderInPlace)
{
    const QString pid = gonePid();
    // `moved` tells whether the failure comes after the new folder took the path. Only then is
    // there something to put back, and only then is the restore message expected.
    struct Row {
        const char *name;
        std::function<void()> spoil;
        QString failure;
        bool moved;
    };
    // The rows share one staged folder and depend on their order: the second removes the first
    // one's pipe, as the copy would otherwise fail before the start is tried.
    const std::vector<Row> rows = {
        {"a pipe cannot be copied",
         [this] { ASSERT_EQ(::mkfifo(QFile::encodeName(staged + u"/share/pipe"_s).constData(), 0644), 0); },
         u"update failed: unsupported file type "_s + staged + u"/share/pipe"_s, false},
        {"the new program cannot start",
         [this] {
             QFile::remove(staged + u"/share/pipe"_s);
             ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), 0644);
         },
         u"update failed: cannot start "_s + current + u"/bin/tavik"_s, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(log());
        row.spoil();
        const ProgramRun run = install({current, staged, pid});
        EXPECT_EQ(run.status, 74) << run.standardError.toStdString();
        QStringList expected{started(pid), u"installing into user-writable directory"_s, row.failure};
        if (row.moved)
            expected.append(u"original app restored"_s);
        expected.append(u"started the app in place"_s);
        EXPECT_EQ(logMessages(log()), expected);
        EXPECT_EQ(labelOf(current), "old");
        // In the second row the staged program has mode 0644, so 0755 here shows that the old
        // program itself is back, not just a file with the old label.
        EXPECT_EQ(modeOf(current + u"/bin/tavik"_s) & 07777, 0755u);
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
        // The user is not left without tavik: the old one runs again.
        EXPECT_TRUE(waitForFile(marker));
        EXPECT_EQ(readFile(marker), "old\n");
        QFile::remove(marker);
    }
}

TEST_F(UpdaterTest, TheCopyIsOnDiskBeforeItTakesThePlaceAndTheSwapAfter)
{
    // runInstaller is handed no environment, so the marker's path has to be set in the test
    // process itself for the started program to find it.
    const ScopedEnv markerVariable("TAVIK_TEST_MARKER", QFile::encodeName(marker));
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchanged" : "renamed");
        // The previous round left the new build at this path. The staged folder needs no
        // rebuilding, since installing copies it.
        updater::FolderTree::remove(current);
        makeApp(current, "old", 0755, "1.4.1", "57");
        std::vector<Synced> synced;
        // The hook reads the label at the installation's path at each sync, which is how
        // expectDurable tells a sync before the swap ("old") from one after it ("new").
        updater::FolderTree::setSyncHook(recordSyncs(synced));
        const updater::InstallerOptions options{.logPath = log(),
                                                .pkexecPath = {},
                                                .probeAttempts = 120,
                                                .probeInterval = std::chrono::milliseconds(250),
                                                .exchangeFolders = exchange};
        EXPECT_EQ(updater::runInstaller({current, staged, gonePid()}, options), 0);
        // The hook holds a reference to `synced`, which ends with this round, so it must be
        // cleared before then.
        updater::FolderTree::setSyncHook({});
        EXPECT_EQ(labelOf(current), "new");
        // The staged folder serves as the list of what must be synced: its bin/tavik is matched
        // with /bin/tavik below the incoming folder's name.
        expectDurable(synced, staged);
    }
}

TEST_F(UpdaterTest, WithoutAnExchangeTwoRenamesDoTheSameAndAreUndoneTheSame)
{
    const QString pid = gonePid();
    const ScopedEnv markerVariable("TAVIK_TEST_MARKER", QFile::encodeName(marker));
    // 120 probes at 250 ms allow 30 seconds, though the process id used here belongs to a process
    // that has already ended.
    const updater::InstallerOptions options{.logPath = log(),
                                            .pkexecPath = {},
                                            .probeAttempts = 120,
                                            .probeInterval = std::chrono::milliseconds(250),
                                            .exchangeFolders = false};
    ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), 0644);
    EXPECT_EQ(updater::runInstaller({current, staged, pid}, options), 74);
    // Skips the first two messages, the start line and the choice of directory, to compare just
    // the failure and its undoing.
    EXPECT_EQ(logMessages(log()).mid(2),
              (QStringList{u"update failed: cannot start "_s + current + u"/bin/tavik"_s, u"original app restored"_s,
                           u"started the app in place"_s}));
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "old\n");
    QFile::remove(marker);

    ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), 0755);
    // The same staged folder installs once its program may be executed again, so the failed
    // attempt must have left it whole.
    EXPECT_EQ(updater::runInstaller({current, staged, pid}, options), 0);
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_TRUE(leftovers(parent).isEmpty());
}

TEST_F(UpdaterTest, AnEndAtAnyStepOfTheSwapLeavesAWholeFolderAtThePath)
{
#ifndef TAVIK_DEVELOPER_OVERRIDES
    GTEST_SKIP() << "ends the installer at a step of the swap through a developer override";
#endif
    const QString pid = gonePid();
    // `startFails` takes away the staged program's execute permission. A failed start is what sets
    // off a restore, so the rows that stop at "restore" need it to get that far.
    struct Row {
        const char *name;
        QString point;
        bool exchange;
        bool startFails;
        QByteArray expected;
    };
    // A logout's terminate arriving where a folder has been moved and the next move is still to come.
    const std::vector<Row> rows = {
        {"between the two renames", u"between-renames"_s, false, false, "new"},
        {"in a restore by renames", u"restore"_s, false, true, "old"},
        {"in a restore after an exchange", u"restore"_s, true, true, "old"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must begin with the old build at the path, whichever one the row before ended
        // with.
        updater::FolderTree::remove(current);
        makeApp(current, "old", 0755, "1.4.1", "57");
        ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), row.startFails ? 0644 : 0755);
        QProcessEnvironment killed = environment;
        killed.insert(u"TAVIK_DEV_UPDATER_KILL_AT"_s, row.point);
        if (!row.exchange)
            killed.insert(u"TAVIK_DEV_UPDATER_NO_EXCHANGE"_s, u"1"_s);
        const ProgramRun run = runProgram(QStringLiteral(TAVIK_UPDATER_PATH), {current, staged, pid}, killed);
        // runProgram reports -1 for a process that did not exit normally. An ordinary status here
        // would mean that the installer ran past the chosen step.
        EXPECT_EQ(run.status, -1) << "ended by the signal " << run.standardError.toStdString();
        EXPECT_EQ(labelOf(current), row.expected);
        // The label comes from app-info.json alone, so the program is checked as well.
        EXPECT_TRUE(QFileInfo(current + u"/bin/tavik"_s).isFile());
        // An installer ended by a signal may leave its temporary folders behind. They are allowed
        // here, unlike in the other tests, and are cleared before the next row.
        for (const QString &left : leftovers(parent))
            updater::FolderTree::remove(parent + u'/' + left);
    }
}

TEST_F(UpdaterTest, WaitsForTheApplicationToEndAndCountsAZombieAsEnded)
{
    // A child that has exited but was not reaped yet.
    const pid_t zombie = ::fork();
    // _exit ends the child without running the exit handlers and buffered output it inherited from
    // the test process.
    if (zombie == 0)
        ::_exit(0);
    // Waits until the child is really a zombie without reaping it, so that the next checks meet
    // that state and not a running child.
    ASSERT_TRUE(hasExited(zombie));
    EXPECT_FALSE(updater::processIsRunning(zombie));
    // With a probe a minute, anything but an answer at once would take that minute.
    QElapsedTimer immediate;
    immediate.start();
    EXPECT_TRUE(updater::waitForExit(zombie, 120, std::chrono::minutes(1)));
    EXPECT_LT(immediate.elapsed(), 30'000) << "an ended process costs no sleep";
    ::waitpid(zombie, nullptr, 0);

    QProcess late;
    late.start(u"sleep"_s, {u"0.5"_s});
    ASSERT_TRUE(late.waitForStarted());
    const auto latePid = pid_t(late.processId());
    EXPECT_TRUE(updater::processIsRunning(latePid));
    // 120 probes of 25 ms allow about 3 seconds, well beyond the half second that the child
    // sleeps.
    EXPECT_TRUE(updater::waitForExit(latePid, 120, std::chrono::milliseconds(25)));
    // It returned because the process had ended, not before.
    EXPECT_TRUE(hasExited(latePid, std::chrono::milliseconds(0)));
    late.waitForFinished();

    // An end is seen as it happens, not at the next probe: one probe a minute still returns soon.
    QProcess quick;
    quick.start(u"sleep"_s, {u"0.3"_s});
    ASSERT_TRUE(quick.waitForStarted());
    QElapsedTimer seen;
    seen.start();
    // If the end were noticed only at the next probe, this call would take about a minute and
    // break the 30 second bound below.
    EXPECT_TRUE(updater::waitForExit(pid_t(quick.processId()), 2, std::chrono::minutes(1)));
    EXPECT_LT(seen.elapsed(), 30'000);
    quick.waitForFinished();

    QProcess never;
    never.start(u"sleep"_s, {u"60"_s});
    ASSERT_TRUE(never.waitForStarted());
    // Four probes 20 ms apart give up after a fraction of a second, while the child sleeps for 60.
    // The log message still says 30 seconds, as its text does not follow these options.
    const updater::InstallerOptions options{
        .logPath = log(), .pkexecPath = {}, .probeAttempts = 4, .probeInterval = std::chrono::milliseconds(20)};
    const QString pid = QString::number(never.processId());
    EXPECT_EQ(updater::runInstaller({current, staged, pid}, options), 75);
    // No message about starting the app in place is expected here: the old one is still running.
    EXPECT_EQ(logMessages(log()), (QStringList{started(pid), u"old app did not exit within 30 seconds"_s}));
    EXPECT_EQ(labelOf(current), "old");
    never.kill();
    never.waitForFinished();
}

TEST_F(PrivilegedUpdaterTest, AProtectedFolderGoesThroughPkexecWithTheExactVector)
{
#ifndef TAVIK_DEVELOPER_OVERRIDES
    GTEST_SKIP() << "puts a stand-in in pkexec's place through a developer override";
#endif
    const QString pid = gonePid();
    const QString record = userFolder + u"/pkexec-arguments"_s;
    environment.insert(u"TAVIK_DEV_PKEXEC"_s, QStringLiteral(TAVIK_PKEXEC_DOUBLE));
    environment.insert(u"PKEXEC_DOUBLE_RECORD"_s, record);
    // The fixture's log() cannot be used, because this fixture's SetUp moves XDG_STATE_HOME into
    // the user's own folder.
    const QString userLog = userFolder + u"/state/tavik-updater.log"_s;
    const QString protectedLine = u"installing into protected directory; requesting administrator authorization"_s;
    // 0 again once the program at the current path no longer starts: the swap is done, so the
    // new folder stays and there is nothing to restore.
    for (const int status : {126, 127, 0, -1}) {
        // -1 is not a status of pkexec but marks the round whose start fails. It has to come last,
        // since the mode it takes from the current program is not put back.
        SCOPED_TRACE(status);
        const bool startFails = status < 0;
        if (startFails)
            ::chmod(QFile::encodeName(current + u"/bin/tavik"_s).constData(), 0644);
        QFile::remove(userLog);
        QFile::remove(record);
        QFile::remove(marker);
        environment.insert(u"PKEXEC_DOUBLE_STATUS"_s, QString::number(startFails ? 0 : status));
        // Drops to the user and group 65534, the value of `user`. The folder that holds the
        // installation belongs to root, so this user cannot write there and the installer has to
        // ask for authorization.
        const ProgramRun run = runProgram(u"setpriv"_s,
                                          {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                                           QStringLiteral(TAVIK_UPDATER_PATH), current, staged, pid},
                                          environment);
        // The expected record ends each argument with a NUL, the last one too, so blanks, quotes
        // and backslashes in the paths cannot blur where one argument stops.
        const QByteArray vector =
            (QStringList{current + u"/libexec/tavik-update-swap"_s, u"install"_s, current, staged}.join(QChar(0))
             + QChar(0))
                .toUtf8();
        EXPECT_EQ(readFile(record), vector);
        EXPECT_TRUE(leftovers(parent).isEmpty());
        EXPECT_EQ(labelOf(current), "old");
        if (startFails) {
            EXPECT_EQ(run.status, 74) << run.standardError.toStdString();
            // The start is tried twice, once as part of the update and once as the fallback, and
            // both attempts fail on the same program.
            EXPECT_EQ(
                logMessages(userLog),
                (QStringList{started(pid), protectedLine, u"update failed: cannot start "_s + current + u"/bin/tavik"_s,
                             u"cannot start the app in place: cannot start "_s + current + u"/bin/tavik"_s}));
        } else if (status == 0) {
            EXPECT_EQ(run.status, 0) << run.standardError.toStdString();
            EXPECT_EQ(logMessages(userLog),
                      (QStringList{started(pid), protectedLine, u"updated app and relaunched"_s}));
            EXPECT_TRUE(waitForFile(marker)) << "the installer starts what is at the current path";
        } else {
            // The prompt cancelled (126) or no administrator (127): the old build runs again.
            EXPECT_EQ(run.status, 74) << run.standardError.toStdString();
            EXPECT_EQ(logMessages(userLog),
                      (QStringList{started(pid), protectedLine,
                                   u"update failed: pkexec exited with status "_s + QString::number(status),
                                   u"started the app in place"_s}));
            EXPECT_TRUE(waitForFile(marker));
            EXPECT_EQ(readFile(marker), "old\n");
        }
    }
}

} // namespace
