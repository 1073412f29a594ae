/*
 * Joins the runtime's process, the model downloads and the preparation, and connects them with the
 * application through a host. A preparation ends by calling activate, which hands over to the
 * host; stop runs the other way, waiting for the child's exit before the phase is reset and the
 * host is told.
 */
#include "app/runtime/LocalRuntime.h"

#include "app/runtime/LocalMLXRuntimeError.h"
#include "core/util/LogCategories.h"

using namespace Qt::StringLiterals;

namespace tavik {

LocalRuntime::LocalRuntime(QObject *parent)
    : LocalRuntime(std::make_unique<LocalMLXRuntimeManager>(), std::make_unique<ModelDownloadManager>(), {}, parent)
{
}

LocalRuntime::LocalRuntime(std::unique_ptr<LocalMLXRuntimeManager> runtime,
                           std::unique_ptr<ModelDownloadManager> models,
                           std::unique_ptr<LocalMLXPreparationSteps> steps, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_models(std::move(models)), m_steps(std::move(steps))
{
    // The default steps refer to the two parts, so they are made after those and must be destroyed
    // before them.
    if (!m_steps)
        m_steps = std::make_unique<ManagedPreparationSteps>(*m_runtime, *m_models);
    m_preparation = std::make_unique<LocalMLXPreparationCoordinator>(*m_steps);
}

// The preparation goes first (its run holds the steps), the runtime last.
LocalRuntime::~LocalRuntime() = default;

void LocalRuntime::setHost(LocalRuntimeHost *host, QObject *lifetime)
{
    m_host = host;
    m_hostLifetime = lifetime;
}

void LocalRuntime::prepare(QList<TavikModelOption> selectedModels)
{
    if (m_preparation->hasTask())
        return;
    m_preparation->start(std::move(selectedModels), [this]() -> QCoro::Task<void> { return activate(); });
}

QCoro::Task<void> LocalRuntime::activate()
{
    // The host is a plain pointer; the tracked lifetime object tells whether it may still be
    // called.
    if (!m_host || !m_hostLifetime)
        throw LocalMLXRuntimeError::operationUnavailable(u"本地 MLX 尚未接入应用"_s);
    co_await m_host->useLocalRuntime();
}

void LocalRuntime::cancelPreparation()
{
    m_preparation->cancel();
}

QCoro::Task<void> LocalRuntime::stop(std::chrono::milliseconds timeout)
{
    // This object may be destroyed while the wait is suspended, so members are touched again only
    // after this check. A stop time-out throws past it and leaves the phase unchanged.
    QPointer<LocalRuntime> self(this);
    co_await m_runtime->stopAndWaitForExit(timeout);
    if (!self)
        co_return;
    m_preparation->setPhase(LocalMLXPreparationPhase{});
    qCInfo(lcLocalMlx, "local MLX stopped by the user");
    if (m_host && m_hostLifetime)
        co_await m_host->localRuntimeDidStop();
}

} // namespace tavik
