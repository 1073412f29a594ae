#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavik {

namespace detail {

template<typename T>
struct ConcurrentOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template<>
struct ConcurrentOutcome<void> {
    std::exception_ptr error;
};

// Where a job on the pool meets the coroutine that awaits it. The job reports once; the caller's
// thread is woken by one posted call to `home`, an object of that thread that lives while the
// caller waits.
template<typename T>
struct ConcurrentRun {
    std::mutex lock;
    std::optional<ConcurrentOutcome<T>> outcome;
    std::coroutine_handle<> waiter;
    QObject *home = nullptr;

    void report(ConcurrentOutcome<T> result, const std::shared_ptr<ConcurrentRun> &self)
    {
        const std::lock_guard hold(lock);
        outcome.emplace(std::move(result));
        if (!waiter)
            return;
        QMetaObject::invokeMethod(
            home,
            [self] {
                std::coroutine_handle<> resumed;
                {
                    const std::lock_guard hold(self->lock);
                    resumed = std::exchange(self->waiter, {});
                }
                if (resumed)
                    resumed.resume();
            },
            Qt::QueuedConnection);
    }
};

template<typename T>
class ConcurrentAwaiter {
public:
    explicit ConcurrentAwaiter(std::shared_ptr<ConcurrentRun<T>> run) : m_run(std::move(run)) {}

    // Also when the awaiting coroutine is destroyed while it waits: the report then finds nobody
    // to resume, and a call already posted to `home` goes with it. (The coroutine may await a
    // copy; whichever goes first ends the wait.)
    ~ConcurrentAwaiter()
    {
        if (!m_run)
            return;
        QObject *home = nullptr;
        {
            const std::lock_guard hold(m_run->lock);
            m_run->waiter = {};
            home = std::exchange(m_run->home, nullptr);
        }
        // Now, on its own thread: also from inside the very call posted to it, which Qt allows
        // for the receiver of a queued call, and which drops a call still queued. deleteLater
        // would wake the thread twice more for every wait.
        delete home;
    }

    bool await_ready()
    {
        const std::lock_guard hold(m_run->lock);
        return m_run->outcome.has_value();
    }

    bool await_suspend(std::coroutine_handle<> waiter)
    {
        auto home = std::make_unique<QObject>();
        const std::lock_guard hold(m_run->lock);
        if (m_run->outcome)
            return false;
        m_run->waiter = waiter;
        m_run->home = home.release();
        return true;
    }

    T await_resume()
    {
        ConcurrentOutcome<T> outcome = [this] {
            const std::lock_guard hold(m_run->lock);
            return std::move(*m_run->outcome);
        }();
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*outcome.value);
    }

private:
    std::shared_ptr<ConcurrentRun<T>> m_run;
};

// Released by the caller once a job is built and taken by the job before it reads itself. The pool
// hands jobs over under a lock of Qt's that the race detector does not see; this one it does, so
// that all the caller wrote before starting the job is ordered before the job's work.
inline std::mutex jobHandOver;

template<typename Work, typename T>
class ConcurrentJob : public QRunnable {
public:
    ConcurrentJob(Work work, std::shared_ptr<ConcurrentRun<T>> run)
        : m_work(std::make_unique<Work>(std::move(work))), m_run(std::move(run))
    {
    }

    void run() override
    {
        {
            const std::lock_guard handedOver(jobHandOver);
        }
        ConcurrentOutcome<T> result;
        try {
            if constexpr (std::is_void_v<T>)
                (*m_work)();
            else
                result.value.emplace((*m_work)());
        } catch (...) {
            result.error = std::current_exception();
        }
        // What the work owns (files, buffers) is gone before the caller resumes, not whenever
        // the pool deletes this job.
        m_work.reset();
        m_run->report(std::move(result), m_run);
    }

private:
    std::unique_ptr<Work> m_work;
    std::shared_ptr<ConcurrentRun<T>> m_run;
};

} // namespace detail

// Runs `work` on the global thread pool and resumes the caller on its own thread with the result,
// by one posted call: no future, no watcher. Whatever `work` throws is rethrown to the caller
// unchanged. g++ 12 destroys the temporaries of a co_await operand twice, so the job is built
// outside any co_await; for the same reason a caller whose `work` owns data (captured strings,
// containers) names the task first: `auto task = runConcurrently(...); co_await task;`.
template<typename Work>
auto runConcurrently(Work work) -> QCoro::Task<std::invoke_result_t<Work &>>
{
    using T = std::invoke_result_t<Work &>;
    auto run = std::make_shared<detail::ConcurrentRun<T>>();
    auto *job = new detail::ConcurrentJob<Work, T>(std::move(work), run);
    {
        const std::lock_guard built(detail::jobHandOver);
    }
    QThreadPool::globalInstance()->start(job);
    detail::ConcurrentAwaiter<T> finished(std::move(run));
    if constexpr (std::is_void_v<T>)
        co_await finished;
    else
        co_return co_await finished;
}

} // namespace tavik
