#pragma once

class QCoreApplication;

namespace tavik {

// Names the process (application name and version) before anything reads settings or paths.
void applyApplicationIdentity(QCoreApplication &application);

} // namespace tavik
