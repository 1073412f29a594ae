/*
 * Tests a runtime manifest's way from its source to its acceptance: reading the override address,
 * fetching the document, decoding it and judging its addresses, version, digest and team. The
 * cases sit in tables, and outcomeOf turns whatever an action throws into a text, so success and
 * failure are compared alike. Environment variables are set for one scope at a time, so no row
 * sees the value of another. Loading runs against local HTTP and HTTPS servers that share one
 * temporary folder.
 */
#include "app/runtime/LocalMLXRuntimeManifest.h"
#include "app/runtime/LocalMLXRuntimeError.h"

#include "AwaitTask.h"
#include "RuntimeTestSupport.h"
#include "ScopedEnv.h"
#include "StandinDownloads.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::awaitTask;
using tavik::test::ScopedEnv;

namespace {

using test::team;
// Sixty-four lower-case hexadecimal digits, the form that validation accepts; the same digits in
// upper case are refused below.
const QString digest = QString(64, u'a');

// Runs `action` and returns "ok" or a text for the error. Types not listed here pass through and
// fail the test.
QString outcomeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const LocalMLXRuntimeError &error) {
        return error.description();
    } catch (const ManifestDecodingError &) {
        // Decoding errors become one fixed word, so the tables do not depend on their wording.
        return u"decoding"_s;
    } catch (const ModelFileDownloaderError &error) {
        return error.description();
    }
    return u"ok"_s;
}

// Both parts are inserted as raw JSON, so a case can pass a quoted number, a fraction or an empty
// object.
QByteArray document(const QByteArray &schema, const QByteArray &runtime)
{
    return R"({"schema_version": )" + schema + R"(, "runtime": )" + runtime + "}";
}

// The cases alter this text with replace(), which does nothing when the pattern is not found, so
// the spacing and order here must match their patterns. The unknown key "extra" shows that
// additional keys are ignored.
const QByteArray goodRuntime = R"({"version": "1.2.0", "package_url": "https://dl.example/p.zip", "package_sha256": ")"
    + QByteArray(64, 'a')
    + R"(", "entrypoint": "tavik.app/libexec/local-mlx/tavik-local-mlx", "team_id": "ABCDE12345", "extra": 1})";

} // namespace

// Reads one good document, then variations of it that are each wrong in one place.
TEST(LocalMLXRuntimeManifest, Decoding)
{
    const LocalMLXRuntimeManifest decoded = RuntimeManifest::decode(document("2", goodRuntime));
    EXPECT_EQ(decoded.version, u"1.2.0"_s);
    EXPECT_EQ(decoded.packageURL, QUrl(u"https://dl.example/p.zip"_s));
    EXPECT_EQ(decoded.teamID, team);
    const QString unsupported = u"运行组件清单版本不受支持"_s;
    // The two rows with schema 1 fix an order: with a good runtime the version is reported as
    // unsupported, but with an empty runtime the decoding error wins. The runtime is therefore
    // decoded before the schema number is judged.
    const struct {
        const char *name;
        QByteArray json;
        QString outcome;
    } cases[] = {
        {"schema 1", document("1", goodRuntime), unsupported},
        {"schema as text", document(R"("2")", goodRuntime), u"decoding"_s},
        {"schema 2.5", document("2.5", goodRuntime), u"decoding"_s},
        {"schema 1 with a runtime that does not decode", document("1", "{}"), u"decoding"_s},
        {"no runtime", R"({"schema_version": 2})", u"decoding"_s},
        {"missing version", document("2", QByteArray(goodRuntime).replace(R"("version": "1.2.0", )", "")),
         u"decoding"_s},
        {"null version", document("2", QByteArray(goodRuntime).replace(R"("1.2.0")", "null")), u"decoding"_s},
        {"number as version", document("2", QByteArray(goodRuntime).replace(R"("1.2.0")", "120")), u"decoding"_s},
        {"package URL that is not one",
         document("2", QByteArray(goodRuntime).replace("https://dl.example/p.zip", "http://a b")), u"decoding"_s},
        {"team of another type", document("2", QByteArray(goodRuntime).replace(R"("ABCDE12345")", "5")), u"decoding"_s},
        {"keys differing in case", document("2", QByteArray(goodRuntime).replace("entrypoint", "Entrypoint")),
         u"decoding"_s},
        {"not JSON", "{", u"decoding"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(outcomeOf([&] { RuntimeManifest::decode(c.json); }), c.outcome) << c.name;
    // A null team decodes to no value, while a null version is an error. Whether a team is
    // required is decided later, by validate().
    const LocalMLXRuntimeManifest nullTeam =
        RuntimeManifest::decode(document("2", QByteArray(goodRuntime).replace(R"("ABCDE12345")", "null")));
    EXPECT_EQ(nullTeam.teamID, std::nullopt);
}

// Checks which pairs of manifest address and package address are accepted, and whether the result
// counts as signed or as an unsigned test package.
TEST(LocalMLXRuntimeManifest, Validation)
{
    const QString insecure = u"运行组件及其清单必须使用 HTTPS"_s;
    const QString invalid = u"运行组件清单内容无效"_s;
    const QString noTeam = u"运行组件签名团队不匹配：期望 ABCDE12345，实际 缺失"_s;
    // The defaults describe an acceptable manifest, so each row spells out only what it varies.
    // The entrypoint is just "e" throughout, and the accepted rows show that validate() does not
    // object to it.
    const auto manifest = [](const QString &package, std::optional<QString> teamID = team, QString version = u"1.2.0"_s,
                             QString sha = digest) {
        return LocalMLXRuntimeManifest{version, QUrl(package), sha, u"e"_s, teamID};
    };
    const QString https = u"https://dl.example/m.json"_s;
    const QString loopbackHttp = u"http://127.0.0.1:8000/m.json"_s;
    const QString file = u"file:///tmp/m.json"_s;
    const struct {
        const char *name;
        LocalMLXRuntimeManifest manifest;
        // The address the manifest is taken to come from, handed to validate() beside it. The
        // first row passes the package's own address, as is done for the bootstrap manifest.
        QString judged;
        bool switchOn;
        QString outcome; // "signed", "unsigned" or an error text
    } cases[] = {
        {"bootstrap-like https", manifest(u"https://dl.example/p.zip"_s), u"https://dl.example/p.zip"_s, true,
         u"signed"_s},
        {"https manifest, http package", manifest(u"http://dl.example/p.zip"_s), https, true, insecure},
        {"https manifest, file package", manifest(u"file:///p.zip"_s), https, false, insecure},
        {"http manifest on a remote host", manifest(u"https://dl.example/p.zip"_s), u"http://dl.example/m.json"_s, true,
         insecure},
        {"https loopback manifest, switch off", manifest(u"https://dl.example/p.zip"_s), u"https://localhost/m.json"_s,
         false, u"signed"_s},
        {"file manifest without the switch", manifest(u"file:///p.zip"_s), file, false, insecure},
        {"loopback http manifest without the switch", manifest(u"http://127.0.0.1/p.zip"_s), loopbackHttp, false,
         insecure},
        {"file manifest, file package", manifest(u"file:///p.zip"_s, std::nullopt), file, true, u"unsigned"_s},
        {"loopback manifest, loopback http package", manifest(u"http://[::1]:9/p.zip"_s, std::nullopt), loopbackHttp,
         true, u"unsigned"_s},
        {"loopback manifest, remote package", manifest(u"https://dl.example/p.zip"_s), loopbackHttp, true, insecure},
        {"another loopback spelling", manifest(u"http://127.0.0.2/p.zip"_s), u"http://127.0.0.2/m.json"_s, true,
         insecure},
        {"switch on, remote https manifest: signed", manifest(u"https://dl.example/p.zip"_s, std::nullopt), https, true,
         noTeam},
        {"team in another case", manifest(u"https://dl.example/p.zip"_s, u"abcde12345"_s), https, false,
         u"运行组件签名团队不匹配：期望 ABCDE12345，实际 abcde12345"_s},
        {"relative package URL, signed", manifest(u"p.zip"_s), https, false, insecure},
        {"relative package URL, unsigned", manifest(u"p.zip"_s), file, true, insecure},
        {"empty version", manifest(u"https://dl.example/p.zip"_s, team, u""_s), https, false, invalid},
        {"version with a space", manifest(u"https://dl.example/p.zip"_s, team, u"1 2"_s), https, false, invalid},
        {"version with a slash", manifest(u"https://dl.example/p.zip"_s, team, u"1/2"_s), https, false, invalid},
        {"version .", manifest(u"https://dl.example/p.zip"_s, team, u"."_s), https, false, invalid},
        {"version ..", manifest(u"https://dl.example/p.zip"_s, team, u".."_s), https, false, invalid},
        {"plain version", manifest(u"https://dl.example/p.zip"_s, team, u"A-1.2_b"_s), https, false, u"signed"_s},
        {"upper-case digest", manifest(u"https://dl.example/p.zip"_s, team, u"1"_s, QString(64, u'A')), https, false,
         u"运行组件清单中的 SHA-256 无效"_s},
    };
    for (const auto &c : cases) {
        // Set in both cases, so that a value from the surrounding environment cannot turn the
        // switch on.
        const ScopedEnv switchVariable("TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME", c.switchOn ? "1" : "");
        const QString outcome = outcomeOf([&] {
            // validate() returns true for an unsigned test package and throws when it refuses.
            // Since outcomeOf passes on only the texts of errors, the accepted result is thrown as
            // one too, and a row can expect "signed" or "unsigned".
            const bool unsignedTest = RuntimeManifest::validate(c.manifest, QUrl(c.judged), team, true);
            throw LocalMLXRuntimeError::operationUnavailable(unsignedTest ? u"unsigned"_s : u"signed"_s);
        });
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    // Only exactly "1" turns it on, and only where overrides are honoured.
    const LocalMLXRuntimeManifest local = manifest(u"file:///p.zip"_s, std::nullopt);
    // A file manifest with a file package and no team passes only in unsigned mode, so each value
    // that fails to turn the switch on ends in the insecure-address error.
    for (const QByteArray &value : {QByteArray(" 1"), QByteArray("01"), QByteArray("yes")}) {
        const ScopedEnv switchVariable("TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME", value);
        EXPECT_EQ(outcomeOf([&] { RuntimeManifest::validate(local, QUrl(file), team, true); }), insecure)
            << value.constData();
    }
    const ScopedEnv switchVariable("TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME", "1");
    // The variable is exactly "1" here; the final argument alone keeps it from counting.
    EXPECT_EQ(outcomeOf([&] { RuntimeManifest::validate(local, QUrl(file), team, false); }), insecure)
        << "the switch in a build without overrides";
}

// Covers the two sources of a manifest: the address in the environment and the one derived from
// the build's settings.
TEST(LocalMLXRuntimeManifest, OverrideAndBootstrap)
{
    {
        const ScopedEnv empty("TAVIK_LOCAL_MLX_MANIFEST_URL", "");
        // An empty variable counts as no override and not as a bad address.
        EXPECT_EQ(RuntimeManifest::manifestOverride(), std::nullopt);
    }
    {
        // No host to tell, and nothing of the user info.
        const ScopedEnv bad("TAVIK_LOCAL_MLX_MANIFEST_URL", " http://me:secret@a b/m.json");
        EXPECT_EQ(outcomeOf([] { RuntimeManifest::manifestOverride(); }),
                  u"本地 MLX 运行组件清单地址无效：地址无法解析"_s);
    }
    {
        const ScopedEnv bad("TAVIK_LOCAL_MLX_MANIFEST_URL", "me:secret@a b");
        EXPECT_EQ(outcomeOf([] { RuntimeManifest::manifestOverride(); }),
                  u"本地 MLX 运行组件清单地址无效：地址无法解析"_s);
    }
    {
        const ScopedEnv good("TAVIK_LOCAL_MLX_MANIFEST_URL", "https://127.0.0.1:9/m.json");
        EXPECT_EQ(RuntimeManifest::manifestOverride(), QUrl(u"https://127.0.0.1:9/m.json"_s));
    }
    // The host, digest and team come from the build settings; the path of the package and the
    // entrypoint do not.
    BuildSettings build;
    build.downloadHost = u"dl.example"_s;
    build.runtimeBootstrapSHA256 = digest;
    build.runtimeTeamID = team;
    const LocalMLXRuntimeManifest bootstrap = RuntimeManifest::bootstrap(build);
    EXPECT_EQ(bootstrap.packageURL.toString(), u"https://dl.example/tavik/downloads/tavik-0.1.0-40-notarized.zip"_s);
    EXPECT_EQ(bootstrap.entrypoint, u"tavik.app/libexec/local-mlx/tavik-local-mlx"_s);
    // The bootstrap manifest is judged by its own package address. False means signed, and the
    // call must not throw, so the built-in values also have to pass the ordinary checks.
    EXPECT_FALSE(RuntimeManifest::validate(bootstrap, bootstrap.packageURL, team, true));
}

// Fetches manifests from a file and over HTTPS, with redirects, a missing document and one that is
// too long.
TEST(LocalMLXRuntimeManifest, Loading)
{
    QTemporaryDir dir;
    QFile file(dir.path() + u"/m.json"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document("2", goodRuntime));
    // Closing flushes the document to disk before a server or a file URL reads it.
    file.close();
    const standin::TestCertificates certificates = standin::TestCertificates::make(dir.path());
    standin::StandinDownloads http(dir.path());
    standin::StandinDownloads https(dir.path());
    ASSERT_TRUE(http.listen());
    ASSERT_TRUE(https.listen(0, certificates));
    standin::RouteScript moved;
    // A path alone keeps the scheme and host, so this redirect stays on HTTPS and is followed.
    moved.redirectTo = u"/m.json"_s;
    https.setRoute(u"/moved.json"_s, moved);
    standin::RouteScript downgrade;
    // A full address on the HTTP server, so following this one would leave HTTPS.
    downgrade.redirectTo = http.url(u"/m.json"_s).toString();
    https.setRoute(u"/downgrade.json"_s, downgrade);

    // A body past 8 MiB is no manifest; it is dropped as it grows.
    QFile huge(dir.path() + u"/huge.json"_s);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // This makes 8388609 bytes, one past the limit of 8388608. The bytes are zeros and no JSON
    // either, so the expected text also shows that the limit stopped the load before decoding.
    ASSERT_TRUE(huge.resize(8 * 1024 * 1024 + 1));
    huge.close();

    DownloadConfiguration configuration;
    // Lies inside the temporary folder, so the last check can look for files that the loads left
    // behind.
    configuration.folder = dir.path() + u"/downloads"_s;
    configuration.caFile = certificates.caFile;
    const struct {
        const char *name;
        QUrl url;
        QString outcome;
    } cases[] = {
        {"https", https.url(u"/m.json"_s), u"ok"_s},
        {"redirected", https.url(u"/moved.json"_s), u"ok"_s},
        {"file", QUrl::fromLocalFile(dir.path() + u"/m.json"_s), u"ok"_s},
        {"404", https.url(u"/absent.json"_s), u"运行组件清单下载失败"_s},
        {"https to http", https.url(u"/downgrade.json"_s), u"运行组件清单下载失败"_s},
        {"past 8 MiB", https.url(u"/huge.json"_s), u"download passed its limit of 8388608 bytes"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(outcomeOf([&] {
                      // Awaited inside the lambda, so an error of the task is thrown where
                      // outcomeOf can catch it. The version check below is reached only by loads
                      // that succeed.
                      const LocalMLXRuntimeManifest loaded = awaitTask(RuntimeManifest::load(c.url, configuration));
                      EXPECT_EQ(loaded.version, u"1.2.0"_s);
                  }),
                  c.outcome)
            << c.name;
    }
    // The error text alone would not prove it: the count shows that the plain HTTP server was
    // never asked, not even by the redirect.
    EXPECT_EQ(http.requestCount(u"/m.json"_s), 0);
    EXPECT_TRUE(QDir(configuration.folder).entryList(QDir::Files).isEmpty());
}
