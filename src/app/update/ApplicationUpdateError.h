#pragma once

#include "core/util/Error.h"

namespace tavik {

// Failures of the update check and of the install that follows it; descriptions are what the user
// reads after "更新检查失败：" or "更新失败：".
class ApplicationUpdateError : public Error {
public:
    enum class Case {
        checksumMismatch,
        packageSizeMismatch,
        invalidResponse,
        insecureURL,
        invalidManifest,
        invalidArchive,
        appMetadataMismatch,
        signatureInvalid,
        teamMismatch,
        updaterMissing,
        // This build has no update host: there is nothing to check against.
        notConfigured,
        // A folder, file or child process of the install failed; the description is the system's.
        fileSystem,
        // An install that must wait: a meeting is open, or the start screen is not shown.
        notNow,
        // The installer could not complete the last install: what it or the swap program said, in
        // the user's words (their own in the detail).
        installerFailed,
        // The last install put the new build in place but could not remove the old one.
        installerLeftOldFolder,
    };

    static ApplicationUpdateError checksumMismatch(const QString &expected, const QString &actual);
    static ApplicationUpdateError packageSizeMismatch(qint64 expected, qint64 actual);
    static ApplicationUpdateError insecureURL(const QString &updateHost);
    static ApplicationUpdateError fileSystem(const QString &description);
    static ApplicationUpdateError notNow(const QString &reason);
    static ApplicationUpdateError installerFailed(const QString &reason);
    // Every case without a payload.
    static ApplicationUpdateError plain(Case kind);

    Case kind() const { return m_kind; }

private:
    ApplicationUpdateError(Case kind, QString description, QString detail = {});
    Case m_kind;
};

} // namespace tavik
