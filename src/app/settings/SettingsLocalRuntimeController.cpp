/*
 * Connects the settings' local runtime to the connection tab: it publishes the model rows and the
 * section's state, and passes the user's actions on to the runtime. setParts() has to come first;
 * until then the accessors give null or empty results and the actions do nothing. Afterwards
 * signals from the runtime, the downloads, the preparation, the settings and the host run one
 * shared handler, which updates the rows and emits localServiceChanged so that localService() is
 * read again. Outcomes leave through noticeRaised, and m_isLocalStopInProgress keeps a second stop
 * from starting while one runs.
 */
#include "app/settings/SettingsLocalRuntimeController.h"

#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/LocalRuntime.h"
#include "app/runtime/ModelDownloadManager.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/LocalModelRows.h"
#include "app/settings/LocalServicePolicy.h"
#include "app/settings/SettingsPolicy.h"
#include "app/settings/SettingsWindowHost.h"
#include "core/async/Detached.h"
#include "core/util/LogText.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Persistent presentation is fixed here for the notices this controller raises; only level and
// text vary.
UserNotice runtimeNotice(UserNotice::Level level, QString message)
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

// The stored choice of each kind, in the order the local models are shown.
std::array<std::pair<QString, TavikModelKind>, 3> storedSelections(const BackendSettings &stored)
{
    // This order carries through to the rows and to the list startLocalMLXPreparation() hands to
    // prepare().
    return {{{stored.selectedASR(), TavikModelKind::asr},
             {stored.selectedTranslation(), TavikModelKind::translation},
             {stored.selectedSummary(), TavikModelKind::summary}}};
}

} // namespace

// The role names must match the keys currentLocalModelRows() writes: the model neither compares
// nor serves a key missing here. The rows object is a child of the controller and is deleted with
// it.
SettingsLocalRuntimeController::SettingsLocalRuntimeController(QObject *parent)
    : QObject(parent),
      m_localModelRows(new LocalModelRows(
          {"kind", "title", "options", "selectedId", "detail", "stateText", "stateSymbol", "stateColor"}, this))
{
}

SettingsLocalRuntimeController::~SettingsLocalRuntimeController() = default;

// Requires that m_settings is set; Q_ASSERT checks this only in builds with assertions enabled.
BackendSettings &SettingsLocalRuntimeController::settings() const
{
    Q_ASSERT(m_settings);
    return *m_settings;
}

// A call with a null part, or while a host is already held, is ignored, which keeps
// watchLocalRuntime() from making its connections twice.
void SettingsLocalRuntimeController::setParts(SettingsWindowHost *host, BackendSettings *settings)
{
    if (m_host || !host || !settings)
        return;
    m_host = host;
    m_settings = settings;
    watchLocalRuntime();
    // Emitted even without a local runtime, so a view that read the default section earlier reads
    // it again.
    Q_EMIT localServiceChanged();
}

// Both parts are held by QPointer, so this turns null again once the host or the settings are
// destroyed, and modelDownloads() and localPreparation() follow it.
LocalRuntime *SettingsLocalRuntimeController::localRuntime() const
{
    return m_host && m_settings ? settings().localRuntime() : nullptr;
}

ModelDownloadManager *SettingsLocalRuntimeController::modelDownloads() const
{
    LocalRuntime *local = localRuntime();
    return local ? &local->models() : nullptr;
}

LocalMLXPreparationCoordinator *SettingsLocalRuntimeController::localPreparation() const
{
    LocalRuntime *local = localRuntime();
    return local ? &local->preparation() : nullptr;
}

// The local runtime is looked up once, when setParts() runs, so it must exist by then for the rows
// and the section to follow it.
void SettingsLocalRuntimeController::watchLocalRuntime()
{
    LocalRuntime *local = localRuntime();
    if (!local)
        return;
    LocalMLXRuntimeManager *runtime = &local->runtime();
    ModelDownloadManager *models = &local->models();
    LocalMLXPreparationCoordinator *preparation = &local->preparation();
    // Progress reports come many times a second: the rows take only what changed.
    const auto changed = [this] {
        // The rows are updated before the signal, so a listener that reads both sees them in step.
        m_localModelRows->setRows(currentLocalModelRows());
        Q_EMIT localServiceChanged();
    };
    connect(runtime, &LocalMLXRuntimeManager::stateChanged, this, changed);
    connect(runtime, &LocalMLXRuntimeManager::downloadProgressChanged, this, changed);
    connect(models, &ModelDownloadManager::statesChanged, this, changed);
    connect(models, &ModelDownloadManager::progressChanged, this, changed);
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this, changed);
    // Qt calls directly connected slots in the order they were connected, so the rows and the
    // section are up to date before preparationEnded goes out.
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this,
            &SettingsLocalRuntimeController::preparationPhaseDidChange);
    connect(preparation, &LocalMLXPreparationCoordinator::phaseChanged, this,
            &SettingsLocalRuntimeController::busyChanged);
    // selectLocalModel() writes only to the settings; this connection is what brings a new choice
    // back into the rows.
    connect(&settings(), &BackendSettings::selectedModelsChanged, this, changed);
    // The saved address decides isLocalBackendConfigured, and with it whether the primary button
    // shows.
    connect(&settings(), &BackendSettings::serverURLTextChanged, this, changed);
    connect(m_host, &SettingsWindowHost::gatesChanged, this, changed);
    connect(this, &SettingsLocalRuntimeController::isLocalStopInProgressChanged, this, changed);
    // The first fill goes from no rows to three and resets the model. Later updates keep three
    // rows while the runtime is there, so they go out as differences.
    m_localModelRows->setRows(currentLocalModelRows());
}

// A preparation ends by switching the stored connection to the runtime, even when the check after
// it fails.
void SettingsLocalRuntimeController::preparationPhaseDidChange()
{
    using Kind = LocalMLXPreparationPhase::Kind;
    const Kind kind = localPreparation()->phase().kind;
    // Only ready and failed count as an end here. A cancelled preparation emits nothing from this
    // method, and its notice comes from the section.
    if (!m_host || (kind != Kind::ready && kind != Kind::failed))
        return;
    Q_EMIT preparationEnded();
    // A failure raises no notice here because LocalServicePolicy::section() already shows the
    // phase's message.
    if (kind == Kind::ready)
        Q_EMIT noticeRaised(runtimeNotice(UserNotice::Level::info, u"本地 MLX 已启动"_s));
}

bool SettingsLocalRuntimeController::isPreparationBusy() const
{
    return localPreparation() && localPreparation()->phase().isBusy();
}

bool SettingsLocalRuntimeController::isBusy() const
{
    return m_isLocalStopInProgress || isPreparationBusy();
}

// Each kind keeps its stored choice if the catalog still lists it as a local model and otherwise
// takes the first local one. All three are worked out before the single write, so none depends on
// another's new value.
void SettingsLocalRuntimeController::normalizeLocalModelSelections()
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

// Returns at most one model for each kind, in the order of storedSelections(). A kind whose stored
// id matches no local model of that kind is left out, so a size of 3 means the choice is complete;
// localService() and startLocalMLXPreparation() both rely on that.
QList<TavikModelOption> SettingsLocalRuntimeController::selectedLocalModels() const
{
    if (!m_host || !modelDownloads())
        return {};
    const auto pairs = storedSelections(settings());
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

QAbstractItemModel *SettingsLocalRuntimeController::localModelRows() const
{
    return m_localModelRows;
}

// Builds one row for each kind, even one without a usable selection, so the row count stays at
// three and setRows() can compare row by row. The texts start empty and are filled in only when
// the stored id is found among the kind's local options.
QList<QVariantMap> SettingsLocalRuntimeController::currentLocalModelRows() const
{
    if (!m_host || !modelDownloads())
        return {};
    const auto pairs = storedSelections(settings());
    QList<QVariantMap> rows;
    for (const auto &[selectedID, kind] : pairs) {
        QVariantList options;
        QVariantMap row{{u"kind"_s, ModelKind::rawValue(kind)},
                        {u"title"_s, ModelKind::title(kind)},
                        {u"selectedId"_s, QString()},
                        {u"detail"_s, QString()},
                        {u"stateText"_s, QString()},
                        {u"stateSymbol"_s, QString()},
                        {u"stateColor"_s, QString()}};
        bool selected = false;
        for (const TavikModelOption &option : modelDownloads()->catalog()) {
            if (option.kind != kind || !option.localMLX)
                continue;
            options << QVariantMap{{u"id"_s, option.id}, {u"name"_s, option.name}};
            // Should the catalog repeat an id, the first entry fills the row, the same one
            // selectedLocalModels() picks.
            if (option.id == selectedID && !selected) {
                selected = true;
                // A missing entry is passed on as no state at all, not as a default value, and
                // leaves the choice of label to modelStateLabel().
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
        // Added after the loop, when the list is complete, because the map holds its own copy.
        row.insert(u"options"_s, options);
        rows << row;
    }
    return rows;
}

// Computed afresh on each read from the current state, with nothing cached. A new input therefore
// also needs a signal connected in watchLocalRuntime(), or the views keep showing the old section.
LocalServicePolicy::Section SettingsLocalRuntimeController::localService() const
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
    // all_of is true for an empty list, so this flag alone does not prove that models were chosen;
    // section() separately requires a count of 3 before it enables the primary button.
    inputs.selectedModelsDownloaded = std::ranges::all_of(selected, [this](const TavikModelOption &option) {
        return modelDownloads()->state(option.id).kind == TavikModelDownloadState::Kind::downloaded;
    });
    inputs.canEditConnectionSettings = m_host->canEditConnectionSettings();
    inputs.isLocalStopInProgress = m_isLocalStopInProgress;
    // backendLocation() reads an empty address as local, so emptiness is tested first: an address
    // never saved must not count as the runtime being configured.
    const QString saved = settings().serverURLText().trimmed();
    inputs.isLocalBackendConfigured = !saved.isEmpty()
        && SettingsPolicy::backendLocation(saved) == BackendLocation::local;
    // Stays empty outside the two downloading phases and until the download has reported
    // something, which hides the progress bar.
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
    return LocalServicePolicy::section(inputs, progress);
}

// An unknown kind is ignored. The id is stored as given, and one that matches no local model of
// its kind leaves the row's selectedId empty.
void SettingsLocalRuntimeController::selectLocalModel(const QString &kind, const QString &id)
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

void SettingsLocalRuntimeController::startLocalMLXPreparation()
{
    LocalRuntime *local = localRuntime();
    // A repeated press while a preparation has its task is dropped without a notice.
    if (!local || local->preparation().hasTask())
        return;
    // The section disables the button under the same condition, but the check is repeated because
    // this method can be called whatever the button shows.
    if (!m_host->canEditConnectionSettings()) {
        Q_EMIT noticeRaised(runtimeNotice(UserNotice::Level::error, u"当前会议尚未结束，不能切换后端"_s));
        return;
    }
    const QList<TavikModelOption> selected = selectedLocalModels();
    if (selected.size() != 3) {
        Q_EMIT noticeRaised(runtimeNotice(UserNotice::Level::error, u"本地模型选择不完整"_s));
        return;
    }
    // Clears the notice of an earlier attempt before the new one begins.
    Q_EMIT noticeRaised(std::nullopt);
    local->prepare(selected);
}

void SettingsLocalRuntimeController::cancelLocalMLXPreparation()
{
    if (LocalRuntime *local = localRuntime())
        local->cancelPreparation();
}

// The flag changes before either signal, so listeners that call isBusy() or localService() already
// get the new value.
void SettingsLocalRuntimeController::setLocalStopInProgress(bool inProgress)
{
    m_isLocalStopInProgress = inProgress;
    Q_EMIT isLocalStopInProgressChanged();
    Q_EMIT busyChanged();
}

void SettingsLocalRuntimeController::stopLocalMLX()
{
    if (!localRuntime() || m_isLocalStopInProgress)
        return;
    // Set before the coroutine starts, so another press returns at the check above; stopLocal()
    // clears it when it ends.
    setLocalStopInProgress(true);
    Q_EMIT noticeRaised(std::nullopt);
    runDetached(stopLocal());
}

// Needs a local runtime, which stopLocalMLX() has checked. The controller may be destroyed while
// the stop is awaited, so the outcome is kept in a local variable and members are used again only
// after the QPointer shows that the object still exists.
QCoro::Task<void> SettingsLocalRuntimeController::stopLocal()
{
    QPointer<SettingsLocalRuntimeController> self(this);
    QPointer<LocalRuntime> local = localRuntime();
    std::optional<UserNotice> outcome;
    try {
        auto stopping = local->stop(std::chrono::seconds(8));
        co_await stopping;
        outcome = runtimeNotice(UserNotice::Level::info, u"本地 MLX 已停止"_s);
    } catch (const std::exception &error) {
        // A failed stop becomes an error notice instead of leaving the coroutine, so the flag
        // below is cleared on this path as well.
        outcome = runtimeNotice(UserNotice::Level::error, describeError(error));
    }
    if (!self)
        co_return;
    // The outcome goes out first, so it is already known when busyChanged reports that the stop is
    // over.
    Q_EMIT noticeRaised(outcome);
    setLocalStopInProgress(false);
}

} // namespace tavik
