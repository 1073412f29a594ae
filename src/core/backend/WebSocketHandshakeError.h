#pragma once

#include "core/backend/BackendConnectionConfiguration.h"

#include <optional>

namespace tavik {

// A realtime channel that did not open: refused, failed or timed out during the handshake.
class WebSocketHandshakeError : public Error {
public:
    struct Details {
        QString channel; // "audio" or "subtitles"
        BackendNetworkRoute route = BackendNetworkRoute::direct;
        QString path;
        std::optional<int> statusCode; // HTTP status of the handshake answer, when one came
        QString errorDomain;
        int errorCode = 0;
        QString underlyingMessage;
        bool timedOut = false;

        bool operator==(const Details &) const = default;
    };

    // `detail`: the underlying failure's technical text, for the log.
    explicit WebSocketHandshakeError(Details details, QString detail = {});

    const Details &details() const { return m_details; }
    const QString &channel() const { return m_details.channel; }
    BackendNetworkRoute route() const { return m_details.route; }
    const QString &path() const { return m_details.path; }
    std::optional<int> statusCode() const { return m_details.statusCode; }
    const QString &errorDomain() const { return m_details.errorDomain; }
    int errorCode() const { return m_details.errorCode; }
    const QString &underlyingMessage() const { return m_details.underlyingMessage; }
    bool timedOut() const { return m_details.timedOut; }

    bool operator==(const WebSocketHandshakeError &other) const { return m_details == other.m_details; }

private:
    Details m_details;
};

} // namespace tavik
