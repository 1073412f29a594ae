/*
 * Drives LocalMLXRuntimeManager through complete installations against local HTTP and HTTPS
 * servers, then checks the folders, the state and the error text that remain. InstallFixture
 * builds a runtime folder, optionally seals it, zips it and writes a manifest whose digest belongs
 * to that zip. A test publishes its packages, points TAVIK_LOCAL_MLX_MANIFEST_URL at a manifest
 * and awaits install() on a manager. Managers made by one fixture share the same folders, so a new
 * one stands for the next start of the application. Some tests step in halfway from a timer, which
 * works because the awaiting call keeps the event loop running.
 */
#include "app/runtime/LocalMLXRuntimeError.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/RuntimeSeal.h"
#include "core/download/Ed25519.h"
#include "core/download/Sha256.h"
#include "RuntimeTestSupport.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "StandinDownloads.h"
#include "WaitUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using tavik::test::waitUntil;
using tavik::test::awaitTask;
using tavik::test::contents;
using tavik::test::freePort;
using tavik::test::ScopedEnv;
using tavik::test::writeFile;

namespace {

using test::team;
// Where the runtime folder sits inside the package. The closing slash matters: zipFolder and the
// manifest's entrypoint append a name directly to it, and publish chops it off when it needs the
// folder itself.
const QString prefix = u"tavik.app/libexec/local-mlx/"_s;

// Zips `folder` under `under` with libarchive's writer, files stored as they are.
void zipFolder(const QString &folder, const QString &under, const QString &zip)
{
    // The writer is driven in a fixed order: format and options, then the file, then for each
    // entry its header before its data, and the close at the end.
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_set_options(writer, "zip:compression=store");
    // A failed ASSERT returns from this helper alone; the calling publish carries on and only the
    // test result records it.
    ASSERT_EQ(archive_write_open_filename(writer, QFile::encodeName(zip).constData()), ARCHIVE_OK);
    // Without FollowSymlinks the iterator lists a linked folder but does not descend into it, so
    // links stay links in the zip.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // Sorting makes the entry order independent of the file system and puts a folder before its
    // contents, since "_internal" sorts ahead of "_internal/libopus.so".
    paths.sort();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // With the runtime prefix, "_internal/libopus.so" becomes
        // "tavik.app/libexec/local-mlx/_internal/libopus.so"; with an empty `under` the names
        // start at `folder` itself.
        const QByteArray name = (under + QDir(folder).relativeFilePath(path)).toUtf8();
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.constData());
        QByteArray body;
        // Links are tested first because isDir() and isExecutable() look through a link at its
        // target, and the link would be packed as what it points to.
        if (info.isSymLink()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            // Relative, as written: the link's own text.
            char target[4096];
            // readlink adds no terminating zero, so the returned length decides where the target's
            // text ends.
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            archive_entry_set_symlink(entry, QByteArray(target, int(length)).constData());
        } else if (info.isDir()) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            body = contents(path);
            archive_entry_set_filetype(entry, AE_IFREG);
            // The executable bit has to survive packing, because the entry point is started as a
            // program after installation.
            archive_entry_set_perm(entry, info.isExecutable() ? 0755 : 0644);
            // The size belongs to the entry's header, so it is set before the header is written.
            archive_entry_set_size(entry, body.size());
        }
        archive_write_header(writer, entry);
        // Folders, links and empty files consist of a header alone.
        if (!body.isEmpty())
            archive_write_data(writer, body.constData(), body.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory. The digest in the manifest is right only if it
    // is taken after this.
    archive_write_close(writer);
    archive_write_free(writer);
}

QString sha256Of(const QString &path)
{
    // The whole file is read into memory, which for the bulky packages means well over a hundred
    // megabytes.
    return Sha256::ofBytes(contents(path));
}

// Everything below `folder`, relative, hidden entries included.
QStringList listing(const QString &folder)
{
    // entryList goes one level deep, so the tests compare direct children in name order. A folder
    // that does not exist gives an empty list, which also counts as nothing left behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A package service over HTTPS with its own authority, a signing key, and a manager whose runtimes
// live in a private folder.
class InstallFixture {
public:
    InstallFixture()
    {
        // The certificates come first: the HTTPS server needs them to listen, and the downloader
        // learns of their authority through the CA file set below.
        certificates = standin::TestCertificates::make(dir.path());
        served = dir.path() + u"/served"_s;
        QDir().mkpath(served);
        // Both servers hand out the same folder, so one publish() reaches them both and the URL
        // alone decides the scheme.
        https = std::make_unique<standin::StandinDownloads>(served);
        EXPECT_TRUE(https->listen(0, certificates));
        http = std::make_unique<standin::StandinDownloads>(served);
        EXPECT_TRUE(http->listen());
        // All places lie inside the temporary folder, so an installation touches nothing of the
        // user's own. The path ending in "none" is not created here.
        options.places = {dir.path() + u"/local-backend"_s, dir.path() + u"/logs/local-mlx.log"_s,
                          dir.path() + u"/none"_s};
        options.port = freePort();
        options.build.runtimeTeamID = team;
        // The manager gets just the public half of the key; publish() seals with the private half
        // of the same pair.
        options.build.sealPublicKeys = {QString::fromLatin1(key.publicKey.toBase64())};
        // This alone permits nothing unsigned: the environment variable must also be "1", as the
        // test with the HTTP package shows.
        options.allowUnsignedTestSwitch = true;
        options.download.folder = dir.path() + u"/downloads"_s;
        options.download.caFile = certificates.caFile;
    }

    // A sealed package of `version` served at /<name>.zip and its manifest at /<name>.json.
    // `bulk` adds an incompressible file of that many bytes.
    void publish(const QString &name, const QString &version, const QString &packagedVersion = {}, qint64 bulk = 0,
                 const QString &digest = {}, bool sealed = true)
    {
        // Each name has its own build folder, emptied first so that files of an earlier publish
        // under that name do not slip into the new package.
        const QString tree = dir.path() + u"/build-"_s + name;
        QDir(tree).removeRecursively();
        // `root` is the folder that gets sealed and installed. Normally it is the whole tree and
        // zipFolder supplies the prefix; for the cross-package link it sits at its real depth,
        // such as build-linked/tavik.app/libexec/local-mlx, so that it can have a neighbour.
        const QString root = linkAcrossPackage ? tree + u'/' + prefix.chopped(1) : tree;
        writeFile(root + u"/tavik-local-mlx"_s, contents(QStringLiteral(TAVIK_STANDIN_PATH)), true);
        // version.txt normally agrees with the manifest. Passing `packagedVersion` makes them
        // differ, for instance 1.3.0 in the manifest and 1.3.1 in the package.
        writeFile(root + u"/version.txt"_s, ((packagedVersion.isEmpty() ? version : packagedVersion) + u'\n').toUtf8());
        writeFile(root + u"/_internal/libopus.so"_s, "opus");
        // A relative link that stays inside the runtime folder; the first test checks that it is
        // still a link once installed.
        QFile::link(u"libopus.so"_s, root + u"/_internal/libopus-link.so"_s);
        if (bulk > 0) {
            QByteArray data(bulk, Qt::Uninitialized);
            // fillRange counts 32-bit words, so `bulk` should be a multiple of 4: 256 MiB gives
            // 67108864 words. Up to three bytes at the end of any other size would stay
            // uninitialized.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), bulk / 4);
            // The tests that act during unpacking search for this very name to tell that
            // extraction is under way.
            writeFile(root + u"/_internal/weights.bin"_s, data);
        }
        if (linkAcrossPackage) {
            writeFile(tree + u"/tavik.app/libexec/other/data.bin"_s, "other");
            // Seen from local-mlx/_internal, two steps up is libexec, so the link reaches
            // libexec/other/data.bin: within the package, but outside the runtime folder.
            QFile::link(u"../../other/data.bin"_s, root + u"/_internal/other-link"_s);
        }
        // The folder is complete before it is sealed and sealed before it is zipped, so the served
        // package holds exactly what the seal was made for.
        if (sealed)
            FolderSeal::seal(root, team, u"tavik-local-mlx"_s, key.privateKey);
        const QString zip = served + u'/' + name + u".zip"_s;
        if (linkAcrossPackage)
            zipFolder(tree, {}, zip);
        else
            zipFolder(root, prefix, zip);
        // A sealed package gets an HTTPS address and an unsealed one an HTTP address. The digest
        // is that of the finished zip unless the caller passes another, which leaves the zip
        // intact and only the manifest wrong.
        const QJsonObject runtime{
            {u"version"_s, version},
            {u"package_url"_s, (sealed ? https : http)->url(QString(u"/"_s + name + u".zip"_s)).toString()},
            {u"package_sha256"_s, digest.isEmpty() ? sha256Of(zip) : digest},
            {u"entrypoint"_s, QString(prefix + u"tavik-local-mlx"_s)},
            {u"team_id"_s, team}};
        writeFile(served + u'/' + name + u".json"_s,
                  QJsonDocument(QJsonObject{{u"schema_version"_s, 2}, {u"runtime"_s, QJsonValue(runtime)}}).toJson());
    }

    // Encoded bytes, because the value goes into an environment variable. Tests that want the
    // manifest over HTTP ask the other server for its URL instead.
    QByteArray manifestURL(const QString &name) const { return https->url(u'/' + name + u".json"_s).toEncoded(); }

    // Makes a new manager from the present options on each call, over whatever earlier ones left
    // in the folders.
    std::unique_ptr<LocalMLXRuntimeManager> manager()
    {
        return std::make_unique<LocalMLXRuntimeManager>(options, Clock::system());
    }
    QString runtimes() const { return options.places.runtimesDir(); }
    QStringList hiddenInRuntimes() const { return listing(runtimes()).filter(QRegularExpression(u"^\\."_s)); }
    QStringList downloads() const { return listing(options.download.folder); }

    // Declared first and so destroyed last: the servers are gone before the folder they serve is
    // removed.
    QTemporaryDir dir;
    standin::TestCertificates certificates;
    QString served;
    std::unique_ptr<standin::StandinDownloads> https;
    std::unique_ptr<standin::StandinDownloads> http;
    // Initialized before the constructor's body runs, which already needs the public key.
    Ed25519::KeyPair key = Ed25519::generate();
    LocalMLXRuntimeManager::Options options;
    // The runtime folder links to a file of the package beside it.
    bool linkAcrossPackage = false;
};

// The bound only ends a hang: the bulky package's download and unpacking under ASan take a minute
// or more on a loaded machine with two cores.
std::exception_ptr failureOf(QCoro::Task<void> task)
{
    // Turns a thrown error into a value, so that a test can compare outcomes. A null pointer means
    // the task ran to its end.
    try {
        awaitTask(std::move(task), 300s);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Reduces an outcome to one comparable text: "ok" for no error, "cancelled" for a cancellation,
// otherwise the error's own description.
QString describe(const std::exception_ptr &error)
{
    if (!error)
        return u"ok"_s;
    try {
        // The pointer's type can be told only by throwing it again. CancelledError has its clause
        // ahead of Error, so a cancellation yields the fixed word.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return u"cancelled"_s;
    } catch (const Error &e) {
        return e.description();
    }
    // An exception of some other type ends here and matches none of the outcomes the tests expect.
    return u"?"_s;
}

// Proves that an installed runtime really runs and reports `version`. It is stopped again before
// returning, because install() refuses to work while a runtime is running.
void startAndStop(LocalMLXRuntimeManager &manager, const QString &version)
{
    awaitTask(manager.start(), 30s);
    EXPECT_EQ(manager.state().kind, LocalMLXRuntimeState::Kind::ready);
    EXPECT_EQ(manager.runtimeVersion(), version);
    awaitTask(manager.stopAndWaitForExit(8s));
}

} // namespace

// One manager installs 1.2.0 into an empty folder and then again over itself, so both the fresh
// path and the replacing path are covered.
TEST(LocalMLXRuntimeInstall, SignedPackageOverHttpsIsInstalledStartsAndReplacesItsOwnVersion)
{
    InstallFixture fixture;
    fixture.publish(u"good"_s, u"1.2.0"_s);
    // User info in the override reaches no log line.
    QUrl withUserInfo = QUrl::fromEncoded(fixture.manifestURL(u"good"_s));
    withUserInfo.setUserInfo(u"someone:hunter2"_s);
    // The variable stays set to the end of the test, so the second install() reads the same
    // manifest.
    const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", withUserInfo.toEncoded());
    auto manager = fixture.manager();
    EXPECT_EQ(manager->state().kind, LocalMLXRuntimeState::Kind::notInstalled);

    std::vector<LocalMLXRuntimeState::Kind> kinds;
    // Connected without a context object, the lambda runs inside the emit and records the state of
    // that very moment, even if the next change follows at once.
    QObject::connect(manager.get(), &LocalMLXRuntimeManager::stateChanged,
                     [&] { kinds.push_back(manager->state().kind); });
    {
        const tavik::test::LogCapture log;
        awaitTask(manager->install(), 60s);
        EXPECT_TRUE(log.contains(u"local MLX runtime install started source=https://127.0.0.1"_s));
        EXPECT_FALSE(log.contains(u"hunter2"_s));
        EXPECT_FALSE(log.contains(u"someone"_s));
    }
    // The comparison is exact: a repeated, missing or extra state change fails it.
    EXPECT_EQ(kinds,
              (std::vector{LocalMLXRuntimeState::Kind::downloading, LocalMLXRuntimeState::Kind::installing,
                           LocalMLXRuntimeState::Kind::installed}));
    EXPECT_EQ(contents(fixture.runtimes() + u"/current-version.txt"_s), "1.2.0\n");
    // Hidden entries are listed too, so this also shows that no staging or backup folder remains.
    EXPECT_EQ(listing(fixture.runtimes()), (QStringList{u"1.2.0"_s, u"current-version.txt"_s}));
    EXPECT_TRUE(QFileInfo(fixture.runtimes() + u"/1.2.0/_internal/libopus-link.so"_s).isSymLink());
    EXPECT_TRUE(fixture.downloads().isEmpty());
    const qint64 size = QFileInfo(fixture.served + u"/good.zip"_s).size();
    // The progress stays readable after success, at its final values. ASSERT guards the
    // dereferences below, as the progress is an optional.
    ASSERT_TRUE(manager->downloadProgress());
    EXPECT_EQ(manager->downloadProgress()->fraction, 1.0);
    EXPECT_EQ(manager->downloadProgress()->receivedBytes, size);
    EXPECT_EQ(manager->downloadProgress()->totalBytes, size);
    EXPECT_EQ(manager->downloadProgress()->etaSeconds, 0);
    EXPECT_FALSE(manager->downloadProgress()->currentFile);
    startAndStop(*manager, u"1.2.0"_s);

    // The same version again: the old folder is parked as a backup, and gone at the end.
    writeFile(fixture.runtimes() + u"/1.2.0/old-copy"_s, "x");
    awaitTask(manager->install(), 60s);
    EXPECT_EQ(manager->state(), LocalMLXRuntimeState::installed(u"1.2.0"_s));
    EXPECT_EQ(listing(fixture.runtimes()), (QStringList{u"1.2.0"_s, u"current-version.txt"_s}));
    // No package contains old-copy, so its absence shows that the folder was exchanged as a whole
    // and not written over.
    EXPECT_FALSE(QFileInfo::exists(fixture.runtimes() + u"/1.2.0/old-copy"_s));
    EXPECT_TRUE(fixture.downloads().isEmpty());
    startAndStop(*manager, u"1.2.0"_s);
}

// The same unsealed package is tried twice, first without the environment variable and then with
// it; the fixture's build option is on both times.
TEST(LocalMLXRuntimeInstall, UnsignedTestPackageOverLoopbackHttpOnlyWithTheSwitch)
{
    InstallFixture fixture;
    // The empty and zero arguments keep the defaults; only the last one matters here, which skips
    // the seal and selects the HTTP address.
    fixture.publish(u"plain"_s, u"1.2.0"_s, {}, 0, {}, false);
    const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.http->url(u"/plain.json"_s).toEncoded());
    {
        // Without the switch the manifest's http package is refused before any download.
        auto manager = fixture.manager();
        EXPECT_EQ(describe(failureOf(manager->install())), LocalMLXRuntimeError::insecurePackageURL().description());
        // The error alone would not show when the refusal came; the request count shows that the
        // zip was never asked for.
        EXPECT_EQ(fixture.http->requestCount(u"/plain.zip"_s), 0);
    }
    // Set only after the first manager is gone, so the refusal above was judged without it.
    const ScopedEnv unsignedSwitch("TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME", "1");
    auto manager = fixture.manager();
    awaitTask(manager->install(), 60s);
    EXPECT_EQ(contents(fixture.runtimes() + u"/current-version.txt"_s), "1.2.0\n");
    startAndStop(*manager, u"1.2.0"_s);
}

// The package's links all stay inside it, but only the runtime folder is installed: one of its
// links to another part of the package would lead out of the runtimes once in place.
TEST(LocalMLXRuntimeInstall, ALinkFromTheInstalledFolderToTheRestOfThePackageIsRefused)
{
    InstallFixture fixture;
    // publish() reads this flag while it builds the package, so it must be set before the call.
    fixture.linkAcrossPackage = true;
    fixture.publish(u"linked"_s, u"1.2.0"_s, {}, 0, {}, false);
    const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.http->url(u"/linked.json"_s).toEncoded());
    const ScopedEnv unsignedSwitch("TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME", "1");
    auto manager = fixture.manager();
    const QString outcome = describe(failureOf(manager->install()));
    // Only the beginning and the end of the message are compared, because the path between them
    // depends on the temporary folder.
    EXPECT_TRUE(outcome.startsWith(u"运行组件包含不安全路径："_s)) << outcome.toStdString();
    EXPECT_TRUE(outcome.endsWith(u"/local-mlx/_internal/other-link"_s)) << outcome.toStdString();
    EXPECT_EQ(manager->state(), LocalMLXRuntimeState::failed(outcome));
    // Nothing was installed before, so after the refusal the folder must be empty, hidden entries
    // included.
    EXPECT_EQ(listing(fixture.runtimes()), QStringList{});
    EXPECT_TRUE(fixture.downloads().isEmpty());
}

// Installs 1.2.0, then lets three different packages of 1.3.0 fail, each at another point, and
// checks after each that the files of 1.2.0 are still in place.
TEST(LocalMLXRuntimeInstall, FailuresLeaveTheInstalledRuntimeAlone)
{
    InstallFixture fixture;
    fixture.publish(u"good"_s, u"1.2.0"_s);
    // Sixty-four times "a" has the form of a valid digest, so the manifest is accepted and the
    // failure comes from comparing it with the downloaded zip.
    fixture.publish(u"digest"_s, u"1.3.0"_s, {}, 0, QString(64, u'a'));
    fixture.publish(u"mismatch"_s, u"1.3.0"_s, u"1.3.1"_s);
    fixture.publish(u"missing"_s, u"1.3.0"_s);
    // Removed after publishing, because the manifest needs the zip's digest. The manifest can
    // still be fetched, but its package cannot.
    QFile::remove(fixture.served + u"/missing.zip"_s);
    {
        const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(u"good"_s));
        auto manager = fixture.manager();
        awaitTask(manager->install(), 60s);
    }
    // `outcome` is searched for within the message, so the digest row can give just the part that
    // is known in advance. `stateWhenFailed` is the phase that the failure must interrupt.
    const struct {
        const char *name;
        QString outcome;
        std::optional<LocalMLXRuntimeState::Kind> stateWhenFailed;
    } cases[] = {
        {"missing", LocalMLXRuntimeError::invalidPackageResponse().description(),
         LocalMLXRuntimeState::Kind::downloading},
        {"digest", u"运行组件校验失败：期望 "_s + QString(64, u'a'), LocalMLXRuntimeState::Kind::downloading},
        {"mismatch", LocalMLXRuntimeError::versionMismatch(u"1.3.0"_s, u"1.3.1"_s).description(),
         LocalMLXRuntimeState::Kind::installing},
    };
    for (const auto &c : cases) {
        const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(QString::fromLatin1(c.name)));
        auto manager = fixture.manager();
        // No row expects this starting value, so an installation that fails without entering any
        // phase is noticed.
        LocalMLXRuntimeState::Kind lastBeforeFailure = LocalMLXRuntimeState::Kind::notInstalled;
        QObject::connect(manager.get(), &LocalMLXRuntimeManager::stateChanged, [&] {
            // The failed state itself is skipped, which leaves the phase that was active just
            // before it.
            if (manager->state().kind != LocalMLXRuntimeState::Kind::failed)
                lastBeforeFailure = manager->state().kind;
        });
        // The kernel queues every name made in the runtimes folder, however briefly it lived.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Watched from before install(), so that the queue holds what this attempt creates or
        // moves into the folder and nothing older.
        ASSERT_GE(
            ::inotify_add_watch(watch, QFile::encodeName(fixture.runtimes()).constData(), IN_CREATE | IN_MOVED_TO), 0);
        const QString outcome = describe(failureOf(manager->install()));
        char events[4096];
        // The descriptor does not block: with an empty queue read() returns -1, which counts as
        // nothing seen, instead of waiting.
        const bool stagingSeen = ::read(watch, events, sizeof events) > 0;
        ::close(watch);
        EXPECT_TRUE(outcome.contains(c.outcome)) << c.name << " " << outcome.toStdString();
        EXPECT_EQ(manager->state(), LocalMLXRuntimeState::failed(outcome)) << c.name;
        EXPECT_EQ(lastBeforeFailure, c.stateWhenFailed) << c.name;
        // The version conflict shows only in the unpacked version.txt, so that case may use a
        // staging folder. The other two must fail before anything is made here.
        if (std::string_view(c.name) != "mismatch")
            EXPECT_FALSE(stagingSeen) << c.name;
        EXPECT_EQ(listing(fixture.runtimes()), (QStringList{u"1.2.0"_s, u"current-version.txt"_s})) << c.name;
        EXPECT_EQ(contents(fixture.runtimes() + u"/current-version.txt"_s), "1.2.0\n") << c.name;
        EXPECT_TRUE(fixture.downloads().isEmpty()) << c.name;
        // The state does not block a later attempt, and the old runtime still runs.
        EXPECT_FALSE(manager->hasActiveInstall());
    }
    auto manager = fixture.manager();
    startAndStop(*manager, u"1.2.0"_s);
}

// One manager meets three reasons to refuse: an address that cannot be parsed, an installation
// already going on, and a runtime that is running.
TEST(LocalMLXRuntimeInstall, Refusals)
{
    InstallFixture fixture;
    fixture.publish(u"good"_s, u"1.2.0"_s);
    // The slow route keeps the first installation downloading while the second is attempted.
    fixture.https->setRoute(u"/good.zip"_s, [] {
        standin::RouteScript slow;
        slow.dripBytesPerSecond = 200000;
        return slow;
    }());
    const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(u"good"_s));
    auto manager = fixture.manager();

    {
        // Covers the good address for this block only; the installations further down read the
        // outer value again.
        const ScopedEnv bad("TAVIK_LOCAL_MLX_MANIFEST_URL", "::me:secret@not a url");
        const QString outcome = describe(failureOf(manager->install()));
        EXPECT_TRUE(outcome.endsWith(u"：地址无法解析"_s)) << outcome.toStdString();
        EXPECT_EQ(manager->state(), LocalMLXRuntimeState::failed(outcome));
    }

    CancelSource source;
    // The task runs up to its first suspension inside the call, so the state is already
    // downloading on the next line, before the event loop has turned.
    auto first = manager->install(source.token());
    EXPECT_EQ(manager->state().kind, LocalMLXRuntimeState::Kind::downloading);
    EXPECT_EQ(describe(failureOf(manager->install())), LocalMLXRuntimeError::installActiveText());
    // The refused call must leave the state of the running installation untouched.
    EXPECT_EQ(manager->state().kind, LocalMLXRuntimeState::Kind::downloading);
    source.cancel();
    EXPECT_EQ(describe(failureOf(std::move(first))), u"cancelled"_s);
    // An empty script takes the slow delivery away, so the next installation can finish within its
    // minute.
    fixture.https->setRoute(u"/good.zip"_s, {});

    awaitTask(manager->install(), 60s);
    awaitTask(manager->start(), 30s);
    EXPECT_EQ(describe(failureOf(manager->install())), LocalMLXRuntimeError::runningDuringInstallText());
    // Unlike the refusal during an active installation, this one does change the state to failed.
    EXPECT_EQ(manager->state(), LocalMLXRuntimeState::failed(LocalMLXRuntimeError::runningDuringInstallText()));
    awaitTask(manager->stopAndWaitForExit(8s));
}

// Cancels once during the download and once during unpacking, with 1.2.0 installed beforehand, so
// a cancelled update must fall back to that version.
TEST(LocalMLXRuntimeInstall, CancellingLeavesNothingBehind)
{
    InstallFixture fixture;
    fixture.publish(u"good"_s, u"1.2.0"_s);
    fixture.publish(u"slow"_s, u"1.3.0"_s);
    fixture.https->setRoute(u"/slow.zip"_s, [] {
        standin::RouteScript slow;
        slow.dripBytesPerSecond = 100000;
        return slow;
    }());
    // Large enough for unpacking to last over many timer ticks, so that the poll can catch it
    // halfway.
    fixture.publish(u"bulky"_s, u"1.3.0"_s, {}, 256 * 1024 * 1024);
    {
        const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(u"good"_s));
        auto manager = fixture.manager();
        awaitTask(manager->install(), 60s);
    }
    const struct {
        const char *name;
        LocalMLXRuntimeState::Kind cancelIn;
    } cases[] = {
        {"slow", LocalMLXRuntimeState::Kind::downloading},
        {"bulky", LocalMLXRuntimeState::Kind::installing},
    };
    for (const auto &c : cases) {
        const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(QString::fromLatin1(c.name)));
        auto manager = fixture.manager();
        CancelSource source;
        bool progressSeen = false;
        QObject::connect(manager.get(), &LocalMLXRuntimeManager::downloadProgressChanged, [&] {
            // Entering the downloading state is not enough: bytes must have arrived, or the
            // cancellation could come before the transfer.
            if (manager->downloadProgress() && manager->downloadProgress()->receivedBytes > 0)
                progressSeen = true;
        });
        QTimer poll;
        // The timer fires inside the await below. It can hit the middle of unpacking only as long
        // as that work leaves the event loop free.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (manager->state().kind != c.cancelIn)
                return;
            // Downloading: once bytes arrived; installing: once the pass has written a file.
            const bool inTheMiddle = c.cancelIn == LocalMLXRuntimeState::Kind::downloading
                ? progressSeen
                : QDirIterator(fixture.runtimes(), {u"weights.bin"_s}, QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories)
                      .hasNext();
            // The timer keeps firing until the task ends, so cancel() may be called several times.
            if (inTheMiddle)
                source.cancel();
        });
        poll.start(1);
        EXPECT_EQ(describe(failureOf(manager->install(source.token()))), u"cancelled"_s) << c.name;
        // Confirms that the poll reached its condition and that the outcome stems from this test's
        // own cancellation.
        EXPECT_TRUE(source.isCancelled()) << c.name;
        // A cancelled installation clears its progress, whereas a finished one keeps it.
        EXPECT_FALSE(manager->downloadProgress()) << c.name;
        EXPECT_EQ(manager->state(), LocalMLXRuntimeState::installed(u"1.2.0"_s)) << c.name;
        EXPECT_EQ(listing(fixture.runtimes()), (QStringList{u"1.2.0"_s, u"current-version.txt"_s})) << c.name;
        EXPECT_TRUE(fixture.downloads().isEmpty()) << c.name;
    }
}

// A second tavik that starts while this one unpacks leaves the installation's staging folder
// alone, although its own time says it was made long before that tavik started.
TEST(LocalMLXRuntimeInstall, ASecondRunSweepsNothingOfAnInstallationInProgress)
{
    InstallFixture fixture;
    fixture.publish(u"bulky"_s, u"1.3.0"_s, {}, 128 * 1024 * 1024);
    const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(u"bulky"_s));
    // Sets access and modification time one hour back, 3600 seconds, and returns whether that
    // worked.
    const auto age = [](const QString &path) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
    };
    auto manager = fixture.manager();
    // Also serves as the flag that the poll has done its work, so the steps below run to
    // completion once.
    std::unique_ptr<LocalMLXRuntimeManager> second;
    const tavik::test::LogCapture log;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // Once the pass has written a file into the staging folder.
        if (second || manager->state().kind != LocalMLXRuntimeState::Kind::installing
            || !QDirIterator(fixture.runtimes(), {u"weights.bin"_s}, QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories)
                    .hasNext())
            return;
        // Listed before the extra leftover is written, so exactly one staging folder, the live
        // one, is expected. Its leading dot makes the Hidden filter necessary.
        const QStringList staging = QDir(fixture.runtimes()).entryList({u".staging-*"_s}, QDir::Dirs | QDir::Hidden);
        ASSERT_EQ(staging.size(), 1);
        ASSERT_TRUE(age(fixture.runtimes() + u'/' + staging.first()));
        // A leftover beside it, so that the second run's sweep is seen to have run.
        writeFile(fixture.runtimes() + u"/.staging-OLD/x"_s, "x");
        // Aged after its file is written, because adding an entry would set the folder's
        // modification time to now again.
        ASSERT_TRUE(age(fixture.runtimes() + u"/.staging-OLD"_s));
        // Made from within the first manager's wait, so both exist while the unpacking goes on.
        second = fixture.manager();
    });
    poll.start(1);
    // Had the second manager removed the live staging folder, this installation would have lost
    // its files and could not end in "ok".
    EXPECT_EQ(describe(failureOf(manager->install())), u"ok"_s);
    ASSERT_TRUE(second) << "the pass wrote nothing the test saw";
    // The removal need not be done when the constructor returns, so the log line is waited for.
    EXPECT_TRUE(waitUntil([&] { return log.contains(u"local MLX runtime leftovers removed"_s); }));
    EXPECT_TRUE(log.contains(u"local MLX runtime leftovers removed names=.staging-OLD"_s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_EQ(manager->state(), LocalMLXRuntimeState::installed(u"1.3.0"_s));
}

// Recreates by hand what killed processes leave behind, and checks what goes when a manager is
// made, what goes at the next installation and what must stay.
TEST(LocalMLXRuntimeInstall, LeftoversOfAKilledInstallationAreClearedAndABackupGoesBack)
{
    InstallFixture fixture;
    fixture.publish(u"good"_s, u"1.2.0"_s);
    fixture.publish(u"next"_s, u"1.3.0"_s);
    {
        const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(u"good"_s));
        auto manager = fixture.manager();
        awaitTask(manager->install(), 60s);
    }
    // Killed mid-extraction: a half-written staging folder; the old runtime still starts.
    writeFile(fixture.runtimes() + u"/.staging-1/tavik.app/libexec/local-mlx/version.txt"_s, "1.3");
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // An hour ago lies before this process began. The same times are given to four folders in
    // turn; a folder left with its fresh time counts as belonging to this run.
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    // One of an earlier run goes as soon as a manager is made; this run's waits for the install.
    writeFile(fixture.runtimes() + u"/.staging-0/tavik.app/weights.bin"_s, "w");
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fixture.runtimes() + u"/.staging-0"_s).constData(), times, 0), 0);
    // The temporary manager lives until the end of this statement, and making it is what starts
    // the removal of .staging-0.
    startAndStop(*fixture.manager(), u"1.2.0"_s);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(fixture.runtimes() + u"/.staging-0"_s); }));
    EXPECT_TRUE(QFileInfo::exists(fixture.runtimes() + u"/.staging-1"_s));
    // Both were left before this process started.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fixture.runtimes() + u"/.staging-1"_s).constData(), times, 0), 0);
    // Killed mid-switch of a reinstall of 1.2.0 by two moves: the old folder parked, its place
    // empty; and a backup that names no place, which nothing proves abandoned.
    const QString parked = fixture.runtimes() + u"/.backup-"_s
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u"-1.2.0"_s;
    // The backup's name carries a UUID and then the version, here ending in "-1.2.0", which tells
    // where the folder belongs. ".backup-3" has no such ending.
    ASSERT_EQ(::rename(QFile::encodeName(fixture.runtimes() + u"/1.2.0"_s).constData(),
                       QFile::encodeName(parked).constData()),
              0);
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(parked).constData(), times, 0), 0);
    ASSERT_TRUE(QDir().mkpath(fixture.runtimes() + u"/.backup-3/x"_s));
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(fixture.runtimes() + u"/.backup-3"_s).constData(), times, 0), 0);
    {
        auto manager = fixture.manager();
        // current-version.txt still names 1.2.0 while its folder is parked, so a new manager
        // starts out as failed.
        EXPECT_EQ(manager->state().kind, LocalMLXRuntimeState::Kind::failed);
    }
    const ScopedEnv manifest("TAVIK_LOCAL_MLX_MANIFEST_URL", fixture.manifestURL(u"next"_s));
    auto manager = fixture.manager();
    awaitTask(manager->install(), 60s);
    // Both staging folders are gone, 1.2.0 is back beside the new 1.3.0, and the backup without a
    // version was left alone.
    EXPECT_EQ(listing(fixture.runtimes()),
              (QStringList{u".backup-3"_s, u"1.2.0"_s, u"1.3.0"_s, u"current-version.txt"_s}));
    // The content shows that the parked folder itself came back, not just an empty one of that
    // name.
    EXPECT_EQ(contents(fixture.runtimes() + u"/1.2.0/version.txt"_s), "1.2.0\n");
    startAndStop(*manager, u"1.3.0"_s);
}
