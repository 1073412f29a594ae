#pragma once

#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/LocalRuntime.h"
#include "app/settings/AppSettingsTab.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/backend/BackendConnectionSource.h"
#include "core/backend/BackendSettingsError.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace tavik {

class BackendCredentialStore;

// The one store of the user's backend connection: address and route in the preferences file,
// the API key in the desktop's key store. Hands validated connections to the application model
// and the dictation controller, parsed once whenever the address, key or route came in (from the
// file at start, the key store, a save, the switch to the local runtime). Main thread only; lives
// as long as the process.
class BackendSettings final : public QObject, public BackendConnectionSource {
    Q_OBJECT
    Q_PROPERTY(QString serverURLText READ serverURLText WRITE setServerURLText NOTIFY serverURLTextChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    // The route's raw value, "direct" or "system".
    Q_PROPERTY(QString networkRoute READ networkRouteRawValue NOTIFY networkRouteChanged)
    // Empty while the stored settings are usable.
    Q_PROPERTY(QString configurationError READ configurationErrorText NOTIFY configurationErrorChanged)
    Q_PROPERTY(tavik::AppSettingsTabs::Tab selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(tavik::LocalMLXRuntimeManager *localMLX READ localMLX CONSTANT)
    // The catalog identifiers of the models the local runtime is prepared with.
    Q_PROPERTY(QString selectedASR READ selectedASR WRITE setSelectedASR NOTIFY selectedModelsChanged)
    Q_PROPERTY(
        QString selectedTranslation READ selectedTranslation WRITE setSelectedTranslation NOTIFY selectedModelsChanged)
    Q_PROPERTY(QString selectedSummary READ selectedSummary WRITE setSelectedSummary NOTIFY selectedModelsChanged)

public:
    // Where the settings live: the preferences file and `credentials`, or, for a demo launch, in
    // memory only, with neither read nor written, not even by a save.
    enum class Storage { persistent, memoryOnly };

    static constexpr QLatin1StringView serverURLKey{"backend.serverURL"};
    static constexpr QLatin1StringView networkRouteKey{"backend.networkRoute"};

    // $XDG_CONFIG_HOME/tavik/tavik.conf
    static QString defaultPreferencesPath();

    static constexpr QLatin1StringView localRuntimeKey{"backend.localRuntime"};
    // The remote backend's address and route, kept while the local runtime is used.
    static constexpr QLatin1StringView remoteServerURLKey{"backend.remote.serverURL"};
    static constexpr QLatin1StringView remoteNetworkRouteKey{"backend.remote.networkRoute"};

    static constexpr QLatin1StringView selectedASRKey{"models.selected.asr"};
    static constexpr QLatin1StringView selectedTranslationKey{"models.selected.translation"};
    static constexpr QLatin1StringView selectedSummaryKey{"models.selected.summary"};
    static constexpr QLatin1StringView defaultASR{"mlx-whisper-small"};
    static constexpr QLatin1StringView defaultTranslation{"mlx-qwen2.5-1.5b"};
    static constexpr QLatin1StringView defaultSummary{"mlx-qwen2.5-1.5b-summary"};

    // Never fails: problems end up in configurationError(). A preferences file that cannot be
    // read is moved aside and replaced by defaults; the stored key is kept. The key is read in
    // the background (credentialsLoaded() tells when). `localRuntime` is the process's one (main
    // makes it first and keeps it longer); none: there is no local runtime to switch to.
    BackendSettings(const QString &preferencesPath, std::unique_ptr<BackendCredentialStore> credentials,
                    Storage storage, LocalRuntime *localRuntime = nullptr, QObject *parent = nullptr);
    ~BackendSettings() override;

    // Throw BackendSettingsError or BackendConnectionError. A key that could not be read (or is
    // still being read) blocks only a backend that needs one: a loopback backend and the local
    // runtime are used without the key, and only where it blocks is it configurationError().
    // Nothing is parsed here.
    BackendConnectionConfiguration connectionConfiguration() const override;
    bool isAwaitingCredentials() const override { return m_credentialLoading && !m_localRuntime; }
    QString serverAddressForLog() const override { return m_serverAddressForLog; }
    BackendConnectionConfiguration dictationConnectionConfiguration() const;
    // Saves the key and the preferences file both or neither; fails with the same errors. No key
    // (nullopt) keeps the stored one as it is, also one that could not be read (then only for a
    // loopback backend, which needs none: any other is refused with the key store's error); an
    // empty key deletes it. Refused while the stored key is still being read: an empty draft then
    // is not the user's word.
    QCoro::Task<void> saveConnection(QString serverURLText, std::optional<QString> apiKey,
                                     BackendNetworkRoute networkRoute);
    // Switches to the running local runtime, as its state says. The remote key stays stored for a later switch back;
    // it is never sent to the runtime, on whatever port that runs.
    void useLocalMLX();
    QCoro::Task<void> clearPersistentStateForUninstall(QString bundleIdentifier);
    // After an uninstall that failed past the clearing: the preferences file is used again (as
    // cleared), so that a later save is written and not only said to be.
    void reopenPreferencesAfterFailedUninstall();
    bool isCredentialLoading() const { return m_credentialLoading; }
    bool usesLocalRuntime() const { return m_localRuntime; }

    // The last remote backend's address and route: the stored ones while no local runtime is
    // used, else those kept from before the switch to it (empty address: none).
    const QString &remoteServerURLText() const { return m_remoteServerURLText; }
    BackendNetworkRoute remoteNetworkRoute() const { return m_remoteNetworkRoute; }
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
    // The local runtime's process and package, and the whole of it; null without one.
    LocalMLXRuntimeManager *localMLX() const { return m_runtime ? &m_runtime->runtime() : nullptr; }
    LocalRuntime *localRuntime() const { return m_runtime; }

    // A missing key reads as its default; a write is stored at once.
    QString selectedASR() const { return selectedModel(selectedASRKey, defaultASR); }
    void setSelectedASR(const QString &id) { setSelectedModel(selectedASRKey, id); }
    QString selectedTranslation() const { return selectedModel(selectedTranslationKey, defaultTranslation); }
    void setSelectedTranslation(const QString &id) { setSelectedModel(selectedTranslationKey, id); }
    QString selectedSummary() const { return selectedModel(selectedSummaryKey, defaultSummary); }
    void setSelectedSummary(const QString &id) { setSelectedModel(selectedSummaryKey, id); }
    // The three written back at once, in one write of the file; a value already stored as it is
    // is not written again.
    void setSelectedModels(const QString &asr, const QString &translation, const QString &summary);

Q_SIGNALS:
    void serverURLTextChanged();
    void apiKeyChanged();
    void networkRouteChanged();
    void configurationErrorChanged();
    void selectedTabChanged();
    void selectedModelsChanged();
    // The stored key has been read (or failed to be read) after construction.
    void credentialsLoaded();

private:
    struct StoredPreferences;

    void openPreferences();
    QCoro::Task<void> loadCredentials();
    void publishConfigurationError();
    StoredPreferences storedPreferences() const;
    void restorePreferences(const StoredPreferences &previous);
    void persistConnection(const BackendConnectionConfiguration &configuration, bool localRuntime);
    // Whether the stored connection would need the key the key store could not give.
    bool needsUnreadKey() const;
    // What holds back the stored connection: the unreadable key where it is needed, else the
    // preferences' failure.
    std::optional<QString> blockingError() const;
    // The connection the stored fields make, or why they make none.
    BackendConnectionConfiguration parseConnection() const;
    // Parses the stored fields again into m_connection, and configurationError() with it (true
    // when that changed); every change of them ends here, or in keepConnection with what the
    // change parsed already.
    bool refreshConnection();
    void keepConnection(const BackendConnectionConfiguration &configuration);
    void emitConnectionFieldsChanged(bool apiKey);
    QString selectedModel(QLatin1StringView key, QLatin1StringView fallback) const;
    void setSelectedModel(QLatin1StringView key, const QString &id);
    bool storeSelectedModel(QLatin1StringView key, const QString &id);

    QPointer<LocalRuntime> m_runtime;
    std::unique_ptr<BackendCredentialStore> m_credentials;
    QString m_preferencesPath;
    std::unique_ptr<QSettings> m_defaults;
    QString m_serverURLText;
    QString m_apiKey;
    BackendNetworkRoute m_networkRoute = BackendNetworkRoute::direct;
    QString m_remoteServerURLText;
    BackendNetworkRoute m_remoteNetworkRoute = BackendNetworkRoute::direct;
    std::optional<QString> m_configurationError;
    // What connectionConfiguration() gives or throws, parsed when the fields above last changed.
    std::variant<BackendConnectionConfiguration, BackendSettingsError, BackendConnectionError> m_connection;
    QString m_serverAddressForLog;
    // What m_configurationError shows: the key store's failure (where it blocks) before the
    // preferences' one.
    std::optional<QString> m_preferencesError;
    std::optional<QString> m_credentialError;
    bool m_credentialLoading = false;
    bool m_localRuntime = false;
    bool m_saving = false;
    bool m_closedForUninstall = false;
    quint64 m_credentialGeneration = 0;
    std::optional<QCoro::Task<void>> m_loading;
    AppSettingsTab m_selectedTab = AppSettingsTab::connection;
    // A demo launch keeps the selections here instead of the preferences file.
    QHash<QString, QString> m_previewSelections;
};

} // namespace tavik
