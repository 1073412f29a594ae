/*
 * Turns transport failures of Qt replies and sockets into one set of numeric codes with a fixed
 * user text for each. Both entry points take the same path: the matching urlCodeFor() picks the
 * code, then urlError() adds the domain and the wording from userText(). Qt's own text travels
 * beside it as the detail and never affects the choice. Several Qt errors may share a code, so the
 * original enum value can't be recovered from the result.
 */
#include "core/backend/NetworkError.h"

using namespace Qt::StringLiterals;

namespace tavik {

// The user reads these in a Chinese window; Qt's own English text stays in the detail.
QString NetworkError::userText(int code)
{
    // The switch takes a plain int, so a new code without a case here still compiles and silently
    // gets the general text below.
    switch (code) {
    case NetworkError::cancelled:
        return u"请求已取消。"_s;
    case NetworkError::badURL:
        return u"网址无效。"_s;
    case NetworkError::timedOut:
        return u"请求超时。"_s;
    case NetworkError::cannotFindHost:
        return u"找不到使用指定主机名的服务器。"_s;
    case NetworkError::cannotConnectToHost:
        return u"无法连接到服务器。"_s;
    case NetworkError::networkConnectionLost:
        return u"网络连接已中断。"_s;
    case NetworkError::dnsLookupFailed:
        return u"无法解析主机名。"_s;
    case NetworkError::notConnectedToInternet:
        return u"网络似乎已断开。"_s;
    case NetworkError::unsupportedURL:
        return u"不支持的网址。"_s;
    case NetworkError::httpTooManyRedirects:
        return u"重定向次数过多。"_s;
    case NetworkError::badServerResponse:
        return u"服务器的应答无效。"_s;
    case NetworkError::userAuthenticationRequired:
        return u"代理服务器要求身份验证。"_s;
    case NetworkError::secureConnectionFailed:
        return u"无法建立安全连接。"_s;
    }
    // Reached for unknown (-1) and for a number outside the enum, so the description is never
    // empty.
    return u"网络错误。"_s;
}

NetworkError::NetworkError(QString domain, int code, QString description, QString detail)
    : Error(std::move(description), std::move(detail)), m_domain(std::move(domain)), m_code(code)
{
}

NetworkError NetworkError::urlError(int code, QString detail)
{
    return NetworkError(urlDomain, code, userText(code), std::move(detail));
}

int NetworkError::urlCodeFor(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    // Proxy failures share the code of their direct counterpart: a refused proxy and a refused
    // server both give -1004, and only the detail tells them apart.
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
    // A refused step from https to http counts as a redirect failure too, so -1007 doesn't prove
    // that a hop limit was reached.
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
    // Takes in the errors Qt derives from HTTP statuses, such as ContentNotFoundError for a 404,
    // which becomes -1.
    default:
        return unknown;
    }
}

NetworkError NetworkError::fromQt(QNetworkReply::NetworkError error, const QString &detail)
{
    return urlError(urlCodeFor(error), detail);
}

int NetworkError::urlCodeFor(QAbstractSocket::SocketError error)
{
    using E = QAbstractSocket::SocketError;
    // A separate switch is needed because QAbstractSocket numbers its errors differently and has
    // its own names, such as SocketTimeoutError. Equivalent failures must give the same code as in
    // the reply mapping, for example -1001 for a time-out.
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    // This is the socket enumerator, not the class of the same name; the E:: qualifier keeps them
    // apart.
    case E::NetworkError:
        return networkConnectionLost;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return cannotFindHost;
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError:
        return timedOut;
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return secureConnectionFailed;
    case E::ProxyAuthenticationRequiredError:
        return userAuthenticationRequired;
    case E::ProxyProtocolError:
        return badServerResponse;
    case E::TemporaryError:
        return notConnectedToInternet;
    default:
        return unknown;
    }
}

NetworkError NetworkError::fromSocketError(QAbstractSocket::SocketError error, const QString &detail)
{
    return urlError(urlCodeFor(error), detail);
}

} // namespace tavik
