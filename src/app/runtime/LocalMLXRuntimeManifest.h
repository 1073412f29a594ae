#pragma once

#include "core/async/CancelToken.h"
#include "core/build/BuildSettings.h"
#include "core/download/ModelFileDownloader.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavik {

// One build of the local runtime that may be installed.
struct LocalMLXRuntimeManifest {
    QString version;
    QUrl packageURL;
    QString packageSHA256;
    QString entrypoint; // relative to the package's root, "/"-separated
    std::optional<QString> teamID;

    bool operator==(const LocalMLXRuntimeManifest &) const = default;
};

// A manifest document that does not decode: a key missing or null, a value of another type.
class ManifestDecodingError : public Error {
public:
    explicit ManifestDecodingError(const QString &reason);
};

namespace RuntimeManifest {

// The manifest built into the application, from the build settings.
LocalMLXRuntimeManifest bootstrap(const BuildSettings &build);

// The document {"schema_version": 2, "runtime": {…}}, decoded strictly (exact keys, no nulls in
// required keys, no conversions); the schema is compared once everything decoded. Throws
// ManifestDecodingError or LocalMLXRuntimeError::unsupportedManifest.
LocalMLXRuntimeManifest decode(const QByteArray &json);

// TAVIK_LOCAL_MLX_MANIFEST_URL, read as it is (not trimmed); absent when unset or empty. Throws
// invalidManifestURL with the value, told without user info, when it is not a URL.
std::optional<QUrl> manifestOverride();

bool isLoopbackHost(const QUrl &url);

// Whether the unsigned-test mode applies (true) or the signed one (false), judged by `judgedURL`
// (the override, or the bootstrap's package URL). The unsigned-test switch is read here and
// honoured only when `switchAllowed` (developer builds). Throws invalidManifest, invalidChecksum,
// insecurePackageURL or teamMismatch.
bool validate(const LocalMLXRuntimeManifest &manifest, const QUrl &judgedURL, const QString &expectedTeam,
              bool switchAllowed);

// Fetches and decodes the manifest at `url` (http, https or file) with the caller's download
// configuration. A file URL must answer as a file, anything else with 2xx after the redirects;
// else invalidManifestResponse. Transport errors come as the downloader throws them.
QCoro::Task<LocalMLXRuntimeManifest> load(QUrl url, DownloadConfiguration configuration, CancelToken token = {});

} // namespace RuntimeManifest

} // namespace tavik
