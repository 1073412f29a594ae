/*
 * Keeps the backend address, route and API key as fields and parses them into one stored result,
 * either a connection or the error that prevents it, which connectionConfiguration() later returns
 * or throws. Construction fills the fields from the preferences file, then a coroutine reads the
 * key from the credential store and parses again. Saving and switching to the local runtime
 * validate first, write the file next and change the connection fields last, so that a failure
 * leaves the current connection in place. A generation counter tells a late key read that it has
 * been overtaken. Without a QSettings object the same methods work on memory alone.
 */
#include "app/settings/BackendSettings.h"

#include "core/backend/BackendSettingsError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/keystore/BackendCredentialStore.h"
#include "platform/paths/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

const QString invalidRouteMessage = u"网络路由设置无效，请重新选择并保存"_s;
const QString unreadablePreferencesMessage = u"设置文件无法读取，已恢复默认设置，请重新保存连接设置"_s;

// Keeps an absent key apart from one stored as an empty string: the first gives nullopt, the
// second an empty string. The constructor relies on this, since an address stored empty must not
// be replaced by the default one.
std::optional<QString> storedString(const QSettings &defaults, QLatin1StringView key)
{
    const QVariant value = defaults.value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

// Takes the address as typed, before any validation, so it trims and lower-cases by itself and
// answers false for text that is no valid URL.
bool isLoopbackServer(const QString &serverURLText)
{
    const QUrl url(serverURLText.trimmed());
    return url.isValid() && BackendConnectionConfiguration::isLoopbackHost(url.host().toLower());
}

const QString credentialsLoadingMessage = u"正在读取 API Key"_s;
const QString saveRunningMessage = u"上一次保存尚未完成"_s;

} // namespace

QString BackendSettings::defaultPreferencesPath()
{
    return Paths::configDir() + u"/tavik.conf"_s;
}

BackendSettings::BackendSettings(const QString &preferencesPath, std::unique_ptr<BackendCredentialStore> credentials,
                                 Storage storage, LocalRuntime *localRuntime, QObject *parent)
    : QObject(parent), m_runtime(localRuntime), m_credentials(std::move(credentials)),
      m_preferencesPath(preferencesPath)
{
    // m_defaults stays null on this path, and that null is what the other methods test to stay off
    // the disk. No key read is started either, so credentialsLoaded() does not follow.
    if (storage == Storage::memoryOnly) {
        // Neither the preferences nor the real key store are touched, not even by a save.
        m_credentials = std::make_unique<MemoryCredentialStore>();
        refreshConnection();
        return;
    }

    openPreferences();

    const std::optional<QString> storedRoute = storedString(*m_defaults, networkRouteKey);
    const std::optional<QString> storedServerURL = storedString(*m_defaults, serverURLKey);

    // An address wins over everything else. A route without an address means a backend was set up
    // before, so the default remote address is filled in and written back, and the next start
    // finds it stored. With neither, the address stays empty.
    if (storedServerURL) {
        m_serverURLText = *storedServerURL;
    } else if (storedRoute) {
        m_serverURLText = QStringLiteral(TAVIK_DEFAULT_REMOTE_BACKEND_URL);
        m_defaults->setValue(serverURLKey, m_serverURLText);
        m_defaults->sync();
        qCInfo(lcBackendSettings).noquote() << "restored previously configured remote backend endpoint";
    }

    if (storedRoute) {
        if (const auto route = BackendNetworkRoutes::fromRawValue(*storedRoute)) {
            m_networkRoute = *route;
        } else {
            // The route keeps its default, direct, but this error blocks the connection until a
            // save or a switch to the local runtime clears it.
            m_preferencesError = invalidRouteMessage;
            qCCritical(lcBackendSettings).noquote()
                << u"invalid stored backend network route value=%1"_s.arg(*storedRoute);
        }
    }
    m_localRuntime = m_defaults->value(localRuntimeKey).toBool();
    // Without the local runtime, the remote fields simply mirror the current ones.
    m_remoteServerURLText = m_serverURLText;
    m_remoteNetworkRoute = m_networkRoute;
    // Here the main address key holds the runtime's address, so the remote one comes from its own
    // keys. A missing or unknown value gives an empty address or the direct route, without raising
    // an error.
    if (m_localRuntime) {
        m_remoteServerURLText = storedString(*m_defaults, remoteServerURLKey).value_or(QString());
        m_remoteNetworkRoute =
            BackendNetworkRoutes::fromRawValue(storedString(*m_defaults, remoteNetworkRouteKey).value_or(QString()))
                .value_or(BackendNetworkRoute::direct);
    }
    m_configurationError = m_preferencesError;

    // The coroutine runs at once up to its first suspension, so the loading flag is already set
    // when refreshConnection() parses below, unless the read has finished by then.
    m_loading.emplace(loadCredentials());
    refreshConnection();
}

QCoro::Task<void> BackendSettings::loadCredentials()
{
    // The object may be destroyed while the read is suspended. Locals live in the coroutine's
    // frame and survive that, but members may be touched only after this pointer has been checked.
    QPointer<BackendSettings> self(this);
    // Noted before the read starts. If this is 0 and clearing for an uninstall raises the counter
    // to 1 meanwhile, the comparison below fails and the old key is dropped instead of coming
    // back.
    const quint64 generation = m_credentialGeneration;
    m_credentialLoading = true;
    std::optional<QString> key;
    std::optional<QString> failure;
    try {
        auto reading = m_credentials->readAPIKey();
        key = co_await reading;
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (!self)
        co_return;
    // Must be cleared before refreshConnection(), because parseConnection() refuses a remote
    // backend while it is set.
    m_credentialLoading = false;
    // A save that ran meanwhile decided the key.
    const bool decided = generation == m_credentialGeneration;
    if (decided) {
        // No stored key and a failed read both give an empty key; m_credentialError tells the two
        // apart.
        m_apiKey = key.value_or(QString());
        m_credentialError = failure;
        if (failure) {
            qCCritical(lcBackendSettings).noquote() << u"backend credential load failed error=%1"_s.arg(*failure);
        }
    }
    // Needed even when the result was dropped, since the end of loading alone changes what
    // parseConnection() gives.
    refreshConnection();
    if (decided) {
        Q_EMIT apiKeyChanged();
        Q_EMIT configurationErrorChanged();
    }
    Q_EMIT credentialsLoaded();
}

BackendSettings::~BackendSettings() = default;

// Leaves m_defaults set on both paths, so callers can use it without a null check. An unreadable
// file is reported through m_preferencesError.
void BackendSettings::openPreferences()
{
    QDir().mkpath(QFileInfo(m_preferencesPath).absolutePath());
    m_defaults = std::make_unique<QSettings>(m_preferencesPath, QSettings::IniFormat);
    (void)m_defaults->allKeys(); // the file is parsed on first access; status() says how that went
    if (m_defaults->status() == QSettings::NoError)
        return;

    // Keep the unreadable file for the user, and go on from defaults; the key store is separate
    // and keeps the key.
    const auto status = m_defaults->status();
    // Destroyed before the rename, so that this object cannot write to the old path afterwards.
    m_defaults.reset();
    const QString aside =
        m_preferencesPath + u".unreadable-"_s + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    const bool moved = QDir().rename(m_preferencesPath, aside);
    qCCritical(lcBackendSettings).noquote() << u"backend settings file unreadable path=%1 status=%2 moved_to=%3"_s.arg(
        m_preferencesPath, status == QSettings::AccessError ? u"access-error"_s : u"format-error"_s,
        moved ? aside : u"none"_s);
    m_defaults = std::make_unique<QSettings>(m_preferencesPath, QSettings::IniFormat);
    m_preferencesError = unreadablePreferencesMessage;
}

// Throws the error of the last parse again, with its concrete type, so callers can catch either
// kind. Calling it repeatedly costs no parsing and gives the same outcome until a field changes.
BackendConnectionConfiguration BackendSettings::connectionConfiguration() const
{
    if (const auto *error = std::get_if<BackendSettingsError>(&m_connection))
        throw *error;
    if (const auto *error = std::get_if<BackendConnectionError>(&m_connection))
        throw *error;
    return std::get<BackendConnectionConfiguration>(m_connection);
}

bool BackendSettings::needsUnreadKey() const
{
    // The local runtime never receives the remote key, whatever its address (that is decided by how
    // the connection was chosen, not by the address text), and a loopback backend is used without
    // one: neither is held back by a key store that cannot be read.
    return m_credentialError && !m_localRuntime && !m_serverURLText.trimmed().isEmpty()
        && !isLoopbackServer(m_serverURLText);
}

// A needed but unreadable key hides a preferences error. For a loopback address or the local
// runtime, the preferences error, if there is one, shows instead.
std::optional<QString> BackendSettings::blockingError() const
{
    return needsUnreadKey() ? m_credentialError : m_preferencesError;
}

// Reads m_configurationError, so refreshConnection() must update that first. The local runtime is
// handled before the loading check, which lets it be used while the key is still being read.
BackendConnectionConfiguration BackendSettings::parseConnection() const
{
    if (m_configurationError)
        throw BackendSettingsError::configurationUnavailable(*m_configurationError);
    if (m_localRuntime)
        return BackendConnectionConfiguration::make(m_serverURLText, QString(), m_networkRoute);
    if (m_credentialLoading)
        throw BackendSettingsError::configurationUnavailable(credentialsLoadingMessage);
    // A key that could not be read is not needed here.
    if (m_credentialError)
        return BackendConnectionConfiguration::make(m_serverURLText, QString(), m_networkRoute);
    return BackendConnectionConfiguration::make(m_serverURLText, m_apiKey, m_networkRoute);
}

// Emits nothing itself: the return value lets a caller signal the error once its own fields are
// announced.
bool BackendSettings::refreshConnection()
{
    // What is shown as the settings' error is what holds back the connection, and only that.
    const std::optional<QString> shown = blockingError();
    // Compared before the assignment below, which would otherwise make the two equal.
    const bool errorChanged = shown != m_configurationError;
    m_configurationError = shown;
    try {
        m_connection = parseConnection();
    } catch (const BackendSettingsError &error) {
        m_connection = error;
    } catch (const BackendConnectionError &error) {
        m_connection = error;
    }
    // Set even when parsing failed, so logs can name the address; user name and password are
    // stripped from it.
    m_serverAddressForLog = urlTextWithoutUserInfo(m_serverURLText);
    return errorChanged;
}

// Skips a second parse when the caller already holds the result. The fields must be updated
// beforehand, because blockingError() is computed from them.
void BackendSettings::keepConnection(const BackendConnectionConfiguration &configuration)
{
    m_configurationError = blockingError();
    m_connection = configuration;
    m_serverAddressForLog = configuration.serverURL.toString();
}

// Call it after the fields and the parsed connection are updated, since directly connected slots
// read them during the signal. Pass false when the key was left alone.
void BackendSettings::emitConnectionFieldsChanged(bool apiKey)
{
    Q_EMIT serverURLTextChanged();
    if (apiKey)
        Q_EMIT apiKeyChanged();
    Q_EMIT networkRouteChanged();
    Q_EMIT configurationErrorChanged();
}

// With no address set, dictation falls back to a fixed loopback backend without a key. The error
// check comes first, so an unreadable file or an invalid route is still reported and not covered
// up by that fallback.
BackendConnectionConfiguration BackendSettings::dictationConnectionConfiguration() const
{
    if (m_configurationError)
        throw BackendSettingsError::configurationUnavailable(*m_configurationError);
    if (m_serverURLText.trimmed().isEmpty())
        return BackendConnectionConfiguration::make(u"http://127.0.0.1:18080"_s, QString(),
                                                    BackendNetworkRoute::direct);
    return connectionConfiguration();
}

// A snapshot of the raw values as stored. An invalid QVariant records that the key was absent,
// which restorePreferences() needs to know.
struct BackendSettings::StoredPreferences {
    QVariant serverURL;
    QVariant networkRoute;
    QVariant localRuntime;
    QVariant remoteServerURL;
    QVariant remoteNetworkRoute;
};

BackendSettings::StoredPreferences BackendSettings::storedPreferences() const
{
    if (!m_defaults)
        return {};
    return {m_defaults->value(serverURLKey), m_defaults->value(networkRouteKey), m_defaults->value(localRuntimeKey),
            m_defaults->value(remoteServerURLKey), m_defaults->value(remoteNetworkRouteKey)};
}

void BackendSettings::restorePreferences(const StoredPreferences &previous)
{
    if (!m_defaults)
        return;
    // A key that was absent has to be removed, not written as an empty value, or the next start
    // would take it for a stored setting.
    const auto put = [this](QLatin1StringView key, const QVariant &value) {
        if (value.isValid())
            m_defaults->setValue(key, value);
        else
            m_defaults->remove(key);
    };
    put(serverURLKey, previous.serverURL);
    put(networkRouteKey, previous.networkRoute);
    put(localRuntimeKey, previous.localRuntime);
    put(remoteServerURLKey, previous.remoteServerURL);
    put(remoteNetworkRouteKey, previous.remoteNetworkRoute);
    m_defaults->sync();
}

// Writes the connection and throws if the file cannot be written, after putting the old values
// back. With localRuntime set it also stores the remote members, so the caller must have set those
// first.
void BackendSettings::persistConnection(const BackendConnectionConfiguration &configuration, bool localRuntime)
{
    if (!m_defaults) // a preview never writes
        return;
    const StoredPreferences previous = storedPreferences();
    m_defaults->setValue(serverURLKey, configuration.serverURL.toString());
    m_defaults->setValue(networkRouteKey, BackendNetworkRoutes::rawValue(configuration.networkRoute));
    if (localRuntime) {
        m_defaults->setValue(localRuntimeKey, true);
        m_defaults->setValue(remoteServerURLKey, m_remoteServerURLText);
        m_defaults->setValue(remoteNetworkRouteKey, BackendNetworkRoutes::rawValue(m_remoteNetworkRoute));
    } else {
        // Without these keys the next start takes the main address and route as the remote ones.
        m_defaults->remove(localRuntimeKey);
        m_defaults->remove(remoteServerURLKey);
        m_defaults->remove(remoteNetworkRouteKey);
    }
    // setValue() only changes values in memory; a write failure shows in status() after the sync.
    m_defaults->sync();
    if (m_defaults->status() != QSettings::NoError) {
        // Needed although the write failed: QSettings still holds the new values and could write
        // them at a later sync.
        restorePreferences(previous);
        throw BackendSettingsError::configurationUnavailable(u"无法写入设置文件："_s + m_preferencesPath);
    }
}

// The parameters are taken by value because the coroutine can suspend, and references could dangle
// by then. Checks come first, then the file, then the key store, and last the fields.
QCoro::Task<void> BackendSettings::saveConnection(QString serverURLText, std::optional<QString> apiKey,
                                                  BackendNetworkRoute networkRoute)
{
    if (m_saving)
        throw BackendSettingsError::configurationUnavailable(saveRunningMessage);
    if (m_credentialLoading)
        throw BackendSettingsError::configurationUnavailable(credentialsLoadingMessage);
    // A key kept is saved as it was read; one that could not be read is neither known nor touched,
    // and the address is checked as one that has a key (it may have to go over https).
    const bool keepStoredKey = !apiKey.has_value() && m_credentialError.has_value();
    // Carries the API key prefix so that the address is checked as one used with a key. It never
    // reaches the key store, because the write below is skipped when keepStoredKey is set.
    static const QString unreadKey = BackendConnectionConfiguration::apiKeyPrefix + u"unread-stored-key-kept"_s;
    // A given key is used even when empty; nullopt takes the key read earlier, or the marker above
    // if that read failed. An invalid address throws here, before anything is written.
    const auto configuration = BackendConnectionConfiguration::make(
        serverURLText, apiKey.value_or(keepStoredKey ? unreadKey : m_apiKey), networkRoute);
    // A backend that needs the key cannot be used with one nobody can read: saying it was saved
    // would leave it failing behind a success.
    if (keepStoredKey && !BackendConnectionConfiguration::isLoopbackHost(configuration.serverURL.host()))
        throw BackendSettingsError::configurationUnavailable(*m_credentialError + u"；请重新输入 API Key"_s);

    // The preferences first, since they can be put back for sure: a key store that then fails
    // leaves both as they were.
    const StoredPreferences previous = storedPreferences();
    // The snapshot above is taken here as well as in persistConnection(), because the key store
    // can still fail after the file was written successfully.
    persistConnection(configuration, false);
    QPointer<BackendSettings> self(this);
    if (!keepStoredKey) {
        // Nothing suspends before this point, so a second save cannot slip in between the check at
        // the top and this line.
        m_saving = true;
        ++m_credentialGeneration;
        try {
            auto writing = m_credentials->writeAPIKey(configuration.apiKey);
            co_await writing;
        } catch (...) {
            // The members are restored only if the object still exists; the caller gets the
            // exception either way.
            if (self) {
                restorePreferences(previous);
                m_saving = false;
            }
            throw;
        }
        if (!self)
            co_return;
        // The key just written is known, so the earlier read failure no longer counts. It has to
        // go before keepConnection(), which would otherwise show it again.
        m_credentialError.reset();
    }
    m_saving = false;
    // The fields change only past the last suspension, so while the key is being written the old
    // connection stays in use.
    m_localRuntime = false;
    m_remoteServerURLText = configuration.serverURL.toString();
    m_remoteNetworkRoute = configuration.networkRoute;
    m_preferencesError.reset();
    m_serverURLText = configuration.serverURL.toString();
    if (!keepStoredKey)
        m_apiKey = configuration.apiKey.value_or(QString());
    m_networkRoute = configuration.networkRoute;
    // A kept unread key was stood in for while checking the address; the stored fields decide.
    if (keepStoredKey)
        refreshConnection();
    else
        keepConnection(configuration);
    emitConnectionFieldsChanged(!keepStoredKey);
    qCInfo(lcBackendSettings).noquote() << u"backend settings saved server=%1 route=%2 authenticated=%3"_s.arg(
        configuration.serverURL.toString(), BackendNetworkRoutes::rawValue(configuration.networkRoute),
        boolText(configuration.apiKey.has_value()));
}

void BackendSettings::useLocalMLX()
{
    // With no runtime object the state counts as not installed, so the check below refuses the
    // switch.
    const LocalMLXRuntimeState state = m_runtime ? m_runtime->runtime().state() : LocalMLXRuntimeState::notInstalled();
    if (state.kind != LocalMLXRuntimeState::Kind::ready)
        throw BackendSettingsError::configurationUnavailable(u"本地 MLX 尚未启动"_s);

    // The remote key is neither sent to the local runtime nor deleted: it is there again when
    // the user switches back.
    const auto configuration =
        BackendConnectionConfiguration::make(state.baseURL, QString(), BackendNetworkRoute::direct);
    // So is the remote address and route, kept beside the runtime's.
    const QString previousRemote = m_remoteServerURLText;
    const BackendNetworkRoute previousRoute = m_remoteNetworkRoute;
    // Copied only when coming from a remote backend. On a second switch, for instance after the
    // runtime changed its port, m_serverURLText already holds a runtime address, and copying it
    // would lose the remembered remote one.
    if (!m_localRuntime) {
        m_remoteServerURLText = m_serverURLText;
        m_remoteNetworkRoute = m_networkRoute;
    }
    // persistConnection() stores the remote members, so they are set before the call and put back
    // if it throws.
    try {
        persistConnection(configuration, true);
    } catch (...) {
        m_remoteServerURLText = previousRemote;
        m_remoteNetworkRoute = previousRoute;
        throw;
    }

    // Set before keepConnection(), because needsUnreadKey() then answers false and an unreadable
    // remote key stops blocking.
    m_localRuntime = true;
    m_preferencesError.reset();
    m_serverURLText = configuration.serverURL.toString();
    m_networkRoute = configuration.networkRoute;
    keepConnection(configuration);
    emitConnectionFieldsChanged(false);
    qCInfo(lcBackendSettings).noquote() << u"backend settings saved server=%1 route=%2 authenticated=false"_s.arg(
        configuration.serverURL.toString(), BackendNetworkRoutes::rawValue(configuration.networkRoute));
}

QCoro::Task<void> BackendSettings::clearPersistentStateForUninstall(QString bundleIdentifier)
{
    Q_UNUSED(bundleIdentifier) // the preferences file holds this application's domain only
    QPointer<BackendSettings> self(this);
    // Outdates a key read still under way, so that its result cannot bring the cleared key back.
    ++m_credentialGeneration;
    // The key goes first: if the key store throws, the coroutine ends here with the preferences
    // and fields untouched.
    auto deleting = m_credentials->writeAPIKey(std::nullopt);
    co_await deleting;
    if (!self)
        co_return;
    if (m_defaults) {
        m_defaults->clear();
        m_defaults->sync();
    }
    // The uninstall removes the preferences file next; without a store nothing writes it again.
    m_closedForUninstall = m_defaults != nullptr;
    m_defaults.reset();
    m_localRuntime = false;
    m_remoteServerURLText.clear();
    m_remoteNetworkRoute = BackendNetworkRoute::direct;
    m_credentialError.reset();
    m_preferencesError.reset();
    m_serverURLText.clear();
    m_apiKey.clear();
    m_networkRoute = BackendNetworkRoute::direct;
    refreshConnection();
    emitConnectionFieldsChanged(true);
    // With the store closed, model selections are read from this map, so emptying it makes them
    // return to their defaults.
    m_previewSelections.clear();
    Q_EMIT selectedModelsChanged();
    qCInfo(lcBackendSettings).noquote() << "persistent settings and backend credential cleared for uninstall";
}

void BackendSettings::reopenPreferencesAfterFailedUninstall()
{
    // A demo launch never had a store.
    if (!m_closedForUninstall)
        return;
    m_closedForUninstall = false;
    // Opening can fail again and set a new preferences error, so the error is published
    // afterwards. The connection fields stay as the clearing left them.
    openPreferences();
    publishConfigurationError();
    qCInfo(lcBackendSettings).noquote() << "preferences reopened after a failed uninstall";
}

// Changes the address in memory only; saveConnection() is what writes it. The text also decides
// whether the key is needed: with an unreadable key, going from a loopback to a remote address
// makes the error appear.
void BackendSettings::setServerURLText(const QString &text)
{
    m_serverURLText = text;
    const bool errorChanged = refreshConnection();
    Q_EMIT serverURLTextChanged();
    if (errorChanged)
        Q_EMIT configurationErrorChanged();
}

// Held in memory until a save. The configuration error does not depend on the key's text, so no
// signal for it is needed.
void BackendSettings::setApiKey(const QString &key)
{
    m_apiKey = key;
    refreshConnection();
    Q_EMIT apiKeyChanged();
}

QString BackendSettings::networkRouteRawValue() const
{
    return BackendNetworkRoutes::rawValue(m_networkRoute);
}

// Also in memory only. An error about an invalid stored route stays until a save or a switch to
// the local runtime, as choosing a route here does not clear it.
void BackendSettings::setNetworkRoute(BackendNetworkRoute route)
{
    m_networkRoute = route;
    refreshConnection();
    Q_EMIT networkRouteChanged();
}

void BackendSettings::publishConfigurationError()
{
    refreshConnection();
    Q_EMIT configurationErrorChanged();
}

// The fallback applies to an absent key; an identifier stored as an empty string is returned as it
// is.
QString BackendSettings::selectedModel(QLatin1StringView key, QLatin1StringView fallback) const
{
    if (!m_defaults)
        return m_previewSelections.value(key, fallback);
    return storedString(*m_defaults, key).value_or(fallback);
}

// Returns whether something was stored and leaves the sync to the caller, so that several
// selections can share one write.
bool BackendSettings::storeSelectedModel(QLatin1StringView key, const QString &id)
{
    if (!m_defaults) {
        // An absent entry reads as a null string, which equals an empty one, so an empty id counts
        // as no change here.
        const bool changed = m_previewSelections.value(key) != id;
        m_previewSelections.insert(key, id);
        return changed;
    }
    // An absent key never equals an id. Choosing "mlx-whisper-small" with nothing stored is
    // therefore written, although it is already the default that is shown.
    if (storedString(*m_defaults, key) == id)
        return false;
    m_defaults->setValue(key, id);
    return true;
}

// Signals even when the value was the same, unlike setSelectedModels().
void BackendSettings::setSelectedModel(QLatin1StringView key, const QString &id)
{
    if (storeSelectedModel(key, id) && m_defaults)
        m_defaults->sync();
    Q_EMIT selectedModelsChanged();
}

void BackendSettings::setSelectedModels(const QString &asr, const QString &translation, const QString &summary)
{
    // Each is stored; the file is written once.
    const bool asrStored = storeSelectedModel(selectedASRKey, asr);
    // Each result gets its own variable because joining the calls with || would stop at the first
    // change and leave the remaining selections unstored.
    const bool translationStored = storeSelectedModel(selectedTranslationKey, translation);
    const bool summaryStored = storeSelectedModel(selectedSummaryKey, summary);
    if (!asrStored && !translationStored && !summaryStored)
        return;
    if (m_defaults)
        m_defaults->sync();
    Q_EMIT selectedModelsChanged();
}

// The tab is kept in memory and not in the preferences, so each new object starts on the
// connection tab.
void BackendSettings::setSelectedTab(AppSettingsTab tab)
{
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged();
}

} // namespace tavik
