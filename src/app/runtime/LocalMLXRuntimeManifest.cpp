/*
 * Supplies the description of the runtime package to install and decides whether it may be used.
 * The description is either built from the build settings or downloaded by load, which passes the
 * body to decode. Decoding checks only the document's form, its schema and that the package
 * address is a URL; version, digest, addresses and team are judged by validate, so a decoded
 * manifest must still go through it. Nothing is kept between calls, but the override address and
 * the unsigned-test switch come from the environment each time.
 */
#include "app/runtime/LocalMLXRuntimeManifest.h"

#include "app/runtime/LocalMLXRuntimeError.h"
#include "core/util/LogCategories.h"

#include "core/util/Json.h"
#include "core/util/LogText.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tavik {

ManifestDecodingError::ManifestDecodingError(const QString &reason)
    : Error(u"the runtime manifest could not be read: "_s + reason)
{
}

namespace RuntimeManifest {

namespace {

constexpr qint64 manifestByteLimit = 8 * 1024 * 1024;

struct RuntimeRecord {
    QString version;
    QString packageURL;
    QString packageSHA256;
    QString entrypoint;
    std::optional<QString> teamID;

    // Only the team may be absent here; validate then refuses such a manifest in signed mode.
    static RuntimeRecord fromJson(const JsonObjectReader &reader)
    {
        return {reader.required<QString>(u"version"), reader.required<QString>(u"package_url"),
                reader.required<QString>(u"package_sha256"), reader.required<QString>(u"entrypoint"),
                reader.optional<QString>(u"team_id")};
    }
};

struct ManifestDocument {
    qint64 schemaVersion = 0;
    RuntimeRecord runtime;

    static ManifestDocument fromJson(const JsonObjectReader &reader)
    {
        return {reader.required<qint64>(u"schema_version"), reader.required<RuntimeRecord>(u"runtime")};
    }
};

} // namespace

LocalMLXRuntimeManifest bootstrap(const BuildSettings &build)
{
    QUrl package;
    package.setScheme(u"https"_s);
    package.setHost(build.downloadHost);
    package.setPath(u"/tavik/downloads/tavik-0.1.0-40-notarized.zip"_s);
    return {u"0.1.0-embedded-1"_s, package, build.runtimeBootstrapSHA256,
            u"tavik.app/libexec/local-mlx/tavik-local-mlx"_s, build.runtimeTeamID};
}

LocalMLXRuntimeManifest decode(const QByteArray &json)
{
    ManifestDocument document;
    try {
        document = json::decode<ManifestDocument>(json);
    } catch (const JsonDecodingError &error) {
        throw ManifestDecodingError(error.description());
    }
    const RuntimeRecord &runtime = document.runtime;
    // The text is parsed strictly, so malformed characters make the URL invalid instead of being
    // corrected silently.
    LocalMLXRuntimeManifest manifest{runtime.version, QUrl(runtime.packageURL, QUrl::StrictMode), runtime.packageSHA256,
                                     runtime.entrypoint, runtime.teamID};
    if (runtime.packageURL.isEmpty() || !manifest.packageURL.isValid())
        throw ManifestDecodingError(u"the key runtime.package_url is not a URL"_s);
    // Compared last, so a document of another schema that also lacks a required key is reported as
    // a decoding error, not as an unsupported manifest.
    if (document.schemaVersion != 2)
        throw LocalMLXRuntimeError::unsupportedManifest();
    return manifest;
}

std::optional<QUrl> manifestOverride()
{
    const QString value = qEnvironmentVariable("TAVIK_LOCAL_MLX_MANIFEST_URL");
    if (value.isEmpty())
        return std::nullopt;
    const QUrl url(value, QUrl::StrictMode);
    // "manifest.json" parses as a valid relative URL, so the scheme is tested separately.
    if (!url.isValid() || url.scheme().isEmpty())
        throw LocalMLXRuntimeError::invalidManifestURL(urlTextWithoutUserInfo(value));
    return url;
}

bool isLoopbackHost(const QUrl &url)
{
    const QString host = url.host().toLower();
    return host == u"127.0.0.1"_s || host == u"localhost"_s || host == u"::1"_s;
}

bool validate(const LocalMLXRuntimeManifest &manifest, const QUrl &judgedURL, const QString &expectedTeam,
              bool switchAllowed)
{
    // Versions name folders: never ".", "..", hidden or with a separator.
    static const QRegularExpression versionPattern(u"^[A-Za-z0-9][A-Za-z0-9._-]*$"_s);
    // Lower case only: a digest written with capital letters is refused, not converted.
    static const QRegularExpression digestPattern(u"^[a-f0-9]{64}$"_s);
    if (manifest.version.isEmpty() || !versionPattern.match(manifest.version).hasMatch())
        throw LocalMLXRuntimeError::invalidManifest();
    if (!digestPattern.match(manifest.packageSHA256).hasMatch())
        throw LocalMLXRuntimeError::invalidChecksum();

    bool switchOn = false;
    if (switchAllowed && qEnvironmentVariable("TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME") == u"1"_s) {
        switchOn = true;
        qCWarning(lcLocalMlx, "developer override in use variable=TAVIK_LOCAL_MLX_ALLOW_UNSIGNED_TEST_RUNTIME");
    }
    // The switch alone is not enough; the judged address must be local too. With the switch on and
    // an https address on another host, the signed rules below still apply.
    const bool unsignedTest = switchOn && (judgedURL.isLocalFile() || isLoopbackHost(judgedURL));
    if (!unsignedTest) {
        if (judgedURL.scheme().toLower() != u"https"_s || manifest.packageURL.scheme().toLower() != u"https"_s)
            throw LocalMLXRuntimeError::insecurePackageURL();
        // An absent team compares unequal to any expected one, even an empty one.
        if (manifest.teamID != expectedTeam)
            throw LocalMLXRuntimeError::teamMismatch(expectedTeam, manifest.teamID);
        return false;
    }
    // In test mode the package has to be local as well: a local manifest that points to a remote
    // package is refused, even over https.
    if (manifest.packageURL.isLocalFile() || isLoopbackHost(manifest.packageURL))
        return true;
    throw LocalMLXRuntimeError::insecurePackageURL();
}

QCoro::Task<LocalMLXRuntimeManifest> load(QUrl url, DownloadConfiguration configuration, CancelToken token)
{
    // A manifest is a few hundred bytes; a larger body is not one.
    configuration.maximumBytes = manifestByteLimit;
    ModelFileDownloader downloader(std::move(configuration), {});
    const ModelFileTransferResult result = co_await downloader.download(url, token);
    QFile file(result.location);
    // A file that cannot be opened gives an empty body, which decode then rejects as no valid
    // document.
    const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    // Removed before the response is judged, so neither a bad status nor a decoding error leaves
    // the download behind.
    QFile::remove(result.location);
    const bool good = url.isLocalFile()
        ? result.response.url.isLocalFile()
        : result.response.httpStatus && *result.response.httpStatus >= 200 && *result.response.httpStatus <= 299;
    if (!good)
        throw LocalMLXRuntimeError::invalidManifestResponse();
    co_return decode(body);
}

} // namespace RuntimeManifest

} // namespace tavik
