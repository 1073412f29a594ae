#include "core/build/BuildSettingsValues.h"
#include "core/crash/CrashReports.h"
#include "updater/UpdateInstaller.h"
#include "updater/UpdaterLog.h"

#include <QCoreApplication>

#ifdef TAVIK_DEVELOPER_OVERRIDES
#include <cstdio>
#endif

// tavik-updater <current-app> <staged-app> <pid>: started by tavik after it staged an update.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    tavik::CrashReports::install(tavik::CrashReports::defaultFolder(), "tavik-updater", tavik::build_values::version,
                                 tavik::build_values::buildNumber);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    tavik::updater::InstallerOptions options;
    options.logPath = tavik::updater::UpdaterLog::defaultPath();
#ifdef TAVIK_DEVELOPER_OVERRIDES
    // Headless test machines have no authorization agent: a stand-in of pkexec takes its place.
    if (qEnvironmentVariableIsSet("TAVIK_DEV_PKEXEC")) {
        options.pkexecPath = qEnvironmentVariable("TAVIK_DEV_PKEXEC");
        std::fprintf(stderr, "developer override in use variable=TAVIK_DEV_PKEXEC\n");
    }
    // The two renames that file systems without an exchange (network shares) get.
    if (qEnvironmentVariableIsSet("TAVIK_DEV_UPDATER_NO_EXCHANGE")) {
        options.exchangeFolders = false;
        std::fprintf(stderr, "developer override in use variable=TAVIK_DEV_UPDATER_NO_EXCHANGE\n");
    }
#endif
    return tavik::updater::runInstaller(arguments, options);
}
