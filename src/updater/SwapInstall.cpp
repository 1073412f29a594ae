#include "updater/SwapInstall.h"

#include "core/build/BuildSettingsValues.h"
#include "core/seal/FolderSeal.h"
#include "updater/FolderTree.h"
#include "updater/UpdaterError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVersionNumber>

#include <cerrno>
#include <cstdio>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik::updater {

namespace {

void printSwapError(const QString &text)
{
    const QByteArray bytes = (u"tavik-update-swap: "_s + text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

// Absolute, and already what the file system resolves it to: no "..", no link on the way.
void requireCanonical(const QString &path, const char *what)
{
    if (!QDir::isAbsolutePath(path) || QFileInfo(path).canonicalFilePath() != path)
        throw UpdaterError::refused(QString::fromLatin1(what) + u" is not an absolute canonical path: "_s + path);
}

bool isInside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + u'/');
}

const QString applicationID = u"com.tavik.app"_s;

struct Release {
    QString id, version, build;
};

// The release a folder says it is; a link or anything but the expected JSON gives an empty one.
Release releaseOf(const QString &folder)
{
    const QString path = folder + u"/share/tavik/app-info.json"_s;
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject info = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    return {info.value(u"id"_s).toString(), info.value(u"version"_s).toString(), info.value(u"build"_s).toString()};
}

// A sealed older release is still sealed: the copy must be the release its staged name promises,
// and newer than the one it replaces.
void checkRelease(const QString &copy, const SwapRequest &request)
{
    static const QRegularExpression stagedName(u"^staged-(.+)-([0-9]+)\\.app$"_s);
    const QRegularExpressionMatch named = stagedName.match(QFileInfo(request.staged).fileName());
    const QString version = named.captured(1);
    const QString build = named.captured(2);
    const Release offered = releaseOf(copy);
    if (offered.id != applicationID || offered.version != version || offered.build != build)
        throw UpdaterError::refused(u"the staged app is not "_s + applicationID + u" version "_s + version
                                    + u" build "_s + build);
    const Release installed = releaseOf(request.current);
    const QVersionNumber installedVersion = QVersionNumber::fromString(installed.version);
    bool buildRead = false;
    const qint64 installedBuild = installed.build.toLongLong(&buildRead, 10);
    if (installed.id != applicationID || installedVersion.isNull() || !buildRead)
        throw UpdaterError::refused(u"the installed app's version cannot be read"_s);
    const int order = QVersionNumber::compare(QVersionNumber::fromString(version), installedVersion);
    if (order < 0 || (order == 0 && build.toLongLong() <= installedBuild))
        throw UpdaterError::refused(u"version "_s + version + u" build "_s + build
                                    + u" is not newer than the installed version "_s + installed.version + u" build "_s
                                    + installed.build);
}

} // namespace

SealCheck sealCheckOf(const QString &team, const QStringList &publicKeys)
{
    return [team, publicKeys](const QString &folder) {
        try {
            FolderSeal::verify(folder, team, publicKeys);
        } catch (const SealError &error) {
            throw UpdaterError::refused(u"the seal of "_s + folder + u" does not hold: "_s + error.description());
        }
    };
}

SealCheck compiledInSealCheck()
{
    QString team = QString::fromUtf8(build_values::runtimeTeamID);
    QString keys = QString::fromUtf8(build_values::sealPublicKeys);
#ifdef TAVIK_DEVELOPER_OVERRIDES
    for (const auto &[value, variable] :
         {std::pair{&team, "TAVIK_DEV_RUNTIME_TEAM_ID"}, std::pair{&keys, "TAVIK_DEV_RUNTIME_SEAL_KEYS"}}) {
        if (qEnvironmentVariableIsSet(variable)) {
            *value = qEnvironmentVariable(variable);
            printSwapError(u"developer override in use variable="_s + QLatin1StringView(variable));
        }
    }
#endif
    return sealCheckOf(team, keys.split(u';', Qt::SkipEmptyParts));
}

void checkSwapRequest(const SwapRequest &request, const QString &selfProgram)
{
    requireCanonical(request.current, "current app");
    requireCanonical(request.staged, "staged app");
    if (QFileInfo(request.current).fileName() != u"tavik.app"_s || !QFileInfo(request.current).isDir())
        throw UpdaterError::refused(u"current app is not a folder named tavik.app: "_s + request.current);
    if (QFileInfo(selfProgram).canonicalFilePath() != request.current + u"/libexec/tavik-update-swap"_s)
        throw UpdaterError::refused(u"current app is not the one holding this program: "_s + request.current);

    static const QRegularExpression stagedName(u"^staged-[0-9]+(\\.[0-9]+){2,3}-[0-9]+\\.app$"_s);
    const QFileInfo staged(request.staged);
    const QString updates = staged.absolutePath();
    if (!stagedName.match(staged.fileName()).hasMatch() || QFileInfo(updates).fileName() != u"updates"_s
        || QFileInfo(QFileInfo(updates).absolutePath()).fileName() != u"tavik"_s || !staged.isDir())
        throw UpdaterError::refused(u"staged app is not a staged-<version>-<build>.app folder in tavik/updates: "_s
                                    + request.staged);
    const QString home = QFileInfo(request.home).canonicalFilePath();
    if (home.isEmpty() || !isInside(request.staged, home))
        throw UpdaterError::refused(u"staged app is not inside the home folder "_s + request.home);
}

void installSwap(const SwapRequest &request, const SealCheck &sealCheck)
{
    const auto [incoming, backup] = FolderTree::swapFoldersBeside(request.current);

    try {
        // Read and checked through descriptors in one pass: what root copies is what it checked.
        const mode_t mode = FolderTree::copyOwnedBy(QFileInfo(request.home).canonicalFilePath(), request.staged,
                                                    incoming, request.user);
        // The root-owned copy is what gets installed, so it is the one that must be sealed:
        // the user's staged folder may change at any time.
        sealCheck(incoming);
        checkRelease(incoming, request);
        FolderTree::setMode(incoming, mode);
    } catch (const UpdaterError &) {
        FolderTree::tryRemove(incoming);
        throw;
    }

    QString old;
    try {
        old = FolderTree::replace(incoming, request.current, backup);
    } catch (const UpdaterError &) {
        FolderTree::tryRemove(incoming);
        throw;
    }
    try {
        FolderTree::remove(old);
    } catch (const UpdaterError &error) {
        printSwapError(u"old app left at "_s + old + u": "_s + error.description());
    }
}

int runSwapProgram(const QStringList &arguments, const QString &selfProgram, const SealCheck &sealCheck)
{
    if (arguments.size() != 3 || arguments[0] != u"install"_s) {
        printSwapError(u"usage: tavik-update-swap install <current-app> <staged-app>"_s);
        return 64;
    }
    try {
        if (::geteuid() != 0)
            throw UpdaterError::refused(u"must run as root"_s);
        bool ok = false;
        const uint user = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok, 10);
        if (!ok)
            throw UpdaterError::refused(u"PKEXEC_UID does not name a user"_s);
        SwapRequest request{.current = arguments[1], .staged = arguments[2], .user = uid_t(user), .home = {}};
#ifdef TAVIK_DEVELOPER_OVERRIDES
        if (qEnvironmentVariableIsSet("TAVIK_DEV_UPDATER_HOME")) {
            request.home = qEnvironmentVariable("TAVIK_DEV_UPDATER_HOME");
            printSwapError(u"developer override in use variable=TAVIK_DEV_UPDATER_HOME home="_s + request.home);
        }
#endif
        if (request.home.isEmpty()) {
            const passwd *entry = ::getpwuid(uid_t(user));
            if (!entry || !entry->pw_dir)
                throw UpdaterError::refused(u"PKEXEC_UID has no home folder"_s);
            request.home = QFile::decodeName(entry->pw_dir);
        }
        checkSwapRequest(request, selfProgram);
        try {
            installSwap(request, sealCheck);
        } catch (const UpdaterError &error) {
            printSwapError(error.description());
            return 74;
        }
    } catch (const UpdaterError &error) {
        printSwapError(error.description());
        return 65;
    }
    return 0;
}

} // namespace tavik::updater
