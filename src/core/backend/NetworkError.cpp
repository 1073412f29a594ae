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
    case NetworkError::unsupportedURL: return u"unsupported URL"_s;
    case NetworkError::httpTooManyRedirects: return u"too many HTTP redirects"_s;
    case NetworkError::badServerResponse: return u"bad server response"_s;
    case NetworkError::userAuthenticationRequired: return u"The proxy requires authentication."_s;
    case NetworkError::secureConnectionFailed: return u"A TLS error caused the secure connection to fail."_s;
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

int NetworkError::urlCodeFor(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
        return networkConnectionLost;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return cannotFindHost;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return timedOut;
    case E::OperationCanceledError:
        return cancelled;
    case E::SslHandshakeFailedError:
        return secureConnectionFailed;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return notConnectedToInternet;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return httpTooManyRedirects;
    case E::ProxyAuthenticationRequiredError:
        return userAuthenticationRequired;
    case E::ProtocolUnknownError:
        return unsupportedURL;
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return badServerResponse;
    default:
        return unknown;
    }
}

NetworkError NetworkError::fromQt(QNetworkReply::NetworkError error, const QString &detail)
{
    return urlError(urlCodeFor(error), detail);
}

} // namespace tavik
