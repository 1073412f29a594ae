#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tavik {

struct BuildSettings;

// What the update check needs from the build: the running version and build, where the update
// service is and which signing team its packages carry.
struct ApplicationUpdateSettings {
    QString currentVersion;
    QString currentBuild;
    // host or host:port; empty when this build has no update service.
    QString updateHost;
    QString teamID;
    // Extra CA certificates (PEM) trusted for the update service, or empty.
    QString caFile;
    // Always https in the product; loopback tests serve plain http.
    QString scheme = QStringLiteral("https");
    // Base64 raw Ed25519 keys that verify a package's seal.
    QStringList sealPublicKeys{};
    // The data folder's tavik/updates, which holds the staged application and nothing else.
    QString updatesFolder{};
    // Where downloaded packages wait for staging.
    QString downloadsFolder{};
    // The installer's log ($XDG_STATE_HOME/tavik-updater.log), which says why an install failed.
    QString installerLogPath{};

    static ApplicationUpdateSettings fromBuildSettings(const BuildSettings &build);

    bool isConfigured() const { return !updateHost.isEmpty(); }
    // The host alone, lower case, as addresses are compared against it.
    QString hostName() const;
    QUrl manifestURL() const;
};

} // namespace tavik
