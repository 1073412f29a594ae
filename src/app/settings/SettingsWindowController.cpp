#include "app/settings/SettingsWindowController.h"

#include "app/settings/SettingsWindowHost.h"
#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/LocalRuntime.h"
#include "app/runtime/ModelDownloadManager.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/LocalModelRows.h"
#include "app/settings/LocalServicePolicy.h"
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

// The catalog's local models of one kind, in catalog order.
QStringList localOptionIDs(const QList<TavikModelOption> &catalog, TavikModelKind kind)
{
    QStringList ids;
    for (const TavikModelOption &option : catalog) {
        if (option.kind == kind && option.localMLX)
            ids << option.id;
    }
    return ids;
}

} // namespace

SettingsWindowController::SettingsWindowController(QObject *parent)
    : QObject(parent),
      m_localModelRows(new LocalModelRows({"kind", "title", "options", "selectedId", "detail", "stateText",
                                           "stateSymbol", "stateColor"},
                                          this))
{
}

SettingsWindowController::~SettingsWindowController() = default;

BackendSettings &SettingsWindowController::settings() const
{
    Q_ASSERT(m_host);
    return m_host->settings();
}

void SettingsWindowController::setHost(SettingsWindowHost *host)
{
    if (m_host || !host)
        return;
    m_host = host;
    BackendSettings &stored = settings();
    takeStoredConnection();
    if (stored.isCredentialLoading()) {
        // The key store answers after start-up; a window opened before it gets the key when it
        // comes, unless the user has typed one meanwhile.
        connect(&stored, &BackendSettings::credentialsLoaded, this, [this] {
            if (m_host && !m_apiKeyEdited)
                showStoredApiKey(settings().apiKey());
            Q_EMIT gatesChanged();
        }, Qt::SingleShotConnection);
    }
    connect(host, &SettingsWindowHost::gatesChanged, this, [this] {
        Q_EMIT gatesChanged();
        Q_EMIT removalStateChanged();
    });
    connect(host, &SettingsWindowHost::backendStateChanged, this, &SettingsWindowController::connectionStatusChanged);
    connect(&stored, &BackendSettings::selectedTabChanged, this, &SettingsWindowController::selectedTabDidChange);
    watchLocalRuntime();
    Q_EMIT hostChanged();
    Q_EMIT gatesChanged();
    Q_EMIT connectionStatusChanged();
}

void SettingsWindowController::takeStoredConnection()
{
    const BackendSettings &stored = settings();
    syncConnectionDraft();
    m_backendLocation = SettingsPolicy::backendLocation(m_serverURLText);
    Q_EMIT backendLocationChanged();
    setConnectionNotice(stored.configurationError()
                            ? std::optional(persistentNotice(UserNotice::Level::error, *stored.configurationError()))
                            : std::nullopt);
}

void SettingsWindowController::setUpdates(ApplicationUpdateManager *updates)
{
    if (m_updates == updates)
        return;
    m_updates = updates;
    Q_EMIT updatesChanged();
}

void SettingsWindowController::setServerURLText(const QString &text)
{
    m_serverURLText = text;
    Q_EMIT serverURLTextChanged();
}

void SettingsWindowController::setApiKey(const QString &key)
{
    m_apiKeyEdited = true;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

void SettingsWindowController::showStoredApiKey(const QString &key)
{
    m_apiKeyEdited = false;
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
}

QString SettingsWindowController::connectionSaveBlocker() const
{
    return m_host && settings().isCredentialLoading() ? u"正在读取 API Key"_s : QString();
}

QString SettingsWindowController::networkRouteRawValue() const
{
    return BackendNetworkRoutes::rawValue(m_networkRoute);
}

void SettingsWindowController::setNetworkRouteRawValue(const QString &rawValue)
{
    const std::optional<BackendNetworkRoute> route = BackendNetworkRoutes::fromRawValue(rawValue);
    if (!route)
        return;
    m_networkRoute = *route;
    Q_EMIT networkRouteChanged();
}

void SettingsWindowController::setBackendLocation(BackendLocation location)
{
    if (location == m_backendLocation)
        return;
    m_backendLocation = location;
    Q_EMIT backendLocationChanged();
    // The drafts hold the local runtime's address: the remote one kept from before comes back.
    const BackendSettings &stored = settings();
    if (location == BackendLocation::remote && stored.usesLocalRuntime() && !stored.remoteServerURLText().isEmpty()
        && SettingsPolicy::backendLocation(m_serverURLText) == BackendLocation::local) {
        setServerURLText(stored.remoteServerURLText());
        m_networkRoute = stored.remoteNetworkRoute();
        Q_EMIT networkRouteChanged();
        showStoredApiKey(stored.apiKey());
    }
    if (location == BackendLocation::local) {
        setAPIKeyVisible(false);
        normalizeLocalModelSelections();
    }
    setConnectionNotice(std::nullopt);
}

bool SettingsWindowController::isRemoteChoiceUnsaved() const
{
    return m_host && m_backendLocation == BackendLocation::remote && settings().usesLocalRuntime();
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
    return m_host && m_host->canEditConnectionSettings();
}

bool SettingsWindowController::isLocationEditable() const
{
    return canEditConnectionSettings() && !m_isLocalStopInProgress && !isPreparationBusy();
}

SettingsPolicy::ConnectionStatus SettingsWindowController::connectionStatus() const
{
    return SettingsPolicy::connectionStatus(m_host ? m_host->backendState() : BackendState::checking());
}

QVariantMap SettingsWindowController::connectionStatusVariant() const
{
    const SettingsPolicy::ConnectionStatus status = connectionStatus();
    return {{u"indicator"_s, status.indicator}, {u"label"_s, status.label}, {u"symbol"_s, status.symbol}};
}

void SettingsWindowController::saveConnection()
{
    runDetached(save());
}

QCoro::Task<void> SettingsWindowController::save()
{
    if (!m_host)
        co_return;
    if (const QString blocker = connectionSaveBlocker(); !blocker.isEmpty()) {
        setConnectionNotice(persistentNotice(UserNotice::Level::error, blocker));
        co_return;
    }
    QPointer<SettingsWindowController> self(this);
    QPointer<SettingsWindowHost> host = m_host;
    try {
        // An untouched field is the stored key, also one the key store could not give.
        auto saving = settings().saveConnection(m_serverURLText, m_apiKeyEdited ? std::optional(m_apiKey) : std::nullopt,
                                                m_networkRoute);
        co_await saving;
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        qCWarning(lcBackendSettings).noquote()
            << u"backend settings save refused error=%1"_s.arg(describeErrorForLog(error));
        if (self)
            setConnectionNotice(persistentNotice(UserNotice::Level::error, description));
        co_return;
    }
    if (!self || !host)
        co_return;
    syncConnectionDraft();
    setConnectionNotice(persistentNotice(UserNotice::Level::info, u"连接信息已保存"_s));

    auto checking = host->connectionSettingsDidChange();
    co_await checking;
    if (!self || !host)
        co_return;
    const BackendState &state = host->backendState();
    if (state.kind() == BackendState::Kind::unavailable) {
        setConnectionNotice(
            persistentNotice(UserNotice::Level::error, u"已保存，但连接检查失败："_s + state.message()));
    }
}

void SettingsWindowController::syncConnectionDraft()
{
    const BackendSettings &stored = settings();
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

void SettingsWindowController::normalizeLocalModelSelections()
{
    if (!m_host || !modelDownloads())
        return;
    BackendSettings &stored = settings();
    const QList<TavikModelOption> &catalog = modelDownloads()->catalog();
    stored.setSelectedModels(
        SettingsPolicy::normalizedLocalSelection(stored.selectedASR(), localOptionIDs(catalog, TavikModelKind::asr)),
        SettingsPolicy::normalizedLocalSelection(stored.selectedTranslation(),
                                                 localOptionIDs(catalog, TavikModelKind::translation)),
        SettingsPolicy::normalizedLocalSelection(stored.selectedSummary(),
                                                 localOptionIDs(catalog, TavikModelKind::summary)));
}

void SettingsWindowController::windowDidAppear()
{
    // Made before the window was first shown: what it holds is what is stored at that showing.
    if (!m_hasAppeared && m_host) {
        m_hasAppeared = true;
        takeStoredConnection();
    }
    normalizeLocalModelSelections();
}

void SettingsWindowController::windowDidDisappear()
{
    setAPIKeyVisible(false);
}

void SettingsWindowController::selectedTabDidChange()
{
    if (settings().selectedTab() != AppSettingsTab::connection)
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
    if (m_removals)
        disconnect(m_removals, nullptr, this, nullptr);
    m_removals = removals;
    if (removals)
        connect(removals, &SettingsRemovalServices::changed, this, &SettingsWindowController::removalStateChanged);
    Q_EMIT removalStateChanged();
}

SettingsPolicy::RemovalConditions SettingsWindowController::removalConditions() const
{
    return {
        .canEditConnectionSettings = canEditConnectionSettings(),
        .isModelDownloading = m_removals && m_removals->isModelDownloading(),
        .hasActiveInstall = m_removals && m_removals->hasActiveInstall(),
        .isPreparationBusy = m_removals && m_removals->isPreparationBusy(),
        .isLocalStopInProgress = m_isLocalStopInProgress,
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
    return SettingsPolicy::removedFoldersText({Paths::dataDir(), Paths::stateDir(), Paths::cacheDir(), Paths::configDir()},
                                              QDir::homePath());
}

QString SettingsWindowController::removalWarning() const
{
    return SettingsPolicy::removalWarning(removalConditions());
}

void SettingsWindowController::setRemovalInProgress(bool inProgress)
{
    m_isRemovalInProgress = inProgress;
    Q_EMIT isRemovalInProgressChanged();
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
    setRemovalInProgress(true);
    setRemovalNotice(std::nullopt);
    runDetached(remove(action));
}

QCoro::Task<void> SettingsWindowController::remove(QString action)
{
    QPointer<SettingsWindowController> self(this);
    QPointer<SettingsRemovalServices> services = m_removals;
    try {
        if (const auto refusal = SettingsPolicy::removalRefusal(removalConditions()))
            throw *refusal;
        if (action == u"downloadedModels"_s) {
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
        qCWarning(lcUninstall).noquote()
            << u"settings removal failed action=%1 error=%2"_s.arg(action, describeErrorForLog(error));
        if (self && services)
            services->refreshInstalledState();
        if (self)
            setRemovalNotice(persistentNotice(UserNotice::Level::error, description));
    }
    if (self)
        setRemovalInProgress(false);
}

LocalRuntime *SettingsWindowController::localRuntime() const
{
    return m_host ? settings().localRuntime() : nullptr;
}

ModelDownloadManager *SettingsWindowController::modelDownloads() const
{
    LocalRuntime *local = localRuntime();
    return local ? &local->models() : nullptr;
}

LocalMLXPreparationCoordinator *SettingsWindowController::localPreparation() const
{
    LocalRuntime *local = localRuntime();
    return local ? &local->preparation() : nullptr;
}

void SettingsWindowController::watchLocalRuntime()
{
    LocalRuntime *local = localRuntime();
    if (!local)
        return;
    LocalMLXRuntimeManager *runtime = &local->runtime();
    ModelDownloadManager *models = &local->models();
    LocalMLXPreparationCoordinator *preparation = &local->preparation();
    // Progress reports come many times a second: the rows take only what changed.
    const auto changed = [this] {
        m_localModelRows->setRows(currentLocalModelRows());
        Q_EMIT localServiceChanged();
    };
    connect(runtime, &LocalMLXRuntimeManager::stateChanged, this, changed);
    connect(runtime, &LocalMLXRuntimeManager::downloadProgressChanged, this, changed);
    connect(models, &ModelDownloadManager::statesChanged, this, changed);
    connect(models, &ModelDownloadManager::progressChanged, this, changed);
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this, changed);
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this,
            &SettingsWindowController::preparationPhaseDidChange);
    // The location and the uninstall tab's actions wait for a preparation as well.
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this, &SettingsWindowController::gatesChanged);
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this,
            &SettingsWindowController::removalStateChanged);
    connect(models, &ModelDownloadManager::statesChanged, this, &SettingsWindowController::removalStateChanged);
    connect(&settings(), &BackendSettings::selectedModelsChanged, this, changed);
    connect(&settings(), &BackendSettings::serverURLTextChanged, this, changed);
    // Whether the chosen location is the stored one.
    connect(&settings(), &BackendSettings::serverURLTextChanged, this, &SettingsWindowController::backendLocationChanged);
    connect(m_host, &SettingsWindowHost::gatesChanged, this, changed);
    connect(this, &SettingsWindowController::isLocalStopInProgressChanged, this, changed);
    m_localModelRows->setRows(currentLocalModelRows());
}

// A preparation ends by switching the stored connection to the runtime, even when the check after
// it fails: the drafts show what is stored.
void SettingsWindowController::preparationPhaseDidChange()
{
    using Kind = LocalMLXPreparationPhase::Kind;
    const Kind kind = localPreparation()->phase().kind;
    if (!m_host || (kind != Kind::ready && kind != Kind::failed))
        return;
    if (settings().usesLocalRuntime())
        syncConnectionDraft();
    if (kind == Kind::ready)
        setConnectionNotice(persistentNotice(UserNotice::Level::info, u"本地 MLX 已启动"_s));
}

bool SettingsWindowController::isPreparationBusy() const
{
    return localPreparation() && localPreparation()->phase().isBusy();
}

QList<TavikModelOption> SettingsWindowController::selectedLocalModels() const
{
    if (!m_host || !modelDownloads())
        return {};
    const BackendSettings &stored = settings();
    const std::pair<QString, TavikModelKind> pairs[] = {{stored.selectedASR(), TavikModelKind::asr},
                                                        {stored.selectedTranslation(), TavikModelKind::translation},
                                                        {stored.selectedSummary(), TavikModelKind::summary}};
    QList<TavikModelOption> selected;
    for (const auto &[id, kind] : pairs) {
        for (const TavikModelOption &option : modelDownloads()->catalog()) {
            if (option.kind == kind && option.id == id && option.localMLX) {
                selected << option;
                break;
            }
        }
    }
    return selected;
}

QAbstractItemModel *SettingsWindowController::localModelRows() const
{
    return m_localModelRows;
}

QList<QVariantMap> SettingsWindowController::currentLocalModelRows() const
{
    if (!m_host || !modelDownloads())
        return {};
    const BackendSettings &stored = settings();
    const std::pair<QString, TavikModelKind> pairs[] = {{stored.selectedASR(), TavikModelKind::asr},
                                                        {stored.selectedTranslation(), TavikModelKind::translation},
                                                        {stored.selectedSummary(), TavikModelKind::summary}};
    QList<QVariantMap> rows;
    for (const auto &[selectedID, kind] : pairs) {
        QVariantList options;
        QVariantMap row{{u"kind"_s, ModelKind::rawValue(kind)}, {u"title"_s, ModelKind::title(kind)},
                        {u"selectedId"_s, QString()}, {u"detail"_s, QString()}, {u"stateText"_s, QString()},
                        {u"stateSymbol"_s, QString()}, {u"stateColor"_s, QString()}};
        bool selected = false;
        for (const TavikModelOption &option : modelDownloads()->catalog()) {
            if (option.kind != kind || !option.localMLX)
                continue;
            options << QVariantMap{{u"id"_s, option.id}, {u"name"_s, option.name}};
            if (option.id == selectedID && !selected) {
                selected = true;
                const auto state = modelDownloads()->states().contains(option.id)
                    ? std::optional(modelDownloads()->states().value(option.id))
                    : std::nullopt;
                const LocalServicePolicy::StateLabel label = LocalServicePolicy::modelStateLabel(state);
                row.insert(u"selectedId"_s, option.id);
                row.insert(u"detail"_s, option.detail);
                row.insert(u"stateText"_s, label.text);
                row.insert(u"stateSymbol"_s, label.symbol);
                row.insert(u"stateColor"_s, label.color);
            }
        }
        row.insert(u"options"_s, options);
        rows << row;
    }
    return rows;
}

QVariantMap SettingsWindowController::localServiceVariant() const
{
    if (!m_host || !localPreparation())
        return {};
    const LocalMLXRuntimeManager *runtime = &localRuntime()->runtime();
    const QList<TavikModelOption> selected = selectedLocalModels();
    const LocalMLXPreparationPhase &phase = localPreparation()->phase();
    LocalServicePolicy::Inputs inputs;
    inputs.phase = phase;
    inputs.runtime = runtime->state().kind;
    inputs.runtimeInstalled = runtime->runtimeRoot() && runtime->executablePath() && runtime->runtimeVersion();
    inputs.selectedModelCount = int(selected.size());
    inputs.selectedModelsDownloaded = std::ranges::all_of(selected, [this](const TavikModelOption &option) {
        return modelDownloads()->state(option.id).kind == TavikModelDownloadState::Kind::downloaded;
    });
    inputs.canEditConnectionSettings = canEditConnectionSettings();
    inputs.isLocalStopInProgress = m_isLocalStopInProgress;
    const QString saved = settings().serverURLText().trimmed();
    inputs.isLocalBackendConfigured = !saved.isEmpty() && SettingsPolicy::backendLocation(saved) == BackendLocation::local;
    const LocalServicePolicy::Section section = LocalServicePolicy::section(inputs);

    std::optional<TavikDownloadProgress> progress;
    if (phase.kind == LocalMLXPreparationPhase::Kind::downloadingModel) {
        for (const TavikModelOption &option : selected) {
            if (option.kind == phase.modelKind) {
                if (modelDownloads()->progress().contains(option.id))
                    progress = modelDownloads()->progress().value(option.id);
                break;
            }
        }
    } else if (phase.kind == LocalMLXPreparationPhase::Kind::downloadingRuntime) {
        progress = runtime->downloadProgress();
    }
    QVariant progressVariant;
    if (progress) {
        const QString text = progress->percentText() + u" · "_s + progress->detailText();
        progressVariant = QVariantMap{{u"fraction"_s, progress->fraction}, {u"text"_s, text}};
    }
    return {
        {u"statusText"_s, section.statusText},
        {u"statusColor"_s, section.statusColor},
        {u"isBusy"_s, section.isBusy},
        {u"cancelEnabled"_s, section.cancelEnabled},
        {u"showsStop"_s, section.showsStop},
        {u"showsPrimary"_s, section.showsPrimary},
        {u"primaryTitle"_s, section.primaryTitle},
        {u"primaryEnabled"_s, section.primaryEnabled},
        {u"modelSelectionDisabled"_s, section.modelSelectionDisabled},
        {u"notice"_s, UserNotice::toVariant(section.notice)},
        {u"progress"_s, progressVariant},
    };
}

void SettingsWindowController::selectLocalModel(const QString &kind, const QString &id)
{
    if (!m_host)
        return;
    const std::optional<TavikModelKind> modelKind = ModelKind::fromRawValue(kind);
    if (!modelKind)
        return;
    switch (*modelKind) {
    case TavikModelKind::asr:
        settings().setSelectedASR(id);
        break;
    case TavikModelKind::translation:
        settings().setSelectedTranslation(id);
        break;
    case TavikModelKind::summary:
        settings().setSelectedSummary(id);
        break;
    }
}

void SettingsWindowController::startLocalMLXPreparation()
{
    LocalRuntime *local = localRuntime();
    if (!local || local->preparation().hasTask())
        return;
    if (!canEditConnectionSettings()) {
        setConnectionNotice(persistentNotice(UserNotice::Level::error, u"当前会议尚未结束，不能切换后端"_s));
        return;
    }
    const QList<TavikModelOption> selected = selectedLocalModels();
    if (selected.size() != 3) {
        setConnectionNotice(persistentNotice(UserNotice::Level::error, u"本地模型选择不完整"_s));
        return;
    }
    setConnectionNotice(std::nullopt);
    local->prepare(selected);
}

void SettingsWindowController::cancelLocalMLXPreparation()
{
    if (LocalRuntime *local = localRuntime())
        local->cancelPreparation();
}

void SettingsWindowController::stopLocalMLX()
{
    if (!localRuntime() || m_isLocalStopInProgress)
        return;
    m_isLocalStopInProgress = true;
    Q_EMIT isLocalStopInProgressChanged();
    Q_EMIT gatesChanged();
    Q_EMIT removalStateChanged();
    setConnectionNotice(std::nullopt);
    runDetached(stopLocal());
}

QCoro::Task<void> SettingsWindowController::stopLocal()
{
    QPointer<SettingsWindowController> self(this);
    QPointer<LocalRuntime> local = localRuntime();
    std::optional<UserNotice> outcome;
    try {
        auto stopping = local->stop(std::chrono::seconds(8));
        co_await stopping;
        outcome = persistentNotice(UserNotice::Level::info, u"本地 MLX 已停止"_s);
    } catch (const std::exception &error) {
        outcome = persistentNotice(UserNotice::Level::error, describeError(error));
    }
    if (!self)
        co_return;
    setConnectionNotice(outcome);
    m_isLocalStopInProgress = false;
    Q_EMIT isLocalStopInProgressChanged();
    Q_EMIT gatesChanged();
    Q_EMIT removalStateChanged();
}

} // namespace tavik
