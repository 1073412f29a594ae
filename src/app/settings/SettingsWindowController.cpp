#include "app/settings/SettingsWindowController.h"

#include "app/model/AppModel.h"
#include "app/settings/BackendSettings.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QVariant noticeVariant(const std::optional<UserNotice> &notice)
{
    if (!notice)
        return {};
    static const QString levels[] = {u"info"_s, u"warning"_s, u"error"_s};
    return QVariantMap{{u"level"_s, levels[static_cast<int>(notice->level)]}, {u"message"_s, notice->message}};
}

UserNotice persistentNotice(UserNotice::Level level, QString message)
{
    return UserNotice{level, std::move(message), UserNotice::Presentation::persistent};
}

} // namespace

SettingsWindowController::SettingsWindowController(QObject *parent) : QObject(parent) {}

SettingsWindowController::~SettingsWindowController() = default;

BackendSettings &SettingsWindowController::settings() const
{
    Q_ASSERT(m_model);
    return m_model->settings();
}

void SettingsWindowController::setModel(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    BackendSettings &stored = settings();
    m_serverURLText = stored.serverURLText();
    m_apiKey = stored.apiKey();
    m_networkRoute = stored.networkRoute();
    m_backendLocation = SettingsPolicy::backendLocation(m_serverURLText);
    if (stored.configurationError())
        m_connectionNotice = persistentNotice(UserNotice::Level::error, *stored.configurationError());

    if (stored.isCredentialLoading()) {
        // The key store answers after start-up; a window opened before it gets the key when it
        // comes, unless the user has typed one meanwhile.
        connect(&stored, &BackendSettings::credentialsLoaded, this, [this] {
            if (m_model && m_apiKey.isEmpty())
                setApiKey(settings().apiKey());
        }, Qt::SingleShotConnection);
    }
    connect(model, &AppModel::gatesChanged, this, &SettingsWindowController::gatesChanged);
    connect(model, &AppModel::gatesChanged, this, &SettingsWindowController::removalStateChanged);
    connect(model, &AppModel::backendStateChanged, this, &SettingsWindowController::connectionStatusChanged);
    connect(&stored, &BackendSettings::selectedTabChanged, this, &SettingsWindowController::selectedTabDidChange);
    Q_EMIT modelChanged();
    Q_EMIT serverURLTextChanged();
    Q_EMIT apiKeyChanged();
    Q_EMIT networkRouteChanged();
    Q_EMIT backendLocationChanged();
    Q_EMIT connectionNoticeChanged();
    Q_EMIT gatesChanged();
    Q_EMIT connectionStatusChanged();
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
    m_apiKey = key;
    Q_EMIT apiKeyChanged();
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
    if (location == BackendLocation::local) {
        setAPIKeyVisible(false);
        normalizeLocalModelSelections();
    }
    setConnectionNotice(std::nullopt);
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
    return noticeVariant(m_connectionNotice);
}

QVariant SettingsWindowController::removalNoticeVariant() const
{
    return noticeVariant(m_removalNotice);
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
    return m_model && m_model->canEditConnectionSettings();
}

bool SettingsWindowController::isLocationEditable() const
{
    return canEditConnectionSettings() && !m_isLocalStopInProgress;
}

SettingsPolicy::ConnectionStatus SettingsWindowController::connectionStatus() const
{
    return SettingsPolicy::connectionStatus(m_model ? m_model->backendState() : BackendState::checking());
}

QVariantMap SettingsWindowController::connectionStatusVariant() const
{
    const SettingsPolicy::ConnectionStatus status = connectionStatus();
    return {{u"indicator"_s, status.indicator}, {u"label"_s, status.label}, {u"symbol"_s, status.symbol}};
}

void SettingsWindowController::saveConnection()
{
    auto saving = save();
    Q_UNUSED(saving);
}

QCoro::Task<void> SettingsWindowController::save()
{
    if (!m_model)
        co_return;
    QPointer<SettingsWindowController> self(this);
    QPointer<AppModel> model = m_model;
    try {
        auto saving = settings().saveConnection(m_serverURLText, m_apiKey, m_networkRoute);
        co_await saving;
    } catch (const std::exception &error) {
        const QString description = describeError(error);
        qCWarning(lcBackendSettings).noquote() << u"backend settings save refused error=%1"_s.arg(description);
        if (self)
            setConnectionNotice(persistentNotice(UserNotice::Level::error, description));
        co_return;
    }
    if (!self || !model)
        co_return;
    syncConnectionDraft();
    setConnectionNotice(persistentNotice(UserNotice::Level::info, u"连接信息已保存"_s));

    auto checking = model->connectionSettingsDidChange();
    co_await checking;
    if (!self || !model)
        co_return;
    const BackendState &state = model->backendState();
    if (state.kind() == BackendState::Kind::unavailable) {
        setConnectionNotice(
            persistentNotice(UserNotice::Level::error, u"已保存，但连接检查失败："_s + state.message()));
    }
}

void SettingsWindowController::syncConnectionDraft()
{
    const BackendSettings &stored = settings();
    setServerURLText(stored.serverURLText());
    setApiKey(stored.apiKey());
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
    if (!m_model)
        return;
    BackendSettings &stored = settings();
    // Until the model catalog is at hand, each kind's one local model is its default.
    stored.setSelectedASR(SettingsPolicy::normalizedLocalSelection(stored.selectedASR(), {BackendSettings::defaultASR}));
    stored.setSelectedTranslation(SettingsPolicy::normalizedLocalSelection(stored.selectedTranslation(),
                                                                           {BackendSettings::defaultTranslation}));
    stored.setSelectedSummary(
        SettingsPolicy::normalizedLocalSelection(stored.selectedSummary(), {BackendSettings::defaultSummary}));
}

void SettingsWindowController::windowDidAppear()
{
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
    auto checking = m_updates->check(ApplicationUpdateManager::Trigger::manual);
    Q_UNUSED(checking);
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
    auto removing = remove(action);
    Q_UNUSED(removing);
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
        qCWarning(lcUninstall).noquote() << u"settings removal failed action=%1 error=%2"_s.arg(action, description);
        if (self && services)
            services->refreshInstalledState();
        if (self)
            setRemovalNotice(persistentNotice(UserNotice::Level::error, description));
    }
    if (self)
        setRemovalInProgress(false);
}

} // namespace tavik
