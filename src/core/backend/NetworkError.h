#pragma once

#include "core/util/Error.h"

#include <QAbstractSocket>
#include <QNetworkReply>

namespace tavik {

// A failure of the network layer itself, in the domain-and-code form that the transient-error
// rules of the backend client reason about. Its description is the user's text (Chinese, one per
// code); what Qt or the channel said goes in the detail, for the log.
class NetworkError : public Error {
public:
    static constexpr QLatin1StringView urlDomain{"NSURLErrorDomain"};

    enum Code : int {
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        notConnectedToInternet = -1009,
        unknown = -1,
        unsupportedURL = -1002,
        httpTooManyRedirects = -1007,
        badServerResponse = -1011,
        userAuthenticationRequired = -1013,
        secureConnectionFailed = -1200,
    };

    NetworkError(QString domain, int code, QString description, QString detail = {});
    static NetworkError urlError(int code, QString detail = {});
    // The one wording of the codes above, as the user reads it.
    static QString userText(int code);
    // The one mapping of Qt's transport failures onto the codes above; `detail` is Qt's own text.
    static NetworkError fromQt(QNetworkReply::NetworkError error, const QString &detail);
    static int urlCodeFor(QNetworkReply::NetworkError error);
    // The same for the sockets under a WebSocket channel.
    static NetworkError fromSocketError(QAbstractSocket::SocketError error, const QString &detail);
    static int urlCodeFor(QAbstractSocket::SocketError error);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    QString m_domain;
    int m_code;
};

} // namespace tavik
