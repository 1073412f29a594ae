#pragma once

#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/settings/AppSettingsTab.h"
#include "core/backend/BackendConnectionConfiguration.h"

#include <QObject>
#include <QSettings>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavik {

class BackendCredentialStore;

// The one store of the user's backend connection: address and route in the preferences file,
// the API key in the desktop's key store. Hands validated connections to the application model
// and the dictation controller. Main thread only; lives as long as the process.
class BackendSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serverURLText READ serverURLText WRITE setServerURLText NOTIFY serverURLTextChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    // The route's raw value, "direct" or "system".
    Q_PROPERTY(QString networkRoute READ networkRouteRawValue NOTIFY networkRouteChanged)
    // Empty while the stored settings are usable.
    Q_PROPERTY(QString configurationError READ configurationErrorText NOTIFY configurationErrorChanged)
    Q_PROPERTY(tavik::AppSettingsTabs::Tab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(tavik::LocalMLXRuntimeManager *localMLX READ localMLX CONSTANT)

public:
    static constexpr QLatin1StringView serverURLKey{"backend.serverURL"};
    static constexpr QLatin1StringView networkRouteKey{"backend.networkRoute"};

    // $XDG_CONFIG_HOME/tavik/tavik.conf
    static QString defaultPreferencesPath();

    // Never fails: problems end up in configurationError(). A preferences file that cannot be
    // read is moved aside and replaced by defaults; the stored key is kept.
    BackendSettings(const QString &preferencesPath, std::unique_ptr<BackendCredentialStore> credentials,
                    const QStringList &launchArguments, QObject *parent = nullptr);
    ~BackendSettings() override;

    // Throw BackendSettingsError or BackendConnectionError.
    BackendConnectionConfiguration connectionConfiguration() const;
    BackendConnectionConfiguration dictationConnectionConfiguration() const;
    void saveConnection(const QString &serverURLText, const QString &apiKey, BackendNetworkRoute networkRoute);
    // Switches to the running local runtime. The remote key stays stored for a later switch back.
    void useLocalMLX();
    void clearPersistentStateForUninstall(const QString &bundleIdentifier);

    const QString &serverURLText() const { return m_serverURLText; }
    void setServerURLText(const QString &text);
    const QString &apiKey() const { return m_apiKey; }
    void setApiKey(const QString &key);
    BackendNetworkRoute networkRoute() const { return m_networkRoute; }
    QString networkRouteRawValue() const;
    void setNetworkRoute(BackendNetworkRoute route);
    const std::optional<QString> &configurationError() const { return m_configurationError; }
    QString configurationErrorText() const { return m_configurationError.value_or(QString()); }
    AppSettingsTab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(AppSettingsTab tab);
    LocalMLXRuntimeManager *localMLX() const { return m_localMLX; }

Q_SIGNALS:
    void serverURLTextChanged();
    void apiKeyChanged();
    void networkRouteChanged();
    void configurationErrorChanged();
    void selectedTabChanged();

private:
    void openPreferences();
    void setConfigurationError(std::optional<QString> error);
    void persistConnection(const BackendConnectionConfiguration &configuration);

    LocalMLXRuntimeManager *m_localMLX;
    std::unique_ptr<BackendCredentialStore> m_credentials;
    QString m_preferencesPath;
    std::unique_ptr<QSettings> m_defaults;
    QString m_serverURLText;
    QString m_apiKey;
    BackendNetworkRoute m_networkRoute = BackendNetworkRoute::direct;
    std::optional<QString> m_configurationError;
    AppSettingsTab m_selectedTab = AppSettingsTab::connection;
};

} // namespace tavik
