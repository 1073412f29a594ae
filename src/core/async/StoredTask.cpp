#include "core/async/StoredTask.h"

#include "core/util/LogCategories.h"

namespace tavik {

StoredTask::~StoredTask()
{
    cancel();
}

void StoredTask::start(Body body)
{
    cancel();
    // Installed before the body runs: up to its first suspension the body may start another task
    // here, or destroy this handle (an upload worker whose first send fails at once asks for a
    // reconnect, which drops the worker), so nothing of `this` is touched after it.
    auto run = std::make_shared<Run>();
    m_run = run;
    run->task = runBody(std::move(body), run->source.token());
}

void StoredTask::cancel()
{
    if (m_run)
        m_run->source.cancel();
}

bool StoredTask::isRunning() const
{
    return m_run && !m_run->task.isReady();
}

QCoro::Task<void> StoredTask::wait() const
{
    // Holding the run keeps its task alive even if start() replaces it meanwhile.
    const std::shared_ptr<Run> run = m_run;
    if (run && !run->task.isReady())
        co_await run->task;
}

QCoro::Task<void> StoredTask::cancelAndWait()
{
    cancel();
    co_await wait();
}

QCoro::Task<void> StoredTask::replace(Body body)
{
    co_await cancelAndWait();
    start(std::move(body));
}

void StoredTask::startAfterPrevious(Body body)
{
    cancel();
    std::shared_ptr<Run> previous = m_run;
    start([previous = std::move(previous), body = std::move(body)](CancelToken token) -> QCoro::Task<void> {
        if (previous && !previous->task.isReady())
            co_await previous->task;
        token.throwIfCancelled();
        co_await body(token);
    });
}

QCoro::Task<void> StoredTask::runBody(Body body, CancelToken token)
{
    // `body` is a parameter so that the callable (and what it captured) lives in this frame for
    // as long as the coroutine it made runs.
    try {
        co_await body(token);
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        qCWarning(lcApp).noquote() << "stored task failed error=" << error.what();
    } catch (...) {
        qCWarning(lcApp).noquote() << "stored task failed error=unknown";
    }
}

} // namespace tavik
