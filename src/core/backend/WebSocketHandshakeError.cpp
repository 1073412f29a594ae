/*
 * Builds the Chinese message for a failed handshake from its details, adding the HTTP status when
 * there is one and the underlying message unless it timed out.
 */
#include "core/backend/WebSocketHandshakeError.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString describe(const WebSocketHandshakeError::Details &d)
{
    const QString channel = d.channel == u"audio"_s ? u"音频"_s : u"字幕"_s;
    const QString status = d.statusCode ? u"HTTP "_s + QString::number(*d.statusCode) + u"，"_s : QString();
    const QString route = BackendNetworkRoutes::displayName(d.route);
    if (d.timedOut)
        return channel + u" WebSocket 握手超时（"_s + status + u"网络路由："_s + route + u"）"_s;
    return channel + u" WebSocket 握手失败（"_s + status + u"网络路由："_s + route + u"）："_s + d.underlyingMessage;
}

} // namespace

// The base is initialized before the member, so describe() reads the details before they are
// moved.
WebSocketHandshakeError::WebSocketHandshakeError(Details details, QString detail)
    : Error(describe(details), std::move(detail)), m_details(std::move(details))
{
}

} // namespace tavik
