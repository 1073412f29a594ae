#pragma once

#include <QString>

namespace tavik {

// The installation folder (tavik.app) the running program came from: bin/tavik,
// libexec/tavik-updater and share/ are found relative to the executable, wherever the folder was
// installed or moved.
namespace InstallationFolder {

// The canonical folder above the `bin` folder that holds `executable`; empty when the program
// does not run from such a folder (a build tree).
QString containing(const QString &executable);
// The same for this process.
QString current();

QString updaterProgram(const QString &folder);

} // namespace InstallationFolder

} // namespace tavik
