#pragma once

#include "core/util/Error.h"

#include <QList>
#include <QUrl>

#include <optional>

namespace tavik {

enum class BackendNetworkRoute {
    direct, // no proxies
    system, // the desktop's proxy settings
};

namespace BackendNetworkRoutes {
QString rawValue(BackendNetworkRoute route);
std::optional<BackendNetworkRoute> fromRawValue(const QString &rawValue);
QString displayName(BackendNetworkRoute route);
// In picker order.
QList<BackendNetworkRoute> allCases();
} // namespace BackendNetworkRoutes

class BackendConnectionError : public Error {
public:
    enum class Case {
        invalidServerURL,
        serverURLMustBeOrigin,
        unsupportedScheme,
        remoteServerRequiresAPIKey,
        invalidAPIKey,
        // A key would cross the network in the clear: remote backends must use https.
        remoteServerRequiresHTTPS,
    };

    static BackendConnectionError invalidServerURL();
    static BackendConnectionError serverURLMustBeOrigin();
    static BackendConnectionError unsupportedScheme(const QString &scheme);
    static BackendConnectionError remoteServerRequiresAPIKey();
    static BackendConnectionError invalidAPIKey();
    static BackendConnectionError remoteServerRequiresHTTPS();

    Case kind() const { return m_kind; }
    const QString &scheme() const { return m_scheme; }
    bool operator==(const BackendConnectionError &other) const
    {
        return m_kind == other.m_kind && m_scheme == other.m_scheme;
    }

private:
    BackendConnectionError(Case kind, QString description, QString scheme = {});
    Case m_kind;
    QString m_scheme;
};

// A validated backend origin with its key and route; everything that talks to the backend
// starts from one.
struct BackendConnectionConfiguration {
    // Prefix that every backend API key carries.
    static constexpr QLatin1StringView apiKeyPrefix{"tk-"};

    QUrl serverURL; // scheme, lower-case host and port only
    std::optional<QString> apiKey; // absent only for a loopback host without key
    BackendNetworkRoute networkRoute = BackendNetworkRoute::direct;

    // Throws BackendConnectionError.
    static BackendConnectionConfiguration make(const QString &serverURLText, const QString &apiKeyText,
                                               BackendNetworkRoute networkRoute);

    static bool isLoopbackHost(const QString &host);
    static bool isValidAPIKey(const QString &key);

    bool operator==(const BackendConnectionConfiguration &) const = default;
};

class DictationServiceConnectionError : public Error {
public:
    enum class Case { invalidLocalServicePort };

    static DictationServiceConnectionError invalidLocalServicePort();
    Case kind() const { return m_kind; }

private:
    DictationServiceConnectionError(Case kind, QString description);
    Case m_kind;
};

// Where the dictation service is reached for a backend connection: the local service beside a
// local runtime, or a gateway of the backend itself.
struct DictationServiceConnection {
    QUrl origin;
    std::optional<QString> apiKey;
    BackendNetworkRoute networkRoute = BackendNetworkRoute::direct;
    bool gateway = false;

    // Throws DictationServiceConnectionError.
    static DictationServiceConnection make(const BackendConnectionConfiguration &backend, int localRuntimePort,
                                           int localServicePort);

    bool operator==(const DictationServiceConnection &) const = default;
};

} // namespace tavik
