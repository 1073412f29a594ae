/*
 * Runs the application updater end to end against a local HTTPS server: a small application folder
 * is built, sealed and zipped, then announced by a manifest, downloaded, checked, staged and
 * handed to an installer. The fixture's callbacks replace the steps that would start a program or
 * quit the process, and record what they were given in fields the tests compare. A test publishes
 * a package first, since the manifest carries the server's URL and the ZIP's digest, then makes a
 * manager and awaits its install. The later tests write installer logs by hand and check which
 * failure a new manager reports and how it is worded for the user.
 */
#include "AwaitTask.h"
#include "StandinDownloads.h"
#include "TestCertificates.h"

#include "app/update/ApplicationUpdateError.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/download/Ed25519.h"
#include "core/download/Sha256.h"
#include "core/seal/FolderSeal.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Used for the seal, the manifest and the updater's settings alike, so a team mismatch arises only
// where a test changes sealTeam.
const QString team = u"TEAM123456"_s;

// An entry written into the ZIP as it stands, beside the sealed folder's own.
struct RawEntry {
    // Goes into the ZIP unaltered, so it can hold names no real folder could yield, such as
    // "tavik.app/../evil" or an absolute path.
    QByteArray name;
    mode_t type = AE_IFREG;
    QByteArray content{};
    // Read only when type is AE_IFLNK; for other types addEntry ignores it.
    QByteArray target{};
};

// How a test package differs from a good one.
struct PackageShape {
    // The folder on disk is called "app"; this name is given to it only while zipping, after
    // sealing, so changing it leaves the seal itself intact.
    QString rootName = u"tavik.app"_s; // the folder at the ZIP's root
    // Must end with a slash, because it is joined directly to rootName: "nested/" and "tavik.app"
    // give "nested/tavik.app".
    QString prefix{}; // a folder that holds it ("nested/")
    // Changes only the packaged file. The manifest keeps announcing 1.4.2, so another value here
    // makes the two disagree.
    QString version = u"1.4.2"_s; // in app-info.json
    QString sealTeam = team;
    bool foreignKey = false; // sealed with a key the build does not know
    bool brokenSignature = false;
    bool unsealedFile = false; // a file added after sealing
    std::vector<RawEntry> extra{};
};

// Writes one header and, for a regular file with content, its bytes. The order is libarchive's:
// type, size and link target must be set before the header is written, and data belongs to the
// header written last.
void addEntry(archive *writer, const QByteArray &name, mode_t type, mode_t perm, const QByteArray &content,
              const QByteArray &target = {})
{
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.constData());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, perm);
    if (type == AE_IFLNK)
        archive_entry_set_symlink(entry, target.constData());
    // Links and folders carry no data, so their size is zero. For a file the size must equal the
    // bytes written after the header.
    archive_entry_set_size(entry, type == AE_IFREG ? content.size() : 0);
    archive_write_header(writer, entry);
    if (type == AE_IFREG && !content.isEmpty())
        archive_write_data(writer, content.constData(), content.size());
    // The writer does not take ownership of the entry, so each call frees the one it made.
    archive_entry_free(entry);
}

// Every item of `folder` under `name` in the ZIP, with its mode and link target.
void addTree(archive *writer, const QString &folder, const QString &name)
{
    // The iterator yields only what lies inside the folder, so the root needs its own entry.
    addEntry(writer, (name + u'/').toUtf8(), AE_IFDIR, 0755, {});
    // Hidden brings in dot files and System brings in links whose target does not exist; without
    // them such items would be missing from the ZIP while the seal was made over the whole folder.
    // Links to folders are not followed, as FollowSymlinks is not given.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray entryName = (name + u'/' + QDir(folder).relativeFilePath(path)).toUtf8();
        // lstat describes the link itself. With stat, a link would look like its target and be
        // packed as a copy of that file.
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, which
        // is passed on its own.
        const mode_t perm = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            // readlink writes no terminating zero, so the returned length decides how much of the
            // buffer becomes the target.
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            ASSERT_GT(length, 0);
            addEntry(writer, entryName, AE_IFLNK, perm, {}, QByteArray(target, int(length)));
        } else if (S_ISDIR(info.st_mode)) {
            // The trailing slash marks a folder in a ZIP, as for the root entry above.
            addEntry(writer, entryName + '/', AE_IFDIR, perm, {});
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            addEntry(writer, entryName, AE_IFREG, perm, file.readAll());
        }
    }
}

// Each test gets a fresh temporary folder that holds the served packages, the installed app, the
// updates and downloads folders, the settings file and the installer log, so nothing carries over
// between tests. The flags and the gate steer the callbacks given to the manager, and started,
// handOffs and quits record what it did. A manager's callbacks capture this fixture, so it must be
// gone before the fixture is.
class ApplicationUpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pool threads end as soon as they idle, so that the teardown can wait for every thread
        // this test started (OpenSSL's per-thread state goes with them, not after the leak check).
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        // Counted before the server exists, so that any thread the server or the updater starts
        // later lies above this baseline.
        threadsBefore = threadCount();
        ASSERT_TRUE(dir.isValid());
        certificates = standin::TestCertificates::make(dir.path());
        QDir().mkpath(served());
        server = std::make_unique<standin::StandinDownloads>(served());
        // Port 0 lets the system choose a free port, so parallel runs do not collide; settings()
        // reads the chosen one back from the server.
        ASSERT_TRUE(server->listen(0, certificates));
        // A new pair for each test. The public half goes into the settings and the private half
        // seals the packages, so no fixed key is needed.
        keys = Ed25519::generate();
        // A tavik.app the test runs "from", with an installer in it.
        QDir().mkpath(installed() + u"/libexec"_s);
        // The hand-off expects its program under libexec of the installation folder. The script is
        // never run, because startDetached only records the call.
        QFile updater(installed() + u"/libexec/tavik-updater"_s);
        ASSERT_TRUE(updater.open(QIODevice::WriteOnly));
        updater.write("#!/bin/sh\nexit 0\n");
        updater.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void TearDown() override
    {
        // The server goes first, so that its own threads can end before the count is compared with
        // the baseline.
        server.reset();
        QThreadPool::globalInstance()->waitForDone();
        // Waits at most 250 times 20 ms, which is 5 seconds, and stops as soon as the count is
        // back at the baseline. A thread that lingers therefore delays the teardown but cannot
        // hang it.
        for (int i = 0; i < 250 && threadCount() > threadsBefore; ++i)
            QTest::qWait(20);
        // The pool is shared by the whole process, so Qt's default of 30 seconds is put back for
        // whatever runs next.
        QThreadPool::globalInstance()->setExpiryTimeout(30'000);
    }

    static int threadCount()
    {
        // Linux lists one folder per thread of the process here, so the number of folders is the
        // number of threads.
        return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    }

    QString served() const { return dir.filePath(u"served"_s); }
    QString installed() const { return dir.filePath(u"installed/tavik.app"_s); }
    QString updatesDir() const { return dir.filePath(u"data/tavik/updates"_s); }
    QString downloads() const { return dir.filePath(u"cache/downloads"_s); }

    // Reads the server's port and the key pair, so it can be called only once SetUp has filled
    // both. The running version is 1.4.1 build 50, which puts the published 1.4.2 packages above
    // it.
    ApplicationUpdateSettings settings() const
    {
        return {.currentVersion = u"1.4.1"_s,
                .currentBuild = u"50"_s,
                .updateHost = u"127.0.0.1:"_s + QString::number(server->origin().port()),
                .teamID = team,
                .caFile = certificates.caFile,
                .scheme = u"https"_s,
                .sealPublicKeys = {QString::fromLatin1(keys.publicKey.toBase64())},
                .updatesFolder = updatesDir(),
                .downloadsFolder = downloads(),
                .installerLogPath = dir.filePath(u"state/tavik-updater.log"_s)};
    }

    // Builds, seals and zips an application folder; returns the manifest that announces it.
    ApplicationUpdateManifest publish(const QString &build, const PackageShape &shape = {})
    {
        // Removed when publish returns. Only the finished ZIP in the served folder outlives the
        // call.
        QTemporaryDir work;
        const QString app = work.filePath(u"app"_s);
        QDir().mkpath(app + u"/bin"_s);
        QDir().mkpath(app + u"/share/tavik"_s);
        QDir().mkpath(app + u"/libexec"_s);
        // A real executable, copied with its permissions, so that a test can check that the
        // executable bit survives zipping and staging.
        EXPECT_TRUE(QFile::copy(u"/bin/true"_s, app + u"/bin/tavik"_s));
        QFile info(app + u"/share/tavik/app-info.json"_s);
        EXPECT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QJsonDocument(
                       QJsonObject{{u"id"_s, u"com.tavik.app"_s}, {u"version"_s, shape.version}, {u"build"_s, build}})
                       .toJson());
        // Closing flushes the text to disk; the seal below must be made over the complete file.
        info.close();
        // A relative link that stays inside the application. It must pass the checks and still
        // lead to bin/tavik once the folder has been moved.
        QFile::link(u"../bin/tavik"_s, app + u"/libexec/tavik-link"_s);
        // A foreign key makes a complete and consistent seal whose public half is not in the
        // settings, so only the choice of key can refuse it.
        const QByteArray key = shape.foreignKey ? Ed25519::generate().privateKey : keys.privateKey;
        // Everything written to the folder before this call is sealed. The two changes below come
        // after it on purpose, since made earlier they would simply become part of a good package.
        FolderSeal::seal(app, shape.sealTeam, {}, key);
        if (shape.brokenSignature) {
            QFile signature(app + u'/' + FolderSeal::signatureFileName);
            EXPECT_TRUE(signature.open(QIODevice::WriteOnly));
            // An Ed25519 signature is 64 bytes long, so this one has the right length and valid
            // Base64, and fails because it does not match rather than because it cannot be read.
            signature.write(QByteArray(64, 'A').toBase64());
        }
        if (shape.unsealedFile) {
            QFile extra(app + u"/bin/extra"_s);
            EXPECT_TRUE(extra.open(QIODevice::WriteOnly));
            extra.write("not in the seal");
        }

        // The build number makes the file name, and so the URL path, unique. Two packages in one
        // test need different builds, or the later would overwrite the earlier.
        const QString name = u"tavik-"_s + build + u".zip"_s;
        const QString zip = served() + u'/' + name;
        archive *writer = archive_write_new();
        archive_write_set_format_zip(writer);
        EXPECT_EQ(archive_write_open_filename(writer, QFile::encodeName(zip).constData()), ARCHIVE_OK);
        if (!shape.prefix.isEmpty())
            addEntry(writer, shape.prefix.toUtf8(), AE_IFDIR, 0755, {});
        addTree(writer, app, shape.prefix + shape.rootName);
        // Raw entries come after the good tree, so the package is sound up to the entry under
        // test.
        for (const RawEntry &entry : shape.extra)
            addEntry(writer, entry.name, entry.type, entry.type == AE_IFLNK ? 0777 : 0644, entry.content, entry.target);
        // Closing writes the ZIP's central directory. The file is read back only after this, or
        // its digest and size would describe an unfinished archive.
        archive_write_close(writer);
        archive_write_free(writer);

        QFile package(zip);
        EXPECT_TRUE(package.open(QIODevice::ReadOnly));
        const QByteArray bytes = package.readAll();
        // The announced version, app and team are fixed whatever the shape says, while digest and
        // size come from the real ZIP. A misshapen package therefore passes the download checks
        // and is refused for its content.
        ApplicationUpdateManifest manifest;
        manifest.version = u"1.4.2"_s;
        manifest.build = build;
        manifest.appID = u"com.tavik.app"_s;
        manifest.packageURL = server->url(u"/"_s + name);
        manifest.packageSHA256 = Sha256::ofBytes(bytes);
        manifest.packageSize = bytes.size();
        manifest.teamID = team;
        return manifest;
    }

    // Makes a new manager on the same settings file and folders, as a new start of the application
    // would. The callbacks read the fixture's fields when they are called, so a test may change a
    // flag or the gate after the manager exists, even in the middle of an install.
    std::unique_ptr<ApplicationUpdateManager> manager()
    {
        auto updates = std::make_unique<ApplicationUpdateManager>(dir.filePath(u"tavik.conf"_s), settings());
        updates->setHandOff({
            .installationFolder = [this] { return installerPresent ? installed() : QString(); },
            .startDetached =
                [this](const QString &program, const QStringList &arguments) {
                    // Program and arguments end up in one flat list, with the program first, which
                    // is the form the tests compare.
                    started.append(program);
                    started.append(arguments);
                },
            .quit = [this] { ++quits; },
            .needsAdministrator = [this](const QString &) { return administrator; },
        });
        // An empty text lets the install go on; any other text stops it and becomes the error
        // shown to the user.
        updates->setInstallGate([this] { return gate; });
        // What the installer had been given when the hand-off was announced.
        QObject::connect(updates.get(), &ApplicationUpdateManager::handedOff, updates.get(),
                         [this] { handOffs.append(started); });
        return updates;
    }

    // Hidden items are included so that a leftover temporary folder with a leading dot is noticed.
    // A folder that does not exist gives an empty list, so the "nothing left" checks also hold
    // when it was never created.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    standin::TestCertificates certificates;
    std::unique_ptr<standin::StandinDownloads> server;
    Ed25519::KeyPair keys;
    bool installerPresent = true;
    bool administrator = false;
    // Empty unless a test sets it, so installs are allowed by default.
    QString gate;
    QStringList started;
    // One snapshot of started for each handedOff signal. Were the signal sent before the installer
    // was started, its snapshot would be empty.
    QList<QStringList> handOffs;
    // Counts requests to quit instead of obeying them, since quitting would end the test program.
    int quits = 0;
    int threadsBefore = 0;
};

} // namespace

TEST_F(ApplicationUpdateInstallTest, AGoodPackageIsStagedAndHandedToTheInstaller)
{
    // Two rounds share the same updates folder, so the second finds the first one's staged folder
    // in place.
    for (const QString &build : {u"58"_s, u"59"_s}) {
        const ApplicationUpdateManifest manifest = publish(build);
        started.clear();
        auto updates = manager();
        test::awaitTask(updates->downloadAndInstall(manifest));

        const QString staged = updatesDir() + u"/staged-1.4.2-"_s + build + u".app"_s;
        // The installer's arguments are ordered: the installed app, the staged app, then the
        // process id of the running application.
        EXPECT_EQ(started,
                  (QStringList{installed() + u"/libexec/tavik-updater"_s, installed(), staged,
                               QString::number(QCoreApplication::applicationPid())}));
        EXPECT_EQ(updates->statusText(), u"更新已验证，正在重启 tavik"_s);
        EXPECT_TRUE(updates->hasHandedOff());
        EXPECT_EQ(handOffs.size(), 1) << "announced once, with the installer already started";
        EXPECT_EQ(handOffs.value(0), started);
        handOffs.clear();
        EXPECT_FALSE(updates->hasErrorMessage());
        EXPECT_FALSE(updates->isDownloading());
        EXPECT_EQ(updates->downloadProgress(), 1.0);
        EXPECT_EQ(updates->downloadedBytes(), manifest.packageSize);
        // The second staging replaced the first: one folder, nothing hidden beside it.
        EXPECT_EQ(entries(updatesDir()), QStringList{u"staged-1.4.2-"_s + build + u".app"_s});
        EXPECT_TRUE(entries(downloads()).isEmpty());
        EXPECT_TRUE(QFileInfo(staged + u"/bin/tavik"_s).isExecutable());
        // symLinkTarget gives an absolute path, so the relative "../bin/tavik" is resolved from
        // the staged libexec folder. A link still tied to the build folder would give another
        // path.
        EXPECT_EQ(QFile::symLinkTarget(staged + u"/libexec/tavik-link"_s), staged + u"/bin/tavik"_s);
    }
    // quits is not reset between rounds: one request for each of the two installs.
    EXPECT_EQ(quits, 2);
}

// An updates folder that is a link goes as a link: what it points to keeps everything in it.
TEST_F(ApplicationUpdateInstallTest, AnUpdatesFolderThatIsALinkGoesAsALink)
{
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    QFile kept(elsewhere + u"/keep.txt"_s);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("k");
    kept.close();
    // Only the parent is created, because the link must take the place of the updates folder
    // itself.
    QDir().mkpath(QFileInfo(updatesDir()).path());
    ASSERT_TRUE(QFile::link(elsewhere, updatesDir()));

    const ApplicationUpdateManifest manifest = publish(u"58"_s);
    auto updates = manager();
    test::awaitTask(updates->downloadAndInstall(manifest));
    EXPECT_TRUE(updates->hasHandedOff()) << updates->statusText().toStdString();
    // If the updater had cleared the folder through the link, keep.txt would be gone; if it had
    // staged through it, the staged app would be listed here.
    EXPECT_EQ(entries(elsewhere), QStringList{u"keep.txt"_s});
    EXPECT_FALSE(QFileInfo(updatesDir()).isSymLink());
    EXPECT_EQ(entries(updatesDir()), QStringList{u"staged-1.4.2-58.app"_s});
}

TEST_F(ApplicationUpdateInstallTest, EveryRefusalOffersTheUpdateAgainAndLeavesNothingBehind)
{
    const QString unreadable = u"更新服务器响应无效"_s;
    const QString notAnApp = u"更新包不是有效的 tavik App"_s;
    const QString metadata = u"更新包版本或应用标识不匹配"_s;
    const QString signature = u"更新包签名校验失败"_s;
    const QString otherTeam = u"更新包签名团队不匹配"_s;
    // One way for an install to fail. Without serve, the file in the served folder is sent as it
    // is; without text, the row is the "one byte more" case, which the loop sets up itself because
    // it needs the package's bytes.
    const struct Case {
        const char *name;
        PackageShape shape;
        std::function<void(standin::StandinDownloads &, const QString &path, ApplicationUpdateManifest &)> serve{};
        // The exact text, or with "…" at its end the text it starts with.
        std::function<QString(const ApplicationUpdateManifest &)> text{};
        bool noInstaller = false;
    } cases[] = {
        {"not found",
         {},
         [](auto &s, auto &path, auto &) {
             standin::RouteScript script;
             script.failStatus = 404;
             s.setRoute(path, script);
         },
         [&](auto &) { return unreadable; }},
        {"one byte more", {}, nullptr, nullptr},
        {"one byte changed",
         {},
         [](auto &s, auto &path, auto &) {
             standin::RouteScript script;
             // The length stays as announced, so the size check passes and the digest has to catch
             // the change. The actual digest is not worked out here, so the expected text stops at
             // "…".
             script.flipByteAt = 40;
             s.setRoute(path, script);
         },
         [](auto &m) -> QString { return u"更新包校验失败：期望 "_s + m.packageSHA256 + u"，实际 …"_s; }},
        {"another root folder", {.rootName = u"other.app"_s}, nullptr, [&](auto &) { return notAnApp; }},
        {"nested application", {.prefix = u"nested/"_s}, nullptr, [&](auto &) { return notAnApp; }},
        {"dot-dot entry", {.extra = {{"tavik.app/../evil", AE_IFREG, "x"}}}, nullptr, [&](auto &) { return notAnApp; }},
        {"absolute entry", {.extra = {{"/tmp/tavik-evil", AE_IFREG, "x"}}}, nullptr, [&](auto &) { return notAnApp; }},
        {"link out",
         {.extra = {{"tavik.app/share/out", AE_IFLNK, {}, "/etc"}}},
         nullptr,
         [&](auto &) { return notAnApp; }},
        {"version with a fourth part", {.version = u"1.4.2.0"_s}, nullptr, [&](auto &) { return metadata; }},
        {"broken signature", {.brokenSignature = true}, nullptr, [&](auto &) { return signature; }},
        {"foreign key", {.foreignKey = true}, nullptr, [&](auto &) { return signature; }},
        {"unsealed file", {.unsealedFile = true}, nullptr, [&](auto &) { return signature; }},
        {"another team", {.sealTeam = u"OTHER12345"_s}, nullptr, [&](auto &) { return otherTeam; }},
        {"no installer", {}, nullptr, [](auto &) { return u"更新组件缺失，请重新安装当前版本"_s; }, true},
    };
    // Raised before each use, so the cases get 101, 102 and so on. Each has its own URL path, and
    // a scripted route cannot affect a later case.
    int build = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationUpdateManifest manifest = publish(QString::number(++build), c.shape);
        const QString path = manifest.packageURL.path();
        std::function<QString(const ApplicationUpdateManifest &)> text = c.text;
        if (!text) {
            // The body is one byte longer than announced.
            QFile package(served() + path);
            ASSERT_TRUE(package.open(QIODevice::ReadOnly));
            standin::RouteScript script;
            script.body = package.readAll() + 'x';
            server->setRoute(path, script);
            text = [](const ApplicationUpdateManifest &m) -> QString {
                // For a package of 900 bytes the text must name 900 as expected and 901 as
                // received.
                return u"更新包大小校验失败：期望 "_s + QString::number(m.packageSize) + u"，实际 "_s
                    + QString::number(m.packageSize + 1);
            };
        } else if (c.serve) {
            c.serve(*server, path, manifest);
        }
        // The row without an installer comes last, so the app it leaves staged cannot appear in
        // another row's listing.
        installerPresent = !c.noInstaller;
        started.clear();
        auto updates = manager();
        // Marks the update as being shown to the user, so that the check below for no presented
        // update proves that the failure cleared it.
        updates->setPresentedUpdate(manifest);
        test::awaitTask(updates->downloadAndInstall(manifest));

        const QString expected = text(manifest);
        // chopped(1) drops the "…" itself, and the rest must be the beginning of the message.
        if (expected.endsWith(u'…'))
            EXPECT_TRUE(updates->errorMessageText().startsWith(expected.chopped(1)))
                << updates->errorMessageText().toStdString();
        else
            EXPECT_EQ(updates->errorMessageText(), expected);
        EXPECT_EQ(updates->statusText(), u"更新失败："_s + updates->errorMessageText());
        // The refused update is offered again unchanged, so the user can retry without another
        // check for updates.
        EXPECT_EQ(updates->availableUpdate(), std::optional(manifest));
        EXPECT_FALSE(updates->hasPresentedUpdate());
        EXPECT_FALSE(updates->isDownloading());
        EXPECT_TRUE(started.isEmpty());
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(updates->hasHandedOff());
        EXPECT_TRUE(handOffs.isEmpty());
        EXPECT_TRUE(entries(downloads()).isEmpty()) << entries(downloads()).join(u' ').toStdString();
        // Only a package that passed every check stays staged when the installer is missing.
        const QStringList left = entries(updatesDir());
        if (c.noInstaller)
            EXPECT_EQ(left, QStringList{u"staged-1.4.2-"_s + manifest.build + u".app"_s});
        else
            EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
        // Catches the absolute entry being unpacked at its own path, outside every folder the
        // fixture owns.
        EXPECT_FALSE(QFileInfo::exists(u"/tmp/tavik-evil"_s));
        // SetUp put only libexec here, so any other name would mean that a refused package reached
        // the installed app.
        EXPECT_EQ(entries(installed()), QStringList{u"libexec"_s});
    }
}

TEST_F(ApplicationUpdateInstallTest, ABodyFarLongerThanAnnouncedIsAbandonedEarly)
{
    ApplicationUpdateManifest manifest = publish(u"70"_s);
    standin::RouteScript script;
    // 64 MiB at 8 MiB per second would take about 8 seconds in full. The slow pace leaves the
    // client time to give up while most of the body is still unsent.
    script.body = QByteArray(64 << 20, 'z');
    script.dripBytesPerSecond = 8 << 20;
    server->setRoute(manifest.packageURL.path(), script);
    auto updates = manager();
    test::awaitTask(updates->downloadAndInstall(manifest));
    const QString prefix = u"更新包大小校验失败：期望 "_s + QString::number(manifest.packageSize) + u"，实际 "_s;
    ASSERT_TRUE(updates->errorMessageText().startsWith(prefix)) << updates->errorMessageText().toStdString();
    // Given up soon after the announced size, far from the body's end.
    EXPECT_LT(updates->errorMessageText().mid(prefix.size()).toLongLong(), 16 << 20);
    EXPECT_TRUE(entries(downloads()).isEmpty());
}

TEST_F(ApplicationUpdateInstallTest, ASecondRequestDuringAnInstallIsIgnored)
{
    const ApplicationUpdateManifest manifest = publish(u"80"_s);
    auto updates = manager();
    // The install runs up to its first wait inside this call, so isDownloading is already true
    // before anything is awaited.
    auto first = updates->downloadAndInstall(manifest);
    EXPECT_TRUE(updates->isDownloading());
    // Must finish at once without an effect on the first install, which the next check still finds
    // under way.
    test::awaitTask(updates->downloadAndInstall(manifest));
    EXPECT_TRUE(updates->isDownloading());
    test::awaitTask(std::move(first));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(server->requestCount(manifest.packageURL.path()), 1);
}

namespace {

// The installer's lines, as its log holds them.
QByteArray logLines(const QStringList &messages, const QString &time = u"2026-12-01T10:00:00Z"_s)
{
    QByteArray text;
    for (const QString &message : messages)
        text += (time + u" tavik updater: "_s + message + u'\n').toUtf8();
    return text;
}

// Replaces the whole log, creating its folder first because SetUp does not. It returns void, as
// the ASSERT macros require.
void writeLog(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

TEST_F(ApplicationUpdateInstallTest, TheLastFailedInstallIsToldOnceAtTheNextStart)
{
    const QString log = settings().installerLogPath;
    // The line that opens a run in the log. This local hides the fixture's list of the same name,
    // which this test does not use.
    const QString started =
        u"started current=/opt/tavik.app staged=/home/u/.local/share/tavik/updates/staged-1.4.2-58.app pid=42"_s;
    const QString protectedLine = u"installing into protected directory; requesting administrator authorization"_s;
    const QByteArray succeeded =
        logLines({started, u"installing into user-writable directory"_s, u"updated app and relaunched"_s});
    const QByteArray cancelled = logLines(
        {started, protectedLine, u"update failed: pkexec exited with status 126"_s, u"started the app in place"_s});
    struct Row {
        const char *name;
        QByteArray log;
        // Empty when nothing is to be reported. Otherwise it is the installer's own wording,
        // without the time and without a leading "update failed: " or "update incomplete: ".
        std::optional<QString> told;
    };
    // The rows show that the last run in the log decides: a failure followed by a good run is
    // silent, and a good run followed by a failure is told. Where a run has a failed update and
    // then a failed recovery, the first of the two is reported.
    const std::vector<Row> rows = {
        {"no log", {}, std::nullopt},
        {"a good install", succeeded, std::nullopt},
        {"the prompt cancelled", cancelled, u"pkexec exited with status 126"_s},
        {"a failure before a later good install", cancelled + succeeded, std::nullopt},
        // The new build may start before the installer's last line.
        {"an install under way", logLines({started, u"installing into user-writable directory"_s}), std::nullopt},
        {"the old build still running", logLines({started, u"old app did not exit within 30 seconds"_s}),
         u"old app did not exit within 30 seconds"_s},
        // The new build is in place, but not all is well.
        {"an old folder left",
         logLines(
             {started, protectedLine,
              u"update incomplete: old app left at /opt/.tavik-incoming-1.app: cannot remove /opt/x: Device or resource busy"_s}),
         u"old app left at /opt/.tavik-incoming-1.app: cannot remove /opt/x: Device or resource busy"_s},
        {"a restore that failed too",
         succeeded
             + logLines({started, u"installing into user-writable directory"_s,
                         u"update failed: cannot copy /x: No space left on device"_s,
                         u"original app recovery failed: cannot move /a to /b"_s},
                        u"2026-12-02T10:00:00Z"_s),
         u"cannot copy /x: No space left on device"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(log);
        // The settings file is what two managers have in common besides the log, so removing it
        // makes each row start with nothing reported yet.
        QFile::remove(dir.filePath(u"tavik.conf"_s));
        if (!row.log.isEmpty())
            writeLog(log, row.log);
        // Two separate managers make the two calls, so the second can know of the first report
        // only from disk.
        EXPECT_EQ(manager()->takeUnreportedInstallFailure(), row.told);
        EXPECT_EQ(manager()->takeUnreportedInstallFailure(), std::nullopt) << "told once, also to a later start";
    }
    // The same words in a later run are told again.
    writeLog(log,
             cancelled
                 + logLines({started, protectedLine, u"update failed: pkexec exited with status 126"_s},
                            u"2026-12-03T10:00:00Z"_s));
    EXPECT_EQ(manager()->takeUnreportedInstallFailure(), u"pkexec exited with status 126"_s);
    const ApplicationUpdateError told = ApplicationUpdateError::installerFailed(u"pkexec exited with status 126"_s);
    EXPECT_EQ(told.description(), u"管理员授权已取消，更新未安装"_s);
}

// Whatever the installer or the swap program said, and whatever pkexec's status, the user reads it
// in their own words; the installer's stay in the log.
TEST_F(ApplicationUpdateInstallTest, ASwapRefusalIsToldInChinese)
{
    const QString log = settings().installerLogPath;
    const QString started =
        u"started current=/opt/tavik.app staged=/home/u/.local/share/tavik/updates/staged-1.4.2-58.app pid=42"_s;
    const QString protectedLine = u"installing into protected directory; requesting administrator authorization"_s;
    // Several rows share this status and some share the seal prefix too, so the status alone
    // cannot choose the message; the words after it must be read as well.
    const QString refused = u"pkexec exited with status 74: "_s;
    const QString seal = u"the seal of /opt/.tavik-incoming-0F6C2E4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B.app does not hold: "_s;
    // reason is what follows "update failed: " in the log, and told is the sentence the user sees
    // for it.
    const struct {
        const char *name;
        QString reason;
        QString told;
    } rows[] = {
        {"an older release",
         refused + u"version 1.4.2 build 58 is not newer than the installed version 1.10.0 build 3"_s,
         u"更新程序拒绝安装：这个版本不比已安装的版本新"_s},
        {"a changed file", refused + seal + u"other content than sealed: bin/tavik"_s,
         u"更新程序拒绝安装：更新包与签名不符"_s},
        {"a mode the seal does not hold", refused + seal + u"another mode than sealed: share/tavik/private"_s,
         u"更新程序拒绝安装：更新包中文件的权限与签名不符"_s},
        {"another release than staged", refused + u"the staged app is not com.tavik.app version 1.4.2 build 58"_s,
         u"更新程序拒绝安装：更新包版本或应用标识不匹配"_s},
        {"the prompt dismissed", u"pkexec exited with status 126"_s, u"管理员授权已取消，更新未安装"_s},
        {"not authorized", u"pkexec exited with status 127"_s, u"未获得管理员授权，更新未安装"_s},
        {"a folder above others may write",
         u"pkexec exited with status 65: may be written by others than root: /home/u"_s,
         u"更新程序拒绝安装：tavik 所在的文件夹 /home/u 可被管理员以外的用户修改，为安全起见未安装更新。请把 tavik 安装到只有管理员能修改的位置"_s},
        {"another request refused",
         u"pkexec exited with status 65: current app is not a folder named tavik.app: /opt/x"_s,
         u"更新程序拒绝安装：tavik 的安装位置不符合要求"_s},
        {"the swap program's usage", u"pkexec exited with status 64: usage: tavik-update-swap install"_s,
         u"更新组件版本不一致，请重新安装 tavik"_s},
        {"a seal without sizes", refused + seal + u"the seal records no size for bin/tavik"_s,
         u"更新程序拒绝安装：更新包的签名过旧，请重新下载更新"_s},
        {"a link out", refused + u"link leads out of the staged app: /home/u/x/share/p"_s,
         u"更新程序拒绝安装：更新包中有指向包外的链接"_s},
        {"a full disk", refused + u"cannot write /opt/.tavik-incoming-1.app/bin/tavik: No space left on device"_s,
         u"安装位置的磁盘空间不足，更新未安装"_s},
        {"another system error", refused + u"cannot create /opt/.tavik-incoming-1.app: Read-only file system"_s,
         u"更新程序无法在安装位置完成文件操作，更新未安装"_s},
        {"a crash", u"pkexec exited with status 134"_s, u"更新程序意外退出（状态 134），更新未安装"_s},
        {"the installer's own copy", u"unsupported file type /home/u/x/share/pipe"_s, u"更新包中有不支持的文件类型"_s},
        {"no pkexec", u"cannot start /usr/bin/pkexec: No such file or directory"_s, u"无法请求管理员授权"_s},
        {"an old folder left", u"old app left at /opt/.tavik-incoming-1.app: cannot remove /opt/x: Busy"_s,
         u"新版本已安装，但旧版本未能删除，下次更新时会再清理"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(dir.filePath(u"tavik.conf"_s));
        writeLog(log,
                 logLines({started, protectedLine, u"update failed: "_s + row.reason, u"started the app in place"_s}));
        const std::optional<QString> failure = manager()->takeUnreportedInstallFailure();
        // Stops here when nothing was reported, because the next line dereferences the optional.
        ASSERT_EQ(failure, row.reason);
        const ApplicationUpdateError told = ApplicationUpdateError::installerFailed(*failure);
        EXPECT_EQ(told.description(), row.told);
        EXPECT_EQ(told.detail(), row.reason) << "the log keeps the installer's words";
    }
}

TEST_F(ApplicationUpdateInstallTest, AnInstallThatNeedsTheAdministratorSaysSoBeforeTheHandOff)
{
    const ApplicationUpdateManifest manifest = publish(u"61"_s);
    auto updates = manager();
    // The same manager answers differently once the flag changes, so the note must be worked out
    // on each call and not kept from the first.
    EXPECT_EQ(updates->administratorNote(), QString());
    administrator = true;
    EXPECT_EQ(updates->administratorNote(), u"tavik 安装在需要管理员权限的位置，安装更新时系统会请求管理员授权"_s);
    test::awaitTask(updates->downloadAndInstall(manifest));
    EXPECT_EQ(handOffs.size(), 1);
    EXPECT_EQ(updates->statusText(), u"更新已验证，正在重启 tavik；接下来系统会请求管理员授权"_s);
}

TEST_F(ApplicationUpdateInstallTest, AnInstallAwayFromTheStartScreenIsRefusedAndOfferedAgain)
{
    const ApplicationUpdateManifest manifest = publish(u"62"_s);
    const QString text = u"结束当前会议并返回开始页后才能安装更新"_s;
    auto updates = manager();
    // Asked during a meeting: nothing is fetched.
    gate = text;
    // The gate is asked before the download: the request count below stays at 0.
    test::awaitTask(updates->downloadAndInstall(manifest));
    EXPECT_EQ(updates->errorMessageText(), text);
    EXPECT_EQ(updates->statusText(), u"更新失败："_s + text);
    EXPECT_EQ(server->requestCount(manifest.packageURL.path()), 0);
    EXPECT_FALSE(updates->isDownloading());

    // A meeting started while the package downloaded: no installer, no quit, the offer stands.
    gate.clear();
    // The gate is open when the install starts and is closed before the task is awaited. The
    // manager must therefore ask again after the download, just before it would start the
    // installer.
    auto installing = updates->downloadAndInstall(manifest);
    gate = text;
    test::awaitTask(std::move(installing));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_TRUE(handOffs.isEmpty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(updates->errorMessageText(), text);
    // Stops the test when no offer is left, since the next line reads through the optional.
    ASSERT_TRUE(updates->hasAvailableUpdate());
    EXPECT_EQ(updates->availableUpdate()->build, u"62"_s);
    EXPECT_FALSE(updates->hasHandedOff());
}
