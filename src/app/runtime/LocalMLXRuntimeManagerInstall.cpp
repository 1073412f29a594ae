// Download, check and switch-in of the runtime's sealed package.
#include "app/runtime/LocalMLXRuntimeError.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/LocalMLXRuntimeManifest.h"
#include "app/runtime/RuntimePackageExtraction.h"
#include "app/runtime/RuntimeSeal.h"
#include "core/async/Concurrent.h"
#include "core/download/Cancellation.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/files/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

const QString installItem = u"运行组件"_s;
// The manifest states no unpacked size; a runtime is some hundreds of megabytes.
constexpr qint64 runtimeExpansionCeiling = qint64(8) << 30;

// A file-system step of the installation that failed (a folder not made, a move, the marker).
class InstallFileError : public Error {
public:
    explicit InstallFileError(QString description) : Error(std::move(description)) {}
};

QString freshHiddenName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Whole seconds left, or absent when the quotient is not a usable number.
std::optional<qint64> packageSecondsLeft(qint64 received, std::optional<qint64> total, double rate)
{
    if (!total || !(rate > 0))
        return std::nullopt;
    const double seconds = std::max(0.0, double(*total - received) / rate);
    if (!std::isfinite(seconds) || seconds >= 9223372036854775807.0)
        return std::nullopt;
    return qint64(seconds);
}

// Removes an entry of the runtimes folder (never the folder itself, nothing outside it); a
// failure only leaves it for the next sweep.
void removeInside(const QString &runtimesDir, const QString &path)
{
    try {
        // A link goes by itself, whatever it points to.
        if (QFileInfo(path).isSymLink() && QFileInfo(path).path() == QDir::cleanPath(runtimesDir))
            FileSystem::removeFileIfPresent(path);
        else
            FileSystem::removeTreeInside(path, runtimesDir);
    } catch (const FileSystemError &error) {
        qCWarning(lcLocalMlx, "local MLX runtime leftover not removed path=%s error=%s", qUtf8Printable(path),
                  error.what());
    }
}

// What an earlier installation that was killed left behind: staging folders go; a backup goes
// back to its version's place when that place is empty, else it goes too. What another run still
// works on is held and stays.
void clearLeftovers(const QString &runtimesDir)
{
    const FileSystem::Leftovers leftovers = FileSystem::removeLeftovers(runtimesDir, {u".staging-*"_s, u".backup-*"_s});
    for (const QString &name : leftovers.restored)
        qCInfo(lcLocalMlx, "local MLX runtime backup restored name=%s", qUtf8Printable(name));
}

} // namespace

struct LocalMLXRuntimeManager::InstallScratch {
    QString staging;
    FileSystem::ScratchLock stagingLock; // kept from the sweeps of other runs until the end
    QString download;
    qint64 receivedBytes = 0;
    double durationSeconds = 0;
    QString sha256;
    QString version;
    std::optional<QCoro::Task<void>> packageRemoval; // under way once the package is spent
};

void LocalMLXRuntimeManager::setDownloadProgress(std::optional<TavikDownloadProgress> progress)
{
    m_downloadProgress = std::move(progress);
    Q_EMIT downloadProgressChanged();
}

void LocalMLXRuntimeManager::applyTransferProgress(quint64 generation, const ModelFileTransferProgress &progress)
{
    // A report that arrives after its installation ended would undo the final or cleared value.
    if (generation != m_installGeneration || !hasActiveInstall())
        return;
    TavikDownloadProgress value;
    if (progress.totalBytes && *progress.totalBytes >= 1)
        value.fraction = std::min(double(progress.receivedBytes) / double(*progress.totalBytes), 1.0);
    value.receivedBytes = progress.receivedBytes;
    value.totalBytes = progress.totalBytes;
    value.bytesPerSecond = progress.bytesPerSecond;
    value.etaSeconds = packageSecondsLeft(progress.receivedBytes, progress.totalBytes, progress.bytesPerSecond);
    value.currentFile = installItem;
    setDownloadProgress(value);
}

QCoro::Task<void> LocalMLXRuntimeManager::install(CancelToken token)
{
    if (m_process) {
        const auto error = LocalMLXRuntimeError::operationUnavailable(LocalMLXRuntimeError::runningDuringInstallText());
        setState(LocalMLXRuntimeState::failed(error.description()));
        throw error;
    }
    if (hasActiveInstall())
        throw LocalMLXRuntimeError::operationUnavailable(LocalMLXRuntimeError::installActiveText());
    std::optional<QUrl> override;
    try {
        override = RuntimeManifest::manifestOverride();
    } catch (const LocalMLXRuntimeError &error) {
        setState(LocalMLXRuntimeState::failed(error.description()));
        qCCritical(lcLocalMlx, "local MLX runtime manifest override is invalid value=%s",
                   qUtf8Printable(urlTextWithoutUserInfo(qEnvironmentVariable("TAVIK_LOCAL_MLX_MANIFEST_URL"))));
        throw;
    }

    ++m_installGeneration;
    setState(LocalMLXRuntimeState::downloading());
    TavikDownloadProgress start;
    start.currentFile = installItem;
    setDownloadProgress(start);
    qCInfo(lcLocalMlx, "local MLX runtime install started source=%s",
           qUtf8Printable(override ? urlTextWithoutUserInfo(*override) : u"embedded-build-40"_s));

    auto scratch = std::make_shared<InstallScratch>();
    const QString runtimesDir = m_options.places.runtimesDir();
    std::exception_ptr failure;
    try {
        co_await runInstall(override, scratch, token);
    } catch (...) {
        failure = std::current_exception();
    }

    // The staging folder and then the package go on every path.
    if (!scratch->staging.isEmpty()) {
        auto removal =
            runConcurrently([runtimesDir, staging = scratch->staging] { removeInside(runtimesDir, staging); });
        co_await removal;
    }
    // Unlinking a package of hundreds of megabytes takes the file system a good part of a second.
    if (scratch->packageRemoval)
        co_await *scratch->packageRemoval;
    if (!scratch->download.isEmpty()) {
        auto removal = runConcurrently([download = scratch->download] { QFile::remove(download); });
        co_await removal;
    }

    if (!failure) {
        qCInfo(lcLocalMlx, "local MLX runtime installed version=%s bytes=%lld sha256=%s",
               qUtf8Printable(scratch->version), static_cast<long long>(scratch->receivedBytes),
               qUtf8Printable(scratch->sha256));
        co_return;
    }
    if (isCancellation(failure, token)) {
        setDownloadProgress(std::nullopt);
        discoverRuntime();
        qCInfo(lcLocalMlx, "local MLX runtime install cancelled");
        throw CancelledError();
    }
    const QString description = failureDescription(failure);
    setState(LocalMLXRuntimeState::failed(description));
    qCCritical(lcLocalMlx, "local MLX runtime install failed error=%s", qUtf8Printable(description));
    std::rethrow_exception(failure);
}

QCoro::Task<void> LocalMLXRuntimeManager::runInstall(std::optional<QUrl> override,
                                                     std::shared_ptr<InstallScratch> scratch, CancelToken token)
{
    const BuildSettings &build = m_options.build;
    LocalMLXRuntimeManifest manifest;
    QUrl judged;
    if (override) {
        manifest = co_await RuntimeManifest::load(*override, m_options.download, token);
        judged = *override;
    } else {
        manifest = RuntimeManifest::bootstrap(build);
        judged = manifest.packageURL;
    }
    const bool unsignedTest =
        RuntimeManifest::validate(manifest, judged, build.runtimeTeamID, m_options.allowUnsignedTestSwitch);
    token.throwIfCancelled();

    const quint64 generation = m_installGeneration;
    QPointer<LocalMLXRuntimeManager> self(this);
    ModelFileDownloader downloader(
        m_options.download,
        [self, generation](const ModelFileTransferProgress &progress) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, generation, progress] {
                if (self)
                    self->applyTransferProgress(generation, progress);
            });
        },
        m_clock);
    const ModelFileTransferResult result = co_await downloader.download(manifest.packageURL, token);
    scratch->download = result.location;
    scratch->receivedBytes = result.receivedBytes;
    scratch->durationSeconds = result.durationSeconds;
    scratch->sha256 = result.sha256;

    const bool responseGood = manifest.packageURL.isLocalFile()
        ? unsignedTest && result.response.url.isLocalFile()
        : result.response.httpStatus && *result.response.httpStatus >= 200 && *result.response.httpStatus <= 299;
    if (!responseGood)
        throw LocalMLXRuntimeError::invalidPackageResponse();
    if (result.sha256 != manifest.packageSHA256)
        throw LocalMLXRuntimeError::checksumMismatch(manifest.packageSHA256, result.sha256);

    setState(LocalMLXRuntimeState::installing());
    token.throwIfCancelled();

    const QString runtimesDir = m_options.places.runtimesDir();
    if (!QDir().mkpath(runtimesDir))
        throw InstallFileError(u"could not create the folder "_s + runtimesDir);
    {
        auto tidy = runConcurrently([runtimesDir] { clearLeftovers(runtimesDir); });
        co_await tidy;
    }
    const QString staging = runtimesDir + u'/' + freshHiddenName(u".staging-"_s);
    if (!QDir().mkpath(staging))
        throw InstallFileError(u"could not create the folder "_s + staging);
    scratch->stagingLock = FileSystem::ScratchLock(staging);
    scratch->staging = staging;

    ExtractedPackage extracted;
    {
        auto extraction = runConcurrently([archive = result.location, staging, token] {
            return extractRuntimePackage(archive, staging, token, runtimeExpansionCeiling);
        });
        extracted = co_await extraction;
    }
    // The package is spent: it is unlinked while the checks go on.
    scratch->packageRemoval.emplace(
        runConcurrently([download = std::exchange(scratch->download, QString())] { QFile::remove(download); }));
    token.throwIfCancelled();

    const QString entryPoint = safeDescendant(manifest.entrypoint, staging);
    const QString runtimeFolder = QFileInfo(entryPoint).path();
    // The pass checked every link; the folder that is switched in must still be a real one of
    // staging, not one reached through a link to a place the switch would then remove.
    const QString canonicalStaging = QFileInfo(staging).canonicalFilePath();
    if (canonicalStaging.isEmpty() || QFileInfo(runtimeFolder).isSymLink()
        || QFileInfo(runtimeFolder).canonicalFilePath()
            != QDir::cleanPath(canonicalStaging + u'/' + QFileInfo(manifest.entrypoint).path()))
        throw LocalMLXRuntimeError::unsafeArchivePath(manifest.entrypoint);
    // The pass judged links against staging; only this folder is installed, so a link to another
    // part of staging would point outside the runtimes once it is in place.
    {
        auto links = runConcurrently([runtimeFolder, token] { validateExtractedTree(runtimeFolder, token); });
        co_await links;
    }
    const QFileInfo entryInfo(entryPoint);
    if (!entryInfo.isFile() || !entryInfo.isExecutable())
        throw LocalMLXRuntimeError::runtimeExecutableMissing(entryPoint);
    QFile versionFile(runtimeFolder + u"/version.txt"_s);
    if (!versionFile.open(QIODevice::ReadOnly))
        throw InstallFileError(u"could not read %1: %2"_s.arg(versionFile.fileName(), versionFile.errorString()));
    const QString packagedVersion = QString::fromUtf8(versionFile.readAll()).trimmed();
    versionFile.close();
    if (packagedVersion != manifest.version)
        throw LocalMLXRuntimeError::versionMismatch(manifest.version, packagedVersion);

    if (unsignedTest) {
        qCCritical(lcLocalMlx, "accepting explicitly configured unsigned local MLX test runtime");
    } else {
        // The files were hashed as the pass wrote them into our own staging folder; they are
        // compared by those digests rather than read a second time.
        const QString prefix = QFileInfo(manifest.entrypoint).path() + u'/';
        FolderSeal::KnownDigests known;
        for (auto it = extracted.fileDigests.cbegin(); it != extracted.fileDigests.cend(); ++it) {
            if (it.key().startsWith(prefix))
                known.insert(it.key().mid(prefix.size()), it.value());
        }
        auto verification = runConcurrently(
            [runtimeFolder, entryPoint, team = manifest.teamID, build, token, known = std::move(known)] {
                RuntimeSeal::verify(runtimeFolder, entryPoint, team, build.runtimeTeamID, build.sealPublicKeys, token,
                                    known);
            });
        co_await verification;
    }

    // The switch: the version's place is never empty, so a killed installation leaves either the
    // old or the new runtime where the marker points. On the pool: the marker's save waits for the
    // file system to write it to disk, which after hundreds of megabytes of fresh files takes a
    // good part of a second.
    const QString destination = runtimesDir + u'/' + manifest.version;
    auto switching = runConcurrently([runtimeFolder, destination, runtimesDir, version = manifest.version] {
        FileSystem::replaceFolder(runtimeFolder, destination);
        FileSystem::writeFileAtomically(runtimesDir + u"/current-version.txt"_s, (version + u'\n').toUtf8());
    });
    co_await switching;

    TavikDownloadProgress final;
    final.fraction = 1.0;
    final.receivedBytes = result.receivedBytes;
    final.totalBytes = result.receivedBytes;
    final.bytesPerSecond = double(result.receivedBytes) / std::max(result.durationSeconds, 0.001);
    final.etaSeconds = 0;
    setDownloadProgress(final);
    discoverRuntime();
    scratch->version = manifest.version;
}

} // namespace tavik
