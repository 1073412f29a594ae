/*
 * Composes the application's folder paths as strings; nothing here creates a folder or checks that
 * it exists. Four base folders come from baseDir(), which reads the environment on each call, and
 * the others are built on top of them, so a changed variable moves everything below it.
 */
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>

using namespace Qt::StringLiterals;

namespace tavik::Paths {

namespace {

// An unset, empty or relative value is ignored, as the XDG rules ask.
QString baseDir(const char *variable, const QString &fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + u'/' + fallbackUnderHome;
}

} // namespace

QString configDir()
{
    // With XDG_CONFIG_HOME set to /data/cfg this is /data/cfg/tavik; with it unset, .config/tavik
    // under the home folder.
    return baseDir("XDG_CONFIG_HOME", u".config"_s) + u"/tavik"_s;
}

QString dataDir()
{
    return baseDir("XDG_DATA_HOME", u".local/share"_s) + u"/tavik"_s;
}

QString stateDir()
{
    return baseDir("XDG_STATE_HOME", u".local/state"_s) + u"/tavik"_s;
}

QString cacheDir()
{
    return baseDir("XDG_CACHE_HOME", u".cache"_s) + u"/tavik"_s;
}

QString logsDir()
{
    return stateDir() + u"/logs"_s;
}

QString localBackendDir()
{
    return dataDir() + u"/local-backend"_s;
}

QString runtimesDir()
{
    return localBackendDir() + u"/runtimes"_s;
}

QString localBackendDataDir()
{
    return localBackendDir() + u"/data"_s;
}

QString localRuntimeLogFile()
{
    return logsDir() + u"/local-mlx.log"_s;
}

QString modelsDir()
{
    return dataDir() + u"/models"_s;
}

QString downloadsDir()
{
    return cacheDir() + u"/downloads"_s;
}

QString bundledRuntimeDir()
{
    // An executable in /opt/tavik/bin gives /opt/tavik/libexec/local-mlx; cleanPath resolves the
    // ".." textually. Needs a QCoreApplication to exist.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../libexec/local-mlx"_s);
}

} // namespace tavik::Paths
