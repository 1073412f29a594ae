/*
 * Turns the user's address and key texts into a checked backend connection, and derives from it
 * where dictation requests go. The backend's make() reduces the address to scheme, host and port
 * and throws at the first rule broken, so the order of its checks decides which message is shown.
 * The dictation make() builds on that result and relies on its lowercased scheme and host. It
 * either passes the backend's settings on or swaps in a local service.
 */
#include "core/backend/BackendConnectionConfiguration.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace BackendNetworkRoutes {

QString rawValue(BackendNetworkRoute route)
{
    return route == BackendNetworkRoute::direct ? u"direct"_s : u"system"_s;
}

// The match is exact and case-sensitive; other text gives no value, so the caller has to choose
// the fallback.
std::optional<BackendNetworkRoute> fromRawValue(const QString &rawValue)
{
    if (rawValue == u"direct"_s)
        return BackendNetworkRoute::direct;
    if (rawValue == u"system"_s)
        return BackendNetworkRoute::system;
    return std::nullopt;
}

QString displayName(BackendNetworkRoute route)
{
    return route == BackendNetworkRoute::direct ? u"直连"_s : u"跟随系统"_s;
}

QList<BackendNetworkRoute> allCases()
{
    return {BackendNetworkRoute::direct, BackendNetworkRoute::system};
}

} // namespace BackendNetworkRoutes

BackendConnectionError::BackendConnectionError(Case kind, QString description, QString scheme)
    : Error(std::move(description)), m_kind(kind), m_scheme(std::move(scheme))
{
}

BackendConnectionError BackendConnectionError::invalidServerURL()
{
    return BackendConnectionError(Case::invalidServerURL, u"后端地址无效"_s);
}

BackendConnectionError BackendConnectionError::serverURLMustBeOrigin()
{
    return BackendConnectionError(Case::serverURLMustBeOrigin, u"后端地址只能包含协议、主机和端口"_s);
}

BackendConnectionError BackendConnectionError::unsupportedScheme(const QString &scheme)
{
    return BackendConnectionError(Case::unsupportedScheme, u"不支持的后端地址协议："_s + scheme, scheme);
}

BackendConnectionError BackendConnectionError::remoteServerRequiresAPIKey()
{
    return BackendConnectionError(Case::remoteServerRequiresAPIKey, u"远程后端必须配置 API Key"_s);
}

BackendConnectionError BackendConnectionError::invalidAPIKey()
{
    return BackendConnectionError(Case::invalidAPIKey,
                                  u"API Key 必须以 "_s + BackendConnectionConfiguration::apiKeyPrefix
                                      + u" 开头且至少包含 20 位密钥字符"_s);
}

BackendConnectionError BackendConnectionError::remoteServerRequiresHTTPS()
{
    return BackendConnectionError(Case::remoteServerRequiresHTTPS,
                                  u"远程后端必须使用 https 地址，API Key 不能明文传输"_s);
}

bool BackendConnectionConfiguration::isLoopbackHost(const QString &host)
{
    const QString lowered = host.toLower();
    return lowered == u"localhost"_s || lowered == u"127.0.0.1"_s || lowered == u"::1"_s;
}

bool BackendConnectionConfiguration::isValidAPIKey(const QString &key)
{
    if (!key.startsWith(apiKeyPrefix))
        return false;
    // Every allowed character is ASCII, so UTF-16 units and Unicode scalars count alike here.
    const bool allowedAlphabet = std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
            || u == u'.' || u == u'_';
    });
    // The size includes the prefix, so the shortest accepted key has 23 characters in all.
    return allowedAlphabet && key.size() > 22;
}

BackendConnectionConfiguration BackendConnectionConfiguration::make(const QString &serverURLText,
                                                                    const QString &apiKeyText,
                                                                    BackendNetworkRoute networkRoute)
{
    // Text without a scheme does not get one guessed: localhost:8080 is read as scheme "localhost"
    // with no host, and ends as an invalid address at the host check below.
    const QUrl parsed(serverURLText.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        throw BackendConnectionError::invalidServerURL();
    const QString scheme = parsed.scheme().toLower();
    const QString host = parsed.host().toLower();
    if (host.isEmpty())
        throw BackendConnectionError::invalidServerURL();
    if (scheme != u"http"_s && scheme != u"https"_s)
        throw BackendConnectionError::unsupportedScheme(scheme);
    if (!parsed.userInfo().isEmpty() || parsed.hasQuery() || parsed.hasFragment())
        throw BackendConnectionError::serverURLMustBeOrigin();
    const QString path = parsed.path();
    if (!path.isEmpty() && path != u"/"_s)
        throw BackendConnectionError::serverURLMustBeOrigin();

    const bool loopback = isLoopbackHost(host);
    const QString key = apiKeyText.trimmed();
    // Only a loopback backend may go without a key. A remote http address with no key is therefore
    // told about the key first, and about https only once a key is given.
    if (key.isEmpty() && !loopback)
        throw BackendConnectionError::remoteServerRequiresAPIKey();
    // A key that is given must be well formed even for a loopback backend, where it could have
    // been left out.
    if (!key.isEmpty() && !isValidAPIKey(key))
        throw BackendConnectionError::invalidAPIKey();
    if (!key.isEmpty() && !loopback && scheme != u"https"_s)
        throw BackendConnectionError::remoteServerRequiresHTTPS();

    // Rebuilt from the checked parts instead of reusing the parsed URL, so nothing else from the
    // input text is carried along. A missing port is -1 on both sides and stays unset.
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(host);
    origin.setPort(parsed.port());
    if (!origin.isValid())
        throw BackendConnectionError::invalidServerURL();

    // An empty key becomes an absent one, so users of the configuration have a single "no key"
    // case to test.
    return BackendConnectionConfiguration{origin, key.isEmpty() ? std::nullopt : std::optional(key), networkRoute};
}

DictationServiceConnectionError::DictationServiceConnectionError(Case kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

DictationServiceConnectionError DictationServiceConnectionError::invalidLocalServicePort()
{
    return DictationServiceConnectionError(Case::invalidLocalServicePort, u"本机听写服务端口无效"_s);
}

DictationServiceConnection DictationServiceConnection::make(const BackendConnectionConfiguration &backend,
                                                            int localRuntimePort, int localServicePort)
{
    const QUrl &server = backend.serverURL;
    // Local means plain http to a loopback host on exactly the runtime's port. The test for -1
    // keeps an address without a port from matching a runtime port of -1.
    const bool local = server.scheme() == u"http"_s && BackendConnectionConfiguration::isLoopbackHost(server.host())
        && server.port() != -1 && server.port() == localRuntimePort;
    if (!local)
        return DictationServiceConnection{server, backend.apiKey, backend.networkRoute, true};

    // Checked only on the local path; for other backends the service port is not used and may hold
    // any value.
    if (localServicePort < 1 || localServicePort > 65535)
        throw DictationServiceConnectionError::invalidLocalServicePort();
    QUrl origin;
    origin.setScheme(u"http"_s);
    origin.setHost(u"127.0.0.1"_s);
    origin.setPort(localServicePort);
    if (!origin.isValid())
        throw DictationServiceConnectionError::invalidLocalServicePort();
    return DictationServiceConnection{origin, std::nullopt, BackendNetworkRoute::direct, false};
}

} // namespace tavik
