#pragma once

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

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

template<typename T>
QCoro::Task<T> awaitOutcome(QFuture<ConcurrentOutcome<T>> future)
{
    ConcurrentOutcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace detail

// Runs `work` on the global thread pool and resumes the caller on its own thread with the result.
// Whatever `work` throws is rethrown to the caller unchanged (QtConcurrent alone would wrap it).
// g++ 12 destroys the temporaries of a co_await operand twice, so the job is built outside any
// co_await; for the same reason a caller whose `work` owns data (captured strings, containers)
// names the task first: `auto task = runConcurrently(...); co_await task;`.
template<typename Work>
auto runConcurrently(Work work) -> QCoro::Task<std::invoke_result_t<Work &>>
{
    using T = std::invoke_result_t<Work &>;
    using Outcome = detail::ConcurrentOutcome<T>;
    // The job's captures are released on the worker before the result is reported, so that what
    // they own (files, buffers) is gone when the caller resumes, not at some later moment. The pool
    // moves the functor it stores into the call and destroys the stored one only after the result
    // is out; a capture whose move is a copy (a const capture) would outlive the report there, so
    // the job is held by a pointer, which a move always empties.
    QFuture<Outcome> future = QtConcurrent::run([job = std::make_unique<Work>(std::move(work))]() mutable {
        Outcome result;
        try {
            if constexpr (std::is_void_v<T>)
                (*job)();
            else
                result.value.emplace((*job)());
        } catch (...) {
            result.error = std::current_exception();
        }
        job.reset();
        return result;
    });
    return detail::awaitOutcome<T>(std::move(future));
}

} // namespace tavik
