#pragma once

#include "core/backend/BackendConnectionConfiguration.h"

#include <QNetworkAccessManager>

#include <QPointer>

#include <memory>
#include <vector>

namespace tavik {

namespace BackendTransportConfiguration {
// A network access manager that follows `route`: "direct" uses no proxy whatever the desktop
// says, "system" the desktop's proxy settings (the http_proxy/https_proxy/no_proxy family).
// Nothing is ever answered from a cache. Main thread; the caller owns it.
std::unique_ptr<QNetworkAccessManager> make(BackendNetworkRoute route);
} // namespace BackendTransportConfiguration

class WebSocketChannel;

// The network access of one backend client, shared by its copies. Its end cancels whatever still
// runs on it: pending requests then fail with the cancellation error, and the realtime channels
// opened through it close with 1001 (going away). Main thread.
class BackendTransportSession {
public:
    explicit BackendTransportSession(BackendNetworkRoute route);
    ~BackendTransportSession();
    BackendTransportSession(const BackendTransportSession &) = delete;
    BackendTransportSession &operator=(const BackendTransportSession &) = delete;

    QNetworkAccessManager &manager() { return *m_manager; }
    // A channel opened through this transport; it is closed when the transport ends.
    void track(WebSocketChannel &channel);

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::vector<QPointer<WebSocketChannel>> m_channels;
};

} // namespace tavik
