#include "app/settings/BackendSettings.h"

#include "core/backend/BackendSettingsError.h"
#include "core/util/LogCategories.h"
#include "platform/keystore/BackendCredentialStore.h"
#include "platform/paths/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

const QString invalidRouteMessage = u"网络路由设置无效，请重新选择并保存"_s;
const QString unreadablePreferencesMessage = u"设置文件无法读取，已恢复默认设置，请重新保存连接设置"_s;

bool isUIPreview(const QStringList &arguments)
{
    return std::any_of(arguments.cbegin(), arguments.cend(),
                       [](const QString &argument) { return argument.startsWith(u"--ui-preview="_s); });
}

std::optional<QString> storedString(const QSettings &defaults, QLatin1StringView key)
{
    const QVariant value = defaults.value(key);
    if (!value.isValid() || !value.canConvert<QString>())
        return std::nullopt;
    return value.toString();
}

// The local runtime's own origin: the stored key is never sent there.
bool isLocalRuntimeOrigin(const QString &serverURLText)
{
    const QUrl url(serverURLText.trimmed());
    const QUrl local(LocalMLXRuntimeManager::baseURL);
    return url.isValid() && url.scheme().toLower() == local.scheme() && url.host() == local.host()
        && url.port(80) == local.port() && (url.path().isEmpty() || url.path() == u"/"_s)
        && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

} // namespace

QString BackendSettings::defaultPreferencesPath()
{
    return Paths::configDir() + u"/tavik.conf"_s;
}

BackendSettings::BackendSettings(const QString &preferencesPath,
                                 std::unique_ptr<BackendCredentialStore> credentials,
                                 const QStringList &launchArguments, QObject *parent)
    : QObject(parent)
    , m_localMLX(new LocalMLXRuntimeManager(this))
    , m_credentials(std::move(credentials))
    , m_preferencesPath(preferencesPath)
{
    if (isUIPreview(launchArguments))
        return; // neither the preferences nor the key store are touched

    openPreferences();

    const std::optional<QString> storedRoute = storedString(*m_defaults, networkRouteKey);
    const std::optional<QString> storedServerURL = storedString(*m_defaults, serverURLKey);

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
            m_configurationError = invalidRouteMessage;
            qCCritical(lcBackendSettings).noquote()
                << u"invalid stored backend network route value=%1"_s.arg(*storedRoute);
        }
    }

    try {
        m_apiKey = m_credentials->readAPIKey().value_or(QString());
    } catch (const BackendSettingsError &error) {
        m_apiKey.clear();
        m_configurationError = error.description();
        qCCritical(lcBackendSettings).noquote()
            << u"backend credential load failed error=%1"_s.arg(error.description());
    }
}

BackendSettings::~BackendSettings() = default;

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
    m_defaults.reset();
    const QString aside = m_preferencesPath + u".unreadable-"_s
        + QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    const bool moved = QDir().rename(m_preferencesPath, aside);
    qCCritical(lcBackendSettings).noquote()
        << u"backend settings file unreadable path=%1 status=%2 moved_to=%3"_s.arg(
               m_preferencesPath, status == QSettings::AccessError ? u"access-error"_s : u"format-error"_s,
               moved ? aside : u"none"_s);
    m_defaults = std::make_unique<QSettings>(m_preferencesPath, QSettings::IniFormat);
    m_configurationError = unreadablePreferencesMessage;
}

BackendConnectionConfiguration BackendSettings::connectionConfiguration() const
{
    if (m_configurationError)
        throw BackendSettingsError::configurationUnavailable(*m_configurationError);
    const QString key = isLocalRuntimeOrigin(m_serverURLText) ? QString() : m_apiKey;
    return BackendConnectionConfiguration::make(m_serverURLText, key, m_networkRoute);
}

BackendConnectionConfiguration BackendSettings::dictationConnectionConfiguration() const
{
    if (m_configurationError)
        throw BackendSettingsError::configurationUnavailable(*m_configurationError);
    if (m_serverURLText.trimmed().isEmpty())
        return BackendConnectionConfiguration::make(u"http://127.0.0.1:18080"_s, QString(),
                                                    BackendNetworkRoute::direct);
    return connectionConfiguration();
}

void BackendSettings::persistConnection(const BackendConnectionConfiguration &configuration)
{
    if (!m_defaults) // a preview never writes
        return;
    m_defaults->setValue(serverURLKey, configuration.serverURL.toString());
    m_defaults->setValue(networkRouteKey, BackendNetworkRoutes::rawValue(configuration.networkRoute));
    m_defaults->sync();
    if (m_defaults->status() != QSettings::NoError)
        throw BackendSettingsError::configurationUnavailable(u"无法写入设置文件："_s + m_preferencesPath);
}

void BackendSettings::saveConnection(const QString &serverURLText, const QString &apiKey,
                                     BackendNetworkRoute networkRoute)
{
    const auto configuration = BackendConnectionConfiguration::make(serverURLText, apiKey, networkRoute);
    m_credentials->writeAPIKey(configuration.apiKey);
    persistConnection(configuration);

    setServerURLText(configuration.serverURL.toString());
    setApiKey(configuration.apiKey.value_or(QString()));
    setNetworkRoute(configuration.networkRoute);
    setConfigurationError(std::nullopt);
    qCInfo(lcBackendSettings).noquote()
        << u"backend settings saved server=%1 route=%2 authenticated=%3"_s.arg(
               configuration.serverURL.toString(), BackendNetworkRoutes::rawValue(configuration.networkRoute),
               configuration.apiKey ? u"true"_s : u"false"_s);
}

void BackendSettings::useLocalMLX()
{
    const LocalMLXRuntimeState &state = m_localMLX->state();
    if (state.kind != LocalMLXRuntimeState::Kind::ready)
        throw BackendSettingsError::configurationUnavailable(u"本地 MLX 尚未启动"_s);

    // The remote key is neither sent to the local runtime nor deleted: it is there again when
    // the user switches back.
    const auto configuration =
        BackendConnectionConfiguration::make(state.baseURL, QString(), BackendNetworkRoute::direct);
    persistConnection(configuration);

    setServerURLText(configuration.serverURL.toString());
    setNetworkRoute(configuration.networkRoute);
    setConfigurationError(std::nullopt);
    qCInfo(lcBackendSettings).noquote()
        << u"backend settings saved server=%1 route=%2 authenticated=false"_s.arg(
               configuration.serverURL.toString(), BackendNetworkRoutes::rawValue(configuration.networkRoute));
}

void BackendSettings::clearPersistentStateForUninstall(const QString &bundleIdentifier)
{
    Q_UNUSED(bundleIdentifier) // the preferences file holds this application's domain only
    m_credentials->writeAPIKey(std::nullopt);
    if (m_defaults) {
        m_defaults->clear();
        m_defaults->sync();
    }
    setServerURLText(QString());
    setApiKey(QString());
    setNetworkRoute(BackendNetworkRoute::direct);
    setConfigurationError(std::nullopt);
    qCInfo(lcBackendSettings).noquote() << "persistent settings and backend credential cleared for uninstall";
}

void BackendSettings::setServerURLText(const QString &text)
{
    m_serverURLText = text;
    Q_EMIT serverURLTextChanged();
}

void BackendSettings::setApiKey(const QString &key)
{
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

QString BackendSettings::networkRouteRawValue() const
{
    return BackendNetworkRoutes::rawValue(m_networkRoute);
}

void BackendSettings::setNetworkRoute(BackendNetworkRoute route)
{
    m_networkRoute = route;
    Q_EMIT networkRouteChanged();
}

void BackendSettings::setConfigurationError(std::optional<QString> error)
{
    m_configurationError = std::move(error);
    Q_EMIT configurationErrorChanged();
}

void BackendSettings::setSelectedTab(AppSettingsTab tab)
{
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged();
}

} // namespace tavik
