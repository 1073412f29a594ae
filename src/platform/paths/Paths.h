#pragma once

#include <QString>

// The user's folders for tavik, after the XDG base directory rules.
namespace tavik::Paths {

QString configDir();   // $XDG_CONFIG_HOME/tavik
QString dataDir();     // $XDG_DATA_HOME/tavik
QString stateDir();    // $XDG_STATE_HOME/tavik
QString cacheDir();    // $XDG_CACHE_HOME/tavik
QString logsDir();     // $XDG_STATE_HOME/tavik/logs

} // namespace tavik::Paths
