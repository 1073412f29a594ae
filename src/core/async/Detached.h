#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>

namespace tavik {

namespace detail {

// Logs what escaped a detached task; a cancelled one ends quietly, as a stored task does.
void reportDetachedFailure(std::exception_ptr error);

template<typename T>
QCoro::Task<void> awaitDetached(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        reportDetachedFailure(std::current_exception());
    }
}

} // namespace detail

// Lets a started operation that publishes its own outcome run on with nobody awaiting it, without
// losing what it throws; work that must be cancelled or awaited later belongs in a StoredTask.
template<typename T>
void runDetached(QCoro::Task<T> task)
{
    detail::awaitDetached(std::move(task));
}

} // namespace tavik
