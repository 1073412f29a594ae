/*
 * Turns a downloaded package into a staged application folder. stageAndValidate empties the
 * updates folder, extracts into a uniquely named folder inside it, checks the metadata and the
 * seal, and only then renames the application to its staged name. Errors of the JSON, seal,
 * archive and file system layers are translated into ApplicationUpdateError on the way out. Two
 * scope guards do the cleaning up, so each early throw leaves through them.
 */
#include "app/update/ApplicationUpdateStaging.h"

#include "app/runtime/LocalMLXRuntimeError.h"
#include "app/runtime/RuntimePackageExtraction.h"
#include "app/update/ApplicationUpdateError.h"
#include "app/update/ApplicationUpdateManifest.h"
#include "app/update/ApplicationUpdateSettings.h"
#include "core/seal/FolderSeal.h"
#include "core/util/Json.h"
#include "core/util/LogCategories.h"
#include "platform/files/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace tavik::ApplicationUpdateStaging {

namespace {

using Case = ApplicationUpdateError::Case;

const QString applicationID = u"com.tavik.app"_s;

// share/tavik/app-info.json of a staged folder.
struct AppInfo {
    QString id;
    QString version;
    QString build;

    // A missing key throws JsonDecodingError, which checkMetadata reports as a metadata mismatch.
    static AppInfo fromJson(const JsonObjectReader &reader)
    {
        return {reader.required<QString>(u"id"), reader.required<QString>(u"version"),
                reader.required<QString>(u"build")};
    }
};

// Ties the extracted application to the manifest that announced it. An unreadable file,
// undecodable JSON and a differing value all end in the same appMetadataMismatch.
void checkMetadata(const QString &app, const ApplicationUpdateManifest &manifest)
{
    QFile file(app + u"/share/tavik/app-info.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw ApplicationUpdateError::plain(Case::appMetadataMismatch);
    AppInfo info;
    try {
        info = json::decode<AppInfo>(file.readAll());
    } catch (const JsonDecodingError &) {
        throw ApplicationUpdateError::plain(Case::appMetadataMismatch);
    }
    // Compared as text, exactly: "1.4.2.0" is not the "1.4.2" the manifest promised.
    if (info.id != applicationID || info.version != manifest.version || info.build != manifest.build)
        throw ApplicationUpdateError::plain(Case::appMetadataMismatch);
}

// Verifies the folder against the expected team and the build's public keys. A wrong team keeps
// its own error case; every other seal failure becomes signatureInvalid, and the precise reason
// goes only to the log.
void checkSeal(const QString &app, const ApplicationUpdateSettings &settings)
{
    try {
        FolderSeal::verify(app, settings.teamID, settings.sealPublicKeys);
    } catch (const SealError &error) {
        qCWarning(lcApplicationUpdate).noquote() << u"update seal refused reason=%1"_s.arg(error.description());
        throw ApplicationUpdateError::plain(error.kind() == SealError::Case::teamMismatch ? Case::teamMismatch
                                                                                          : Case::signatureInvalid);
    }
}

} // namespace

QString stagedName(const ApplicationUpdateManifest &manifest)
{
    return u"staged-"_s + manifest.version + u'-' + manifest.build + u".app"_s;
}

QString stageAndValidate(const QString &package, const ApplicationUpdateManifest &manifest,
                         const ApplicationUpdateSettings &settings)
{
    // Set up before anything can throw, so the package goes even when emptying the updates folder
    // fails.
    const auto removePackage = qScopeGuard([&package] { QFile::remove(package); });

    // Only the newest staging is kept; the installer copies it and never removes it. A link in
    // its place goes as a link: what it points to is not ours.
    try {
        FileSystem::removeTreeInside(settings.updatesFolder, QFileInfo(settings.updatesFolder).path());
    } catch (const FileSystemError &error) {
        throw ApplicationUpdateError::fileSystem(u"cannot empty "_s + settings.updatesFolder + u": "_s
                                                 + error.reason());
    }
    // Placed inside the updates folder so that the final rename stays within one folder tree and
    // need not copy. mkpath also creates the updates folder again if the removal above took it
    // away.
    const QString staging =
        settings.updatesFolder + u"/.staging-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(staging))
        throw ApplicationUpdateError::fileSystem(u"cannot create "_s + staging);
    // Runs on success too: by then the application has been renamed out, and only what else the
    // package held is removed. The error is swallowed because an exception leaving a guard's
    // destructor would end the process.
    auto removeStaging = qScopeGuard([&staging, &settings] {
        try {
            FileSystem::removeTreeInside(staging, settings.updatesFolder);
        } catch (const FileSystemError &) {
            // The next staging empties the folder.
        }
    });

    // The extracted tree is checked as a whole before any file in it is read. Failures of either
    // step are logged with their reason and reported as invalidArchive.
    try {
        extractRuntimePackage(package, staging, {});
        validateExtractedTree(staging, {});
    } catch (const LocalMLXRuntimeError &error) {
        qCWarning(lcApplicationUpdate).noquote() << u"update package refused reason=%1"_s.arg(error.description());
        throw ApplicationUpdateError::plain(Case::invalidArchive);
    }
    const QString app = staging + u"/tavik.app"_s;
    const QFileInfo appInfo(app);
    // isDir() follows links, so a link to a folder would pass it; the second test insists on a
    // real folder.
    if (!appInfo.isDir() || appInfo.isSymLink())
        throw ApplicationUpdateError::plain(Case::invalidArchive);
    checkMetadata(app, manifest);
    checkSeal(app, settings);

    const QString staged = settings.updatesFolder + u'/' + stagedName(manifest);
    // The last step, so a folder carries the staged name only after both checks have passed.
    if (!QDir().rename(app, staged))
        throw ApplicationUpdateError::fileSystem(u"cannot move the update to "_s + staged);
    return staged;
}

} // namespace tavik::ApplicationUpdateStaging
