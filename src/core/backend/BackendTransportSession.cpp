#include "core/backend/BackendTransportSession.h"

#include "core/backend/WebSocketChannel.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>

namespace tavik {

namespace {

class SystemProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return systemProxyForQuery(query); }
};

} // namespace

std::unique_ptr<QNetworkAccessManager> BackendTransportConfiguration::make(BackendNetworkRoute route)
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setCache(nullptr);
    if (route == BackendNetworkRoute::direct)
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    else
        manager->setProxyFactory(new SystemProxyFactory); // the manager takes ownership
    return manager;
}

BackendTransportSession::BackendTransportSession(BackendNetworkRoute route)
    : m_manager(BackendTransportConfiguration::make(route))
{
}

void BackendTransportSession::track(WebSocketChannel &channel)
{
    std::erase_if(m_channels, [](const QPointer<WebSocketChannel> &known) { return known.isNull(); });
    m_channels.emplace_back(&channel);
}

BackendTransportSession::~BackendTransportSession()
{
    // A channel's waiters resume from the event loop, so closing here is safe.
    for (const QPointer<WebSocketChannel> &channel : m_channels) {
        if (channel)
            channel->cancel(QWebSocketProtocol::CloseCodeGoingAway);
    }
    QList<QPointer<QNetworkReply>> running;
    const auto replies = m_manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning())
            running.append(reply);
    }
    if (running.isEmpty())
        return;
    // Aborting resumes the waiting requests at once; doing it from the event loop keeps their
    // continuations out of whatever code released the last client.
    QNetworkAccessManager *manager = m_manager.release();
    QMetaObject::invokeMethod(
        manager,
        [manager, running] {
            for (const QPointer<QNetworkReply> &reply : running) {
                if (reply)
                    reply->abort();
            }
            manager->deleteLater();
        },
        Qt::QueuedConnection);
}

} // namespace tavik
