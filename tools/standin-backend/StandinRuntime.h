#pragma once

class QCoreApplication;

namespace tavik::standin {

// Whether the process was started as the local runtime is: TAVIK_PORT in its environment.
bool startedAsRuntime();

// Runs the stand-in as the local runtime: no arguments, everything from the environment
// (TAVIK_HOST, TAVIK_PORT, TAVIK_DB, TAVIK_AUDIO_DIR, TAVIK_DEPLOYMENT_REVISION,
// TAVIK_CONFIG_PROFILE), its health identity from there, and TAVIK_STANDIN_RUNTIME_MODE for the
// ways a runtime goes wrong. Returns the exit status.
int runAsRuntime(QCoreApplication &application);

} // namespace tavik::standin
