#include "UpdaterFixture.h"

#include "core/download/Ed25519.h"
#include "core/seal/FolderSeal.h"
#include "updater/FolderTree.h"
#include "updater/SwapInstall.h"
#include "updater/UpdaterError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "ScopedEnv.h"

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tavik::test;
namespace updater = tavik::updater;

namespace {

// Nested folders of long names below `folder`, made one name at a time and the user's, with a file
// at the bottom: together longer than any path the system takes.
void makeDeepTree(const QString &folder, int depth, uid_t owner)
{
    updater::FolderTree::Descriptor at(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY));
    const QByteArray name(200, 'd');
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(at.get(), name.constData(), 0755), 0);
        at = updater::FolderTree::Descriptor(::openat(at.get(), name.constData(), O_RDONLY | O_DIRECTORY));
        ASSERT_EQ(::fchown(at.get(), owner, owner), 0);
    }
    const updater::FolderTree::Descriptor file(::openat(at.get(), "bottom", O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_EQ(::write(file.get(), "deep", 4), 4);
    ASSERT_EQ(::fchown(file.get(), owner, owner), 0);
}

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
        int status = 65; // 74: found while root copies the folder
    };
    const QString notCanonical = u" is not an absolute canonical path: "_s;
    const std::vector<Row> rows = {
        {"relative current", u"Apps/tavik.app"_s, staged, {}, u"current app"_s + notCanonical + u"Apps/tavik.app"_s},
        {"relative staged",
         current,
         u"home/.local/share/tavik/updates/staged-1.4.2-58.app"_s,
         {},
         u"staged app"_s + notCanonical + u"home/.local/share/tavik/updates/staged-1.4.2-58.app"_s},
        {"dot-dot in current",
         parent + u"/../Apps/tavik.app"_s,
         staged,
         {},
         u"current app"_s + notCanonical + parent + u"/../Apps/tavik.app"_s},
        {"dot-dot in staged",
         current,
         home + u"/.local/share/tavik/updates/../updates/staged-1.4.2-58.app"_s,
         {},
         u"staged app"_s + notCanonical + home + u"/.local/share/tavik/updates/../updates/staged-1.4.2-58.app"_s},
        {"trailing slash", current + u'/', staged, {}, u"current app"_s + notCanonical + current + u'/'},
        {"current of another name", other, staged, {}, u"current app is not a folder named tavik.app: "_s + other},
        {"staged of another name",
         current,
         badName,
         {},
         u"staged app is not a staged-<version>-<build>.app folder in tavik/updates: "_s + badName},
        {"staged outside the home", current, elsewhere, {}, u"staged app is not inside the home folder "_s + home},
        {"a file of another owner", current, staged,
         [this] { ::lchown(QFile::encodeName(staged + u"/share/tavik/private"_s).constData(), 0, 0); },
         u"not owned by the user: "_s + staged + u"/share/tavik/private"_s, 74},
        {"a link out of the staged folder", current, staged,
         [this] {
             chownTree(staged, user);
             QFile::link(u"/etc/passwd"_s, staged + u"/share/passwd"_s);
             ::lchown(QFile::encodeName(staged + u"/share/passwd"_s).constData(), user, user);
         },
         u"link leads out of the staged app: "_s + staged + u"/share/passwd"_s, 74},
        {"a relative link out", current, staged,
         [this] {
             QFile::remove(staged + u"/share/passwd"_s);
             QFile::link(u"../../../.."_s, staged + u"/share/up"_s);
             ::lchown(QFile::encodeName(staged + u"/share/up"_s).constData(), user, user);
         },
         u"link leads out of the staged app: "_s + staged + u"/share/up"_s, 74},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before)
            row.before();
        const ProgramRun run = runSwap(row.current, row.staged);
        EXPECT_EQ(run.status, row.status) << run.standardError.toStdString();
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
        {"a changed file", [this] { writeFile(staged + u"/share/tavik/app-info.json"_s, "tampered"); },
         u"another size than sealed: share/tavik/app-info.json"_s},
        {"an added file", [this] { writeFile(staged + u"/bin/extra"_s, "x"); }, u"not in the seal: bin/extra"_s},
        {"no signature", [this] { QFile::remove(staged + u'/' + tavik::FolderSeal::signatureFileName); },
         u"the folder has no seal"_s},
        {"another key", [this] { tavik::FolderSeal::seal(staged, team, {}, tavik::Ed25519::generate().privateKey); },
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
        EXPECT_TRUE(run.standardError.contains(u"tavik-update-swap: the seal of "_s + staged + u" does not hold: "_s
                                               + row.reason + u'\n'))
            << run.standardError.toStdString();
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
    // A top folder only its owner may enter still installs as one everyone can run.
    ::chmod(QFile::encodeName(staged).constData(), 0500);
    const updater::SwapRequest request{.current = current, .staged = staged, .user = user, .home = home};
    EXPECT_NO_THROW(updater::checkSwapRequest(request, swap));

    // The seal is checked before anything is made: another key leaves nothing behind.
    QStringList made;
    updater::FolderTree::setModeHook([&](const QString &path, mode_t) { made.append(path); });
    const updater::SealCheck otherKey =
        updater::sealCheckOf(team, {QString::fromLatin1(tavik::Ed25519::generate().publicKey.toBase64())});
    EXPECT_THROW(updater::installSwap(request, otherKey), updater::UpdaterError);
    updater::FolderTree::setModeHook({});
    EXPECT_EQ(made, QStringList());
    EXPECT_EQ(labelOf(current), "old");
    EXPECT_TRUE(leftovers(parent).isEmpty());

    std::vector<Synced> synced;
    updater::FolderTree::setSyncHook(recordSyncs(synced));
    EXPECT_EQ(updater::installSwap(request, updater::sealCheckOf(team, {publicKey()})), QString());
    updater::FolderTree::setSyncHook({});
    EXPECT_EQ(labelOf(current), "new");
    expectDurable(synced, staged);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    updater::FolderTree::walk(current, [](const QString &path, const struct stat &info) {
        EXPECT_EQ(info.st_uid, 0u) << path.toStdString();
        if (!S_ISLNK(info.st_mode)) {
            EXPECT_EQ(info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID), 0u) << path.toStdString();
        }
    });
    EXPECT_EQ(modeOf(current) & 07777, 0755u);
    EXPECT_EQ(modeOf(current + u"/share/tavik/private"_s) & 07777, 0755u);
    EXPECT_TRUE(QFileInfo(current + u"/share/info-link"_s).isSymLink());
    // The installation carries the seal that was checked.
    EXPECT_NO_THROW(tavik::FolderSeal::verify(current, team, {publicKey()}));
}

// Root reads the staged folder once, through descriptors: a folder the user swaps for a link as
// soon as root has listed it leads root nowhere else (here, to a folder of root's own, closed to
// others, whose names must not reach the user in a refusal).
TEST_F(SwapProgramTest, AFolderSwappedForALinkWhileRootReadsItIsNotFollowed)
{
    const QString secret = root + u"/secret"_s;
    makeApp(secret, "secret");
    writeFile(secret + u"/share/tavik/root-only-name"_s, "x");
    chownTree(secret + u"/share"_s, user);
    ::lchown(QFile::encodeName(secret + u"/share/tavik/root-only-name"_s).constData(), 0, 0);
    ::chmod(QFile::encodeName(secret).constData(), 0700);
    const updater::SwapRequest request{.current = current, .staged = staged, .user = user, .home = home};
    QStringList listed;
    updater::FolderTree::setListedHook([&](const QString &folder) {
        listed.append(folder);
        if (folder != staged + u"/share"_s || listed.count(folder) > 1)
            return;
        ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(staged + u"/moved"_s).constData()),
                  0);
        ASSERT_TRUE(QFile::link(secret + u"/share"_s, folder));
        ::lchown(QFile::encodeName(folder).constData(), user, user);
    });
    QString refusal;
    try {
        updater::checkSwapRequest(request, swap);
        updater::installSwap(request, updater::sealCheckOf(team, {publicKey()}));
    } catch (const updater::UpdaterError &error) {
        refusal = error.description();
    }
    updater::FolderTree::setListedHook({});
    EXPECT_TRUE(listed.contains(staged + u"/share"_s));
    EXPECT_FALSE(refusal.contains(u"root-only-name"_s)) << refusal.toStdString();
    EXPECT_EQ(refusal, QString()) << "the copy of what was listed holds its seal";
    EXPECT_EQ(labelOf(current), "new") << "what was listed, not what the link names";
    EXPECT_EQ(labelOf(secret), "secret");
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

// A user process must never find in the root-owned copy a set-id program of its own or a file it can
// write past the seal check: no item of the copy has such a mode at any moment, and the copy stays
// closed to others until its seal and its release have been checked.
TEST_F(SwapProgramTest, NoItemOfTheRootOwnedCopyIsEverSetIdOrWritableByOthers)
{
    writeFile(staged + u"/share/data"_s, "data", 0644);
    ASSERT_TRUE(QDir().mkpath(staged + u"/share/open"_s));
    writeFile(staged + u"/share/open/inside"_s, "inside", 0644);
    ::chmod(QFile::encodeName(staged + u"/share/tavik/private"_s).constData(), 0755);
    sealStaged();
    const struct {
        const char *path;
        mode_t mode;
    } userModes[] = {
        {"/bin/tavik", 04755}, {"/share/tavik/private", 02755}, {"/share/data", 0666}, {"/share/open", 0777}};
    for (const auto &item : userModes)
        ASSERT_EQ(::chmod(QFile::encodeName(staged + QLatin1StringView(item.path)).constData(), item.mode), 0);
    const updater::SwapRequest request{.current = current, .staged = staged, .user = user, .home = home};
    constexpr mode_t unsafe = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;
    static const QRegularExpression incomingRoot(u"/\\.tavik-incoming-[^/]*\\.app$"_s);

    // Every mode the copy gives an item, as it gives it, and the whole copy as it stands at each step.
    QStringList events;
    updater::FolderTree::setModeHook([&](const QString &path, mode_t mode) {
        EXPECT_EQ(mode & unsafe, 0u) << path.toStdString() << " given " << std::oct << mode;
        if (incomingRoot.match(path).hasMatch() && (mode & 077) != 0)
            events.append(u"opened"_s);
    });
    const auto expectClosedAndSafe = [&](const char *when) {
        for (const QString &name : leftovers(parent)) {
            const QString copy = parent + u'/' + name;
            EXPECT_EQ(modeOf(copy) & 07777, 0700u) << when;
            updater::FolderTree::walk(copy, [&](const QString &path, const struct stat &info) {
                EXPECT_EQ(info.st_uid, 0u) << when << ' ' << path.toStdString();
                if (!S_ISLNK(info.st_mode))
                    EXPECT_EQ(info.st_mode & unsafe, 0u)
                        << when << ' ' << path.toStdString() << ' ' << std::oct << info.st_mode;
            });
        }
    };
    // Listings of the staged folder are the copy's; others are removals.
    updater::FolderTree::setListedHook([&](const QString &folder) {
        if (folder.startsWith(staged))
            expectClosedAndSafe("as a folder is listed");
    });
    const updater::SealCheck sealed = [&](const QString &from, const updater::FolderTree::SealFiles &seal) {
        events.append(u"sealed"_s);
        return updater::sealCheckOf(team, {publicKey()})(from, seal);
    };

    // Refused by the release check, which follows the copy: the copy was never opened.
    writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "1.10.0", "3"));
    EXPECT_THROW(updater::installSwap(request, sealed), updater::UpdaterError);
    EXPECT_EQ(events, QStringList{u"sealed"_s});
    EXPECT_EQ(labelOf(current), "old");

    events.clear();
    writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "1.4.1", "57"));
    EXPECT_NO_THROW(updater::installSwap(request, sealed));
    updater::FolderTree::setModeHook({});
    updater::FolderTree::setListedHook({});
    EXPECT_EQ(events, (QStringList{u"sealed"_s, u"opened"_s}));
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_EQ(modeOf(current) & 07777, 0755u);
    updater::FolderTree::walk(current, [&](const QString &path, const struct stat &info) {
        EXPECT_EQ(info.st_uid, 0u) << path.toStdString();
        if (!S_ISLNK(info.st_mode))
            EXPECT_EQ(info.st_mode & unsafe, 0u) << path.toStdString();
    });
    for (const auto &item : userModes)
        EXPECT_EQ(modeOf(current + QLatin1StringView(item.path)) & 07777, item.mode & 07777 & ~unsafe) << item.path;
}

// The reason a swap refuses reaches the installer's log, where the next start reads it; the
// installer's own words alone ("pkexec exited with status 74") tell the user nothing.
TEST_F(SwapProgramTest, ASwapRefusalReachesTheInstallersLog)
{
    const QString userLog = userFolder + u"/state/tavik-updater.log"_s;
    const QString copy = QRegularExpression::escape(staged);
    const struct {
        const char *name;
        std::function<void()> spoil;
        QString reason; // a pattern
    } rows[] = {
        {"an older release",
         [this] { writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "1.10.0", "3")); },
         QRegularExpression::escape(
             u"version 1.4.2 build 58 is not newer than the installed version 1.10.0 build 3"_s)},
        {"a changed byte",
         [this] {
             writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "1.4.1", "57"));
             // The same size: only the digest tells.
             writeFile(staged + u"/bin/tavik"_s, "#!/bin/sh\necho wen > \"$TAVIK_TEST_MARKER\"\n", 0755);
             chownTree(staged, user);
         },
         u"the seal of "_s + copy + u" does not hold: other content than sealed: bin/tavik"_s},
        {"a mode the seal does not hold",
         [this] {
             makeApp(staged, "new");
             sealStaged();
             ::chmod(QFile::encodeName(staged + u"/share/tavik/private"_s).constData(), 0700);
         },
         u"the seal of "_s + copy + u" does not hold: another mode than sealed: share/tavik/private"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.spoil();
        QFile::remove(userLog);
        const AnsweredInstall run = installAnswering(staged);
        EXPECT_EQ(run.swap.status, 74) << run.swap.standardError.toStdString();
        EXPECT_EQ(run.installer.status, 74) << run.installer.standardError.toStdString();
        const QStringList messages = logMessages(userLog);
        ASSERT_EQ(messages.size(), 4) << messages.join(u'\n').toStdString();
        EXPECT_TRUE(QRegularExpression(u"^update failed: pkexec exited with status 74: "_s + row.reason + u'$')
                        .match(messages[2])
                        .hasMatch())
            << messages[2].toStdString();
        EXPECT_EQ(messages[3], u"started the app in place"_s);
        EXPECT_EQ(labelOf(current), "old");
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    }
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
    packaging.start(u"bash"_s,
                    {u"-c"_s,
                     uR"(umask 002 && source "$1/scripts/lib/package-app.sh" && tavik_install_sealed_app "${@:2}")"_s,
                     u"package"_s, QStringLiteral(TAVIK_SOURCE_DIR), QStringLiteral(TAVIK_BUILD_DIR), package, key,
                     team, QStringLiteral(TAVIK_SEAL_PATH)});
    ASSERT_TRUE(packaging.waitForFinished(110'000));
    ASSERT_EQ(packaging.exitCode(), 0) << packaging.readAllStandardError().toStdString();

    const QByteArray info = readFile(package + u"/tavik.app/share/tavik/app-info.json"_s);
    const QJsonObject release = QJsonDocument::fromJson(info).object();
    const QString staging = home + u"/.local/share/tavik/updates/staged-"_s + release.value(u"version"_s).toString()
        + u'-' + release.value(u"build"_s).toString() + u".app"_s;
    ASSERT_EQ(
        ::rename(QFile::encodeName(package + u"/tavik.app"_s).constData(), QFile::encodeName(staging).constData()), 0);
    chownTree(staging, user);
    writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "0.0.1", "1"));

    // The new build the installer starts at the end has no display to open and ends at once.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    const AnsweredInstall run = installAnswering(staging);
    EXPECT_EQ(run.vector, (QStringList{current + u"/libexec/tavik-update-swap"_s, u"install"_s, current, staging}));
    EXPECT_EQ(run.swap.status, 0) << run.swap.standardError.toStdString();
    EXPECT_EQ(run.installer.status, 0) << run.installer.standardError.toStdString();
    EXPECT_EQ(logMessages(userFolder + u"/state/tavik-updater.log"_s).value(2), u"updated app and relaunched"_s);
    EXPECT_EQ(readFile(current + u"/share/tavik/app-info.json"_s), info);
    EXPECT_EQ(QFileInfo(current).ownerId(), 0u);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

// Root renames and removes beside the installation only where nobody else can move what it works
// on: a folder on the way that someone else may write is refused, naming it, before anything is made,
// moved or removed there (a leftover of an earlier swap stays until a swap may run).
TEST_F(SwapProgramTest, RefusesWhereOthersThanRootMayWriteAFolderOnTheWay)
{
    const QString leftover = parent + u"/.tavik-incoming-0F6C2E4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B.app"_s;
    makeApp(leftover, "leftover");
    const auto set = [](const QString &path, uid_t owner, gid_t group, mode_t mode) {
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    const struct {
        const char *name;
        QString folder;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } rows[] = {
        {"the user's folder above", root, user, user, 0755},
        {"a folder anyone may write", root, 0, 0, 0777},
        {"a folder a group may write", root, 0, 100, 0775},
        {"the installation's folder, the user's", parent, user, 0, 0755},
        {"the installation itself, the user's", current, user, user, 0755},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        set(row.folder, row.owner, row.group, row.mode);
        const ProgramRun run = runSwap(current, staged);
        set(row.folder, 0, 0, 0755);
        EXPECT_EQ(run.status, 65) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(u"tavik-update-swap: may be written by others than root: "_s + row.folder
                                               + u'\n'))
            << run.standardError.toStdString();
        EXPECT_EQ(labelOf(current), "old");
        EXPECT_EQ(leftovers(parent), QStringList{QFileInfo(leftover).fileName()});
    }

    // A root-owned sticky folder on the way (/tmp) lets nobody move root's folders in it; the swap
    // sweeps what an earlier one left.
    set(root, 0, 0, 01777);
    const ProgramRun run = runSwap(current, staged);
    set(root, 0, 0, 0755);
    EXPECT_EQ(run.status, 0) << run.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "new");
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

// Root copies what the seal lists and no byte more than it records: the seal's signature is checked
// first, an item it does not list is never made, a file larger than sealed (grown, or a sparse giant
// that costs its owner nothing) is refused before a byte of it is copied, and a seal that records no
// sizes bounds nothing and is refused. A refused copy goes however deep it is.
TEST_F(SwapProgramTest, CopiesNoMoreThanTheSealListsAndRemovesARefusedCopyOfAnyDepth)
{
    writeFile(staged + u"/share/data"_s, "sealed data");
    sealStaged();
    QStringList made;
    updater::FolderTree::setModeHook([&](const QString &path, mode_t) { made.append(path); });
    const updater::SwapRequest request{.current = current, .staged = staged, .user = user, .home = home};
    const auto refusalOf = [&] {
        try {
            return updater::installSwap(request, updater::sealCheckOf(team, {publicKey()}));
        } catch (const updater::UpdaterError &error) {
            return error.description();
        }
    };
    const QString holds = u"the seal of "_s + staged + u" does not hold: "_s;
    const struct {
        const char *name;
        std::function<void()> spoil;
        QString reason;
        QString neverMade;
    } rows[] = {
        {"an item the seal does not list", [this] { writeFile(staged + u"/share/extra"_s, QByteArray(1 << 20, 'x')); },
         holds + u"not in the seal: share/extra"_s, u"share/extra"_s},
        {"a file grown since it was sealed", [this] { writeFile(staged + u"/share/data"_s, "sealed data and more"); },
         holds + u"another size than sealed: share/data"_s, u"share/data"_s},
        {"a sparse file of a gigabyte",
         [this] { ASSERT_TRUE(QFile::resize(staged + u"/share/data"_s, qint64(1) << 30)); },
         holds + u"another size than sealed: share/data"_s, u"share/data"_s},
        {"a seal that records no sizes",
         [this] {
             resealStaged([](QJsonArray &entries) {
                 for (QJsonValueRef entry : entries) {
                     QJsonObject item = entry.toObject();
                     item.remove(u"size"_s);
                     entry = item;
                 }
             });
         },
         holds + u"the seal records no size for bin/tavik"_s, u"bin/tavik"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        makeApp(staged, "new");
        writeFile(staged + u"/share/data"_s, "sealed data");
        sealStaged();
        row.spoil();
        chownTree(staged, user);
        made.clear();
        EXPECT_EQ(refusalOf(), row.reason);
        EXPECT_EQ(made.indexOf(QRegularExpression(u"/"_s + row.neverMade + u'$')), -1) << made.join(u' ').toStdString();
        EXPECT_EQ(labelOf(current), "old");
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
        QFile::remove(staged + u"/share/extra"_s);
    }
    updater::FolderTree::setModeHook({});

    // Sealed deep below, refused once copied: the copy is removed all the same.
    writeFile(staged + u"/share/data"_s, "sealed data");
    makeDeepTree(staged + u"/share"_s, 24, user);
    tavik::FolderSeal::seal(staged, team, {}, keys.privateKey);
    for (const QLatin1StringView name : {tavik::FolderSeal::sealFileName, tavik::FolderSeal::signatureFileName})
        ASSERT_EQ(::lchown(QFile::encodeName(staged + u'/' + name).constData(), user, user), 0);
    writeFile(current + u"/share/tavik/app-info.json"_s, appInfo("old", "1.10.0", "3"));
    EXPECT_EQ(refusalOf(), u"version 1.4.2 build 58 is not newer than the installed version 1.10.0 build 3"_s);
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
    updater::FolderTree::remove(staged);
}

// A link is checked for where it leads, not for how it is spelt: one that reaches out through
// another link of the tree, or names an absolute place, is refused by the copy even where the seal
// lists it.
TEST_F(SwapProgramTest, ALinkThatLeadsOutThroughAnotherLinkIsRefused)
{
    ASSERT_TRUE(QDir().mkpath(staged + u"/a/b/c"_s));
    // Inside as spelt (a/b/c/s/../../../../etc/passwd reads as etc/passwd in the folder), but s is the
    // folder's top, so the first ".." after it is already out.
    const QString up = u"../../.."_s;
    const QString deep = u"s/../../../../etc/passwd"_s;
    ASSERT_TRUE(QFile::link(up, staged + u"/a/b/c/s"_s));
    chownTree(staged, user);
    sealStaged();
    const struct {
        const char *name;
        QString path;
        QString target;
    } rows[] = {
        {"through a link in the tree", u"a/b/c/p"_s, deep},
        {"to an absolute place in the staged folder", u"share/abs"_s, staged + u"/share/tavik/app-info.json"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QFile::link(row.target, staged + u'/' + row.path));
        resealStaged([&](QJsonArray &entries) {
            entries.append(QJsonObject{{u"path"_s, row.path}, {u"type"_s, u"symlink"_s}, {u"target"_s, row.target}});
        });
        const ProgramRun run = runSwap(current, staged);
        EXPECT_EQ(run.status, 74) << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(u"tavik-update-swap: link leads out of the staged app: "_s + staged
                                               + u'/' + row.path + u'\n'))
            << run.standardError.toStdString();
        EXPECT_EQ(labelOf(current), "old");
        EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
        QFile::remove(staged + u'/' + row.path);
        sealStaged();
    }
}

// A swap whose old folder cannot be removed has still put the new one in place, but it is no
// success: the swap says so with its own status, the installer logs it where the next start reads
// it, and the next swap sweeps the old folder.
TEST_F(SwapProgramTest, AnOldFolderThatCannotBeRemovedIsSaidAndSweptAtTheNextSwap)
{
#ifndef TAVIK_DEVELOPER_OVERRIDES
    GTEST_SKIP() << "makes the removal fail through a developer override";
#endif
    environment.insert(u"TAVIK_DEV_UPDATER_FAIL_AT"_s, u"remove-old"_s);
    const AnsweredInstall run = installAnswering(staged);
    environment.remove(u"TAVIK_DEV_UPDATER_FAIL_AT"_s);
    EXPECT_EQ(run.swap.status, 71) << run.swap.standardError.toStdString();
    EXPECT_EQ(run.installer.status, 74) << run.installer.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "new");
    const QStringList left = leftovers(parent);
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    const QStringList messages = logMessages(userFolder + u"/state/tavik-updater.log"_s);
    ASSERT_EQ(messages.size(), 3) << messages.join(u'\n').toStdString();
    EXPECT_EQ(messages[2],
              u"update incomplete: old app left at "_s + parent + u'/' + left[0] + u": cannot remove "_s + parent + u'/'
                  + left[0] + u": Operation not permitted"_s);

    // The test's builds carry no swap program of their own: the new one gets this build's.
    ASSERT_TRUE(QDir().mkpath(current + u"/libexec"_s));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TAVIK_SWAP_PATH), swap));
    const QString newer = home + u"/.local/share/tavik/updates/staged-1.4.3-59.app"_s;
    makeApp(newer, "newer", 0755, "1.4.3", "59");
    tavik::FolderSeal::seal(newer, team, {}, keys.privateKey);
    chownTree(newer, user);
    const ProgramRun next = runSwap(current, newer);
    EXPECT_EQ(next.status, 0) << next.standardError.toStdString();
    EXPECT_EQ(labelOf(current), "newer");
    EXPECT_TRUE(leftovers(parent).isEmpty()) << leftovers(parent).join(u' ').toStdString();
}

} // namespace
