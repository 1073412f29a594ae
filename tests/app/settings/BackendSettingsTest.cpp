/*
 * Checks how backend connection settings are loaded, changed and erased, with an INI file in a
 * temporary folder for the address, route and other preferences, and a fake key store for the API
 * key. A test first seeds the file and the vault, then builds the settings object, which reads
 * them, and finally compares the object's answers with what is left in the file and the vault.
 * Because both stores belong to the fixture, building a second settings object plays the part of
 * an application restart. Saves and the uninstall are tasks that the tests await, and their
 * failures arrive as exceptions. The recurring rule is that a refused or failed change leaves
 * address, route and key as they were.
 */
#include "app/settings/BackendSettings.h"
#include "core/backend/BackendSettingsError.h"

#include "AwaitTask.h"
#include "FakeCredentialStore.h"
#include "LogCapture.h"
#include "PrivateLocalRuntime.h"
#include "WaitUntil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Two distinct keys, so that a test can tell a key that was kept from one that was replaced. Both
// start with "tk-", which lets a single search for that prefix find either one in a log or a file.
const QString remoteKey = u"tk-abcdefghijklmnopqrstuvwxyz012345"_s;
const QString otherKey = u"tk-ZYXWVUTSRQPONMLKJIHGFEDCBA98765"_s;

// GoogleTest constructs this fixture anew for each test, so the folder, the vault and the runtime
// carry nothing over from one test to the next.
class BackendSettingsTest : public ::testing::Test {
protected:
    // The tavik subfolder does not exist in a new temporary folder. QSettings creates it on
    // writing, but a test that puts something at this path by plain file calls has to create the
    // parent first.
    QString path() const { return m_dir.filePath(u"tavik/tavik.conf"_s); }

    // Builds a settings object over the fixture's file and vault. Call it after seeding them,
    // since loading starts with construction. Each call gives an independent object with its own
    // credential store wrapper, while the runtime is passed as a plain pointer and stays owned by
    // the fixture.
    std::unique_ptr<BackendSettings> make(BackendSettings::Storage storage = BackendSettings::Storage::persistent)
    {
        auto settings = std::make_unique<BackendSettings>(path(), std::make_unique<test::FakeCredentialStore>(vault),
                                                          storage, localRuntime.get());
        // With a gate set, the read stays pending until the test opens the gate, so waiting here
        // would run into the timeout. Such tests get the object back while it is still loading.
        if (!vault.gate) // the key is read in the background
            EXPECT_TRUE(test::waitUntil([&] { return !settings->isCredentialLoading(); }));
        return settings;
    }

    // Sets just the given keys and leaves others in the file alone, so a second call adds to the
    // first. The local QSettings writes its pending changes when it is destroyed at the end of the
    // function, before a settings object gets to read the file.
    void writePreferences(const QList<std::pair<QString, QString>> &values)
    {
        QSettings settings(path(), QSettings::IniFormat);
        for (const auto &[key, value] : values)
            settings.setValue(key, value);
    }

    // Reads through a new QSettings rather than through the object under test, so the result
    // reflects what was stored and not what that object remembers. An absent key gives an empty
    // string; where absence itself matters, tests use contains() or allKeys().
    QString stored(const QString &key) const { return QSettings(path(), QSettings::IniFormat).value(key).toString(); }

    // The raw content, for comparisons that must notice any change and for searches that must not
    // depend on key names. A file that is missing or cannot be opened gives an empty array.
    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs f and returns a copy of the E it throws, so that the test can examine the error's text
    // or value. An exception of another type passes through and fails the test by itself.
    template<typename E, typename F>
    E thrown(F f)
    {
        try {
            f();
        } catch (const E &error) {
            return error;
        }
        // Without an exception there is no E to return, so the failure is recorded and the test is
        // left by throwing.
        ADD_FAILURE() << "expected error not thrown";
        throw std::logic_error("no error");
    }

    QTemporaryDir m_dir;
    // Holds the stored key, the read and write counters, the failures to inject and the optional
    // gate. It outlives the settings objects made in a test, which is why a key saved through one
    // of them can be found by the next.
    test::FakeVault vault;
    // Initialised from m_dir, so it must stay declared after it: members are constructed in
    // declaration order and destroyed in reverse, which also ends the runtime before its folder is
    // removed.
    const std::unique_ptr<LocalRuntime> localRuntime = test::privateLocalRuntime(m_dir.filePath(u"data"_s));
};

} // namespace

TEST_F(BackendSettingsTest, FirstLaunchHasNothingButTheLocalDictationFallback)
{
    auto settings = make();
    EXPECT_EQ(settings->serverURLText(), QString());
    EXPECT_EQ(settings->apiKey(), QString());
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::direct);
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(settings->selectedTab(), AppSettingsTab::connection);
    EXPECT_EQ(settings->localMLX()->state(), LocalMLXRuntimeState::notInstalled());

    // An empty address is an error for the main connection, whereas dictation, asked next, falls
    // back to the local address without a key.
    EXPECT_EQ(thrown<BackendConnectionError>([&] { settings->connectionConfiguration(); }),
              BackendConnectionError::invalidServerURL());
    const auto dictation = settings->dictationConnectionConfiguration();
    EXPECT_EQ(dictation.serverURL, QUrl(u"http://127.0.0.1:18080"_s));
    EXPECT_EQ(dictation.apiKey, std::nullopt);
    EXPECT_EQ(dictation.networkRoute, BackendNetworkRoute::direct);
}

// The address and route come from the file and the key from the vault; with a remote address set,
// dictation uses the very same configuration as the main connection instead of its local fallback.
TEST_F(BackendSettingsTest, LoadsStoredAddressRouteAndKey)
{
    writePreferences(
        {{u"backend.serverURL"_s, u"https://meet.example.com"_s}, {u"backend.networkRoute"_s, u"system"_s}});
    vault.key = remoteKey;
    auto settings = make();
    EXPECT_EQ(settings->serverURLText(), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->apiKey(), remoteKey);
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::system);
    const auto configuration = settings->connectionConfiguration();
    EXPECT_EQ(configuration.apiKey, remoteKey);
    EXPECT_EQ(settings->dictationConnectionConfiguration(), configuration);
}

// A stored route is evidence that a remote backend was configured before, unlike a first launch,
// where the address stays empty. The default address is therefore filled in and also written back
// to the file, while the stored route is kept.
TEST_F(BackendSettingsTest, StoredRouteWithoutAddressRestoresTheDefaultRemoteAddress)
{
    writePreferences({{u"backend.networkRoute"_s, u"system"_s}});
    // The capture has to exist before make(), because the message is logged while the settings
    // load.
    test::LogCapture log;
    auto settings = make();
    EXPECT_EQ(settings->serverURLText(), QStringLiteral(TAVIK_DEFAULT_REMOTE_BACKEND_URL));
    EXPECT_TRUE(settings->serverURLText().startsWith(u"https://"_s));
    EXPECT_EQ(stored(u"backend.serverURL"_s), settings->serverURLText());
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::system);
    EXPECT_TRUE(log.contains(u"restored previously configured remote backend endpoint"_s));
}

TEST_F(BackendSettingsTest, UnknownStoredRouteBlocksConnectionsUntilASave)
{
    writePreferences({{u"backend.serverURL"_s, u"http://127.0.0.1:8080"_s}, {u"backend.networkRoute"_s, u"vpn"_s}});
    test::LogCapture log;
    auto settings = make();
    // An unrecognised value shows as direct, but this is a placeholder for display: both
    // configuration calls below still refuse to connect.
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::direct);
    EXPECT_EQ(settings->configurationError(), u"网络路由设置无效，请重新选择并保存"_s);
    EXPECT_TRUE(log.contains(u"invalid stored backend network route value=vpn"_s));
    const auto error = thrown<BackendSettingsError>([&] { settings->connectionConfiguration(); });
    EXPECT_EQ(error.description(), u"连接设置不可用：网络路由设置无效，请重新选择并保存"_s);
    EXPECT_THROW(settings->dictationConnectionConfiguration(), BackendSettingsError);
    EXPECT_EQ(stored(u"backend.networkRoute"_s), u"vpn"_s); // kept until the next save

    // Created after loading, so the count covers the save alone: the error goes from set to none,
    // which is one change.
    QSignalSpy errorChanged(settings.get(), &BackendSettings::configurationErrorChanged);
    test::awaitTask(settings->saveConnection(u"http://127.0.0.1:8080"_s, QString(), BackendNetworkRoute::system));
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(errorChanged.count(), 1);
    EXPECT_EQ(stored(u"backend.networkRoute"_s), u"system"_s);
}

TEST_F(BackendSettingsTest, SavingALoopbackAddressNormalisesItAndDeletesTheKey)
{
    vault.key = remoteKey;
    auto settings = make();
    QSignalSpy urlChanged(settings.get(), &BackendSettings::serverURLTextChanged);
    test::awaitTask(settings->saveConnection(u"  HTTP://LOCALHOST:8080/ "_s, QString(), BackendNetworkRoute::direct));
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"http://localhost:8080"_s);
    EXPECT_EQ(stored(u"backend.networkRoute"_s), u"direct"_s);
    EXPECT_EQ(vault.key, std::nullopt);
    EXPECT_EQ(settings->serverURLText(), u"http://localhost:8080"_s);
    EXPECT_EQ(settings->apiKey(), QString());
    EXPECT_EQ(urlChanged.count(), 1);
}

TEST_F(BackendSettingsTest, SavingARemoteAddressKeepsTheTrimmedKeyOutOfFileAndLog)
{
    // Starting from a different key makes the later comparison prove a replacement, not just that
    // some key was present.
    vault.key = otherKey;
    auto settings = make();
    test::LogCapture log;
    test::awaitTask(settings->saveConnection(u"https://Meet.Example.com:8443"_s, u"  "_s + remoteKey + u"\n"_s,
                                             BackendNetworkRoute::system));
    EXPECT_EQ(vault.key, remoteKey);
    EXPECT_EQ(settings->apiKey(), remoteKey);
    EXPECT_EQ(settings->serverURLText(), u"https://meet.example.com:8443"_s);
    EXPECT_TRUE(
        log.contains(u"backend settings saved server=https://meet.example.com:8443 route=system authenticated=true"_s));
    // The log may say that a key is in use, as authenticated=true does, but must not contain the
    // key itself. The prefix search covers the old key as well as the new one.
    EXPECT_FALSE(log.lines().join(u'\n').contains(u"tk-"_s));
    EXPECT_FALSE(fileBytes().contains("tk-"));

    // A new store object finds the key again.
    settings.reset();
    EXPECT_EQ(make()->apiKey(), remoteKey);
}

TEST_F(BackendSettingsTest, FailedSavesChangeNothing)
{
    writePreferences(
        {{u"backend.serverURL"_s, u"https://meet.example.com"_s}, {u"backend.networkRoute"_s, u"direct"_s}});
    vault.key = remoteKey;
    auto settings = make();
    // Taken after loading, so that anything loading may write to the file does not count as a
    // change made by the failed saves.
    const QByteArray before = fileBytes();

    // A key must not cross the network in the clear.
    EXPECT_EQ(thrown<BackendConnectionError>([&] {
                  test::awaitTask(
                      settings->saveConnection(u"http://meet.example.com"_s, otherKey, BackendNetworkRoute::system));
              }),
              BackendConnectionError::remoteServerRequiresHTTPS());
    // The address is checked before the key store is touched: the refused save did not get as far
    // as a write.
    EXPECT_EQ(vault.writes, 0);

    // The second attempt has a valid address and fails later, in the key store. File, vault and
    // the values in memory must all still be the old ones, or the new address could end up paired
    // with the old key.
    vault.writeFailure = BackendSettingsError::keychainFailure(u"更新"_s, 4, u"访问被拒绝"_s);
    const auto error = thrown<BackendSettingsError>([&] {
        test::awaitTask(
            settings->saveConnection(u"https://other.example.com"_s, otherKey, BackendNetworkRoute::system));
    });
    EXPECT_EQ(error.description(), u"更新密钥环中的 API Key 失败（4）：访问被拒绝"_s);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(settings->serverURLText(), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->apiKey(), remoteKey);
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::direct);
    EXPECT_EQ(vault.key, remoteKey);
}

TEST_F(BackendSettingsTest, AnUnreadableKeyBlocksConnections)
{
    // Two faults at once, an unknown route and an unreadable key, to settle which of them is
    // shown.
    writePreferences({{u"backend.serverURL"_s, u"https://meet.example.com"_s}, {u"backend.networkRoute"_s, u"vpn"_s}});
    vault.readFailure = BackendSettingsError::invalidKeychainValue();
    test::LogCapture log;
    auto settings = make();
    EXPECT_EQ(settings->apiKey(), QString());
    // The key's failure replaces the route's.
    EXPECT_EQ(settings->configurationError(), u"密钥环中的 API Key 不是有效 UTF-8 文本"_s);
    EXPECT_TRUE(log.contains(u"backend credential load failed error=密钥环中的 API Key 不是有效 UTF-8 文本"_s));
    // A null detail text is replaced by a general "unknown error" wording, so the message does not
    // end in an empty explanation.
    EXPECT_EQ(BackendSettingsError::keychainFailure(u"读取"_s, -25300, QString()).description(),
              u"读取密钥环中的 API Key 失败（-25300）：未知错误"_s);
}

TEST_F(BackendSettingsTest, LocalRuntimeIsUsedOnlyWhenReadyAndKeepsTheRemoteKey)
{
    writePreferences(
        {{u"backend.serverURL"_s, u"https://meet.example.com"_s}, {u"backend.networkRoute"_s, u"system"_s}});
    vault.key = remoteKey;
    auto settings = make();

    // Starting is not enough. The switch is refused before anything is stored, so the remote
    // address is still in the file afterwards.
    settings->localMLX()->setState(LocalMLXRuntimeState::starting(u"1.2.0"_s));
    const auto error = thrown<BackendSettingsError>([&] { settings->useLocalMLX(); });
    EXPECT_EQ(error.description(), u"连接设置不可用：本地 MLX 尚未启动"_s);
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"https://meet.example.com"_s);

    settings->localMLX()->setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, QString(LocalMLXRuntimeManager::baseURL)));
    settings->useLocalMLX();
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"http://127.0.0.1:18080"_s);
    EXPECT_EQ(stored(u"backend.networkRoute"_s), u"direct"_s);
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::direct);
    // The vault still holds the remote key at this point, yet the local configuration carries
    // none: keeping a key and sending it are separate decisions.
    const auto local = settings->connectionConfiguration();
    EXPECT_EQ(local.serverURL, QUrl(u"http://127.0.0.1:18080"_s));
    EXPECT_EQ(local.apiKey, std::nullopt);

    // The remote key survives the switch, also across a restart, and serves the way back; so do
    // the remote address and route.
    EXPECT_EQ(vault.key, remoteKey);
    EXPECT_EQ(settings->remoteServerURLText(), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->remoteNetworkRoute(), BackendNetworkRoute::system);
    // The new object is complete before the assignment destroys the old one, so what it reports
    // must already have been stored by the switch and cannot depend on the old object's
    // destructor.
    settings = make();
    EXPECT_EQ(settings->serverURLText(), u"http://127.0.0.1:18080"_s);
    EXPECT_EQ(settings->remoteServerURLText(), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->remoteNetworkRoute(), BackendNetworkRoute::system);
    EXPECT_EQ(settings->connectionConfiguration().apiKey, std::nullopt);
    test::awaitTask(
        settings->saveConnection(u"https://meet.example.com"_s, settings->apiKey(), BackendNetworkRoute::system));
    EXPECT_EQ(settings->connectionConfiguration().apiKey, remoteKey);
    // The separately remembered remote address is needed only while the local runtime is in use.
    // Saving a remote connection makes it the main address again and removes the extra entry.
    EXPECT_FALSE(QSettings(path(), QSettings::IniFormat).contains(u"backend.remote.serverURL"_s));
}

// Both stores are filled beforehand, so the empty values below show that they were not consulted;
// with empty stores the same values would prove nothing.
TEST_F(BackendSettingsTest, MemoryOnlySettingsTouchNeitherPreferencesNorKeyStore)
{
    writePreferences(
        {{u"backend.serverURL"_s, u"https://meet.example.com"_s}, {u"backend.networkRoute"_s, u"system"_s}});
    vault.key = remoteKey;
    auto settings = make(BackendSettings::Storage::memoryOnly);
    EXPECT_EQ(settings->serverURLText(), QString());
    EXPECT_EQ(settings->apiKey(), QString());
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::direct);
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(vault.reads, 0);
}

TEST_F(BackendSettingsTest, UninstallDeletesKeyAndPreferencesButNotOnAFailedDelete)
{
    // The shortcut has nothing to do with the connection. It is there to show that uninstalling
    // clears the whole file and not just the backend entries.
    writePreferences({{u"backend.serverURL"_s, u"https://meet.example.com"_s},
                      {u"backend.networkRoute"_s, u"system"_s},
                      {u"dictation.shortcut"_s, u"ctrl+alt+l"_s}});
    vault.key = remoteKey;
    auto settings = make();
    settings->setSelectedTab(AppSettingsTab::uninstall);

    // When the key cannot be deleted, the preferences must survive too, so that the user still has
    // a working setup and can try again.
    vault.writeFailure = BackendSettingsError::keychainFailure(u"删除"_s, 5, u"no backend"_s);
    EXPECT_THROW(test::awaitTask(settings->clearPersistentStateForUninstall(u"com.tavik.app"_s)), BackendSettingsError);
    EXPECT_EQ(stored(u"dictation.shortcut"_s), u"ctrl+alt+l"_s);
    EXPECT_EQ(settings->apiKey(), remoteKey);

    vault.writeFailure.reset();
    test::awaitTask(settings->clearPersistentStateForUninstall(u"com.tavik.app"_s));
    EXPECT_EQ(vault.key, std::nullopt);
    EXPECT_TRUE(QSettings(path(), QSettings::IniFormat).allKeys().isEmpty());
    EXPECT_EQ(settings->serverURLText(), QString());
    EXPECT_EQ(settings->apiKey(), QString());
    // The selected tab stays as it is in memory although the file is now empty, so clearing the
    // settings does not move the user away from the uninstall page.
    EXPECT_EQ(settings->selectedTab(), AppSettingsTab::uninstall);
}

// What the settings show as their error is what holds the connection back, and only that: a
// loopback backend, the local runtime and the dictation's local fallback go without the key.
TEST_F(BackendSettingsTest, AnUnreadableKeyHoldsBackAndIsShownOnlyForABackendThatNeedsIt)
{
    const QString readFailure = u"读取密钥环中的 API Key 失败（2）：没有密钥服务"_s;
    vault.readFailure = BackendSettingsError::keychainFailure(u"读取"_s, 2, u"没有密钥服务"_s);
    writePreferences({{u"backend.serverURL"_s, u"http://127.0.0.1:8080"_s}, {u"backend.networkRoute"_s, u"direct"_s}});
    auto settings = make();
    // The key could not be read, but a loopback address does not need it, so there is no error to
    // show and the connection is given out without a key.
    EXPECT_FALSE(settings->configurationError());
    const auto loopback = settings->connectionConfiguration();
    EXPECT_EQ(loopback.serverURL, QUrl(u"http://127.0.0.1:8080"_s));
    EXPECT_EQ(loopback.apiKey, std::nullopt);

    QSignalSpy errorChanged(settings.get(), &BackendSettings::configurationErrorChanged);
    // The error follows the current address, not just the state at loading: the remembered read
    // failure appears as soon as the address needs a key, and goes again when the address is
    // emptied below.
    settings->setServerURLText(u"https://meet.example.com"_s);
    EXPECT_EQ(settings->configurationError(), readFailure);
    EXPECT_EQ(errorChanged.count(), 1);
    EXPECT_THROW(settings->dictationConnectionConfiguration(), BackendSettingsError);
    settings->setServerURLText(QString());
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(settings->dictationConnectionConfiguration().serverURL, QUrl(u"http://127.0.0.1:18080"_s));

    // Replaces the address alone; the route written earlier stays in the file.
    writePreferences({{u"backend.serverURL"_s, u"https://meet.example.com"_s}});
    settings = make();
    EXPECT_EQ(settings->configurationError(), readFailure);
    const auto error = thrown<BackendSettingsError>([&] { settings->connectionConfiguration(); });
    EXPECT_EQ(error.description(), u"连接设置不可用："_s + readFailure);

    settings->localMLX()->setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, QString(LocalMLXRuntimeManager::baseURL)));
    settings->useLocalMLX();
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(settings->connectionConfiguration().apiKey, std::nullopt);
}

TEST_F(BackendSettingsTest, TheLocalRuntimeIsKnownByHowItWasChosenNotByItsAddress)
{
    vault.key = remoteKey;
    auto settings = make();
    // Port 18181 differs from the usual 18080, so a check by address would take this runtime for
    // an ordinary backend and send it the key.
    settings->localMLX()->setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, u"http://127.0.0.1:18181"_s));
    settings->useLocalMLX();
    EXPECT_EQ(settings->connectionConfiguration().apiKey, std::nullopt) << "a runtime on another port";
    EXPECT_EQ(make()->connectionConfiguration().apiKey, std::nullopt) << "also after a restart";

    // The user's own backend at the runtime's usual address does get the key.
    test::awaitTask(settings->saveConnection(u"http://127.0.0.1:18080"_s, remoteKey, BackendNetworkRoute::direct));
    EXPECT_EQ(settings->connectionConfiguration().apiKey, remoteKey);
    EXPECT_EQ(make()->connectionConfiguration().apiKey, remoteKey);
}

TEST_F(BackendSettingsTest, KeyAndPreferencesAreSavedBothOrNeither)
{
    writePreferences(
        {{u"backend.serverURL"_s, u"https://meet.example.com"_s}, {u"backend.networkRoute"_s, u"direct"_s}});
    vault.key = remoteKey;
    auto settings = make();
    // The preferences file can no longer be written: a folder stands in its place.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path()));
    EXPECT_THROW(test::awaitTask(
                     settings->saveConnection(u"https://other.example.com"_s, otherKey, BackendNetworkRoute::system)),
                 BackendSettingsError);
    EXPECT_EQ(vault.key, remoteKey);
    // No write at all, rather than a write that was undone: the failure of the preferences file
    // comes to light before the key store is changed.
    EXPECT_EQ(vault.writes, 0);
    EXPECT_EQ(settings->serverURLText(), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->apiKey(), remoteKey);
}

TEST_F(BackendSettingsTest, MemoryOnlySettingsSaveNothingToTheRealKeyStore)
{
    vault.key = remoteKey;
    auto settings = make(BackendSettings::Storage::memoryOnly);
    // The save succeeds as far as the object is concerned, and the new key can be used from
    // memory, while the vault keeps its old key and no preferences file comes into being.
    test::awaitTask(settings->saveConnection(u"https://other.example.com"_s, otherKey, BackendNetworkRoute::system));
    EXPECT_EQ(settings->apiKey(), otherKey);
    EXPECT_EQ(vault.key, remoteKey);
    EXPECT_EQ(vault.reads + vault.writes, 0);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(BackendSettingsTest, ASlowKeyStoreLeavesTheSettingsUsable)
{
    writePreferences({{u"backend.serverURL"_s, u"https://meet.example.com"_s}});
    vault.key = remoteKey;
    // The vault refers to this gate by pointer. Declared before the settings, it is destroyed
    // after them, so a read still waiting on it does not lose it when a test ends early.
    Wake unlocked;
    vault.gate = &unlocked;
    auto settings = make();
    QSignalSpy loaded(settings.get(), &BackendSettings::credentialsLoaded);
    EXPECT_TRUE(settings->isCredentialLoading());
    const auto waiting = thrown<BackendSettingsError>([&] { settings->connectionConfiguration(); });
    EXPECT_EQ(waiting.description(), u"连接设置不可用：正在读取 API Key"_s);
    unlocked.wake();
    // wait() reports only a signal that arrives during the wait. If it was delivered just before,
    // wait() returns false and the recorded count decides instead.
    ASSERT_TRUE(loaded.wait(5000) || loaded.count() == 1);
    EXPECT_EQ(settings->connectionConfiguration().apiKey, remoteKey);

    // A fresh gate, because the first has already been opened and would not show a save held up in
    // the key store.
    Wake saved;
    vault.gate = &saved;
    auto saving = settings->saveConnection(u"https://other.example.com"_s, otherKey, BackendNetworkRoute::system);
    // The caller has control back while the key store works; the old settings stay in force.
    EXPECT_FALSE(saving.isReady());
    EXPECT_EQ(settings->serverURLText(), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->connectionConfiguration().apiKey, remoteKey);
    // A second save is refused while the first is pending. Letting both run could leave the
    // address of one with the key of the other.
    EXPECT_THROW(
        test::awaitTask(settings->saveConnection(u"https://x.example.com"_s, otherKey, BackendNetworkRoute::direct)),
        BackendSettingsError);
    saved.wakeLater();
    test::awaitTask(std::move(saving));
    EXPECT_EQ(settings->connectionConfiguration().apiKey, otherKey);
    EXPECT_EQ(vault.key, otherKey);
}

TEST_F(BackendSettingsTest, NoSaveBeforeTheKeyIsReadAndAnUnreadKeyIsKeptUnlessReplaced)
{
    writePreferences({{u"backend.serverURL"_s, u"https://meet.example.com"_s}});
    vault.key = remoteKey;
    Wake unlocked;
    vault.gate = &unlocked;
    auto settings = make();
    // The empty key would mean deletion, and before the read has finished nobody can tell what
    // would be deleted. The save is refused outright, whatever its address, and nothing is stored.
    const auto early = thrown<BackendSettingsError>([&] {
        test::awaitTask(settings->saveConnection(u"http://127.0.0.1:9"_s, QString(), BackendNetworkRoute::direct));
    });
    EXPECT_EQ(early.description(), u"连接设置不可用：正在读取 API Key"_s);
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"https://meet.example.com"_s);
    unlocked.wake();
    ASSERT_TRUE(test::waitUntil([&] { return !settings->isCredentialLoading(); }));
    // Without a gate, make() waits for loading again and the saves below finish without help.
    vault.gate = nullptr;
    EXPECT_EQ(vault.key, remoteKey);
    EXPECT_EQ(vault.writes, 0);

    // A key that could not be read is kept by a save that does not replace it; a backend that
    // needs it is refused with the key store's error rather than saved to fail, and one that
    // does not is saved and usable, its error gone.
    vault.readFailure = BackendSettingsError::invalidKeychainValue();
    settings = make();
    const QString unread = u"密钥环中的 API Key 不是有效 UTF-8 文本"_s;
    const auto refused = thrown<BackendSettingsError>([&] {
        test::awaitTask(
            settings->saveConnection(u"https://other.example.com"_s, std::nullopt, BackendNetworkRoute::direct));
    });
    EXPECT_EQ(refused.description(), u"连接设置不可用："_s + unread + u"；请重新输入 API Key"_s);
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"https://meet.example.com"_s);
    EXPECT_EQ(settings->configurationError(), unread) << "still unread";
    EXPECT_THROW(settings->connectionConfiguration(), BackendSettingsError);
    // The kept key would travel in the clear.
    EXPECT_THROW(test::awaitTask(
                     settings->saveConnection(u"http://meet.example.com"_s, std::nullopt, BackendNetworkRoute::direct)),
                 BackendConnectionError);
    // The same std::nullopt that was refused twice above is accepted here, since a loopback
    // backend needs no key. The vault has still not been written to, so the unreadable key is kept
    // for later.
    test::awaitTask(settings->saveConnection(u"http://127.0.0.1:9"_s, std::nullopt, BackendNetworkRoute::direct));
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"http://127.0.0.1:9"_s);
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(settings->connectionConfiguration().apiKey, std::nullopt);
    EXPECT_EQ(vault.key, remoteKey);
    EXPECT_EQ(vault.writes, 0);
    // A newly entered key ends the problem although the injected read failure is still in place:
    // the settings use the key they were given and do not read it back first.
    test::awaitTask(settings->saveConnection(u"https://other.example.com"_s, otherKey, BackendNetworkRoute::direct));
    EXPECT_EQ(vault.key, otherKey);
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(settings->connectionConfiguration().apiKey, otherKey);
}

// A damaged preferences file: unparsable bytes, or something that is not a file at all.
class BackendSettingsDamagedFile : public BackendSettingsTest, public ::testing::WithParamInterface<bool> {};

// Runs once with a directory and once with a damaged file at the settings path. Either must be
// renamed out of the way, so that a later save finds the path free.
TEST_P(BackendSettingsDamagedFile, IsReportedMovedAsideAndReplacedByDefaultsKeepingTheKey)
{
    const bool directory = GetParam();
    // Opening a file does not create missing folders, so the parent must exist before the damaged
    // file can be written.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    if (directory) {
        QDir().mkpath(path());
    } else {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The length is given explicitly because the text contains NUL bytes; without it, the
        // array would end at the first one, after the 8 bytes of "[General". The 56 bytes include
        // the address line and the two NULs at the end.
        file.write(QByteArray("[General\0]\nbackend.serverURL=https://meet.example.com\n\0\0", 56));
    }
    vault.key = remoteKey;
    test::LogCapture log;
    auto settings = make();

    EXPECT_EQ(settings->configurationError(), u"设置文件无法读取，已恢复默认设置，请重新保存连接设置"_s);
    EXPECT_TRUE(log.contains(u"backend settings file unreadable path="_s));
    // The address is legible among the damaged bytes, but nothing is salvaged from them. The key
    // survives because it lives in the key store.
    EXPECT_EQ(settings->serverURLText(), QString());
    EXPECT_EQ(settings->apiKey(), remoteKey);
    EXPECT_EQ(vault.key, remoteKey);
    // The name filter is used without a type filter, so it finds the moved item whether it is a
    // file or a directory.
    const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({u"tavik.conf.unreadable-*"_s});
    EXPECT_EQ(aside.size(), 1);

    test::awaitTask(
        settings->saveConnection(u"https://meet.example.com"_s, settings->apiKey(), BackendNetworkRoute::direct));
    EXPECT_FALSE(settings->configurationError());
    EXPECT_EQ(stored(u"backend.serverURL"_s), u"https://meet.example.com"_s);
    EXPECT_EQ(make()->apiKey(), remoteKey);
}

// The suffix in the test name tells the two cases apart in the output, instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, BackendSettingsDamagedFile, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "directory" : "binary"; });

TEST_F(BackendSettingsTest, ModelSelectionsReadTheirDefaultsAndPersistWhatIsWritten)
{
    auto settings = make();
    EXPECT_EQ(settings->selectedASR(), u"mlx-whisper-small"_s);
    EXPECT_EQ(settings->selectedTranslation(), u"mlx-qwen2.5-1.5b"_s);
    EXPECT_EQ(settings->selectedSummary(), u"mlx-qwen2.5-1.5b-summary"_s);
    // Defaults are supplied on reading and not stored, so an absent entry still means that the
    // user has made no choice.
    EXPECT_EQ(stored(u"models.selected.asr"_s), QString()); // reading writes nothing

    QSignalSpy changed(settings.get(), &BackendSettings::selectedModelsChanged);
    settings->setSelectedASR(u"qwen3-asr-1.7b"_s);
    settings->setSelectedSummary(u"deepseek-7b-summary"_s);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(stored(u"models.selected.asr"_s), u"qwen3-asr-1.7b"_s);

    // Written back together, the three reach the file in one write; values as stored change nothing.
    changed.clear();
    // The translation model equals the default but is not in the file yet, so it counts as a
    // change and is stored. The other two are already stored, and the one signal covers the call
    // as a whole.
    settings->setSelectedModels(u"qwen3-asr-1.7b"_s, u"mlx-qwen2.5-1.5b"_s, u"deepseek-7b-summary"_s);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(stored(u"models.selected.translation"_s), u"mlx-qwen2.5-1.5b"_s);
    const QDateTime written = QFileInfo(path()).lastModified();
    // A rewrite within the same clock step could leave the time unchanged and pass unnoticed; the
    // pause makes it visible.
    QThread::msleep(20); // past the file time's granularity
    settings->setSelectedModels(u"qwen3-asr-1.7b"_s, u"mlx-qwen2.5-1.5b"_s, u"deepseek-7b-summary"_s);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(QFileInfo(path()).lastModified(), written);

    settings.reset();
    auto reopened = make();
    EXPECT_EQ(reopened->selectedASR(), u"qwen3-asr-1.7b"_s);
    EXPECT_EQ(reopened->selectedTranslation(), u"mlx-qwen2.5-1.5b"_s);
    EXPECT_EQ(reopened->selectedSummary(), u"deepseek-7b-summary"_s);

    // Memory-only settings keep their choices in memory only.
    auto preview = make(BackendSettings::Storage::memoryOnly);
    preview->setSelectedASR(u"x"_s);
    EXPECT_EQ(preview->selectedASR(), u"x"_s);
    EXPECT_EQ(stored(u"models.selected.asr"_s), u"qwen3-asr-1.7b"_s);
}
