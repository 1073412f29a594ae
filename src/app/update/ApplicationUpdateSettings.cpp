/*
 * Fills the update settings from the build's values and the platform's folders, and derives the
 * service's host and manifest address from them.
 */
#include "app/update/ApplicationUpdateSettings.h"

#include "core/build/BuildSettings.h"
#include "platform/paths/Paths.h"

#include <QFileInfo>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace tavik {

ApplicationUpdateSettings ApplicationUpdateSettings::fromBuildSettings(const BuildSettings &build)
{
    return {
        .currentVersion = build.version,
        .currentBuild = build.buildNumber,
        .updateHost = build.updateHost,
        .teamID = build.runtimeTeamID,
        .caFile = build.downloadCAFile,
        .scheme = u"https"_s,
        .sealPublicKeys = build.sealPublicKeys,
        .updatesFolder = Paths::dataDir() + u"/updates"_s,
        .downloadsFolder = Paths::downloadsDir(),
        .installerLogPath = QFileInfo(Paths::stateDir()).absolutePath() + u"/tavik-updater.log"_s,
    };
}

QString ApplicationUpdateSettings::hostName() const
{
    // Parsing a whole URL separates the host from a port: "Example.org:8443" gives "example.org".
    return QUrl(scheme + u"://"_s + updateHost).host().toLower();
}

QUrl ApplicationUpdateSettings::manifestURL() const
{
    // The architecture is the one Qt was built for, so an x86_64 build asks for linux-x86_64.json
    // whatever machine runs it.
    return QUrl(scheme + u"://"_s + updateHost + u"/tavik/updates/linux-"_s + QSysInfo::buildCpuArchitecture()
                + u".json"_s);
}

} // namespace tavik
