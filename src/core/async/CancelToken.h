#pragma once

#include "core/util/Error.h"

#include <stop_token>

namespace tavik {

// What a cancelled operation throws; it travels up through co_await like any error and is
// swallowed quietly by the stored task that was cancelled.
class CancelledError : public Error {
public:
    CancelledError();
};

// Observes one cancellation request. A default token is never cancelled. Cancellation is
// requested on the main thread; tokens may be read from any thread.
class CancelToken {
public:
    CancelToken() = default;
    explicit CancelToken(std::stop_token token) : m_token(std::move(token)) {}

    bool isCancelled() const noexcept { return m_token.stop_requested(); }
    void throwIfCancelled() const;
    const std::stop_token &stopToken() const noexcept { return m_token; }

private:
    std::stop_token m_token;
};

// Owns the right to cancel; hands out tokens.
class CancelSource {
public:
    CancelToken token() const { return CancelToken(m_source.get_token()); }
    void cancel() noexcept { m_source.request_stop(); }
    bool isCancelled() const noexcept { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
};

} // namespace tavik
