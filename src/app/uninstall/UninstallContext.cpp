/*
 * Works out which folders an uninstall removes, purely from the executable's path and the
 * environment; it deletes nothing itself. Paths are normalised first and then compared as text, so
 * the checks rely on both sides having gone through the same clean-up. The bundle is settled
 * first, then the home, then four base folders, from which the data targets are derived. The first
 * rule that fails throws, so a caller never gets a partly filled context.
 */
#include "app/uninstall/UninstallContext.h"

#include "app/uninstall/ApplicationUninstallError.h"

#include <QDir>
#include <QFileInfo>

#include <array>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Absolute and without "." or ".." components; symbolic links stay as they are, so that what is
// checked is the path that is then removed.
QString normalised(const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

bool strictlyInside(const QString &path, const QString &folder)
{
    // Both paths must be normalised. The added slash keeps /home/ab from counting as inside
    // /home/a, and "/" is used as it is because "//" would match no path.
    return path.startsWith(folder == u"/"_s ? folder : folder + u'/') && path != folder;
}

// The XDG rules: an unset, empty or relative value means the default below the home.
QString baseFolder(const QProcessEnvironment &environment, const QString &variable, const QString &home,
                   const QString &fallback)
{
    const QString value = environment.value(variable);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return normalised(home + u'/' + fallback);
    return normalised(value);
}

} // namespace

UninstallContext makeUninstallContext(const QString &executablePath, const QProcessEnvironment &environment)
{
    const QString executable = normalised(executablePath);
    const QFileInfo executableInfo(executable);
    const QFileInfo binFolder(executableInfo.absolutePath());
    if (executableInfo.fileName() != u"tavik"_s || binFolder.fileName() != u"bin"_s)
        throw ApplicationUninstallError::requiresApplicationBundle(executable);
    const QString bundle = binFolder.absolutePath();
    // The suffix matches in either case, so /opt/Tavik.APP/bin/tavik passes, while "bin" and
    // "tavik" must match exactly.
    if (!QFileInfo(bundle).fileName().toLower().endsWith(u".app"_s))
        throw ApplicationUninstallError::requiresApplicationBundle(bundle);

    const QString homeValue = environment.value(u"HOME"_s);
    if (homeValue.isEmpty() || !QDir::isAbsolutePath(homeValue))
        throw ApplicationUninstallError::homeUnavailable();
    const QString home = normalised(homeValue);

    struct Base {
        QString variable;
        QString fallback;
    };
    const std::array<Base, 4> bases{{
        {u"XDG_DATA_HOME"_s, u".local/share"_s},
        {u"XDG_STATE_HOME"_s, u".local/state"_s},
        {u"XDG_CACHE_HOME"_s, u".cache"_s},
        {u"XDG_CONFIG_HOME"_s, u".config"_s},
    }};
    // All four are gathered before any target is checked, because each target is compared with
    // every base.
    QStringList baseFolders;
    for (const Base &base : bases)
        baseFolders << baseFolder(environment, base.variable, home, base.fallback);

    UninstallContext context{.bundlePath = bundle, .homePath = home, .dataTargets = {}};
    for (const QString &base : baseFolders) {
        const QString target = normalised(base + u"/tavik"_s);
        // With data at /home/u/x and cache at /home/u/x/tavik, the data target is the cache base
        // itself, so the whole uninstall is refused.
        if (!strictlyInside(base, home) || !strictlyInside(target, home) || baseFolders.contains(target))
            throw ApplicationUninstallError::unsafeDataTarget();
        context.dataTargets << target;
    }
    return context;
}

} // namespace tavik
