#pragma once

#include "core/async/CancelToken.h"
#include "core/backend/BackendConnectionConfiguration.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace tavik {

class WebSocketChannel;

// Waits a bounded time for a channel's handshake, and turns a refused, failed or timed-out one
// into a WebSocketHandshakeError naming the channel, the route and the HTTP status. Main thread;
// any number of waits may run at once.
class WebSocketHandshakeDelegate {
public:
    struct Context {
        QString channel; // "audio" or "subtitles"
        BackendNetworkRoute route = BackendNetworkRoute::direct;
        QString path;
    };

    // Resumes `channel` and returns the subprotocol the server accepted, if any. Fails with
    // WebSocketHandshakeError, or with NetworkError (cancelled) when `token` trips before the wait
    // returns, even if the channel had opened meanwhile. A failed, timed-out or cancelled wait
    // leaves the channel cancelled with close code 1001.
    static QCoro::Task<std::optional<QString>> waitUntilOpen(WebSocketChannel &channel, Context context,
                                                             std::chrono::milliseconds timeout, CancelToken token);

    // The HTTP status of a refused upgrade, as Qt 6.4 reports it: only inside its error text
    // ("…: Unhandled http status code: 503 (Service Unavailable).").
    static std::optional<int> statusFromErrorText(const QString &errorText);
};

} // namespace tavik
