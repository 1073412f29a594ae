#pragma once

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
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

} // namespace detail

// Runs `work` on the global thread pool and resumes the caller on its own thread with the result.
// Whatever `work` throws is rethrown to the caller unchanged (QtConcurrent alone would wrap it).
template<typename Work>
auto runConcurrently(Work work) -> QCoro::Task<std::invoke_result_t<Work &>>
{
    using T = std::invoke_result_t<Work &>;
    using Outcome = detail::ConcurrentOutcome<T>;
    // The future is named: g++ 12 may destroy temporaries of a co_await operand twice, which would
    // release what `work` captured once too often.
    auto future = QtConcurrent::run([work = std::move(work)]() mutable {
        Outcome result;
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                result.value.emplace(work());
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace tavik
