/*
 * Holds the settings window's editable copy of the connection and runs its two long actions,
 * saving and removing, as coroutines. The host, settings and health setters may come in any order;
 * each ends in takeParts, which goes on to fill the drafts once all three are there. Edits then
 * change the drafts alone until save hands them to BackendSettings, reloads them from it and has
 * the host check the backend. Removal goes through performRemoval, which raises a progress flag
 * before remove starts and so keeps a second one out. Both coroutines recheck their guarded
 * pointers after each wait, since the window may be gone by then.
 */
#include "app/settings/SettingsWindowController.h"

#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsLocalRuntimeController.h"
#include "app/settings/SettingsWindowHost.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/async/Detached.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/paths/Paths.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

UserNotice persistentNotice(UserNotice::Level level, QString message)
{
    return UserNotice{level, std::move(message), UserNotice::Presentation::persistent};
}

} // namespace

SettingsWindowController::SettingsWindowController(QObject *parent)
    : QObject(parent), m_localRuntime(new SettingsLocalRuntimeController(this))
{
    connect(m_localRuntime, &SettingsLocalRuntimeController::noticeRaised, this,
            &SettingsWindowController::setConnectionNotice);
    // The usesLocalRuntime test protects a remote connection: while one is stored, the end of a
    // preparation leaves the user's unsaved address and key alone.
    connect(m_localRuntime, &SettingsLocalRuntimeController::preparationEnded, this, [this] {
        // The drafts show what is stored, also after a preparation whose last check failed.
        if (hasParts() && m_settings->usesLocalRuntime())
            syncConnectionDraft();
    });
    // The location and the uninstall tab's actions wait for the runtime's work as well.
    connect(m_localRuntime, &SettingsLocalRuntimeController::busyChanged, this, [this] {
        // Two signals because isLocationEditable reads the runtime's busy state under
        // gatesChanged, while removalConditions reads its stop in progress under
        // removalStateChanged.
        Q_EMIT gatesChanged();
        Q_EMIT removalStateChanged();
    });
}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::setHost(SettingsWindowHost *host)
{
    // A null is ignored rather than stored, so a QML binding that is not resolved yet does not use
    // up the one assignment.
    if (m_host || !host)
        return;
    m_host = host;
    connect(host, &SettingsWindowHost::gatesChanged, this, [this] {
        Q_EMIT gatesChanged();
        Q_EMIT removalStateChanged();
    });
    takeParts();
}

void SettingsWindowController::setSettings(BackendSettings *settings)
{
    if (m_settings || !settings)
        return;
    m_settings = settings;
    connect(settings, &BackendSettings::selectedTabChanged, this, &SettingsWindowController::selectedTabDidChange);
    // Whether the chosen location is the stored one.
    connect(settings, &BackendSettings::serverURLTextChanged, this, &SettingsWindowController::backendLocationChanged);
    takeParts();
}

void SettingsWindowController::setHealth(BackendStateSource *health)
{
    if (m_health || !health)
        return;
    m_health = health;
    connect(health, &BackendStateSource::stateChanged, this, &SettingsWindowController::connectionStatusChanged);
    takeParts();
}

void SettingsWindowController::takeParts()
{
    // Sent for each part, also while others are still absent; the rest of the function runs when
    // the last one arrives.
    Q_EMIT partsChanged();
    if (!hasParts())
        return;
    BackendSettings &stored = *m_settings;
    takeStoredConnection();
    if (stored.isCredentialLoading()) {
        // The key store answers after start-up; a window opened before it gets the key when it
        // comes, unless the user has typed one meanwhile.
        connect(
            &stored, &BackendSettings::credentialsLoaded, this,
            [this] {
                // Tests the edit flag, not whether the field is empty: a user who typed and then
                // cleared the field has also edited it, and the late key must not overwrite that.
                if (m_settings && !m_apiKeyEdited)
                    showStoredApiKey(m_settings->apiKey());
                // Loading is over, so connectionSaveBlocker turns empty and the views have to read
                // it again.
                Q_EMIT gatesChanged();
            },
            Qt::SingleShotConnection);
    }
    m_localRuntime->setParts(m_host, m_settings);
    Q_EMIT gatesChanged();
    Q_EMIT connectionStatusChanged();
}

void SettingsWindowController::takeStoredConnection()
{
    const BackendSettings &stored = *m_settings;
    syncConnectionDraft();
    // Must follow syncConnectionDraft, because the location is inferred from the draft address
    // just loaded. A loopback address on port 18080 gives local, the same host on port 9000 gives
    // remote.
    m_backendLocation = SettingsPolicy::backendLocation(m_serverURLText);
    Q_EMIT backendLocationChanged();
    setConnectionNotice(stored.configurationError()
                            ? std::optional(persistentNotice(UserNotice::Level::error, *stored.configurationError()))
                            : std::nullopt);
}

void SettingsWindowController::setUpdates(ApplicationUpdateManager *updates)
{
    // Unlike the three required parts, the update manager may be replaced or set to null later,
    // and hasParts does not wait for it.
    if (m_updates == updates)
        return;
    m_updates = updates;
    Q_EMIT updatesChanged();
}

void SettingsWindowController::setServerURLText(const QString &text)
{
    // Typing an address does not move m_backendLocation; that changes through setBackendLocation
    // or when the stored connection is taken.
    m_serverURLText = text;
    Q_EMIT serverURLTextChanged();
}

void SettingsWindowController::setApiKey(const QString &key)
{
    // Set even when the key is empty, so that save passes an empty string, a cleared key, instead
    // of nullopt, which keeps the stored one.
    m_apiKeyEdited = true;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

void SettingsWindowController::showStoredApiKey(const QString &key)
{
    // The counterpart of setApiKey: the field mirrors the store again, so the next save leaves the
    // key untouched unless the user edits it.
    m_apiKeyEdited = false;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

QString SettingsWindowController::connectionSaveBlocker() const
{
    return hasParts() && m_settings->isCredentialLoading() ? u"正在读取 API Key"_s : QString();
}

QString SettingsWindowController::networkRouteRawValue() const
{
    return BackendNetworkRoutes::rawValue(m_networkRoute);
}

void SettingsWindowController::setNetworkRouteRawValue(const QString &rawValue)
{
    const std::optional<BackendNetworkRoute> route = BackendNetworkRoutes::fromRawValue(rawValue);
    // An unknown name leaves the route as it was and sends no signal.
    if (!route)
        return;
    m_networkRoute = *route;
    Q_EMIT networkRouteChanged();
}

void SettingsWindowController::setBackendLocation(BackendLocation location)
{
    if (location == m_backendLocation || !hasParts())
        return;
    m_backendLocation = location;
    Q_EMIT backendLocationChanged();
    // The drafts hold the local runtime's address: the remote one kept from before comes back.
    const BackendSettings &stored = *m_settings;
    // All conditions are needed: if the draft already holds a remote address the user typed, it
    // stays, and if a remote connection is stored there is nothing to bring back. Example: the
    // local runtime is stored, the draft shows its port 18080 address and a remote address was
    // kept, so choosing remote puts that address, its route and the stored key into the drafts.
    if (location == BackendLocation::remote && stored.usesLocalRuntime() && !stored.remoteServerURLText().isEmpty()
        && SettingsPolicy::backendLocation(m_serverURLText) == BackendLocation::local) {
        setServerURLText(stored.remoteServerURLText());
        m_networkRoute = stored.remoteNetworkRoute();
        Q_EMIT networkRouteChanged();
        showStoredApiKey(stored.apiKey());
    }
    if (location == BackendLocation::local) {
        setAPIKeyVisible(false);
        m_localRuntime->normalizeLocalModelSelections();
    }
    setConnectionNotice(std::nullopt);
}

bool SettingsWindowController::isRemoteChoiceUnsaved() const
{
    return hasParts() && m_backendLocation == BackendLocation::remote && m_settings->usesLocalRuntime();
}

bool SettingsWindowController::isLocalChoiceUnsaved() const
{
    return hasParts() && m_backendLocation == BackendLocation::local && !m_settings->usesLocalRuntime();
}

void SettingsWindowController::setBackendLocationRawValue(const QString &rawValue)
{
    if (const std::optional<BackendLocation> location = BackendLocations::fromRawValue(rawValue))
        setBackendLocation(*location);
}

void SettingsWindowController::setAPIKeyVisible(bool visible)
{
    m_isAPIKeyVisible = visible;
    Q_EMIT isAPIKeyVisibleChanged();
}

QVariant SettingsWindowController::connectionNoticeVariant() const
{
    return UserNotice::toVariant(m_connectionNotice);
}

QVariant SettingsWindowController::removalNoticeVariant() const
{
    return UserNotice::toVariant(m_removalNotice);
}

void SettingsWindowController::setPendingRemoval(const QString &action)
{
    // The confirmation dialog both follows this and clears it when it closes.
    if (action == m_pendingRemoval)
        return;
    m_pendingRemoval = action;
    Q_EMIT pendingRemovalChanged();
}

bool SettingsWindowController::canEditConnectionSettings() const
{
    return hasParts() && m_host->canEditConnectionSettings();
}

bool SettingsWindowController::isLocationEditable() const
{
    // Stricter than canEditConnectionSettings: the location also stays fixed while the local
    // runtime is busy.
    return canEditConnectionSettings() && !m_localRuntime->isBusy();
}

SettingsPolicy::ConnectionStatus SettingsWindowController::connectionStatus() const
{
    // Until a health source is given, the status row shows the checking state.
    return SettingsPolicy::connectionStatus(m_health ? m_health->state() : BackendState::checking());
}

void SettingsWindowController::saveConnection()
{
    runDetached(save());
}

QCoro::Task<void> SettingsWindowController::save()
{
    if (!hasParts())
        co_return;
    // Checked here as well as through the property, since save can be called whatever the button
    // shows. Saving while the key loads would act on a key that is not known yet.
    if (const QString blocker = connectionSaveBlocker(); !blocker.isEmpty()) {
        setConnectionNotice(persistentNotice(UserNotice::Level::error, blocker));
        co_return;
    }
    // The coroutine can outlast the window, the host or the health source. These copies live in
    // its frame and turn null when their object is destroyed, so they can be tested without
    // touching this.
    QPointer<SettingsWindowController> self(this);
    QPointer<SettingsWindowHost> host = m_host;
    QPointer<BackendStateSource> health = m_health;
    try {
        // An untouched field is the stored key, also one the key store could not give.
        auto saving = m_settings->saveConnection(
            m_serverURLText, m_apiKeyEdited ? std::optional(m_apiKey) : std::nullopt, m_networkRoute);
        co_await saving;
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        qCWarning(lcBackendSettings).noquote()
            << u"backend settings save refused error=%1"_s.arg(describeErrorForLog(error));
        // The drafts are not reset here, so the user can correct the refused input and save again.
        if (self)
            setConnectionNotice(persistentNotice(UserNotice::Level::error, description));
        co_return;
    }
    if (!self || !host)
        co_return;
    // Reloading also clears the edit flag, so a second save without a new key passes nullopt.
    syncConnectionDraft();
    setConnectionNotice(persistentNotice(UserNotice::Level::info, u"连接信息已保存"_s));

    auto checking = host->connectionSettingsDidChange();
    // The state is read after this wait, so that it reflects the check of the new connection and
    // not the one before the save.
    co_await checking;
    if (!self || !health)
        co_return;
    const BackendState &state = health->state();
    // An unavailable backend replaces the saved notice with an error, though the settings remain
    // stored. In the other states the notice stays.
    if (state.kind() == BackendState::Kind::unavailable) {
        setConnectionNotice(
            persistentNotice(UserNotice::Level::error, u"已保存，但连接检查失败："_s + state.message()));
    }
}

void SettingsWindowController::syncConnectionDraft()
{
    // Reads m_settings unchecked, so callers must make sure it is set. The location and the notice
    // are left alone; takeStoredConnection adds those.
    const BackendSettings &stored = *m_settings;
    setServerURLText(stored.serverURLText());
    showStoredApiKey(stored.apiKey());
    m_networkRoute = stored.networkRoute();
    Q_EMIT networkRouteChanged();
}

void SettingsWindowController::setConnectionNotice(std::optional<UserNotice> notice)
{
    m_connectionNotice = std::move(notice);
    Q_EMIT connectionNoticeChanged();
}

void SettingsWindowController::windowDidAppear()
{
    // Made before the window was first shown: what it holds is what is stored at that showing.
    if (!m_hasAppeared && hasParts()) {
        // Later showings skip this and keep unsaved drafts. If the parts are not complete yet, the
        // flag stays false and the next showing tries again.
        m_hasAppeared = true;
        takeStoredConnection();
    }
    m_localRuntime->normalizeLocalModelSelections();
}

void SettingsWindowController::windowDidDisappear()
{
    // The window object outlives its closing, so without this a revealed key would be readable at
    // the next showing.
    setAPIKeyVisible(false);
}

void SettingsWindowController::selectedTabDidChange()
{
    if (m_settings->selectedTab() != AppSettingsTab::connection)
        setAPIKeyVisible(false);
}

void SettingsWindowController::checkForUpdates()
{
    if (!m_updates)
        return;
    runDetached(m_updates->check(ApplicationUpdateManager::Trigger::manual));
}

void SettingsWindowController::setRemovals(SettingsRemovalServices *removals)
{
    if (m_removals == removals)
        return;
    // Without this the former services would go on triggering removalStateChanged here.
    if (m_removals)
        disconnect(m_removals, nullptr, this, nullptr);
    m_removals = removals;
    if (removals)
        connect(removals, &SettingsRemovalServices::changed, this, &SettingsWindowController::removalStateChanged);
    Q_EMIT removalStateChanged();
}

SettingsPolicy::RemovalConditions SettingsWindowController::removalConditions() const
{
    // With no services the three readings taken from them are false, which looks the same as
    // nothing being busy; destructiveActionsEnabled therefore tests m_removals on its own.
    return {
        .canEditConnectionSettings = canEditConnectionSettings(),
        .isModelDownloading = m_removals && m_removals->isModelDownloading(),
        .hasActiveInstall = m_removals && m_removals->hasActiveInstall(),
        .isPreparationBusy = m_removals && m_removals->isPreparationBusy(),
        .isLocalStopInProgress = m_localRuntime->isLocalStopInProgress(),
        .isRemovalInProgress = m_isRemovalInProgress,
    };
}

bool SettingsWindowController::destructiveActionsEnabled() const
{
    return m_removals && SettingsPolicy::destructiveActionsEnabled(removalConditions());
}

QString SettingsWindowController::runtimeLocationText() const
{
    return SettingsPolicy::runtimeLocationText(Paths::dataDir(), QDir::homePath());
}

QString SettingsWindowController::removedFoldersText() const
{
    // In the order the complete uninstall removes them.
    return SettingsPolicy::removedFoldersText(
        {Paths::dataDir(), Paths::stateDir(), Paths::cacheDir(), Paths::configDir()}, QDir::homePath());
}

QString SettingsWindowController::removalWarning() const
{
    return SettingsPolicy::removalWarning(removalConditions());
}

void SettingsWindowController::setRemovalInProgress(bool inProgress)
{
    m_isRemovalInProgress = inProgress;
    Q_EMIT isRemovalInProgressChanged();
    // The flag is also one of the removalConditions, so the buttons and the warning have to be
    // read again.
    Q_EMIT removalStateChanged();
}

void SettingsWindowController::setRemovalNotice(std::optional<UserNotice> notice)
{
    m_removalNotice = std::move(notice);
    Q_EMIT removalNoticeChanged();
}

void SettingsWindowController::performRemoval(const QString &action)
{
    if (m_isRemovalInProgress || !m_removals)
        return;
    // Raised before the task starts, so a second call arriving while the first one waits returns
    // at the check above.
    setRemovalInProgress(true);
    setRemovalNotice(std::nullopt);
    runDetached(remove(action));
}

// The action is taken by value: the coroutine keeps its own copy, which stays valid after
// performRemoval and its caller have returned.
QCoro::Task<void> SettingsWindowController::remove(QString action)
{
    QPointer<SettingsWindowController> self(this);
    QPointer<SettingsRemovalServices> services = m_removals;
    try {
        // A refusal is thrown into the handler below, so it is logged, shown and followed by the
        // flag's reset like any other failure. The conditions already carry isRemovalInProgress as
        // true when performRemoval started this.
        if (const auto refusal = SettingsPolicy::removalRefusal(removalConditions()))
            throw *refusal;
        if (action == u"downloadedModels"_s) {
            // The runtime must have exited before its models are deleted. If it has not within 8
            // seconds, the call throws and the deletion is not reached.
            auto stopping = services->stopRuntimeAndWait(8);
            co_await stopping;
            if (!self || !services)
                co_return;
            services->removeAllDownloadedModels();
            services->resetIdlePreparation();
            setRemovalNotice(persistentNotice(UserNotice::Level::info, u"所有已下载模型已删除"_s));
        } else if (action == u"application"_s) {
            auto uninstalling = services->uninstallApplication();
            co_await uninstalling;
        }
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        qCWarning(lcUninstall).noquote() << u"settings removal failed action=%1 error=%2"_s.arg(
            action, describeErrorForLog(error));
        // A failure may come after part of the work was done, so the model states are read again
        // from their folders.
        if (self && services)
            services->refreshInstalledState();
        if (self)
            setRemovalNotice(persistentNotice(UserNotice::Level::error, description));
    }
    // Reached after success, after a failure and for an action that matches neither name, which
    // does nothing else.
    if (self)
        setRemovalInProgress(false);
}

} // namespace tavik
