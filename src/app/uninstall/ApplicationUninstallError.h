/*
 * Gives each way an uninstall can stop a case that code can test and a message to show. Instances
 * come from the static factories, which keep the two matched.
 */
#pragma once

#include "core/util/Error.h"

#include <QString>

namespace tavik {

// Why a complete uninstall stopped, in the words the settings window shows.
class ApplicationUninstallError : public Error {
public:
    enum class Case {
        requiresApplicationBundle,
        homeUnavailable,
        unsafeDataTarget,
        dataRemovalFailed,
        applicationTrashFailed,
        // Differs from applicationTrashFailed in that the move reported success but gave no new
        // location.
        applicationTrashResultMissing,
    };

    static ApplicationUninstallError requiresApplicationBundle(const QString &path);
    static ApplicationUninstallError homeUnavailable();
    static ApplicationUninstallError unsafeDataTarget();
    static ApplicationUninstallError dataRemovalFailed(const QString &path, const QString &reason);
    static ApplicationUninstallError applicationTrashFailed(const QString &reason);
    static ApplicationUninstallError applicationTrashResultMissing();

    Case kind() const { return m_kind; }

private:
    // Private, so callers cannot combine a case with an unrelated text.
    ApplicationUninstallError(Case kind, QString description);
    Case m_kind;
};

} // namespace tavik
