/*
 * Runs the uninstall on a throwaway home with real folders, a real trash folder and the key in a
 * test Secret Service, then checks what is gone, what stays and which error comes back.
 * makeUninstallContext turns the executable path and the environment into four folders to delete,
 * or refuses. The fixture drives whole runs with callbacks that count the runtime stops and the
 * terminations. The steps run in a fixed order: check the paths, stop the runtime, remove the key,
 * delete the data folders, trash the installation folder, terminate. A failing step leaves the
 * later ones undone, and the tests prove the order by what is left after each failure.
 */
#include "app/uninstall/ApplicationUninstaller.h"
#include "app/runtime/LocalRuntime.h"
#include "app/runtime/ModelDownloadManager.h"
#include "app/settings/BackendSettings.h"
#include "app/uninstall/ApplicationRemovalServices.h"
#include "app/uninstall/ApplicationUninstallError.h"
#include "app/uninstall/UninstallContext.h"
#include "core/backend/BackendSettingsError.h"
#include "platform/keystore/KeychainCredentialStore.h"

#include "AwaitTask.h"
#include "FakeCredentialStore.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using Case = ApplicationUninstallError::Case;

// Starts from an empty environment, so the HOME and XDG values of the machine running the tests
// can't leak into a row. A variable that isn't listed is unset.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<QString, QString>> values)
{
    QProcessEnvironment environment;
    for (const auto &[name, value] : values)
        environment.insert(name, value);
    return environment;
}

// A row with a failure expects that error and its targets are not looked at; a row without one
// expects exactly these targets.
struct ContextRow {
    const char *name;
    QString executable;
    QProcessEnvironment environment;
    std::optional<Case> failure;
    QStringList targets;
};

TEST(UninstallContext, GuardsTheInstallationFolderAndTheHome)
{
    const QString home = u"/home/ada"_s;
    const QString app = u"/home/ada/Apps/tavik.app/bin/tavik"_s;
    // The lists are compared in order: data, state, cache, config. The folders are deleted in this
    // order too, which the test with the locked state folder depends on.
    const QStringList defaults{home + u"/.local/share/tavik"_s, home + u"/.local/state/tavik"_s,
                               home + u"/.cache/tavik"_s, home + u"/.config/tavik"_s};
    // Paths are compared by folder, not by text: /home/adam/.cache begins with the characters of
    // /home/ada but lies outside it. A base folder equal to the home is refused even though its
    // tavik folder would be inside. In the last row the config base is
    // /home/ada/.local/share/tavik, which is also the data target, so deleting the data would take
    // the config base with it.
    const ContextRow rows[] = {
        {"defaults below the home", app, environmentOf({{u"HOME"_s, home}}), std::nullopt, defaults},
        {"a relative XDG value counts as unset", app,
         environmentOf({{u"HOME"_s, home}, {u"XDG_DATA_HOME"_s, u"share"_s}}), std::nullopt, defaults},
        {"XDG folders elsewhere in the home, written untidily",
         app,
         environmentOf({{u"HOME"_s, home + u"/"_s},
                        {u"XDG_DATA_HOME"_s, home + u"/x/../data"_s},
                        {u"XDG_STATE_HOME"_s, home + u"/./state"_s},
                        {u"XDG_CACHE_HOME"_s, home + u"/c"_s},
                        {u"XDG_CONFIG_HOME"_s, home + u"/conf/"_s}}),
         std::nullopt,
         {home + u"/data/tavik"_s, home + u"/state/tavik"_s, home + u"/c/tavik"_s, home + u"/conf/tavik"_s}},
        {"a folder written in capitals", u"/opt/Tavik.APP/bin/tavik"_s, environmentOf({{u"HOME"_s, home}}),
         std::nullopt, defaults},
        {"a bare executable",
         u"/home/ada/src/tavik/build/tavik"_s,
         environmentOf({{u"HOME"_s, home}}),
         Case::requiresApplicationBundle,
         {}},
        {"a folder not ending in .app",
         u"/opt/tavik/bin/tavik"_s,
         environmentOf({{u"HOME"_s, home}}),
         Case::requiresApplicationBundle,
         {}},
        {"another program in the folder",
         u"/opt/tavik.app/bin/other"_s,
         environmentOf({{u"HOME"_s, home}}),
         Case::requiresApplicationBundle,
         {}},
        {"no home", app, environmentOf({}), Case::homeUnavailable, {}},
        {"a relative home", app, environmentOf({{u"HOME"_s, u"ada"_s}}), Case::homeUnavailable, {}},
        {"data folder is the home",
         app,
         environmentOf({{u"HOME"_s, home}, {u"XDG_DATA_HOME"_s, home}}),
         Case::unsafeDataTarget,
         {}},
        {"data folder is the root",
         app,
         environmentOf({{u"HOME"_s, home}, {u"XDG_DATA_HOME"_s, u"/"_s}}),
         Case::unsafeDataTarget,
         {}},
        {"state folder outside the home",
         app,
         environmentOf({{u"HOME"_s, home}, {u"XDG_STATE_HOME"_s, u"/var/lib"_s}}),
         Case::unsafeDataTarget,
         {}},
        {"a home-like prefix is not the home",
         app,
         environmentOf({{u"HOME"_s, home}, {u"XDG_CACHE_HOME"_s, u"/home/adam/.cache"_s}}),
         Case::unsafeDataTarget,
         {}},
        {"a target that is another base folder",
         app,
         environmentOf({{u"HOME"_s, home}, {u"XDG_CONFIG_HOME"_s, home + u"/.local/share/tavik"_s}}),
         Case::unsafeDataTarget,
         {}},
    };
    for (const ContextRow &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.failure) {
            try {
                makeUninstallContext(row.executable, row.environment);
                // Without this line a row that expects an error would pass when nothing is thrown.
                ADD_FAILURE() << "no error";
            } catch (const ApplicationUninstallError &error) {
                EXPECT_EQ(error.kind(), *row.failure) << error.description().toStdString();
            }
        } else {
            const UninstallContext context = makeUninstallContext(row.executable, row.environment);
            EXPECT_EQ(context.dataTargets, row.targets);
        }
    }
    try {
        makeUninstallContext(u"/opt/tavik/bin/tavik"_s, environmentOf({{u"HOME"_s, home}}));
        ADD_FAILURE() << "no error";
    } catch (const ApplicationUninstallError &error) {
        // The message names the installation folder, two levels above the executable: /opt/tavik
        // for /opt/tavik/bin/tavik.
        EXPECT_EQ(error.description(), u"当前进程不是从 tavik.app 启动，不能执行完整卸载：/opt/tavik"_s);
    }
}

// Sets or clears the immutable flag, which stops even root from removing a file; false where the
// file system has no such flag.
bool setImmutable(const QString &path, bool immutable)
{
    // A read-only descriptor is enough for the flag calls and can be had for a folder as well as a
    // file; the tests pass both. O_NONBLOCK keeps the open from waiting on a special file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // The flags are read first and written back with one bit changed, because the second call
        // replaces the whole set.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

const QString storedKey = u"tk-uninstall-0123456789abcdef"_s;

// A user's home with every XDG folder inside it, tavik's data in each, an installation folder
// and the API key in the test command's Secret Service.
class UninstallTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown. An ASSERT inside
    // write() returns from write() alone, so SetUp goes on to the next file after it.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run through scripts/test.sh, which starts the test Secret Service";
        m_home = m_root.path() + u"/home"_s;
        setHome(m_home, m_home + u"/data"_s);
        // The file state/tavik-updater.log lies next to state/tavik and shares its prefix. It is
        // there to show that the folder is removed and not whatever starts with the same name.
        for (const QString &file : {u"data/tavik/meetings/m1/mic.caf"_s, u"data/tavik/models/asr/weights.bin"_s,
                                    u"state/tavik/logs/tavik.log"_s, u"cache/tavik/downloads/part"_s,
                                    u"config/tavik/tavik.conf"_s, u"state/tavik-updater.log"_s,
                                    u"Apps/tavik.app/bin/tavik"_s, u"Apps/tavik.app/share/tavik/app-info.json"_s})
            write(file);
        m_executable = m_home + u"/Apps/tavik.app/bin/tavik"_s;

        tavik::test::awaitTask(KeychainCredentialStore().writeAPIKey(storedKey));
    }

    // The Secret Service outlives the fixture, so a key left behind by one test would be seen by
    // the next.
    void TearDown() override { tavik::test::awaitTask(KeychainCredentialStore().writeAPIKey(std::nullopt)); }

    // The data folder is a parameter of its own, so that a test can aim it at the root or outside
    // the home while state, cache and config stay below the home.
    void setHome(const QString &home, const QString &data)
    {
        // The old scopes go before the new ones are made; the refusal table calls this once per
        // row and would otherwise pile up several scopes for the same variable.
        m_env.clear();
        m_env.emplace_back(std::make_unique<tavik::test::ScopedEnv>("HOME", QFile::encodeName(home)));
        const std::pair<const char *, QString> folders[] = {{"XDG_DATA_HOME", data},
                                                            {"XDG_STATE_HOME", home + u"/state"_s},
                                                            {"XDG_CACHE_HOME", home + u"/cache"_s},
                                                            {"XDG_CONFIG_HOME", home + u"/config"_s}};
        for (const auto &[name, value] : folders)
            m_env.emplace_back(std::make_unique<tavik::test::ScopedEnv>(name, QFile::encodeName(value)));
    }

    void write(const QString &relative)
    {
        const QString path = m_home + u'/' + relative;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The preferences file has to be readable INI, since BackendSettings opens it. For the
        // other files it matters only that they exist.
        file.write(relative.endsWith(u".conf"_s) ? "[backend]\nnetworkRoute=direct\n" : "x");
    }

    bool exists(const QString &relative) const { return QFileInfo::exists(m_home + u'/' + relative); }

    // Without a store the settings use the real key store. The function returns after the
    // credential has been loaded, so apiKey() can be compared at once and no load is still under
    // way when the uninstall begins.
    std::unique_ptr<BackendSettings> makeSettings(std::unique_ptr<BackendCredentialStore> store = nullptr)
    {
        if (!store)
            store = std::make_unique<KeychainCredentialStore>();
        auto settings = std::make_unique<BackendSettings>(m_home + u"/config/tavik/tavik.conf"_s, std::move(store),
                                                          BackendSettings::Storage::persistent);
        EXPECT_TRUE(tavik::test::waitUntil([&] { return !settings->isCredentialLoading(); }));
        return settings;
    }

    // Runs one uninstall; the error's description, or empty on success.
    QString uninstall(BackendSettings &settings, bool runtimeStops = true)
    {
        // The path and the environment are taken at the time of the call, so a test changes
        // m_executable or calls setHome() first and then uninstalls.
        ApplicationUninstaller uninstaller({
            .stopRuntime = [this, runtimeStops](std::chrono::seconds limit) -> QCoro::Task<void> {
                // Counted before the possible throw, so a stop that fails is counted as well.
                ++m_runtimeStops;
                EXPECT_EQ(limit, std::chrono::seconds(8));
                if (!runtimeStops)
                    throw BackendSettingsError::configurationUnavailable(u"本地 MLX 未在 8 秒内停止"_s);
                co_return;
            },
            .terminate = [this] { ++m_terminations; },
            .executablePath = m_executable,
            .environment = QProcessEnvironment::systemEnvironment(),
        });
        try {
            tavik::test::awaitTask(uninstaller.uninstall(settings));
            return {};
        } catch (const Error &error) {
            // An exception that isn't derived from Error is not caught here and fails the test.
            return error.description();
        }
    }

    std::optional<QString> keyInStore() { return tavik::test::awaitTask(KeychainCredentialStore().readAPIKey()); }

    // Looks at one file from each of the four data folders and one from the installation. The key
    // is read from the real store, even where the settings under test were given a fake one.
    void expectUntouched()
    {
        for (const QString &file :
             {u"data/tavik/meetings/m1/mic.caf"_s, u"state/tavik/logs/tavik.log"_s, u"cache/tavik/downloads/part"_s,
              u"config/tavik/tavik.conf"_s, u"Apps/tavik.app/bin/tavik"_s})
            EXPECT_TRUE(exists(file)) << file.toStdString();
        EXPECT_EQ(keyInStore(), storedKey);
        EXPECT_EQ(m_terminations, 0);
    }

    QTemporaryDir m_root;
    QString m_home;
    QString m_executable;
    // Declared after m_root and therefore destroyed before it: the variables stop pointing at the
    // temporary folder before that folder is deleted.
    std::vector<std::unique_ptr<tavik::test::ScopedEnv>> m_env;
    int m_runtimeStops = 0;
    int m_terminations = 0;
};

TEST_F(UninstallTest, RemovesTheDataFoldersAndTheKeyAndTrashesTheInstallationFolder)
{
    // A link inside the data folder to a folder of the user's: the link goes, never what it points at.
    write(u"Documents/notes/keep.md"_s);
    ASSERT_TRUE(QFile::link(m_home + u"/Documents/notes"_s, m_home + u"/data/tavik/meetings/notes"_s));
    auto settings = makeSettings();
    EXPECT_EQ(settings->apiKey(), storedKey);

    // The capture has to exist before the run, as the first expected line is logged at its start.
    tavik::test::LogCapture log;
    EXPECT_EQ(uninstall(*settings), QString());

    for (const QString &folder : {u"data/tavik"_s, u"state/tavik"_s, u"cache/tavik"_s, u"config/tavik"_s})
        EXPECT_FALSE(exists(folder)) << folder.toStdString();
    EXPECT_TRUE(exists(u"Documents/notes/keep.md"_s));
    EXPECT_TRUE(exists(u"state/tavik-updater.log"_s));
    EXPECT_FALSE(exists(u"Apps/tavik.app"_s));
    // The trash lies in XDG_DATA_HOME, here data/Trash, beside data/tavik and not in it, so
    // removing the data leaves it alone. The trash standard splits an entry in two: the folder
    // itself under files and a .trashinfo record under info.
    EXPECT_TRUE(exists(u"data/Trash/files/tavik.app/bin/tavik"_s));
    EXPECT_TRUE(exists(u"data/Trash/info/tavik.app.trashinfo"_s));
    EXPECT_EQ(keyInStore(), std::nullopt);
    EXPECT_EQ(m_runtimeStops, 1);
    EXPECT_EQ(m_terminations, 1);

    // Nothing writes the preferences file again once it is gone.
    settings->setSelectedTab(AppSettingsTab::captions);
    settings.reset();
    EXPECT_FALSE(exists(u"config/tavik"_s));

    EXPECT_TRUE(log.contains(u"uninstall started bundle=%1/Apps/tavik.app data_targets=4"_s.arg(m_home)));
    EXPECT_TRUE(log.contains(u"uninstall removed path=%1/data/tavik"_s.arg(m_home)));
    EXPECT_TRUE(log.contains(u"uninstall user data removal completed"_s));
    EXPECT_TRUE(log.contains(u"uninstall completed; terminating application"_s));
    // The key was loaded into the settings before the run, so it could have reached a log line.
    EXPECT_FALSE(log.contains(storedKey));
}

TEST_F(UninstallTest, RefusesBeforeChangingAnything)
{
    struct Row {
        const char *name;
        // An empty executable or dataHome stands for the fixture's own value, so each row spells
        // out just what it changes.
        QString executable;
        QString dataHome;
        bool runtimeStops;
        QString failure;
    };
    const Row rows[] = {
        {"a bare executable", m_home + u"/build/tavik"_s, {}, true, u"当前进程不是从 tavik.app 启动"_s},
        {"a folder not ending in .app",
         m_home + u"/opt/tavik/bin/tavik"_s,
         {},
         true,
         u"当前进程不是从 tavik.app 启动"_s},
        {"data folder set to the home", {}, m_home, true, u"卸载数据路径超出当前用户的主目录，未执行删除"_s},
        {"data folder set to the root", {}, u"/"_s, true, u"卸载数据路径超出当前用户的主目录，未执行删除"_s},
        {"data folder outside the home",
         {},
         m_root.path() + u"/elsewhere"_s,
         true,
         u"卸载数据路径超出当前用户的主目录，未执行删除"_s},
        {"a runtime that does not stop", {}, {}, false, u"本地 MLX 未在 8 秒内停止"_s},
    };
    // Kept aside because the loop overwrites m_executable; a row with an empty executable needs
    // the installed path again.
    const QString installed = m_executable;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_executable = row.executable.isEmpty() ? installed : row.executable;
        setHome(m_home, row.dataHome.isEmpty() ? m_home + u"/data"_s : row.dataHome);
        // New settings for each row, made after setHome(), so that a refused run in one row can't
        // affect the next.
        auto settings = makeSettings();
        const QString failure = uninstall(*settings, row.runtimeStops);
        // Compared with contains, since the message for a wrong installation folder goes on with
        // the path.
        EXPECT_TRUE(failure.contains(row.failure)) << failure.toStdString();
        // Run after every row, this also shows that the next row starts from a full home.
        expectUntouched();
    }
}

TEST_F(UninstallTest, AKeyStoreFailureStopsBeforeAnythingIsDeleted)
{
    tavik::test::FakeVault vault;
    vault.key = storedKey;
    // The key is cleared before the first folder is deleted, so an error from the store has to
    // leave all of the data in place.
    vault.writeFailure = BackendSettingsError::configurationUnavailable(u"密钥环不可用"_s);
    auto settings = makeSettings(std::make_unique<tavik::test::FakeCredentialStore>(vault));

    EXPECT_TRUE(uninstall(*settings).contains(u"密钥环不可用"_s));
    expectUntouched();
}

TEST_F(UninstallTest, AFolderThatCannotBeRemovedStopsTheRestAndASecondRunCompletes)
{
    const QString locked = m_home + u"/state/tavik/logs/tavik.log"_s;
    // Permission bits don't stop root, so root needs the immutable flag on the file. For other
    // users it is enough to take the write permission from the logs folder, because deleting a
    // file changes the folder that holds it.
    const bool asRoot = ::geteuid() == 0;
    const bool lockedUp = asRoot
        ? setImmutable(locked, true)
        : QFile::setPermissions(QFileInfo(locked).absolutePath(), QFile::ReadOwner | QFile::ExeOwner);
    if (!lockedUp)
        GTEST_SKIP() << "this file system cannot make a file that root cannot remove";
    auto settings = makeSettings();

    const QString failure = uninstall(*settings);
    // Unlocked before the checks: the second run must be able to delete the file, and so must the
    // temporary folder's own clean-up.
    if (asRoot)
        setImmutable(locked, false);
    else
        QFile::setPermissions(QFileInfo(locked).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    EXPECT_TRUE(failure.startsWith(u"删除 tavik 数据失败：%1/state/tavik："_s.arg(m_home))) << failure.toStdString();
    // Something must follow the path in the message, namely the reason for the failure.
    EXPECT_GT(failure.size(), u"删除 tavik 数据失败：%1/state/tavik："_s.arg(m_home).size());
    // Data comes before state in the order and is already gone; cache and config come after it and
    // must still be there, as must the installation folder.
    EXPECT_FALSE(exists(u"data/tavik"_s));
    EXPECT_TRUE(exists(u"cache/tavik/downloads/part"_s));
    EXPECT_TRUE(exists(u"config/tavik"_s));
    EXPECT_TRUE(exists(u"Apps/tavik.app/bin/tavik"_s));
    // The key went before the first folder, so the second run starts without one and has to cope
    // with that.
    EXPECT_EQ(keyInStore(), std::nullopt);
    EXPECT_EQ(m_terminations, 0);

    tavik::test::LogCapture log;
    EXPECT_EQ(uninstall(*settings), QString());
    // A folder removed by the first run is skipped and logged, not treated as an error. That is
    // what lets a half-finished uninstall be repeated.
    EXPECT_TRUE(log.contains(u"uninstall skipped missing path=%1/data/tavik"_s.arg(m_home)));
    for (const QString &folder : {u"state/tavik"_s, u"cache/tavik"_s, u"config/tavik"_s, u"Apps/tavik.app"_s})
        EXPECT_FALSE(exists(folder)) << folder.toStdString();
    EXPECT_TRUE(exists(u"data/Trash/files/tavik.app"_s));
    EXPECT_EQ(m_terminations, 1);
}

// A data folder that is itself a link is removed as a link, wherever it leads; one that resolves
// out of the home through a link above it is refused before the runtime stops or the key goes.
TEST_F(UninstallTest, DataFoldersThatAreLinksAreRemovedAsLinksAndAllAreCheckedFirst)
{
    // Inside the temporary root but beside the home, so it counts as outside the home and is still
    // cleaned up with the rest.
    const QString outside = m_root.path() + u"/elsewhere"_s;
    QDir().mkpath(outside + u"/cache/tavik"_s);
    // Opening the unnamed QFile creates an empty file, which is closed again at the end of the
    // statement.
    QFile(outside + u"/cache/tavik/keep"_s).open(QIODevice::WriteOnly);
    QDir(m_home + u"/cache/tavik"_s).removeRecursively();
    QDir(m_home + u"/state/tavik"_s).removeRecursively();
    // One leads out of the home, one nowhere.
    ASSERT_TRUE(QFile::link(outside + u"/cache/tavik"_s, m_home + u"/cache/tavik"_s));
    ASSERT_TRUE(QFile::link(m_home + u"/nothing"_s, m_home + u"/state/tavik"_s));
    auto settings = makeSettings();
    EXPECT_EQ(uninstall(*settings), QString());
    // Asks for the link itself. QFileInfo::exists() follows links and would say false for the
    // dangling one even if it were still there.
    EXPECT_FALSE(QFileInfo(m_home + u"/cache/tavik"_s).isSymLink());
    EXPECT_FALSE(QFileInfo(m_home + u"/state/tavik"_s).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + u"/cache/tavik/keep"_s)) << "what a link leads to is not touched";
    EXPECT_FALSE(exists(u"data/tavik"_s));
    EXPECT_EQ(m_terminations, 1);
}

TEST_F(UninstallTest, AFolderResolvingOutOfTheHomeIsRefusedBeforeTheKeyGoes)
{
    const QString outside = m_root.path() + u"/elsewhere"_s;
    QDir().mkpath(outside + u"/tavik"_s);
    QFile(outside + u"/tavik/keep"_s).open(QIODevice::WriteOnly);
    // The cache base itself is a link out of the home: its tavik folder is not the user's to clear.
    ASSERT_TRUE(QDir(m_home + u"/cache"_s).removeRecursively());
    // As written, the target is home/cache/tavik and looks inside the home; resolved, it is
    // elsewhere/tavik. The check has to use the resolved folder above the target to see the
    // difference.
    ASSERT_TRUE(QFile::link(outside, m_home + u"/cache"_s));
    auto settings = makeSettings();
    EXPECT_EQ(uninstall(*settings), u"卸载数据路径超出当前用户的主目录，未执行删除"_s);
    // Zero stops place the path check before the first step that changes anything.
    EXPECT_EQ(m_runtimeStops, 0);
    EXPECT_TRUE(QFileInfo::exists(outside + u"/tavik/keep"_s));
    // Listed by hand instead of calling expectUntouched(), which would look for the cache file
    // that this test has itself removed.
    for (const QString &file : {u"data/tavik/meetings/m1/mic.caf"_s, u"state/tavik/logs/tavik.log"_s,
                                u"config/tavik/tavik.conf"_s, u"Apps/tavik.app/bin/tavik"_s})
        EXPECT_TRUE(exists(file)) << file.toStdString();
    EXPECT_EQ(keyInStore(), storedKey);
}

// tavik keeps running after a failed uninstall: a save must then reach the preferences file.
TEST_F(UninstallTest, AfterAFailedUninstallSavesAreWrittenAgain)
{
    // The installation folder cannot be moved (as in a folder the user cannot write): the last step fails.
    const QString installation = m_home + u"/Apps/tavik.app"_s;
    const bool asRoot = ::geteuid() == 0;
    // Moving a folder changes its parent, so a normal user is stopped by a read-only Apps folder.
    // Root is stopped by the immutable flag on tavik.app itself.
    const bool lockedUp = asRoot ? setImmutable(installation, true)
                                 : QFile::setPermissions(m_home + u"/Apps"_s, QFile::ReadOwner | QFile::ExeOwner);
    if (!lockedUp)
        GTEST_SKIP() << "this file system cannot make a folder that root cannot move";
    auto settings = makeSettings();
    const QString failure = uninstall(*settings);
    if (asRoot)
        setImmutable(installation, false);
    else
        QFile::setPermissions(m_home + u"/Apps"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(failure.startsWith(u"用户数据已删除，但 tavik.app 无法移入废纸篓"_s)) << failure.toStdString();
    EXPECT_EQ(m_terminations, 0);
    // The failed run has already deleted the config folder, so this save has to create it again as
    // well as write the file.
    test::awaitTask(settings->saveConnection(u"https://meet.example.com"_s, storedKey, BackendNetworkRoute::direct));
    // Asks a separate QSettings object on the same path, so the value can't come from what the
    // settings object merely holds in memory.
    EXPECT_EQ(QSettings(m_home + u"/config/tavik/tavik.conf"_s, QSettings::IniFormat).value(u"backend.serverURL"_s),
              u"https://meet.example.com"_s);
}

TEST(UninstallNote, SaysBeforeTheConfirmationWhatAnInstallationOutOfTheTrashsReachMeans)
{
    // Replaces the check on disk: whatever lies below /home/ counts as writable. The first path
    // therefore gives no note, while the second gives one that names /opt, the folder holding
    // tavik.app.
    const auto writable = [](const QString &folder) { return folder.startsWith(u"/home/"_s); };
    EXPECT_EQ(ApplicationUninstaller::installationNote(u"/home/u/Apps/tavik.app/bin/tavik"_s, writable), QString());
    const QString note = ApplicationUninstaller::installationNote(u"/opt/tavik.app/bin/tavik"_s, writable);
    EXPECT_TRUE(note.startsWith(u"tavik 安装在 /opt，当前用户无法把 tavik.app 移入废纸篓"_s)) << note.toStdString();
    EXPECT_TRUE(note.contains(u"API Key"_s));
}

TEST_F(UninstallTest, TheModelCountIsOfModelsInTheDownloadedState)
{
    write(u"data/tavik/models/mlx-whisper-small/weights.bin"_s);
    // A folder without files, next to one with a file. With models/asr from SetUp there are three
    // folders under models, but the expected count is two.
    ASSERT_TRUE(QDir().mkpath(m_home + u"/data/tavik/models/mlx-qwen2.5-1.5b"_s));
    // The runtime and the vault are declared before the settings that are built on them, and the
    // services after, so each is destroyed before what it points to.
    LocalRuntime local;
    tavik::test::FakeVault vault;
    const std::unique_ptr<BackendSettings> settings = std::make_unique<BackendSettings>(
        m_home + u"/config/tavik/tavik.conf"_s, std::make_unique<tavik::test::FakeCredentialStore>(vault),
        BackendSettings::Storage::persistent, &local);
    ApplicationRemovalServices services;
    services.setSettings(settings.get());
    EXPECT_EQ(services.downloadedModelCount(), 2) << "what the local section shows as downloaded";
    EXPECT_EQ(local.models().downloadedModelCount(), 2);
}

} // namespace
