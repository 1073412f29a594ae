#pragma once

#include "core/util/Error.h"

namespace tavik {

// A failure of the network layer itself, in the domain-and-code form that the transient-error
// rules of the backend client reason about.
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
    };

    NetworkError(QString domain, int code, QString description);
    static NetworkError urlError(int code, const QString &detail = {});

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }

private:
    QString m_domain;
    int m_code;
};

} // namespace tavik
