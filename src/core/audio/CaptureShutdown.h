/*
 * Shuts a capture down in two steps and reports the outcome as a value or one typed error. An
 * exception from either step is caught and kept as text until both have run, and then the matching
 * factory is chosen. Callers therefore see the described messages, not the original exception
 * types.
 */
#pragma once

#include "core/util/Error.h"
#include "core/util/LogText.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace tavik {

class CaptureShutdownError : public Error {
public:
    enum class Case { stopFailed, cleanupFailed, stopAndCleanupFailed };

    static CaptureShutdownError stopFailed(const QString &stopMessage);
    static CaptureShutdownError cleanupFailed(const QString &cleanupMessage);
    static CaptureShutdownError stopAndCleanupFailed(const QString &stopMessage, const QString &cleanupMessage);

    Case kind() const { return m_kind; }
    const QString &stopMessage() const { return m_stopMessage; }
    const QString &cleanupMessage() const { return m_cleanupMessage; }
    bool operator==(const CaptureShutdownError &other) const
    {
        // The description is left out: the factories derive it from the fields compared here.
        return m_kind == other.m_kind && m_stopMessage == other.m_stopMessage
            && m_cleanupMessage == other.m_cleanupMessage;
    }

private:
    CaptureShutdownError(Case kind, QString stopMessage, QString cleanupMessage, QString description);
    Case m_kind;
    QString m_stopMessage;
    QString m_cleanupMessage;
};

namespace CaptureShutdown {

// Awaits `stop`, then runs `cleanup` whatever the stop did, and folds both failures into one
// CaptureShutdownError. Returns the cleanup's value when both succeed.
template<typename Stop, typename Cleanup>
auto run(Stop stop, Cleanup cleanup) -> QCoro::Task<std::invoke_result_t<Cleanup &>>
{
    using T = std::invoke_result_t<Cleanup &>;
    // Being set is what marks a failure, so an empty message still counts.
    std::optional<QString> stopMessage;
    try {
        co_await stop();
    } catch (...) {
        stopMessage = describeError(std::current_exception());
    }

    std::optional<QString> cleanupMessage;
    // An optional cannot hold void, so a bool takes its place for a cleanup that returns nothing.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
        if constexpr (std::is_void_v<T>) {
            cleanup();
            value.emplace(true);
        } else {
            value.emplace(cleanup());
        }
    } catch (...) {
        cleanupMessage = describeError(std::current_exception());
    }

    // Both failures are tested first, since either single test below would match too and drop the
    // other message.
    if (stopMessage && cleanupMessage)
        throw CaptureShutdownError::stopAndCleanupFailed(*stopMessage, *cleanupMessage);
    if (stopMessage)
        throw CaptureShutdownError::stopFailed(*stopMessage);
    if (cleanupMessage)
        throw CaptureShutdownError::cleanupFailed(*cleanupMessage);
    // Getting here means the cleanup did not throw, so value is set.
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

} // namespace CaptureShutdown

} // namespace tavik
