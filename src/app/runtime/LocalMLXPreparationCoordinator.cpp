/*
 * Prepares the local MLX runtime in one cancellable coroutine, run(): it refreshes the model
 * states, installs the runtime if missing, downloads absent models one after another, starts the
 * runtime unless it is ready, and awaits the caller's activation. start() validates the selection
 * and sets m_hasTask, which blocks a second run until this one ends. cancel() only requests the
 * end; run() turns the resulting exception into the cancelled phase. Progress leaves through
 * setPhase(), and the runtime and downloads are reached through LocalMLXPreparationSteps, which
 * ManagedPreparationSteps forwards to the two managers.
 */
#include "app/runtime/LocalMLXPreparationCoordinator.h"

#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/ModelDownloadManager.h"
#include "core/download/Cancellation.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>
#include <QSet>

using namespace Qt::StringLiterals;

namespace tavik {

QString LocalMLXPreparationPhase::statusText() const
{
    switch (kind) {
    case Kind::idle:
        return u"等待开始"_s;
    case Kind::downloadingRuntime:
        return u"正在下载并校验 MLX 运行组件"_s;
    case Kind::downloadingModel:
        return u"正在下载"_s + ModelKind::title(modelKind) + u"："_s + name;
    case Kind::starting:
        return u"正在启动并预热 MLX"_s;
    case Kind::cancelling:
        return u"正在取消"_s;
    case Kind::ready:
        return u"本地 MLX 已下载并启动"_s;
    case Kind::cancelled:
        return u"已取消"_s;
    case Kind::failed:
        return u"准备失败"_s;
    }
    // Reached only by a value outside the enum. The switch has no default case, so a compiler can
    // warn when a new kind is left out.
    return {};
}

bool LocalMLXPreparationPhase::isBusy() const
{
    return kind == Kind::downloadingRuntime || kind == Kind::downloadingModel || kind == Kind::starting
        || kind == Kind::cancelling;
}

LocalMLXPreparationError LocalMLXPreparationError::missingDownloadedModel(const QString &id)
{
    return LocalMLXPreparationError(u"本地模型文件不可用："_s + id);
}

LocalMLXPreparationError LocalMLXPreparationError::incompleteEnvironment()
{
    return LocalMLXPreparationError(u"本地 MLX 模型环境不完整"_s);
}

bool ManagedPreparationSteps::isRuntimeInstalled() const
{
    // If one of the three is unknown the runtime counts as missing, and run() installs it.
    return m_runtime.runtimeRoot() && m_runtime.executablePath() && m_runtime.runtimeVersion();
}

bool ManagedPreparationSteps::isRuntimeReady() const
{
    return m_runtime.state().kind == LocalMLXRuntimeState::Kind::ready;
}

QCoro::Task<void> ManagedPreparationSteps::installRuntime(CancelToken token)
{
    // Hands on the manager's own task without awaiting it here, so its result or exception goes
    // straight to whoever awaits.
    return m_runtime.install(std::move(token));
}

QCoro::Task<void> ManagedPreparationSteps::startRuntime(QMap<QString, QString> environment, CancelToken token)
{
    return m_runtime.start(std::move(environment), std::move(token));
}

void ManagedPreparationSteps::stopRuntime()
{
    m_runtime.stop();
}

// While a download is going, the states are left as they are.
void ManagedPreparationSteps::refreshModelStates()
{
    // A folder removed since the states were read would otherwise count as downloaded, and the
    // runtime would be started without it.
    if (!m_models.isAnyDownloading())
        m_models.refreshInstalledState();
}

TavikModelDownloadState ManagedPreparationSteps::modelState(const QString &id) const
{
    return m_models.state(id);
}

QCoro::Task<void> ManagedPreparationSteps::downloadModel(TavikModelOption option, CancelToken token)
{
    return m_models.download(std::move(option), std::move(token));
}

QString ManagedPreparationSteps::modelFolder(const QString &id) const
{
    return m_models.modelFolder(id);
}

// The three kinds map to distinct names, which lets localMLXEnvironment() count entries to check
// completeness. An empty name means an unknown kind.
QString LocalMLXPreparationCoordinator::environmentVariable(TavikModelKind kind)
{
    switch (kind) {
    case TavikModelKind::asr:
        return u"TAVIK_MLX_WHISPER_MODEL"_s;
    case TavikModelKind::translation:
        return u"TAVIK_MLX_LM_MODEL"_s;
    case TavikModelKind::summary:
        return u"TAVIK_MLX_SUMMARY_MODEL"_s;
    }
    return {};
}

LocalMLXPreparationCoordinator::LocalMLXPreparationCoordinator(LocalMLXPreparationSteps &steps, QObject *parent)
    : QObject(parent), m_steps(steps)
{
}

// m_task is declared last and so destroyed first, while the other members still exist.
LocalMLXPreparationCoordinator::~LocalMLXPreparationCoordinator() = default;

void LocalMLXPreparationCoordinator::setPhase(LocalMLXPreparationPhase phase)
{
    // The comparison covers the model's kind and name too, so moving from one download to the next
    // still emits the signal.
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged();
}

void LocalMLXPreparationCoordinator::start(QList<TavikModelOption> selectedModels, Activate activate)
{
    if (m_hasTask)
        return;
    // The set exposes duplicates: three options of which two are ASR leave two kinds, and the
    // selection is rejected.
    QSet<TavikModelKind> kinds;
    bool valid = selectedModels.size() == 3;
    for (const TavikModelOption &option : std::as_const(selectedModels)) {
        kinds.insert(option.kind);
        valid = valid && option.localMLX && option.downloadable;
    }
    if (!valid || kinds.size() != 3) {
        // m_hasTask is still false here, so a corrected selection can be started right away.
        setPhase(LocalMLXPreparationPhase::failed(u"本地模型选择不完整或包含远端模型"_s));
        qCCritical(lcLocalMlxPreparation, "local MLX preparation rejected invalid model selection");
        return;
    }
    QStringList ids;
    for (const TavikModelOption &option : std::as_const(selectedModels))
        ids << option.id;
    qCInfo(lcLocalMlxPreparation, "local MLX preparation started models=%s", qUtf8Printable(ids.join(u',')));
    // Set before the task starts, because a run that ends without suspending clears the flag
    // itself; setting it afterwards would leave it true and block later starts.
    m_hasTask = true;
    // run() takes the models and the activation by value, so its coroutine frame owns them across
    // suspensions and does not depend on this lambda's captures.
    m_task.start([this, selectedModels, activate = std::move(activate)](CancelToken token) {
        return run(selectedModels, activate, std::move(token));
    });
}

void LocalMLXPreparationCoordinator::cancel()
{
    if (!m_hasTask)
        return;
    // The phase is set first: if the cancellation lets run() finish at once, its final phase must
    // not be overwritten by cancelling.
    setPhase(LocalMLXPreparationPhase::of(LocalMLXPreparationPhase::Kind::cancelling));
    m_task.cancel();
    // The stop follows the token's cancellation, so an error it causes in a pending start reaches
    // run() with the token already cancelled.
    m_steps.stopRuntime();
    qCInfo(lcLocalMlxPreparation, "local MLX preparation cancellation requested");
}

QCoro::Task<void> LocalMLXPreparationCoordinator::run(QList<TavikModelOption> selectedModels, Activate activate,
                                                      CancelToken token)
{
    using Kind = LocalMLXPreparationPhase::Kind;
    // A coordinator released during a step has cancelled the token; nothing of it is touched then.
    QPointer<LocalMLXPreparationCoordinator> self(this);
    std::exception_ptr failure;
    try {
        m_steps.refreshModelStates();
        if (!m_steps.isRuntimeInstalled()) {
            setPhase(LocalMLXPreparationPhase::of(Kind::downloadingRuntime));
            co_await m_steps.installRuntime(token);
            if (!self)
                co_return;
        }
        for (const TavikModelOption &option : std::as_const(selectedModels)) {
            // Models already on disk are passed over without a phase change, so a run with one
            // model missing shows a single download.
            if (m_steps.modelState(option.id).kind == TavikModelDownloadState::Kind::downloaded)
                continue;
            token.throwIfCancelled();
            setPhase(LocalMLXPreparationPhase::downloadingModel(option.kind, option.name));
            co_await m_steps.downloadModel(option, token);
            if (!self)
                co_return;
        }
        // Catches a cancel that came during the installation or the last download, where the loop
        // has no further check.
        token.throwIfCancelled();
        if (!m_steps.isRuntimeReady()) {
            setPhase(LocalMLXPreparationPhase::of(Kind::starting));
            // The environment is built before the start is called. If a model still does not read
            // downloaded, this throws and the run ends as failed without starting the runtime.
            co_await m_steps.startRuntime(localMLXEnvironment(selectedModels), token);
            if (!self)
                co_return;
            // A start may return normally although a cancel came meanwhile; without this check the
            // activation would run on a runtime that was asked to stop.
            token.throwIfCancelled();
        }
        co_await activate();
        if (!self)
            co_return;
        // A cancel during the activation has already stopped the runtime: the run is not ready.
        token.throwIfCancelled();
        setPhase(LocalMLXPreparationPhase::of(Kind::ready));
        // Cleared after the phase is announced: a slot running directly on phaseChanged still sees
        // hasTask() true, and a start() made there does nothing.
        m_hasTask = false;
        qCInfo(lcLocalMlxPreparation, "local MLX preparation completed and activated");
        co_return;
    } catch (...) {
        // The successful path returns inside the try block, so the code after it handles only
        // cancellations and failures.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (isCancellation(failure, token)) {
        // Repeats the stop that cancel() asked for, in case the step then under way left the
        // runtime running.
        m_steps.stopRuntime();
        setPhase(LocalMLXPreparationPhase::of(Kind::cancelled));
        qCInfo(lcLocalMlxPreparation, "local MLX preparation cancelled");
    } else {
        // Read before the phase is replaced; afterwards the log would name "准备失败" for every
        // failure instead of the step that failed.
        const QString status = m_phase.statusText();
        const QString description = describeError(failure);
        setPhase(LocalMLXPreparationPhase::failed(description));
        qCCritical(lcLocalMlxPreparation, "local MLX preparation failed phase=%s error=%s", qUtf8Printable(status),
                   qUtf8Printable(describeErrorForLog(failure)));
    }
    m_hasTask = false;
}

QMap<QString, QString>
LocalMLXPreparationCoordinator::localMLXEnvironment(const QList<TavikModelOption> &selectedModels) const
{
    QMap<QString, QString> environment;
    for (const TavikModelOption &option : selectedModels) {
        const QString variable = environmentVariable(option.kind);
        // States are checked again here, since a finished download call alone does not prove that
        // the model is available.
        if (variable.isEmpty() || m_steps.modelState(option.id).kind != TavikModelDownloadState::Kind::downloaded)
            throw LocalMLXPreparationError::missingDownloadedModel(option.id);
        environment.insert(variable, m_steps.modelFolder(option.id));
    }
    // Two models of one kind share a variable and the second overwrites the first, leaving two
    // entries. A list of fewer than three models also fails here.
    if (environment.size() != 3)
        throw LocalMLXPreparationError::incompleteEnvironment();
    return environment;
}

} // namespace tavik
