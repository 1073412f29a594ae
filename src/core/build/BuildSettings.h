#pragma once

#include <QString>
#include <QStringList>

namespace tavik {

// What this build was configured with (see cmake/TavikBuildSettings.cmake). Components take one
// value through their constructors, so that tests give their own hosts, keys and credentials.
struct BuildSettings {
    QString version;
    QString buildNumber;
    QString downloadHost;
    QString runtimeBootstrapSHA256;
    QString runtimeTeamID;
    // Base64 of raw 32-byte Ed25519 public keys.
    QStringList sealPublicKeys;
    QString downloadCAFile;
    QString updateHost;
    QString feedbackHost;
    QString feedbackUser;
    QString feedbackPassword;
    // Extra CA certificates (PEM) trusted for feedback; only developer builds set it (a stand-in).
    QString feedbackCAFile;

    // The compiled-in values; in builds with developer overrides, the TAVIK_DEV_* variables of the
    // environment replace them, each with a warning line.
    static BuildSettings compiledIn();

    bool operator==(const BuildSettings &) const = default;
};

} // namespace tavik
