/*
 * Gathers the compiled-in strings into one value and, where developer overrides are compiled in,
 * lets environment variables replace some of them. The version, build number and bootstrap digest
 * have no override. Nothing is cached: each call reads the environment again, and only the record
 * of warnings already given outlives it.
 */
#include "core/build/BuildSettings.h"

#include "core/build/BuildSettingsValues.h"
#include "core/util/LogCategories.h"

#include <QMutex>
#include <QSet>
#include <QtGlobal>

namespace tavik {

namespace {

#ifdef TAVIK_DEVELOPER_OVERRIDES
// An unset variable leaves the value alone; one that is set but empty replaces it with an empty
// string.
void applyOverride(QString &value, const char *variable)
{
    if (!qEnvironmentVariableIsSet(variable))
        return;
    value = qEnvironmentVariable(variable);
    // Settings are read wherever they are needed, some on every state change: the warning is
    // said once per variable, not on every read.
    static QMutex mutex;
    static QSet<QByteArray> warned;
    // The set is shared by every caller, on whatever thread. The warning names the variable but
    // not its value, since the feedback password also passes through here.
    const QMutexLocker lock(&mutex);
    if (!warned.contains(variable)) {
        warned.insert(variable);
        qCWarning(lcApp, "developer override in use variable=%s", variable);
    }
}
#endif

// Empty parts are dropped: "a;;b;" gives "a" and "b", and an empty string gives an empty list.
QStringList keyList(const QString &joined)
{
    return joined.split(u';', Qt::SkipEmptyParts);
}

} // namespace

BuildSettings BuildSettings::compiledIn()
{
    BuildSettings settings{
        .version = QString::fromUtf8(build_values::version),
        .buildNumber = QString::fromUtf8(build_values::buildNumber),
        .downloadHost = QString::fromUtf8(build_values::downloadHost),
        .runtimeBootstrapSHA256 = QString::fromUtf8(build_values::runtimeBootstrapSHA256),
        .runtimeTeamID = QString::fromUtf8(build_values::runtimeTeamID),
        .sealPublicKeys = keyList(QString::fromUtf8(build_values::sealPublicKeys)),
        .downloadCAFile = QString::fromUtf8(build_values::downloadCAFile),
        .updateHost = QString::fromUtf8(build_values::updateHost),
        .feedbackHost = QString::fromUtf8(build_values::feedbackHost),
        .feedbackUser = QString::fromUtf8(build_values::feedbackUser),
        .feedbackPassword = QString::fromUtf8(build_values::feedbackPassword),
        .feedbackCAFile = {}, // only a developer build's override sets it
    };
#ifdef TAVIK_DEVELOPER_OVERRIDES
    applyOverride(settings.downloadHost, "TAVIK_DEV_DOWNLOAD_HOST");
    applyOverride(settings.downloadCAFile, "TAVIK_DEV_DOWNLOAD_CA_FILE");
    applyOverride(settings.runtimeTeamID, "TAVIK_DEV_RUNTIME_TEAM_ID");
    // Overrides work on a single string, so the list is joined and split again; with the variable
    // unset, the same keys come back. An override replaces the whole list and adds nothing to it.
    QString keys = settings.sealPublicKeys.join(u';');
    applyOverride(keys, "TAVIK_DEV_RUNTIME_SEAL_KEYS");
    settings.sealPublicKeys = keyList(keys);
    applyOverride(settings.updateHost, "TAVIK_DEV_UPDATE_HOST");
    // The feedback stand-in's origin (host:port), its credential and its test CA.
    applyOverride(settings.feedbackHost, "TAVIK_DEV_FEEDBACK_HOST");
    applyOverride(settings.feedbackUser, "TAVIK_DEV_FEEDBACK_USER");
    applyOverride(settings.feedbackPassword, "TAVIK_DEV_FEEDBACK_PASSWORD");
    applyOverride(settings.feedbackCAFile, "TAVIK_DEV_FEEDBACK_CA_FILE");
#endif
    return settings;
}

} // namespace tavik
