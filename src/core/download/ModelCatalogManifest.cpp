/*
 * Turns the JSON catalog of models into typed entries and checks whether they can be downloaded.
 * Work happens in two stages: decoding fails on missing keys, wrong types and malformed URLs with
 * JsonDecodingError, while the rules at the end judge decoded values and throw ModelDownloadError.
 * Decoding does not call the rules, so a caller has to run validate itself, on the entry and on
 * each listed file.
 */
#include "core/download/ModelCatalogManifest.h"

#include "core/util/Json.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace tavik {

ModelDownloadError ModelDownloadError::extractionFailed(int status)
{
    return {Case::extractionFailed, u"模型包解压失败（状态码 %1）"_s.arg(status)};
}

ModelDownloadError ModelDownloadError::downloadAlreadyActive(const QString &id)
{
    return {Case::downloadAlreadyActive, u"模型正在下载："_s + id};
}

ModelDownloadError ModelDownloadError::modelIsNotDownloadable(const QString &id)
{
    return {Case::modelIsNotDownloadable, u"模型不由本机下载："_s + id};
}

ModelDownloadError ModelDownloadError::checksumMismatch(const QString &expected, const QString &actual)
{
    // Built by concatenation, so a percent sign in the manifest's own digest text cannot act as a
    // place marker.
    return {Case::checksumMismatch, u"模型校验失败：期望 "_s + expected + u"，实际 "_s + actual};
}

ModelDownloadError ModelDownloadError::modelMissingFromManifest(const QString &id)
{
    return {Case::modelMissingFromManifest, u"模型清单中没有模型："_s + id};
}

ModelDownloadError ModelDownloadError::invalidManifestResponse()
{
    return {Case::invalidManifestResponse, u"模型清单下载失败"_s};
}

ModelDownloadError ModelDownloadError::invalidPackageResponse()
{
    return {Case::invalidPackageResponse, u"模型包下载失败"_s};
}

ModelDownloadError ModelDownloadError::unsupportedManifest()
{
    return {Case::unsupportedManifest, u"模型清单版本不受支持"_s};
}

ModelDownloadError ModelDownloadError::invalidManifest()
{
    return {Case::invalidManifest, u"模型清单缺少有效的模型文件或压缩包"_s};
}

ModelDownloadError ModelDownloadError::insecurePackageURL()
{
    return {Case::insecurePackageURL, u"模型包必须使用 HTTPS"_s};
}

ModelDownloadError ModelDownloadError::invalidChecksum()
{
    return {Case::invalidChecksum, u"模型清单中的 SHA-256 无效"_s};
}

ModelDownloadError ModelDownloadError::removalBlockedByActiveDownload()
{
    return {Case::removalBlockedByActiveDownload, u"模型仍在下载，请等待下载结束后再删除"_s};
}

namespace {

QUrl decodeURL(const QString &text, const QString &path)
{
    // Strict mode rejects malformed text instead of repairing it. A relative reference such as
    // "a/b" is still a valid QUrl and passes here; the scheme check in validate turns it away
    // later.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || text.isEmpty())
        throw JsonDecodingError(JsonDecodingError::Case::dataCorrupted, path, u"not a URL"_s);
    return url;
}

} // namespace

ModelArtifactFile ModelArtifactFile::fromJson(const JsonObjectReader &reader)
{
    // The initializers run in this order, so with several bad keys the error names the first one
    // in the list.
    return {
        .path = reader.required<QString>(u"path"),
        .url = decodeURL(reader.required<QString>(u"url"), reader.pathOf(u"url")),
        .sha256 = reader.required<QString>(u"sha256"),
    };
}

ModelArtifactManifest ModelArtifactManifest::fromJson(const JsonObjectReader &reader)
{
    ModelArtifactManifest entry;
    entry.id = reader.required<QString>(u"id");
    // Only an absent URL is tolerated; one that is present but malformed still fails the decoding.
    if (const auto url = reader.optional<QString>(u"package_url"))
        entry.packageURL = decodeURL(*url, reader.pathOf(u"package_url"));
    entry.packageSHA256 = reader.optional<QString>(u"package_sha256");
    entry.files = reader.optional<std::vector<ModelArtifactFile>>(u"files");
    return entry;
}

ModelCatalogDocument ModelCatalogDocument::fromJson(const JsonObjectReader &reader)
{
    return {
        .schemaVersion = reader.required<qint64>(u"schema_version"),
        .models = reader.required<std::vector<ModelArtifactManifest>>(u"models"),
    };
}

ModelCatalogDocument ModelCatalogDocument::decode(const QByteArray &body)
{
    // The schema version is read but not judged, so the caller must compare it before relying on
    // the entries.
    return json::decode<ModelCatalogDocument>(body);
}

namespace ModelCatalogRules {

void validate(const ModelArtifactManifest &entry)
{
    // An empty file list does not count: with no files and only package_url set, the entry is
    // rejected, because an archive needs its digest as well.
    if (entry.isFileList() || (entry.packageURL && entry.packageSHA256))
        return;
    throw ModelDownloadError::invalidManifest();
}

void validate(const ModelArtifactFile &file)
{
    if (file.url.scheme().toLower() != u"https"_s)
        throw ModelDownloadError::insecurePackageURL();
    if (file.path.isEmpty() || file.path.startsWith(u'/'))
        throw ModelDownloadError::invalidManifest();
    // Whole components are compared, so "a/../b" is rejected while "a..b/c" passes. Without this a
    // file could land outside the folder its path is joined to.
    for (const QString &component : file.path.split(u'/', Qt::SkipEmptyParts)) {
        if (component == u".."_s)
            throw ModelDownloadError::invalidManifest();
    }
    // Upper-case digits pass too, so a later comparison with a lower-case digest has to ignore
    // case.
    static const QRegularExpression digest(u"^[0-9a-fA-F]{64}$"_s);
    if (!digest.match(file.sha256).hasMatch())
        throw ModelDownloadError::invalidChecksum();
}

} // namespace ModelCatalogRules

} // namespace tavik
