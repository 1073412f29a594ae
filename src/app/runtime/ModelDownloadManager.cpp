/*
 * Takes a catalog model from manifest to installed folder: it fetches the manifest entry, gathers
 * the checksum-verified files or the unpacked package in a hidden staging folder, then puts that
 * folder in the model's place. download() guards entry, cleans up and turns the outcome into a
 * state, while run() does the work and records in a shared Scratch what must be removed. Whether a
 * model is installed is read from the presence of its folder, not from a stored record. File
 * progress carries a serial number per model, and a report whose serial is no longer current is
 * dropped.
 */
#include "app/runtime/ModelDownloadManager.h"

#include "app/runtime/RuntimePackageExtraction.h"
#include "core/async/Concurrent.h"
#include "core/build/BuildSettings.h"
#include "core/download/Cancellation.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/files/FileSystem.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// Applies to each file of a file list; the manifest and a package are fetched once.
constexpr int maximumAttempts = 3;
constexpr qint64 manifestByteLimit = 8 * 1024 * 1024;

// The random part keeps parallel names apart. The prefixes passed in must match the patterns swept
// in the constructor, or leftovers in the models folder would stay there.
QString hiddenName(const QString &prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A response without an HTTP status counts as a failure.
bool isSuccess(const TransferResponse &response)
{
    return response.httpStatus && *response.httpStatus >= 200 && *response.httpStatus <= 299;
}

// Whole seconds left, rounded up; absent without a total or a rate.
std::optional<qint64> modelSecondsLeft(qint64 received, std::optional<qint64> total, double rate)
{
    // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
    // ones.
    if (!total || !(rate > 0))
        return std::nullopt;
    // With 250 of 1000 bytes received at 100 bytes a second, 7.5 becomes 8 seconds. More bytes
    // than the stated total count as nothing left.
    const double seconds = std::ceil(double(std::max<qint64>(*total - received, 0)) / rate);
    // Casting a double outside the qint64 range is undefined, so infinite and huge values are
    // turned away before the cast.
    if (!std::isfinite(seconds) || seconds >= 9223372036854775807.0)
        return std::nullopt;
    return qint64(seconds);
}

// A path that cannot be examined gives dev_t(-1), so beside a readable folder it counts as another
// file system.
dev_t deviceOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(-1);
}

// A downloaded file into the staging folder. The downloads folder may lie on another file system:
// then the file is copied to a hidden name beside its destination first, so that the destination
// only ever holds a whole file.
void moveIntoStaging(const QString &source, const QString &destination)
{
    const QString folder = QFileInfo(destination).path();
    if (deviceOf(source) == deviceOf(folder)) {
        FileSystem::moveWithoutReplacing(source, destination);
        return;
    }
    // The partial file lies in the destination's own folder, so the last step is a move within one
    // file system.
    const QString partial = folder + u'/' + hiddenName(u".partial-"_s);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        throw FileSystemError::moveFailed(source, destination, u"copy failed"_s);
    }
    try {
        // The copy is synced before it takes its final name, so that the name does not stand for
        // data not yet written out.
        FileSystem::syncEntry(partial);
        FileSystem::moveWithoutReplacing(partial, destination);
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
    // The source goes only once the destination is in place; if an earlier step throws, download()
    // still knows its path and removes it.
    QFile::remove(source);
}

TavikModelDownloadState stateOf(TavikModelDownloadState::Kind kind)
{
    return {kind, {}};
}

// Downloaded exactly when something is at the model's place.
TavikModelDownloadState stateByFolder(const QString &folder)
{
    return stateOf(FileSystem::entryExists(folder) ? TavikModelDownloadState::Kind::downloaded
                                                   : TavikModelDownloadState::Kind::notDownloaded);
}

} // namespace

// Lives in the frame of download() and is filled by run() as each thing comes into being. An empty
// path means there is nothing to remove, so run() clears a path once its file or folder has moved
// on.
struct ModelDownloadManager::Scratch {
    QString staging;
    FileSystem::ScratchLock stagingLock; // kept from the sweeps of other runs until the call ends
    QString temporaryFile; // the file being fetched, until it is in staging
    QString packageFile;
    QString detail; // a reason logged beside the failure
};

ModelDownloadManager::Options ModelDownloadManager::Options::standard()
{
    const BuildSettings build = BuildSettings::compiledIn();
    Options options;
    options.modelsDir = Paths::modelsDir();
    options.downloadHost = build.downloadHost;
    options.files.folder = Paths::downloadsDir();
    options.files.caFile = build.downloadCAFile;
    // Copied after the folder and CA file are set, so packages share both; only the two limits
    // below differ.
    options.packages = options.files;
    options.packages.idleTimeout = 60s;
    options.packages.totalLimit = 0ms;
    return options;
}

ModelDownloadManager::ModelDownloadManager(QObject *parent)
    : ModelDownloadManager(Options::standard(), Clock::system(), parent)
{
}

// The catalog is built from m_options, not from the parameter, which has been moved from by then;
// this relies on m_options being declared before m_catalog. The clock is held by reference and
// must outlive the manager.
ModelDownloadManager::ModelDownloadManager(Options options, Clock &clock, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_clock(clock),
      m_catalog(TavikModelOption::all(m_options.downloadHost))
{
    for (const TavikModelOption &option : std::as_const(m_catalog))
        m_states.insert(option.id, stateByFolder(modelFolder(option.id)));
    // What a quit, crash or kill of an earlier run left mid-download, possibly gigabytes; the
    // downloads folder is shared, so only entries older than this process go.
    QThreadPool::globalInstance()->start([models = m_options.modelsDir, downloads = m_options.files.folder] {
        // The task holds copies of both paths and no pointer to the manager, so it may still run
        // after the manager is gone.
        const FileSystem::Leftovers inModels =
            FileSystem::removeLeftovers(models, {u".staging-*"_s, u".partial-*"_s, u".backup-*"_s});
        // In the shared downloads folder the sweep is limited to names that begin with
        // tavik-model-.
        const QStringList removed =
            inModels.removed + FileSystem::removeLeftovers(downloads, {u"tavik-model-*"_s}).removed;
        if (!removed.isEmpty())
            qCInfo(lcModelDownload, "model download leftovers removed names=%s", qUtf8Printable(removed.join(u',')));
        if (!inModels.restored.isEmpty())
            qCInfo(lcModelDownload, "model backups put back names=%s", qUtf8Printable(inModels.restored.join(u',')));
    });
}

ModelDownloadManager::~ModelDownloadManager() = default;

// The id is used as the folder name unchanged, so it must be a plain file name.
QString ModelDownloadManager::modelFolder(const QString &id) const
{
    return m_options.modelsDir + u'/' + id;
}

bool ModelDownloadManager::isAnyDownloading() const
{
    return std::ranges::any_of(m_states, [](const TavikModelDownloadState &state) {
        return state.kind == TavikModelDownloadState::Kind::downloading;
    });
}

// Goes through the catalog rather than the states, so a state kept under an id outside the catalog
// is not counted.
int ModelDownloadManager::downloadedModelCount() const
{
    return int(std::ranges::count_if(m_catalog, [this](const TavikModelOption &option) {
        return state(option.id).kind == TavikModelDownloadState::Kind::downloaded;
    }));
}

// The map is updated before the signal, so a directly connected view reads the new state. The
// signal is sent even when the state is the same as before.
void ModelDownloadManager::setState(const QString &id, TavikModelDownloadState state)
{
    m_states.insert(id, std::move(state));
    Q_EMIT statesChanged();
}

void ModelDownloadManager::setProgress(const QString &id, TavikDownloadProgress progress)
{
    m_progress.insert(id, std::move(progress));
    Q_EMIT progressChanged();
}

void ModelDownloadManager::removeProgress(const QString &id)
{
    if (m_progress.remove(id) > 0)
        Q_EMIT progressChanged();
}

// A QCoro task runs at once up to its first suspension, so the checks and the switch to
// downloading happen before the caller gets control back, and a second call for the same id meets
// the downloading state. The option is taken by value because the coroutine outlives the call
// expression.
QCoro::Task<void> ModelDownloadManager::download(TavikModelOption option, CancelToken token)
{
    const QString id = option.id;
    if (!option.downloadable)
        throw ModelDownloadError::modelIsNotDownloadable(id);
    // An unknown id reads as not downloaded, and a failed model passes as well, so calling again
    // is the way to retry.
    const TavikModelDownloadState::Kind current = m_states.value(id).kind;
    if (current == TavikModelDownloadState::Kind::downloaded)
        co_return;
    if (current == TavikModelDownloadState::Kind::downloading)
        throw ModelDownloadError::downloadAlreadyActive(id);

    qCInfo(lcModelDownload, "model download started id=%s manifest=%s", qUtf8Printable(id),
           qUtf8Printable(urlTextWithoutUserInfo(option.manifestURL)));
    setState(id, stateOf(TavikModelDownloadState::Kind::downloading));
    // Replaces what an earlier failed attempt left, since a failure keeps its last progress.
    setProgress(id, {});

    // The manager may be destroyed while this call is suspended. The cleanup below therefore uses
    // the local copy of the folder path, and members are touched only after the pointer has been
    // tested.
    QPointer<ModelDownloadManager> self(this);
    const QString modelsDir = m_options.modelsDir;
    Scratch scratch;
    // The exception is carried out of the handler because co_await is not allowed inside a catch
    // block, and the cleanup has to wait for a task.
    std::exception_ptr failure;
    try {
        co_await run(option, scratch, token);
    } catch (...) {
        failure = std::current_exception();
    }

    // Whatever the outcome, nothing of this call is left beside the models.
    if (!scratch.temporaryFile.isEmpty())
        QFile::remove(scratch.temporaryFile);
    if (!scratch.packageFile.isEmpty())
        QFile::remove(scratch.packageFile);
    // After a successful install the path is empty, so this removes only the staging folder of a
    // download that did not finish.
    if (!scratch.staging.isEmpty() && FileSystem::entryExists(scratch.staging)) {
        auto removal = runConcurrently([staging = scratch.staging, modelsDir] {
            // An error in the cleanup is swallowed so that it does not replace the failure that
            // led here.
            try {
                FileSystem::removeTreeInside(staging, modelsDir);
            } catch (const std::exception &) {
            }
        });
        co_await removal;
    }
    if (!failure)
        co_return;
    // With the manager gone there is no state to set, so any failure is reported to the caller as
    // a cancellation.
    if (!self)
        throw CancelledError();
    // A cancelled download is not a failed one: the state goes back to what the folder says and
    // the progress disappears.
    if (isCancellation(failure, token)) {
        setState(id, stateByFolder(modelFolder(id)));
        removeProgress(id);
        qCInfo(lcModelDownload, "model download cancelled id=%s", qUtf8Printable(id));
        throw CancelledError();
    }
    const QString description = describeError(failure);
    setState(id, TavikModelDownloadState::failed(description));
    if (scratch.detail.isEmpty())
        qCCritical(lcModelDownload, "model download failed id=%s error=%s", qUtf8Printable(id),
                   qUtf8Printable(describeErrorForLog(failure)));
    else
        qCCritical(lcModelDownload, "model download failed id=%s error=%s reason=%s", qUtf8Printable(id),
                   qUtf8Printable(describeErrorForLog(failure)), qUtf8Printable(scratch.detail));
    // The caller gets the original exception, in addition to the failed state the views see.
    std::rethrow_exception(failure);
}

// Any exception may leave this function directly, since download() removes what the scratch record
// names. The scratch object must therefore outlive the call, which it does in the awaiting frame.
QCoro::Task<void> ModelDownloadManager::run(TavikModelOption option, Scratch &scratch, CancelToken token)
{
    const QString id = option.id;
    const ModelArtifactManifest entry = co_await fetchEntry(option, token);
    token.throwIfCancelled();

    const QString staging = m_options.modelsDir + u'/' + hiddenName(u".staging-"_s);
    FileSystem::createFolders(staging);
    scratch.stagingLock = FileSystem::ScratchLock(staging);
    // Recorded once the folder exists, so that every later throw, starting with the validation
    // below, leads to its removal.
    scratch.staging = staging;
    ModelCatalogRules::validate(entry);

    if (entry.isFileList()) {
        for (const ModelArtifactFile &file : *entry.files) {
            ModelCatalogRules::validate(file);
            QString destination = staging;
            // Empty components are dropped, so a path such as "a//b.bin" ends up as a/b.bin under
            // staging.
            for (const QString &component : file.path.split(u'/', Qt::SkipEmptyParts))
                destination += u'/' + component;
            FileSystem::createFolders(QFileInfo(destination).path());

            // Figures are per file: the fraction, total and rate start afresh, while the byte
            // count of the previous file stays visible until the first report of this one.
            TavikDownloadProgress start;
            start.receivedBytes = m_progress.value(id).receivedBytes;
            start.currentFile = file.path;
            // Raised before the new record is set, so a report of the previous file still in the
            // queue cannot overwrite it.
            ++m_transferSerial[id];
            setProgress(id, start);

            const ModelFileTransferResult result = co_await downloadFile(file.url, id, file.path, token);
            // Recorded before the checksum test, so that a mismatch or a cancellation also gets
            // the file removed.
            scratch.temporaryFile = result.location;
            // Only the manifest's digest is lowered, so the comparison expects the downloader's to
            // be in lower case. A mismatch ends the download without another attempt, because the
            // retries lie inside downloadFile().
            if (result.sha256 != file.sha256.toLower())
                throw ModelDownloadError::checksumMismatch(file.sha256, result.sha256);
            token.throwIfCancelled();
            // Across file systems this is a copy of the whole file.
            auto move =
                runConcurrently([source = result.location, destination] { moveIntoStaging(source, destination); });
            co_await move;
            scratch.temporaryFile.clear();
        }
    } else {
        co_await downloadPackage(entry, scratch, token);
    }
    token.throwIfCancelled();

    // The check above is the last point of cancellation: the install takes no token and runs to
    // its end once begun.
    co_await installModel(id, staging);
    scratch.staging.clear();
    // Makes the serial of the last transfer outdated, so none of its reports can replace the final
    // record below.
    ++m_transferSerial[id];
    setState(id, stateOf(TavikModelDownloadState::Kind::downloaded));
    // The byte counts are nominal, one of one, so the record reads as complete whatever the real
    // size was.
    setProgress(id,
                {.fraction = 1.0,
                 .receivedBytes = 1,
                 .totalBytes = 1,
                 .bytesPerSecond = 0,
                 .etaSeconds = 0,
                 .currentFile = std::nullopt});
    qCInfo(lcModelDownload, "model downloaded id=%s files=%ld", qUtf8Printable(id),
           long(entry.isFileList() ? entry.files->size() : 0));
}

// Takes the option by reference, which holds because run() keeps it in its frame while awaiting.
QCoro::Task<ModelArtifactManifest> ModelDownloadManager::fetchEntry(const TavikModelOption &option, CancelToken token)
{
    // A copy, so the size limit applies to the manifest alone and not to the model files.
    DownloadConfiguration configuration = m_options.files;
    configuration.maximumBytes = manifestByteLimit;
    ModelFileDownloader downloader(configuration, {}, m_clock);
    const ModelFileTransferResult result = co_await downloader.download(option.manifestURL, token);
    QFile file(result.location);
    const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    // Removed before the checks that can throw, because this path is never entered in the scratch
    // record.
    QFile::remove(result.location);
    if (!isSuccess(result.response))
        throw ModelDownloadError::invalidManifestResponse();
    const ModelCatalogDocument document = ModelCatalogDocument::decode(body);
    if (document.schemaVersion != 1)
        throw ModelDownloadError::unsupportedManifest();
    // The first entry with the id wins if the manifest lists it twice.
    for (const ModelArtifactManifest &entry : document.models) {
        if (entry.id == option.id)
            co_return entry;
    }
    throw ModelDownloadError::modelMissingFromManifest(option.id);
}

// Repeats a whole transfer after any failure but a cancellation, an unsuccessful HTTP status
// included. The file path serves only for progress and logging here.
QCoro::Task<ModelFileTransferResult> ModelDownloadManager::downloadFile(QUrl url, QString modelID, QString filePath,
                                                                        CancelToken token)
{
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            co_return co_await downloadOnce(url, modelID, filePath, token);
        } catch (...) {
            failure = std::current_exception();
        }
        if (isCancellation(failure, token))
            throw CancelledError();
        qCCritical(lcModelDownload, "model file download attempt failed id=%s file=%s attempt=%d error=%s",
                   qUtf8Printable(modelID), qUtf8Printable(filePath), attempt,
                   qUtf8Printable(describeErrorForLog(failure)));
        if (attempt == maximumAttempts)
            std::rethrow_exception(failure);
        // Waits 2 seconds after the first failure and 4 after the second; the third is rethrown
        // above without a wait. The token also goes to the sleep, so that cancelling need not wait
        // out the pause.
        co_await m_clock.sleep(std::chrono::seconds(attempt * 2), token);
    }
}

QCoro::Task<ModelFileTransferResult> ModelDownloadManager::downloadOnce(QUrl url, QString modelID, QString filePath,
                                                                        CancelToken token)
{
    // Each attempt gets its own serial, and the callback carries it along for
    // applyTransferProgress() to compare.
    const quint64 serial = ++m_transferSerial[modelID];
    QPointer<ModelDownloadManager> self(this);
    ModelFileDownloader downloader(
        m_options.files,
        [self, modelID, serial, filePath](const ModelFileTransferProgress &report) {
            // Hands the report to the application object's thread, where the pointer is tested and
            // the maps are changed. The values are captured by copy because the call may run after
            // the transfer has ended.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, modelID, serial, filePath, report] {
                if (self)
                    self->applyTransferProgress(modelID, serial, filePath, report);
            });
        },
        m_clock);
    ModelFileTransferResult result = co_await downloader.download(url, token);
    if (!isSuccess(result.response)) {
        // The body of an error answer is deleted here, since its path is not passed on to the
        // caller.
        QFile::remove(result.location);
        throw ModelDownloadError::invalidPackageResponse();
    }
    qCInfo(lcModelDownload,
           "model file transfer completed id=%s file=%s bytes=%lld elapsed_ms=%lld average_bytes_per_second=%lld",
           qUtf8Printable(modelID), qUtf8Printable(filePath), static_cast<long long>(result.receivedBytes),
           static_cast<long long>(result.durationSeconds * 1000),
           static_cast<long long>(double(result.receivedBytes) / std::max(result.durationSeconds, 0.001)));
    co_return result;
}

void ModelDownloadManager::applyTransferProgress(const QString &id, quint64 serial, const QString &filePath,
                                                 const ModelFileTransferProgress &report)
{
    // A report of an earlier attempt or file, or one that comes after the end, would undo a newer record.
    if (serial != m_transferSerial.value(id) || m_states.value(id).kind != TavikModelDownloadState::Kind::downloading)
        return;
    TavikDownloadProgress progress;
    // Without a positive total the fraction stays 0. With 150 of 200 bytes it is 0.75, and it is
    // capped at 1 if more arrives than was announced.
    if (report.totalBytes && *report.totalBytes > 0)
        progress.fraction = std::min(double(report.receivedBytes) / double(*report.totalBytes), 1.0);
    progress.receivedBytes = report.receivedBytes;
    progress.totalBytes = report.totalBytes;
    progress.bytesPerSecond = report.bytesPerSecond;
    progress.etaSeconds = modelSecondsLeft(report.receivedBytes, report.totalBytes, report.bytesPerSecond);
    progress.currentFile = filePath;
    setProgress(id, progress);
}

// Fetches and unpacks a model delivered as one archive. The staging folder must already be
// recorded in the scratch object. No progress callback is given, so the views keep the empty
// record set at the start.
QCoro::Task<void> ModelDownloadManager::downloadPackage(const ModelArtifactManifest &entry, Scratch &scratch,
                                                        CancelToken token)
{
    if (!entry.packageURL || !entry.packageSHA256)
        throw ModelDownloadError::invalidManifest();
    ModelFileDownloader downloader(m_options.packages, {}, m_clock);
    const ModelFileTransferResult result = co_await downloader.download(*entry.packageURL, token);
    // Recorded ahead of all checks; the archive is not needed after unpacking, so download()
    // removes it on success as well.
    scratch.packageFile = result.location;
    if (!isSuccess(result.response))
        throw ModelDownloadError::invalidPackageResponse();
    if (result.sha256 != entry.packageSHA256->toLower())
        throw ModelDownloadError::checksumMismatch(*entry.packageSHA256, result.sha256);
    token.throwIfCancelled();

    std::exception_ptr failure;
    try {
        // Unpacking gets its own copy of the token and checks it between entries and data blocks,
        // so a cancellation takes effect partway through an archive.
        auto extraction = runConcurrently([archive = result.location, staging = scratch.staging, token] {
            extractRuntimePackage(archive, staging, token);
        });
        co_await extraction;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (isCancellation(failure, token))
        std::rethrow_exception(failure);
    // The precise reason goes to the log through the scratch record, while the caller and the
    // views get the general extraction error.
    scratch.detail = describeErrorForLog(failure);
    throw ModelDownloadError::extractionFailed(1);
}

// The staging folder is a sibling of the model's folder, so both lie under the same models folder
// when one replaces the other.
QCoro::Task<void> ModelDownloadManager::installModel(QString id, QString staging)
{
    FileSystem::createFolders(m_options.modelsDir);
    // The model's place is never empty: an older copy leaves it only as the new one comes in.
    auto replacing =
        runConcurrently([staging, destination = modelFolder(id)] { FileSystem::replaceFolder(staging, destination); });
    co_await replacing;
}

void ModelDownloadManager::removeAllDownloadedModels()
{
    // Staging folders lie under the models folder too, so removing it would take the files of a
    // running download away.
    if (isAnyDownloading())
        throw ModelDownloadError::removalBlockedByActiveDownload();
    const QString root = m_options.modelsDir;
    // Only ever inside the data folder that holds it.
    if (FileSystem::entryExists(root))
        FileSystem::removeTreeInside(root, QFileInfo(root).path());
    refreshInstalledState();
    qCInfo(lcModelDownload, "all downloaded models removed root=%s", qUtf8Printable(root));
}

// Also turns failed rows back into downloaded or not downloaded. It does not look for running
// downloads and would reset their rows as well, so call it when none is active.
void ModelDownloadManager::refreshInstalledState()
{
    m_progress.clear();
    for (const TavikModelOption &option : std::as_const(m_catalog))
        m_states.insert(option.id, stateByFolder(modelFolder(option.id)));
    Q_EMIT progressChanged();
    Q_EMIT statesChanged();
}

} // namespace tavik
