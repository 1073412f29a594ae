#pragma once

#include <QString>

// The user's folders for tavik, after the XDG base directory rules.
namespace tavik::Paths {

QString configDir(); // $XDG_CONFIG_HOME/tavik
QString dataDir(); // $XDG_DATA_HOME/tavik
QString stateDir(); // $XDG_STATE_HOME/tavik
QString cacheDir(); // $XDG_CACHE_HOME/tavik
QString logsDir(); // $XDG_STATE_HOME/tavik/logs

QString localBackendDir(); // $XDG_DATA_HOME/tavik/local-backend: the runtime's working folder
QString runtimesDir(); // local-backend/runtimes: one folder per installed version
QString localBackendDataDir(); // local-backend/data: the runtime's database and audio
QString localRuntimeLogFile(); // local-mlx.log in the logs folder
QString modelsDir(); // $XDG_DATA_HOME/tavik/models
QString downloadsDir(); // $XDG_CACHE_HOME/tavik/downloads
// The runtime shipped with the application: libexec/local-mlx of the installation folder, the
// parent of the running executable's bin/ folder.
QString bundledRuntimeDir();

} // namespace tavik::Paths
