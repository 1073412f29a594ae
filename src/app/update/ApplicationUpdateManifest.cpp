/*
 * Turns the update service's JSON into a manifest and decides whether its values are acceptable.
 * fromJson proves that the keys are there and that package_url is an absolute URL; validate then
 * checks the values against the build's settings and ends with validateRemoteURL. Both report by
 * throwing, so a manifest that was merely decoded has not been validated yet.
 */
#include "app/update/ApplicationUpdateManifest.h"

#include "app/update/ApplicationUpdateError.h"
#include "app/update/ApplicationUpdateSettings.h"
#include "core/update/ApplicationVersion.h"
#include "core/util/Json.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tavik {

ApplicationUpdateManifest ApplicationUpdateManifest::fromJson(const JsonObjectReader &reader)
{
    ApplicationUpdateManifest manifest;
    manifest.schemaVersion = reader.required<qint64>(u"schema_version");
    manifest.appID = reader.required<QString>(u"app_id");
    manifest.version = reader.required<QString>(u"version");
    manifest.build = reader.required<QString>(u"build");
    const QString url = reader.required<QString>(u"package_url");
    // StrictMode refuses a malformed address instead of repairing it. A relative one such as
    // "packages/a.zip" still counts as valid, hence the separate test for a scheme.
    manifest.packageURL = QUrl(url, QUrl::StrictMode);
    if (!manifest.packageURL.isValid() || manifest.packageURL.scheme().isEmpty())
        throw JsonDecodingError(JsonDecodingError::Case::dataCorrupted, reader.pathOf(u"package_url"), u"not a URL"_s);
    manifest.packageSHA256 = reader.required<QString>(u"package_sha256");
    manifest.packageSize = reader.required<qint64>(u"package_size");
    manifest.teamID = reader.required<QString>(u"team_id");
    manifest.releaseNotes = reader.required<QString>(u"release_notes");
    return manifest;
}

void ApplicationUpdateManifest::validate(const ApplicationUpdateSettings &settings) const
{
    static const QRegularExpression versionPattern(u"^[0-9]+(\\.[0-9]+){2,3}$"_s);
    static const QRegularExpression buildPattern(u"^[0-9]+$"_s);
    static const QRegularExpression digestPattern(u"^[a-f0-9]{64}$"_s);
    const bool valid = schemaVersion == 1 && appID == u"com.tavik.app"_s && versionPattern.match(version).hasMatch()
        && buildPattern.match(build).hasMatch() && digestPattern.match(packageSHA256).hasMatch() && packageSize >= 1
        && teamID == settings.teamID;
    if (!valid)
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidManifest);
    // Not used afterwards: constructing it lets the version's own parsing error reach the caller.
    ApplicationVersion parsed(version);
    validateRemoteURL(packageURL, settings);
}

void validateRemoteURL(const QUrl &url, const ApplicationUpdateSettings &settings)
{
    const bool secure = url.scheme().compare(settings.scheme, Qt::CaseInsensitive) == 0;
    // An empty host is refused on its own, since hostName() is empty too when no update host is
    // configured and the two would compare equal.
    const QString host = url.host().toLower();
    if (!secure || host.isEmpty() || host != settings.hostName())
        throw ApplicationUpdateError::insecureURL(settings.updateHost);
}

} // namespace tavik
