#pragma once

#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

namespace tavik::test {

// Runs the event loop until `task` ends and returns its result or rethrows its error. Gives up
// after `limit` so that a hung coroutine fails its test instead of the whole run.
template<typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result.emplace(true);
            } else {
                result.emplace(co_await task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(limit, &loop, [&loop] { loop.exit(1); });
        if (loop.exec() != 0 && !done)
            throw std::runtime_error("awaited task did not finish in time");
    }
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Awaits `task` and returns the error it ends with, as T; fails the test when the task succeeds or
// throws another type.
template<typename T, typename Task>
std::optional<T> errorOf(Task task)
{
    try {
        awaitTask(std::move(task));
    } catch (const T &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "other error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

} // namespace tavik::test
