#pragma once

#include "core/async/CancelToken.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/backend/WebSocketChannel.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>

#include <chrono>
#include <functional>
#include <memory>

namespace tavik {

// The streaming connection of one dictation. Main thread.
class DictationSocket {
public:
    virtual ~DictationSocket() = default;
    // Starts the handshake and resumes once the connection is upgraded. Throws
    // WebSocketHandshakeError, or NetworkError (cancelled) when `token` trips first.
    virtual QCoro::Task<void> open(std::chrono::milliseconds timeout, CancelToken token) = 0;
    // The next message; throws NetworkError once the connection has ended.
    virtual QCoro::Task<WebSocketMessage> receive() = 0;
    // Sends one text frame and resumes once it is written; throws NetworkError.
    virtual QCoro::Task<void> sendText(QByteArray utf8) = 0;
    // Closes with 1001 (going away); waiters fail.
    virtual void close() = 0;
};

// The network of one dictation or one health probe, on one route: its own access manager, so
// that nothing of an earlier dictation's connections is reused. Main thread.
class DictationTransport {
public:
    struct HttpAnswer {
        int status = 0;
        QByteArray body;
    };

    virtual ~DictationTransport() = default;
    // The request's transfer time-out is its idle time-out. Throws NetworkError when no HTTP
    // answer comes (refused, timed out, cancelled by `token`).
    virtual QCoro::Task<HttpAnswer> get(QNetworkRequest request, CancelToken token) = 0;
    virtual std::unique_ptr<DictationSocket> socket(QNetworkRequest request) = 0;
};

using DictationTransportFactory = std::function<std::unique_ptr<DictationTransport>(BackendNetworkRoute)>;

// The real network: Qt's access manager and WebSocket on the route's proxy rule.
std::unique_ptr<DictationTransport> makeNetworkDictationTransport(BackendNetworkRoute route);

} // namespace tavik
