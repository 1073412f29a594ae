#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tavik {

// What one complete uninstall acts on: the installation folder tavik runs from and the folders
// of the user's home that hold tavik's data, each absolute and normalised (links not resolved).
struct UninstallContext {
    QString bundlePath;
    QString homePath;
    // Data, state (logs), cache and config, in the order they are removed.
    QStringList dataTargets;

    bool operator==(const UninstallContext &) const = default;
};

// Throws ApplicationUninstallError when tavik does not run from an installation folder
// "<name>.app/bin/tavik", when there is no home, or when a target would lie outside the home or be
// the home or a base folder itself (an XDG variable pointing at the home, at "/" or elsewhere).
UninstallContext makeUninstallContext(const QString &executablePath, const QProcessEnvironment &environment);

} // namespace tavik
