#pragma once

#include "core/util/Error.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tavik {

class JsonObjectReader;

// The errors of model downloads: the catalog manifest, the transfers, the extraction and the
// removal of models. The descriptions are what the user sees.
class ModelDownloadError : public Error {
public:
    enum class Case {
        extractionFailed,
        downloadAlreadyActive,
        modelIsNotDownloadable,
        checksumMismatch,
        modelMissingFromManifest,
        invalidManifestResponse,
        invalidPackageResponse,
        unsupportedManifest,
        invalidManifest,
        insecurePackageURL,
        invalidChecksum,
        removalBlockedByActiveDownload,
    };

    static ModelDownloadError extractionFailed(int status);
    static ModelDownloadError downloadAlreadyActive(const QString &id);
    static ModelDownloadError modelIsNotDownloadable(const QString &id);
    // `expected` as the manifest wrote it, `actual` the computed lower-case digest.
    static ModelDownloadError checksumMismatch(const QString &expected, const QString &actual);
    static ModelDownloadError modelMissingFromManifest(const QString &id);
    static ModelDownloadError invalidManifestResponse();
    static ModelDownloadError invalidPackageResponse();
    static ModelDownloadError unsupportedManifest();
    static ModelDownloadError invalidManifest();
    static ModelDownloadError insecurePackageURL();
    static ModelDownloadError invalidChecksum();
    static ModelDownloadError removalBlockedByActiveDownload();

    Case kind() const { return m_kind; }

private:
    ModelDownloadError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}
    Case m_kind;
};

struct ModelArtifactFile {
    QString path; // relative, "/" separated
    QUrl url;
    QString sha256;

    static ModelArtifactFile fromJson(const JsonObjectReader &reader);
};

struct ModelArtifactManifest {
    QString id;
    std::optional<QUrl> packageURL;
    std::optional<QString> packageSHA256;
    std::optional<std::vector<ModelArtifactFile>> files;

    // A non-empty file list wins over the package keys.
    bool isFileList() const { return files && !files->empty(); }
    static ModelArtifactManifest fromJson(const JsonObjectReader &reader);
};

// The model catalog manifest. Decoding is strict: exact keys and types, others ignored, null
// counts as absent for the optional keys, and one undecodable entry fails the whole document.
struct ModelCatalogDocument {
    qint64 schemaVersion = 0;
    std::vector<ModelArtifactManifest> models;

    static ModelCatalogDocument fromJson(const JsonObjectReader &reader);
    // Throws JsonDecodingError.
    static ModelCatalogDocument decode(const QByteArray &body);
};

namespace ModelCatalogRules {
// A file list that is not empty, or both package keys; throws invalidManifest. The package's URL
// scheme and digest form are not judged here: a bad digest can only end in a mismatch.
void validate(const ModelArtifactManifest &entry);
// In order: an https URL (insecurePackageURL), a relative path without a ".." component
// (invalidManifest), 64 hexadecimal digits (invalidChecksum).
void validate(const ModelArtifactFile &file);
} // namespace ModelCatalogRules

} // namespace tavik
