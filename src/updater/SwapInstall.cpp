/*
 * Replaces the installed app folder, as root, with a release staged in a user's home. Control runs
 * from runSwapProgram, which works out the user and home, through checkSwapRequest, which changes
 * nothing, to installSwap, which copies the sealed items beside the current app, compares releases
 * and swaps the folders. Failures travel as UpdaterError, and the place where one is caught
 * decides the exit code. The seal check is passed in as a function, so installSwap knows nothing
 * of where the team and keys come from.
 */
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

#include <fcntl.h>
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
    // canonicalFilePath() is empty for a path that does not exist, so that is refused here too, as
    // is a mere difference in spelling such as a trailing slash.
    if (!QDir::isAbsolutePath(path) || QFileInfo(path).canonicalFilePath() != path)
        throw UpdaterError::refused(QString::fromLatin1(what) + u" is not an absolute canonical path: "_s + path);
}

bool isInside(const QString &path, const QString &folder)
{
    // The added slash keeps /home/ann from holding /home/anna/x; a folder is not inside itself.
    return path.startsWith(folder + u'/');
}

const QString applicationID = u"com.tavik.app"_s;

// Kept as text, so that checkRelease can compare with the staged name exactly before it reads
// numbers from it.
struct Release {
    QString id, version, build;
};

// The release a folder (open at `folder`) says it is; a link or anything but the expected JSON
// gives an empty one.
Release releaseOf(int folder)
{
    const QJsonObject info =
        QJsonDocument::fromJson(FolderTree::readBelow(folder, u"share/tavik/app-info.json"_s, 64 * 1024)).object();
    // toString() gives an empty string for a missing value and for one of another type: a build
    // written as the JSON number 87 reads as empty, not "87".
    return {info.value(u"id"_s).toString(), info.value(u"version"_s).toString(), info.value(u"build"_s).toString()};
}

// A sealed older release is still sealed: the copy must be the release its staged name promises,
// and newer than the one it replaces.
void checkRelease(int copy, int parent, const SwapRequest &request)
{
    // The version runs to the last hyphen: staged-1.4.2-87.app gives version 1.4.2 and build 87.
    static const QRegularExpression stagedName(u"^staged-(.+)-([0-9]+)\\.app$"_s);
    const QRegularExpressionMatch named = stagedName.match(QFileInfo(request.staged).fileName());
    const QString version = named.captured(1);
    const QString build = named.captured(2);
    // Read from root's copy, not from the staged folder, which its user can still change.
    const Release offered = releaseOf(copy);
    if (offered.id != applicationID || offered.version != version || offered.build != build)
        throw UpdaterError::refused(u"the staged app is not "_s + applicationID + u" version "_s + version
                                    + u" build "_s + build);
    const FolderTree::Descriptor current(::openat(parent,
                                                  QFile::encodeName(QFileInfo(request.current).fileName()).constData(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder that cannot be opened counts as an empty release, which the check below refuses.
    const Release installed = current.get() < 0 ? Release{} : releaseOf(current.get());
    const QVersionNumber installedVersion = QVersionNumber::fromString(installed.version);
    bool buildRead = false;
    const qint64 installedBuild = installed.build.toLongLong(&buildRead, 10);
    // Without this, an unreadable build would count as 0 and an unreadable version as older than
    // the offered one, and the comparison below would let the swap through.
    if (installed.id != applicationID || installedVersion.isNull() || !buildRead)
        throw UpdaterError::refused(u"the installed app's version cannot be read"_s);
    // Versions compare number by number, so 1.10.0 is newer than 1.9.3. The build matters only
    // between equal versions: over 1.4.2 build 87, build 87 again is refused, while 1.4.2 build 88
    // and 1.4.3 build 1 pass.
    const int order = QVersionNumber::compare(QVersionNumber::fromString(version), installedVersion);
    if (order < 0 || (order == 0 && build.toLongLong() <= installedBuild))
        throw UpdaterError::refused(u"version "_s + version + u" build "_s + build
                                    + u" is not newer than the installed version "_s + installed.version + u" build "_s
                                    + installed.build);
}

} // namespace

SealCheck sealCheckOf(const QString &team, const QStringList &publicKeys)
{
    // Captured by value, since the returned check outlives the arguments.
    return [team, publicKeys](const QString &staged, const FolderTree::SealFiles &seal) {
        try {
            return FolderSeal::readListing(seal.json, seal.signature, team, publicKeys);
        } catch (const SealError &error) {
            // Rethrown as UpdaterError, the type that runSwapProgram catches and turns into an
            // exit code.
            throw UpdaterError::refused(u"the seal of "_s + staged + u" does not hold: "_s + error.description());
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
    // Empty parts are dropped, so "a;;b;" gives two keys and a stray semicolon adds none.
    return sealCheckOf(team, keys.split(u';', Qt::SkipEmptyParts));
}

void checkSwapRequest(const SwapRequest &request, const QString &selfProgram)
{
    // Comes first because the checks below compare paths as text, which means something only once
    // each folder has a single spelling.
    requireCanonical(request.current, "current app");
    requireCanonical(request.staged, "staged app");
    if (QFileInfo(request.current).fileName() != u"tavik.app"_s || !QFileInfo(request.current).isDir())
        throw UpdaterError::refused(u"current app is not a folder named tavik.app: "_s + request.current);
    // The running program must lie in the app it replaces, so a caller cannot point it at another
    // folder named tavik.app.
    if (QFileInfo(selfProgram).canonicalFilePath() != request.current + u"/libexec/tavik-update-swap"_s)
        throw UpdaterError::refused(u"current app is not the one holding this program: "_s + request.current);

    static const QRegularExpression stagedName(u"^staged-[0-9]+(\\.[0-9]+){2,3}-[0-9]+\\.app$"_s);
    const QFileInfo staged(request.staged);
    const QString updates = staged.absolutePath();
    if (!stagedName.match(staged.fileName()).hasMatch() || QFileInfo(updates).fileName() != u"updates"_s
        || QFileInfo(QFileInfo(updates).absolutePath()).fileName() != u"tavik"_s || !staged.isDir())
        throw UpdaterError::refused(u"staged app is not a staged-<version>-<build>.app folder in tavik/updates: "_s
                                    + request.staged);
    // The home may be reached through a link while the staged path is already resolved, so it is
    // resolved before the two are compared. A missing home gives an empty path and is refused.
    const QString home = QFileInfo(request.home).canonicalFilePath();
    if (home.isEmpty() || !isInside(request.staged, home))
        throw UpdaterError::refused(u"staged app is not inside the home folder "_s + request.home);
    // Called for its refusal alone; the descriptor closes at once and installSwap opens its own.
    // Failing here counts as refused rather than failed.
    FolderTree::openRootOnlyParent(request.current);
}

// Returns an empty string when all is done, or a message when the new app is in place but the old
// folder could not be removed. Throws when the swap itself did not succeed.
QString installSwap(const SwapRequest &request, const SealCheck &sealCheck)
{
    // Root-only from "/" down, so that nobody else can move what these names lead to.
    const FolderTree::Descriptor parent = FolderTree::openRootOnlyParent(request.current);
    const QString folder = QFileInfo(request.current).absolutePath();
    const QString currentName = QFileInfo(request.current).fileName();
    FolderTree::sweepLeftovers(parent.get(), folder);

    const FolderTree::Descriptor staged =
        FolderTree::openOwnedBy(QFileInfo(request.home).canonicalFilePath(), request.staged, request.user);
    // Signed first: what the seal lists bounds what root copies.
    const FolderTree::SealFiles seal = FolderTree::readSealFiles(staged.get(), request.staged, request.user);
    // A seal that does not hold throws here, before there is a copy to clean up.
    const FolderSeal::Listing listing = sealCheck(request.staged, seal);

    const auto [incoming, backup] = FolderTree::swapFoldersBeside(request.current);
    const QString incomingName = QFileInfo(incoming).fileName();
    try {
        const FolderTree::Descriptor copy = FolderTree::copySealed(staged.get(), request.staged, request.user, listing,
                                                                   seal, parent.get(), incomingName, incoming);
        // Runs while the copy is still closed to others (0700) and not yet at the current name, so
        // a refused release is never put in place.
        checkRelease(copy.get(), parent.get(), request);
        // Everyone runs the installation, whatever mode the user's staged folder had.
        FolderTree::setMode(copy.get(), incoming, 0755);
    } catch (const UpdaterError &) {
        // The try form keeps a failed clean-up from replacing the error that is rethrown.
        FolderTree::tryRemoveAt(parent.get(), incomingName, incoming);
        throw;
    }

    QString old;
    try {
        // The old folder's name depends on how the swap went: the incoming name after an exchange,
        // the backup name after two renames. The removal below must use the returned name.
        old = folder + u'/'
            + FolderTree::replaceAt(parent.get(), folder, incomingName, currentName, QFileInfo(backup).fileName());
    } catch (const UpdaterError &) {
        FolderTree::tryRemoveAt(parent.get(), incomingName, incoming);
        throw;
    }
    // The new app is already in place, so a failure from here on is returned as text; thrown, it
    // would be reported as a failed swap.
    try {
        FolderTree::failPoint("remove-old", old);
        FolderTree::removeAt(parent.get(), QFileInfo(old).fileName(), old);
    } catch (const UpdaterError &error) {
        // The next swap sweeps it.
        return u"old app left at "_s + old + u": "_s + error.description();
    }
    return {};
}

int runSwapProgram(const QStringList &arguments, const QString &selfProgram, const SealCheck &sealCheck)
{
    // The program's own name is not among the arguments: "install" and the two paths make three.
    if (arguments.size() != 3 || arguments[0] != u"install"_s) {
        printSwapError(u"usage: tavik-update-swap install <current-app> <staged-app>"_s);
        return swapUsage;
    }
    try {
        if (::geteuid() != 0)
            throw UpdaterError::refused(u"must run as root"_s);
        bool ok = false;
        // toUInt() clears `ok` for an unset, negative or non-numeric value, so none of these
        // passes for user 0.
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
            // Copied at once, since the entry belongs to the C library and a later lookup may
            // overwrite it.
            request.home = QFile::decodeName(entry->pw_dir);
        }
        checkSwapRequest(request, selfProgram);
        // The inner try separates the exit codes: an error from installSwap gives swapFailed, one
        // from the checks before it swapRefused.
        try {
            const QString left = installSwap(request, sealCheck);
            if (!left.isEmpty()) {
                printSwapError(left);
                return swapOldFolderLeft;
            }
        } catch (const UpdaterError &error) {
            printSwapError(error.description());
            return swapFailed;
        }
    } catch (const UpdaterError &error) {
        printSwapError(error.description());
        return swapRefused;
    }
    return swapDone;
}

} // namespace tavik::updater
