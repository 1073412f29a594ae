#include "ScopedEnv.h"
#include "UpdaterFixture.h"

#include "core/download/Ed25519.h"
#include "core/seal/FolderSeal.h"
#include "updater/FolderTree.h"
#include "updater/SwapInstall.h"
#include "updater/UpdateInstaller.h"
#include "updater/UpdaterError.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

using namespace Qt::StringLiterals;
using namespace tavik::test;
namespace updater = tavik::updater;

namespace {

constexpr uid_t user = 65534;

// Whether `pid`, a child of this process, has ended (a zombie, or reaped already), waiting up to
// `limit` for it. A zombie stays unreaped.
bool hasExited(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno == ECHILD;
        if (info.si_pid == pid)
            return true;
        if (waited.elapsed() >= limit.count())
            return false;
        ::usleep(10'000);
    }
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Blanks, quotes and a backslash in every path the installer is given.
        root = dir.path() + u"/a b 'q' \"d\" back\\slash"_s;
        parent = root + u"/Apps"_s;
        current = parent + u"/tavik.app"_s;
        staged = root + u"/home/.local/share/tavik/updates/staged-1.4.2-58.app"_s;
        state = root + u"/state"_s;
        marker = root + u"/marker"_s;
        makeApp(current, "old", 0755, "1.4.1", "57");
        makeApp(staged, "new");
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_STATE_HOME"_s, state);
        environment.insert(u"TAVIK_TEST_MARKER"_s, marker);
    }

    QString log() const { return state + u"/tavik-updater.log"_s; }
    QString started(const QString &pid) const
    {
        return u"started current="_s + current + u" staged="_s + staged + u" pid="_s + pid;
    }

    // The id of a process that has ended.
    static QString gonePid()
    {
        QProcess process;
        process.start(u"true"_s, {});
        process.waitForStarted();
        const qint64 pid = process.processId();
        process.waitForFinished();
        return QString::number(pid);
    }

    ProgramRun install(const QStringList &arguments) { return runProgram(QStringLiteral(TAVIK_UPDATER_PATH), arguments, environment); }

    QTemporaryDir dir;
    QString root, parent, current, staged, state, marker;
    QProcessEnvironment environment;
};

TEST_F(UpdaterTest, ArgumentsMissingFoldersAndAnUnopenableLogEndWithTheirStatus)
{
    const QString pid = gonePid();
    struct Row {
        QStringList arguments;
        int status;
        QString standardError;
        QStringList messages;
    };
    const QString usage = u"usage: tavik-updater <current-app> <staged-app> <pid>"_s;
    const QString invalidPid = u"invalid process id"_s;
    const QString nothing = root + u"/nothing"_s;
    const std::vector<Row> rows = {
        {{current, staged}, 64, usage, {}},
        {{current, staged, pid, pid}, 64, usage, {}},
        {{current, staged, u"0"_s}, 64, invalidPid, {}},
        {{current, staged, u"-5"_s}, 64, invalidPid, {}},
        {{current, staged, u"12abc"_s}, 64, invalidPid, {}},
        {{current, staged, u"2147483648"_s}, 64, invalidPid, {}},
        {{current, staged, u"+"_s}, 64, invalidPid, {}},
        {{current, nothing, pid}, 66, {},
         {u"started current="_s + current + u" staged="_s + nothing + u" pid="_s + pid, u"current or staged app is missing"_s}},
        {{nothing, staged, u"+"_s + pid}, 66, {},
         {u"started current="_s + nothing + u" staged="_s + staged + u" pid="_s + pid, u"current or staged app is missing"_s}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        QFile::remove(log());
        const ProgramRun run = install(row.arguments);
        EXPECT_EQ(run.status, row.status);
        if (!row.standardError.isEmpty()) {
            EXPECT_TRUE(run.standardError.contains(row.standardError)) << run.standardError.toStdString();
        }
        EXPECT_EQ(logMessages(log()), row.messages);
        EXPECT_EQ(labelOf(current), "old");
    }

    writeFile(root + u"/in-the-way"_s, "a file where a folder should be");
    environment.insert(u"XDG_STATE_HOME"_s, root + u"/in-the-way/state"_s);
    const ProgramRun unopenable = install({current, staged, pid});
    EXPECT_EQ(unopenable.status, 73);
    EXPECT_TRUE(unopenable.standardError.contains(u"tavik updater: cannot open persistent log: "_s))
        << unopenable.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());

    // A log that opens but takes no line: a full disk.
    QFile::remove(log());
    ASSERT_TRUE(QFile::link(u"/dev/full"_s, log()));
    environment.insert(u"XDG_STATE_HOME"_s, state);
    const ProgramRun full = install({current, staged, pid});
    EXPECT_EQ(full.status, 73);
    EXPECT_TRUE(full.standardError.contains(u"tavik updater: persistent log write failed: "_s))
        << full.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());
}

TEST_F(UpdaterTest, ReplacesTheFolderStartsTheNewOneAndAppendsToTheLog)
{
    const QString pid = gonePid();
    const ProgramRun first = install({current, staged, pid});
    ASSERT_EQ(first.status, 0) << first.standardError.toStdString();
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "new\n");
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_EQ(QFile::symLinkTarget(current + u"/share/info-link"_s), current + u"/share/tavik/app-info.json"_s);
    EXPECT_TRUE(QFileInfo(current + u"/share/info-link"_s).isSymLink());
    EXPECT_EQ(modeOf(current + u"/share/tavik/private"_s) & 07777, 0750u);
    EXPECT_EQ(modeOf(current + u"/bin/tavik"_s) & 07777, 0755u);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    EXPECT_EQ(labelOf(staged), "new") << "the staged folder is never moved";
    const QStringList firstLines{started(pid), u"installing into user-writable directory"_s,
                                 u"updated app and relaunched"_s};
    EXPECT_EQ(logMessages(log()), firstLines);

    QFile::remove(marker);
    makeApp(staged, "newer");
    const ProgramRun second = install({current, staged, pid});
    ASSERT_EQ(second.status, 0) << second.standardError.toStdString();
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "newer\n");
    EXPECT_EQ(logMessages(log()), firstLines + firstLines) << "a second run appends";
    EXPECT_TRUE(readFile(log()).endsWith('\n'));
}

TEST_F(UpdaterTest, ACopyFailureOrAFailedStartLeavesTheOldFolderInPlace)
{
    const QString pid = gonePid();
    struct Row {
        const char *name;
        std::function<void()> spoil;
        QString failure;
        bool moved;
    };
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
        EXPECT_EQ(modeOf(current + u"/bin/tavik"_s) & 07777, 0755u);
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
        // The user is not left without tavik: the old one runs again.
        EXPECT_TRUE(waitForFile(marker));
        EXPECT_EQ(readFile(marker), "old\n");
        QFile::remove(marker);
    }
}

TEST_F(UpdaterTest, WithoutAnExchangeTwoRenamesDoTheSameAndAreUndoneTheSame)
{
    const QString pid = gonePid();
    const ScopedEnv markerVariable("TAVIK_TEST_MARKER", QFile::encodeName(marker));
    const updater::InstallerOptions options{.logPath = log(), .pkexecPath = {}, .probeAttempts = 120,
                                            .probeInterval = std::chrono::milliseconds(250), .exchangeFolders = false};
    ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), 0644);
    EXPECT_EQ(updater::runInstaller({current, staged, pid}, options), 74);
    EXPECT_EQ(logMessages(log()).mid(2), (QStringList{u"update failed: cannot start "_s + current + u"/bin/tavik"_s,
                                                      u"original app restored"_s, u"started the app in place"_s}));
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(readFile(marker), "old\n");
    QFile::remove(marker);

    ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), 0755);
    EXPECT_EQ(updater::runInstaller({current, staged, pid}, options), 0);
    ASSERT_TRUE(waitForFile(marker));
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_TRUE(leftovers(parent).isEmpty());
}

TEST_F(UpdaterTest, AnEndAtAnyStepOfTheSwapLeavesAWholeFolderAtThePath)
{
    const QString pid = gonePid();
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
        updater::FolderTree::remove(current);
        makeApp(current, "old", 0755, "1.4.1", "57");
        ::chmod(QFile::encodeName(staged + u"/bin/tavik"_s).constData(), row.startFails ? 0644 : 0755);
        QProcessEnvironment killed = environment;
        killed.insert(u"TAVIK_DEV_UPDATER_KILL_AT"_s, row.point);
        if (!row.exchange)
            killed.insert(u"TAVIK_DEV_UPDATER_NO_EXCHANGE"_s, u"1"_s);
        const ProgramRun run = runProgram(QStringLiteral(TAVIK_UPDATER_PATH), {current, staged, pid}, killed);
        EXPECT_EQ(run.status, -1) << "ended by the signal " << run.standardError.toStdString();
        EXPECT_EQ(labelOf(current), row.expected);
        EXPECT_TRUE(QFileInfo(current + u"/bin/tavik"_s).isFile());
        for (const QString &left : leftovers(parent))
            updater::FolderTree::remove(parent + u'/' + left);
    }
}

TEST_F(UpdaterTest, WaitsForTheApplicationToEndAndCountsAZombieAsEnded)
{
    // A child that has exited but was not reaped yet.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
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
    EXPECT_TRUE(updater::waitForExit(pid_t(quick.processId()), 2, std::chrono::minutes(1)));
    EXPECT_LT(seen.elapsed(), 30'000);
    quick.waitForFinished();

    QProcess never;
    never.start(u"sleep"_s, {u"60"_s});
    ASSERT_TRUE(never.waitForStarted());
    const updater::InstallerOptions options{.logPath = log(), .pkexecPath = {}, .probeAttempts = 4,
                                            .probeInterval = std::chrono::milliseconds(20)};
    const QString pid = QString::number(never.processId());
    EXPECT_EQ(updater::runInstaller({current, staged, pid}, options), 75);
    EXPECT_EQ(logMessages(log()), (QStringList{started(pid), u"old app did not exit within 30 seconds"_s}));
    EXPECT_EQ(labelOf(current), "old");
    never.kill();
    never.waitForFinished();
}

// The rest needs root: to run the installer as an ordinary user under a folder that user cannot
// write, and to run the swap program as pkexec would.
class PrivilegedUpdaterTest : public UpdaterTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        UpdaterTest::SetUp();
        // Everyone may pass through; only the user's own folders are theirs.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        userFolder = root + u"/user"_s;
        QDir().mkpath(userFolder);
        ASSERT_EQ(::chown(QFile::encodeName(userFolder).constData(), user, user), 0);
        environment.insert(u"XDG_STATE_HOME"_s, userFolder + u"/state"_s);
        environment.insert(u"TAVIK_TEST_MARKER"_s, userFolder + u"/marker"_s);
        environment.insert(u"HOME"_s, userFolder);
        marker = userFolder + u"/marker"_s;
    }

    void chownTree(const QString &path, uid_t owner)
    {
        updater::FolderTree::walk(path, [owner](const QString &item, const struct stat &) {
            ASSERT_EQ(::lchown(QFile::encodeName(item).constData(), owner, owner), 0);
        });
    }

    QString userFolder;
};

TEST_F(PrivilegedUpdaterTest, AProtectedFolderGoesThroughPkexecWithTheExactVector)
{
    const QString pid = gonePid();
    const QString record = userFolder + u"/pkexec-arguments"_s;
    environment.insert(u"TAVIK_DEV_PKEXEC"_s, QStringLiteral(TAVIK_PKEXEC_DOUBLE));
    environment.insert(u"PKEXEC_DOUBLE_RECORD"_s, record);
    const QString userLog = userFolder + u"/state/tavik-updater.log"_s;
    const QString protectedLine = u"installing into protected directory; requesting administrator authorization"_s;
    // 0 again once the program at the current path no longer starts: the swap is done, so the
    // new folder stays and there is nothing to restore.
    for (const int status : {126, 127, 0, -1}) {
        SCOPED_TRACE(status);
        const bool startFails = status < 0;
        if (startFails)
            ::chmod(QFile::encodeName(current + u"/bin/tavik"_s).constData(), 0644);
        QFile::remove(userLog);
        QFile::remove(record);
        QFile::remove(marker);
        environment.insert(u"PKEXEC_DOUBLE_STATUS"_s, QString::number(startFails ? 0 : status));
        const ProgramRun run = runProgram(u"setpriv"_s,
                                   {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                                    QStringLiteral(TAVIK_UPDATER_PATH), current, staged, pid},
                                   environment);
        const QByteArray vector = (QStringList{current + u"/libexec/tavik-update-swap"_s, u"install"_s, current, staged}
                                       .join(QChar(0)) + QChar(0)).toUtf8();
        EXPECT_EQ(readFile(record), vector);
        EXPECT_TRUE(leftovers(parent).isEmpty());
        EXPECT_EQ(labelOf(current), "old");
        if (startFails) {
            EXPECT_EQ(run.status, 74) << run.standardError.toStdString();
            EXPECT_EQ(logMessages(userLog), (QStringList{started(pid), protectedLine,
                                                          u"update failed: cannot start "_s + current + u"/bin/tavik"_s,
                                                          u"cannot start the app in place: cannot start "_s + current
                                                              + u"/bin/tavik"_s}));
        } else if (status == 0) {
            EXPECT_EQ(run.status, 0) << run.standardError.toStdString();
            EXPECT_EQ(logMessages(userLog), (QStringList{started(pid), protectedLine, u"updated app and relaunched"_s}));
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

class SwapProgramTest : public PrivilegedUpdaterTest {
protected:
    void SetUp() override
    {
        PrivilegedUpdaterTest::SetUp();
        if (IsSkipped())
            return;
        home = root + u"/home"_s;
        swap = current + u"/libexec/tavik-update-swap"_s;
        ASSERT_TRUE(QDir().mkpath(current + u"/libexec"_s));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TAVIK_SWAP_PATH), swap));
        ::chmod(QFile::encodeName(swap).constData(), 0755);
#ifndef TAVIK_DEVELOPER_OVERRIDES
        GTEST_SKIP() << "gives the swap program its keys through developer overrides";
#endif
        keys = tavik::Ed25519::generate();
        sealStaged();
        environment.insert(u"PKEXEC_UID"_s, QString::number(user));
        environment.insert(u"TAVIK_DEV_UPDATER_HOME"_s, home);
        environment.insert(u"TAVIK_DEV_RUNTIME_TEAM_ID"_s, team);
        environment.insert(u"TAVIK_DEV_RUNTIME_SEAL_KEYS"_s, publicKey());
    }

    QString publicKey() const { return QString::fromLatin1(keys.publicKey.toBase64()); }

    // As the application leaves it after staging: sealed, and the user's.
    void sealStaged()
    {
        tavik::FolderSeal::seal(staged, team, {}, keys.privateKey);
        chownTree(staged, user);
    }

    ProgramRun runSwap(const QString &from, const QString &to)
    {
        return runProgram(swap, {u"install"_s, from, to}, environment);
    }

    const QString team = u"SWAPTEAM01"_s;
    tavik::Ed25519::KeyPair keys;
    QString home, swap;
};

TEST_F(SwapProgramTest, RefusesAnythingButTheExpectedSealedFoldersAndSwapsInOneThatHolds)
{
    const QString elsewhere = root + u"/elsewhere/tavik/updates/staged-1.4.2-58.app"_s;
    makeApp(elsewhere, "new");
    chownTree(root + u"/elsewhere"_s, user);
    const QString badName = home + u"/.local/share/tavik/updates/staged-1.4-58.app"_s;
    makeApp(badName, "new");
    chownTree(badName, user);
    const QString other = parent + u"/other.app"_s;
    makeApp(other, "other");

    struct Row {
        const char *name;
        QString current;
        QString staged;
        std::function<void()> before;
        QString reason; // what the program says, so that a row fails when another check refuses it
    };
    const QString notCanonical = u" is not an absolute canonical path: "_s;
    const std::vector<Row> rows = {
        {"relative current", u"Apps/tavik.app"_s, staged, {}, u"current app"_s + notCanonical + u"Apps/tavik.app"_s},
        {"relative staged", current, u"home/.local/share/tavik/updates/staged-1.4.2-58.app"_s, {},
         u"staged app"_s + notCanonical + u"home/.local/share/tavik/updates/staged-1.4.2-58.app"_s},
        {"dot-dot in current", parent + u"/../Apps/tavik.app"_s, staged, {},
         u"current app"_s + notCanonical + parent + u"/../Apps/tavik.app"_s},
        {"dot-dot in staged", current, home + u"/.local/share/tavik/updates/../updates/staged-1.4.2-58.app"_s, {},
         u"staged app"_s + notCanonical + home + u"/.local/share/tavik/updates/../updates/staged-1.4.2-58.app"_s},
        {"trailing slash", current + u'/', staged, {}, u"current app"_s + notCanonical + current + u'/'},
        {"current of another name", other, staged, {}, u"current app is not a folder named tavik.app: "_s + other},
        {"staged of another name", current, badName, {},
         u"staged app is not a staged-<version>-<build>.app folder in tavik/updates: "_s + badName},
        {"staged outside the home", current, elsewhere, {}, u"staged app is not inside the home folder "_s + home},
        {"a file of another owner", current, staged,
         [this] { ::lchown(QFile::encodeName(staged + u"/share/tavik/private"_s).constData(), 0, 0); },
         u"not owned by the user: "_s + staged + u"/share/tavik/private"_s},
        {"a link out of the staged folder", current, staged,
         [this] {
             chownTree(staged, user);
             QFile::link(u"/etc/passwd"_s, staged + u"/share/passwd"_s);
             ::lchown(QFile::encodeName(staged + u"/share/passwd"_s).constData(), user, user);
         },
         u"link leads out of the staged app: "_s + staged + u"/share/passwd"_s},
        {"a relative link out", current, staged,
         [this] {
             QFile::remove(staged + u"/share/passwd"_s);
             QFile::link(u"../../../.."_s, staged + u"/share/up"_s);
             ::lchown(QFile::encodeName(staged + u"/share/up"_s).constData(), user, user);
         },
         u"link leads out of the staged app: "_s + staged + u"/share/up"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before)
            row.before();
        const ProgramRun run = runSwap(row.current, row.staged);
        EXPECT_EQ(run.status, 65) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(u"tavik-update-swap: "_s + row.reason + u'\n'))
            << run.standardError.toStdString();
        EXPECT_EQ(labelOf(current), "old");
        EXPECT_TRUE(leftovers(parent).isEmpty());
    }
    QFile::remove(staged + u"/share/up"_s);

    environment.remove(u"PKEXEC_UID"_s);
    const ProgramRun noUser = runSwap(current, staged);
    EXPECT_EQ(noUser.status, 65) << "no user asked for it";
    EXPECT_TRUE(noUser.standardError.contains(u"tavik-update-swap: PKEXEC_UID does not name a user\n"_s))
        << noUser.standardError.toStdString();
    environment.insert(u"PKEXEC_UID"_s, QString::number(user));

    // The copy is checked against the seal made at staging: a folder changed since, unsealed or
    // sealed by another key or team is not installed.
    const struct {
        const char *name;
        std::function<void()> change;
        QString reason;
    } unsealed[] = {
        {"a changed byte", [this] { writeFile(staged + u"/share/tavik/app-info.json"_s, "tampered"); },
         u"other content than sealed: share/tavik/app-info.json"_s},
        {"an added file", [this] { writeFile(staged + u"/bin/extra"_s, "x"); }, u"not in the seal: bin/extra"_s},
        {"no signature", [this] { QFile::remove(staged + u'/' + tavik::FolderSeal::signatureFileName); },
         u"the folder has no seal"_s},
        {"another key",
         [this] { tavik::FolderSeal::seal(staged, team, {}, tavik::Ed25519::generate().privateKey); },
         u"the seal is signed by no known key"_s},
        {"another team", [this] { tavik::FolderSeal::seal(staged, u"OTHERTEAM1"_s, {}, keys.privateKey); },
         u"the seal is of another team"_s},
    };
    for (const auto &row : unsealed) {
        SCOPED_TRACE(row.name);
        row.change();
        chownTree(staged, user);
        const ProgramRun run = runSwap(current, staged);
        EXPECT_EQ(run.status, 74);
        // The root-owned copy beside the installation is what was checked.
        static const QRegularExpression holds(u"tavik-update-swap: the seal of (.*)/\\.tavik-incoming-[^/]*\\.app does not hold: ([^\n]*)\n"_s);
        const QRegularExpressionMatch refusal = holds.match(run.standardError);
        EXPECT_EQ(refusal.captured(1), parent) << run.standardError.toStdString();
        EXPECT_EQ(refusal.captured(2), row.reason) << run.standardError.toStdString();
        EXPECT_EQ(labelOf(current), "old");
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
        QFile::remove(staged + u"/bin/extra"_s);
        writeFile(staged + u"/share/tavik/app-info.json"_s, appInfo("new"));
        sealStaged();
    }

    // Sealed, but not the release its name promises, or not newer than the installed one: an
    // older signed build must not come back through the administrator's path.
    const QString notThat = u"the staged app is not com.tavik.app version 1.4.2 build 58"_s;
    const struct {
        const char *name;
        QByteArray staged;
        QByteArray installed;
        QString reason;
    } releases[] = {
        {"another application", appInfo("new", "1.4.2", "58", "com.other.app"), appInfo("old", "1.4.1", "57"), notThat},
        {"another version", appInfo("new", "1.4.3", "58"), appInfo("old", "1.4.1", "57"), notThat},
        {"another build", appInfo("new", "1.4.2", "59"), appInfo("old", "1.4.1", "57"), notThat},
        {"no release at all", "new", appInfo("old", "1.4.1", "57"), notThat},
        {"the installed release", appInfo("new"), appInfo("old", "1.4.2", "58"),
         u"version 1.4.2 build 58 is not newer than the installed version 1.4.2 build 58"_s},
        {"an older release", appInfo("new"), appInfo("old", "1.10.0", "3"),
         u"version 1.4.2 build 58 is not newer than the installed version 1.10.0 build 3"_s},
        {"an installation without a release", appInfo("new"), "old", u"the installed app's version cannot be read"_s},
    };
    for (const auto &row : releases) {
        SCOPED_TRACE(row.name);
        writeFile(staged + u"/share/tavik/app-info.json"_s, row.staged);
        writeFile(current + u"/share/tavik/app-info.json"_s, row.installed);
        sealStaged();
        const ProgramRun run = runSwap(current, staged);
        EXPECT_EQ(run.status, 74);
        EXPECT_TRUE(run.standardError.contains(u"tavik-update-swap: "_s + row.reason + u'\n'))
            << run.standardError.toStdString();
        EXPECT_EQ(readFile(current + u"/share/tavik/app-info.json"_s), row.installed);
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    }
    writeFile(staged + u"/share/tavik/app-info.json"_s, appInfo("new"));
    // Same version, a later build.
    writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "1.4.2", "57"));
    sealStaged();

    const ProgramRun valid = runSwap(current, staged);
    EXPECT_EQ(valid.status, 0) << valid.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_EQ(modeOf(current + u"/bin/tavik"_s) & 07777, 0755u);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

TEST_F(SwapProgramTest, SwapsInARootOwnedCopyOnceItsSealHolds)
{
    // Sealed as 0755; the set-id and group/other write bits the user adds afterwards go with the copy.
    ::chmod(QFile::encodeName(staged + u"/share/tavik/private"_s).constData(), 0755);
    sealStaged();
    ::chmod(QFile::encodeName(staged + u"/share/tavik/private"_s).constData(), 06777);
    const updater::SwapRequest request{.current = current, .staged = staged, .user = user, .home = home};
    EXPECT_NO_THROW(updater::checkSwapRequest(request, swap));

    QString sealed;
    const updater::SealCheck otherKey = updater::sealCheckOf(team, {QString::fromLatin1(tavik::Ed25519::generate().publicKey.toBase64())});
    EXPECT_THROW(updater::installSwap(request,
                                      [&](const QString &folder) {
                                          sealed = folder;
                                          otherKey(folder);
                                      }),
                 updater::UpdaterError);
    EXPECT_TRUE(QFileInfo(sealed).fileName().startsWith(u".tavik-incoming-"_s)) << "the root-owned copy is checked";
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());

    updater::installSwap(request, updater::sealCheckOf(team, {publicKey()}));
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    updater::FolderTree::walk(current, [](const QString &path, const struct stat &info) {
        EXPECT_EQ(info.st_uid, 0u) << path.toStdString();
        if (!S_ISLNK(info.st_mode)) {
            EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID), 0u) << path.toStdString();
        }
    });
    EXPECT_EQ(modeOf(current + u"/share/tavik/private"_s) & 07777, 0755u);
    EXPECT_TRUE(QFileInfo(current + u"/share/info-link"_s).isSymLink());
}

// Root copies what was checked: a folder the user swaps for a link while the copy runs leads root
// nowhere else (here, to a folder of root's own).
TEST_F(SwapProgramTest, AFolderSwappedForALinkDuringTheCopyIsNotFollowed)
{
    const QString secret = root + u"/secret"_s;
    makeApp(secret, "secret");
    const updater::SwapRequest request{.current = current, .staged = staged, .user = user, .home = home};
    updater::checkSwapRequest(request, swap);
    updater::FolderTree::setCopyListedHook([&](const QString &folder) {
        if (folder != staged + u"/share"_s)
            return;
        ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(staged + u"/moved"_s).constData()), 0);
        ASSERT_TRUE(QFile::link(secret + u"/share"_s, folder));
        ::lchown(QFile::encodeName(folder).constData(), user, user);
    });
    QByteArray copied;
    try {
        updater::installSwap(request, [&](const QString &folder) {
            copied = labelOf(folder);
            updater::sealCheckOf(team, {publicKey()})(folder);
        });
    } catch (const updater::UpdaterError &error) {
        ADD_FAILURE() << "the copy of what was listed holds its seal: " << error.description().toStdString();
    }
    updater::FolderTree::setCopyListedHook({});
    EXPECT_EQ(copied, "new") << "what was checked, not what the link names";
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_EQ(labelOf(secret), "secret");
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

// A package made the way the packaging script makes it, by a developer whose umask is 002, reaches a
// root-owned installation: the installer, run by the user, asks for authorization; the swap program
// runs as root (played here by the test answering for pkexec) and its copy still matches the seal.
TEST_F(SwapProgramTest, APackageMadeUnderUmask002InstallsThroughTheInstallerAndTheSwap)
{
    const QString key = root + u"/seal.key"_s;
    writeFile(key, keys.privateKey.toBase64(), 0600);
    // cmake's install scripts take no quote or backslash in a prefix; the staging path has them.
    const QString package = dir.path() + u"/package"_s;
    QProcess packaging;
    packaging.start(u"bash"_s, {u"-c"_s, uR"(umask 002 && source "$1/scripts/lib/package-app.sh" && tavik_install_sealed_app "${@:2}")"_s,
                                u"package"_s, QStringLiteral(TAVIK_SOURCE_DIR), QStringLiteral(TAVIK_BUILD_DIR), package, key,
                                team, QStringLiteral(TAVIK_SEAL_PATH)});
    ASSERT_TRUE(packaging.waitForFinished(110'000));
    ASSERT_EQ(packaging.exitCode(), 0) << packaging.readAllStandardError().toStdString();

    const QByteArray info = readFile(package + u"/tavik.app/share/tavik/app-info.json"_s);
    const QJsonObject release = QJsonDocument::fromJson(info).object();
    const QString staging = home + u"/.local/share/tavik/updates/staged-"_s + release.value(u"version"_s).toString()
                            + u'-' + release.value(u"build"_s).toString() + u".app"_s;
    ASSERT_EQ(::rename(QFile::encodeName(package + u"/tavik.app"_s).constData(), QFile::encodeName(staging).constData()), 0);
    chownTree(staging, user);
    writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "0.0.1", "1"));

    const QString record = userFolder + u"/pkexec-arguments"_s;
    const QString answer = userFolder + u"/pkexec-answer"_s;
    environment.insert(u"TAVIK_DEV_PKEXEC"_s, QStringLiteral(TAVIK_PKEXEC_DOUBLE));
    environment.insert(u"PKEXEC_DOUBLE_RECORD"_s, record);
    environment.insert(u"PKEXEC_DOUBLE_ANSWER"_s, answer);
    // The new build the installer starts at the end has no display to open and ends at once.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    QProcess installer;
    installer.setProcessEnvironment(environment);
    installer.start(u"setpriv"_s, {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"--"_s,
                                   QStringLiteral(TAVIK_UPDATER_PATH), current, staging, gonePid()});
    ASSERT_TRUE(waitForFile(record, 60'000)) << "the installer never asked for authorization";
    QStringList vector = QString::fromUtf8(readFile(record)).split(QChar(0), Qt::SkipEmptyParts);
    ASSERT_EQ(vector, (QStringList{current + u"/libexec/tavik-update-swap"_s, u"install"_s, current, staging}));
    const QString program = vector.takeFirst();
    const ProgramRun swapRun = runProgram(program, vector, environment);
    writeFile(answer, QByteArray::number(swapRun.status));
    ASSERT_TRUE(installer.waitForFinished(60'000));
    EXPECT_EQ(swapRun.status, 0) << swapRun.standardError.toStdString();
    EXPECT_EQ(installer.exitCode(), 0) << installer.readAllStandardError().toStdString();
    EXPECT_EQ(logMessages(userFolder + u"/state/tavik-updater.log"_s).value(2), u"updated app and relaunched"_s);
    EXPECT_EQ(readFile(current + u"/share/tavik/app-info.json"_s), info);
    EXPECT_EQ(QFileInfo(current).ownerId(), 0u);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

} // namespace
