/*
 * Checks how a typed backend address and API key become a validated configuration, and how that
 * configuration leads to the address of the dictation service. Tables drive most tests: each row
 * gives the input and either the expected error kind or the resulting origin.
 * BackendConnectionConfiguration::make comes first in the flow, and
 * DictationServiceConnection::make then takes its result and either keeps the backend as a gateway
 * or switches to a local service. The key rule, the loopback rule and the route names are also
 * tested on their own.
 */
#include "core/backend/BackendConnectionConfiguration.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// The prefix tk- and 20 more characters make this the shortest key the rule accepts.
const QString validKey = u"tk-abcdefghij0123456789"_s; // 23 characters

using Case = BackendConnectionError::Case;

// A row with an error leaves origin null, because origin is read only after an address has been
// accepted.
struct Row {
    const char16_t *address;
    QString key;
    std::optional<Case> error; // expected failure, or success
    const char16_t *origin = nullptr; // expected origin on success
};

} // namespace

TEST(BackendConnectionConfiguration, ValidationTable)
{
    const Row rows[] = {
        // Addresses that are no origin at all.
        {u"", validKey, Case::invalidServerURL},
        {u"   \n", validKey, Case::invalidServerURL},
        {u"http://", validKey, Case::invalidServerURL},
        {u"localhost:8080", u""_s, Case::invalidServerURL},
        {u"http://exa mple.com", validKey, Case::invalidServerURL},
        // Schemes: case-folded, only http and https; the scheme error wins over origin errors.
        {u"HTTPS://API.Example.com", validKey, std::nullopt, u"https://api.example.com"},
        {u"HTTP://LOCALHOST:18080", u""_s, std::nullopt, u"http://localhost:18080"},
        {u"ftp://example.com", validKey, Case::unsupportedScheme},
        {u"WS://example.com/path", validKey, Case::unsupportedScheme},
        // Only scheme, host and port.
        {u"https://example.com/v1", validKey, Case::serverURLMustBeOrigin},
        {u"https://example.com?x=1", validKey, Case::serverURLMustBeOrigin},
        {u"https://example.com#top", validKey, Case::serverURLMustBeOrigin},
        {u"https://user:pw@example.com", validKey, Case::serverURLMustBeOrigin},
        {u"https://user@example.com", validKey, Case::serverURLMustBeOrigin},
        {u"  https://example.com/  ", validKey, std::nullopt, u"https://example.com"},
        {u"https://example.com:443", validKey, std::nullopt, u"https://example.com:443"},
        // Keys.
        {u"https://example.com", u""_s, Case::remoteServerRequiresAPIKey},
        {u"https://example.com", u"  "_s, Case::remoteServerRequiresAPIKey},
        {u"https://example.com", u"tk-short"_s, Case::invalidAPIKey},
        {u"https://example.com", u"  "_s + validKey + u"\n"_s, std::nullopt, u"https://example.com"},
        {u"http://127.0.0.1:8000", u""_s, std::nullopt, u"http://127.0.0.1:8000"},
        {u"http://[::1]:8000", u""_s, std::nullopt, u"http://[::1]:8000"},
        {u"http://localhost", u"nope"_s, Case::invalidAPIKey},
        {u"http://127.0.0.1", validKey, std::nullopt, u"http://127.0.0.1"},
        // Other loopback-block addresses are remote.
        {u"https://127.0.0.2", u""_s, Case::remoteServerRequiresAPIKey},
        // A key never crosses the network in the clear.
        {u"http://example.com", validKey, Case::remoteServerRequiresHTTPS},
        {u"http://127.0.0.2:8000", validKey, Case::remoteServerRequiresHTTPS},
        {u"http://example.com", u""_s, Case::remoteServerRequiresAPIKey},
    };
    for (const Row &row : rows) {
        const QString address = QString::fromUtf16(row.address);
        // Rows have no name of their own, so address and key identify the failing one in the
        // output.
        SCOPED_TRACE(address.toStdString() + " key=" + row.key.toStdString());
        try {
            const auto config = BackendConnectionConfiguration::make(address, row.key, BackendNetworkRoute::system);
            // An address accepted against expectation ends the whole test here, and the rows after
            // it do not run.
            ASSERT_FALSE(row.error.has_value()) << "accepted";
            EXPECT_EQ(config.serverURL.toString(), QString::fromUtf16(row.origin));
            EXPECT_EQ(config.networkRoute, BackendNetworkRoute::system);
            // The configuration stores the key without surrounding whitespace, and a key of
            // whitespace alone becomes nullopt rather than an empty string.
            const QString trimmedKey = row.key.trimmed();
            EXPECT_EQ(config.apiKey, trimmedKey.isEmpty() ? std::nullopt : std::optional(trimmedKey));
        } catch (const BackendConnectionError &error) {
            // Must be a fatal check, since the next line dereferences row.error.
            ASSERT_TRUE(row.error.has_value()) << "refused: " << error.what();
            EXPECT_EQ(error.kind(), *row.error) << error.what();
        }
    }
}

TEST(BackendConnectionConfiguration, ErrorDescriptions)
{
    EXPECT_EQ(BackendConnectionError::invalidServerURL().description(), u"后端地址无效"_s);
    EXPECT_EQ(BackendConnectionError::serverURLMustBeOrigin().description(), u"后端地址只能包含协议、主机和端口"_s);
    EXPECT_EQ(BackendConnectionError::remoteServerRequiresAPIKey().description(), u"远程后端必须配置 API Key"_s);
    EXPECT_EQ(BackendConnectionError::invalidAPIKey().description(),
              u"API Key 必须以 tk- 开头且至少包含 20 位密钥字符"_s);
    try {
        BackendConnectionConfiguration::make(u"FTP://example.com"_s, validKey, BackendNetworkRoute::direct);
        FAIL();
    } catch (const BackendConnectionError &error) {
        // The error reports the scheme in lower case although the address was typed as FTP.
        EXPECT_EQ(error.description(), u"不支持的后端地址协议：ftp"_s);
        EXPECT_EQ(error.scheme(), u"ftp"_s);
    }
}

TEST(BackendConnectionConfiguration, ApiKeyRule)
{
    struct KeyRow {
        QString key;
        bool valid;
    };
    // Most refused rows break one rule at a time. The variants with a space, a plus sign or an
    // accented letter still have at least 20 characters after the prefix, so the character alone
    // makes them fail. Upper-case letters, dots, underscores and hyphens are allowed after the
    // prefix, but the prefix itself must be lower case.
    const KeyRow rows[] = {
        {u"tk-abcdefghij0123456789"_s, true},
        {u"tk-abcdefghij012345678"_s, false}, // 22 characters
        {u"tk-ABC.def_ghi-0123456789"_s, true},
        {u"tk-abcdefghij 0123456789"_s, false},
        {u"tk-abcdefghij+0123456789"_s, false},
        {u"tk-abcdéfghij0123456789"_s, false},
        {u"xx-abcdefghij0123456789"_s, false},
        {u"TK-abcdefghij0123456789"_s, false},
        {u" tk-abcdefghij0123456789"_s, false}, // the predicate does not trim
        {u""_s, false},
    };
    for (const KeyRow &row : rows)
        EXPECT_EQ(BackendConnectionConfiguration::isValidAPIKey(row.key), row.valid) << row.key.toStdString();
}

TEST(BackendConnectionConfiguration, LoopbackRule)
{
    for (const QString &host : {u"localhost"_s, u"LocalHost"_s, u"127.0.0.1"_s, u"::1"_s})
        EXPECT_TRUE(BackendConnectionConfiguration::isLoopbackHost(host)) << host.toStdString();
    // The predicate compares spellings and does not resolve addresses: 127.1 and the long form of
    // ::1 are refused. It also expects a bare host, so [::1] fails here even though a URL with
    // that bracketed host counts as local in the validation table.
    for (const QString &host : {u"127.0.0.2"_s, u"127.1"_s, u"[::1]"_s, u"0:0:0:0:0:0:0:1"_s, u"localhost."_s, u""_s})
        EXPECT_FALSE(BackendConnectionConfiguration::isLoopbackHost(host)) << host.toStdString();
}

TEST(BackendNetworkRoute, RawValuesAndNames)
{
    EXPECT_EQ(BackendNetworkRoutes::allCases(), (QList{BackendNetworkRoute::direct, BackendNetworkRoute::system}));
    EXPECT_EQ(BackendNetworkRoutes::rawValue(BackendNetworkRoute::direct), u"direct"_s);
    EXPECT_EQ(BackendNetworkRoutes::displayName(BackendNetworkRoute::direct), u"直连"_s);
    EXPECT_EQ(BackendNetworkRoutes::displayName(BackendNetworkRoute::system), u"跟随系统"_s);
    EXPECT_EQ(BackendNetworkRoutes::fromRawValue(u"system"_s), BackendNetworkRoute::system);
    // Raw values are matched with their exact case, and an unknown value gives nullopt instead of
    // a default route.
    EXPECT_EQ(BackendNetworkRoutes::fromRawValue(u"System"_s), std::nullopt);
    EXPECT_EQ(BackendNetworkRoutes::fromRawValue(u""_s), std::nullopt);
}

TEST(DictationServiceConnection, LocalRuntimeMapsToTheLocalService)
{
    struct DictationRow {
        const char16_t *backend;
        bool gateway;
        const char16_t *origin;
    };
    const DictationRow rows[] = {
        {u"http://127.0.0.1:18080", false, u"http://127.0.0.1:18089"},
        {u"http://localhost:18080", false, u"http://127.0.0.1:18089"},
        {u"http://[::1]:18080", false, u"http://127.0.0.1:18089"},
        {u"http://127.0.0.1:18081", true, u"http://127.0.0.1:18081"},
        {u"http://127.0.0.1", true, u"http://127.0.0.1"},
        {u"https://127.0.0.1:18080", true, u"https://127.0.0.1:18080"},
        {u"https://api.example.com", true, u"https://api.example.com"},
    };
    for (const DictationRow &row : rows) {
        const QString address = QString::fromUtf16(row.backend);
        // The remote row needs a key to pass validation; the loopback rows get a null string,
        // which becomes no key.
        const auto backend = BackendConnectionConfiguration::make(
            address, address.contains(u"example"_s) ? validKey : QString(), BackendNetworkRoute::system);
        const auto dictation = DictationServiceConnection::make(backend, 18080, 18089);
        EXPECT_EQ(dictation.gateway, row.gateway) << address.toStdString();
        EXPECT_EQ(dictation.origin.toString(), QString::fromUtf16(row.origin)) << address.toStdString();
        // Every backend here uses the system route, so the direct route expected in the other
        // branch shows that the local service does not inherit it. A gateway takes over both key
        // and route.
        if (row.gateway) {
            EXPECT_EQ(dictation.apiKey, backend.apiKey);
            EXPECT_EQ(dictation.networkRoute, BackendNetworkRoute::system);
        } else {
            EXPECT_EQ(dictation.apiKey, std::nullopt);
            EXPECT_EQ(dictation.networkRoute, BackendNetworkRoute::direct);
        }
    }
}

TEST(DictationServiceConnection, LocalServicePortMustBeValid)
{
    const auto local =
        BackendConnectionConfiguration::make(u"http://127.0.0.1:18080"_s, {}, BackendNetworkRoute::direct);
    // These values lie just outside the range 1 to 65535, apart from -1; the upper limit itself is
    // accepted after the loop.
    for (int port : {0, -1, 65536}) {
        try {
            DictationServiceConnection::make(local, 18080, port);
            ADD_FAILURE() << "port " << port << " accepted";
        } catch (const DictationServiceConnectionError &error) {
            EXPECT_EQ(error.description(), u"本机听写服务端口无效"_s);
        }
    }
    EXPECT_EQ(DictationServiceConnection::make(local, 18080, 65535).origin.port(), 65535);
    // On the gateway branch the local port is never consulted.
    const auto remote =
        BackendConnectionConfiguration::make(u"https://api.example.com"_s, validKey, BackendNetworkRoute::direct);
    EXPECT_NO_THROW(DictationServiceConnection::make(remote, 18080, 0));
}
