#include "core/backend/NetworkError.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString urlCodeText(int code)
{
    switch (code) {
    case NetworkError::cancelled: return u"cancelled"_s;
    case NetworkError::badURL: return u"bad URL"_s;
    case NetworkError::timedOut: return u"The request timed out."_s;
    case NetworkError::cannotFindHost: return u"A server with the specified hostname could not be found."_s;
    case NetworkError::cannotConnectToHost: return u"Could not connect to the server."_s;
    case NetworkError::networkConnectionLost: return u"The network connection was lost."_s;
    case NetworkError::dnsLookupFailed: return u"The host name could not be resolved."_s;
    case NetworkError::notConnectedToInternet: return u"The network appears to be offline."_s;
    }
    return u"network error"_s;
}

} // namespace

NetworkError::NetworkError(QString domain, int code, QString description)
    : Error(std::move(description)), m_domain(std::move(domain)), m_code(code)
{
}

NetworkError NetworkError::urlError(int code, const QString &detail)
{
    QString text = urlCodeText(code);
    if (!detail.isEmpty())
        text += u" ("_s + detail + u')';
    return NetworkError(urlDomain, code, text);
}

} // namespace tavik
