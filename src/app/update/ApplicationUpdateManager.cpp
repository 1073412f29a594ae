/*
 * Checks for updates, downloads and validates a package, and hands it to a separate updater
 * program before quitting. A check loads the manifest, compares it with the running version and
 * build, and publishes the result through properties that the setters at the end announce. An
 * install goes from download through staging to the hand-off, and an error on the way puts the
 * offer back. Two flags, one for checking and one for downloading, are set before the first
 * suspension and keep each activity single. Both may overlap and share the status and error texts.
 * As the manager can be destroyed while a coroutine waits, a QPointer is tested before members are
 * used again.
 */
#include "app/update/ApplicationUpdateManager.h"

#include "app/update/ApplicationUpdateError.h"
#include "app/update/ApplicationUpdateStaging.h"
#include "app/update/InstallationFolder.h"
#include "core/async/Concurrent.h"
#include "core/async/Detached.h"
#include "core/backend/HttpExchange.h"
#include "core/backend/NetworkError.h"
#include "core/build/BuildSettings.h"
#include "core/download/ModelFileDownloader.h"
#include "core/update/ApplicationVersion.h"
#include "core/util/Json.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSslConfiguration>

#include <algorithm>
#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Does not own the manager, and becomes null by itself when the manager is destroyed.
QPointer<ApplicationUpdateManager> s_instance;

// This and the next key each hold one manifest identity, so a newer update replaces the one
// remembered before.
const QString ignoredKey = u"application-update.ignored-update-id"_s;
const QString promptedKey = u"application-update.prompted-update-id"_s;
// The installer log's line of the last failure shown, so that it is shown once.
const QString reportedFailureKey = u"application-update.reported-installer-failure"_s;
const QString administratorText = u"tavik 安装在需要管理员权限的位置，安装更新时系统会请求管理员授权"_s;
constexpr std::chrono::milliseconds manifestTimeout{60'000};
// A manifest is a few kilobytes.
constexpr qint64 maximumManifestBytes = 1024 * 1024;
// Redirects are followed only on the update host itself, and only this often.
constexpr int maximumRedirects = 5;

QString sourceName(ApplicationUpdateManager::Trigger trigger)
{
    return trigger == ApplicationUpdateManager::Trigger::automatic ? u"automatic"_s : u"manual"_s;
}

QString flag(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString versionAndBuild(const ApplicationUpdateManifest &manifest)
{
    return u"version=%1 build=%2"_s.arg(manifest.version, manifest.build);
}

} // namespace

// The functions that act on the real process. The manager reaches the installation folder, the
// updater's start and the quit only through these members.
ApplicationUpdateHandOff ApplicationUpdateHandOff::forThisProcess()
{
    return {
        .installationFolder = [] { return InstallationFolder::current(); },
        // The child inherits this process's environment, working folder and streams.
        .startDetached =
            [](const QString &program, const QStringList &arguments) {
                // Uses an object instead of the static call so that the system's error text is at
                // hand when the start fails. The exception ends the hand-off before anything is
                // told to quit.
                QProcess process;
                process.setProgram(program);
                process.setArguments(arguments);
                if (!process.startDetached())
                    throw ApplicationUpdateError::fileSystem(process.errorString());
            },
        .quit =
            [] {
                // Queued, so the code that asked for it finishes first: downloadAndInstall still
                // clears its downloading flag before the event loop ends.
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
            },
        .needsAdministrator =
            [](const QString &folder) {
                // Asks about the parent, because replacing a folder changes the entry in its
                // parent: for /opt/tavik.app it is /opt that must be writable. A path that cannot
                // be examined also counts as needing the administrator.
                return ::access(QFile::encodeName(QFileInfo(folder).absolutePath()).constData(), W_OK) != 0;
            },
    };
}

ApplicationUpdateManager::ApplicationUpdateManager(QString preferencesPath, QObject *parent)
    : ApplicationUpdateManager(std::move(preferencesPath),
                               ApplicationUpdateSettings::fromBuildSettings(BuildSettings::compiledIn()), parent)
{
}

// The network manager is a child of this object and is deleted with it.
ApplicationUpdateManager::ApplicationUpdateManager(QString preferencesPath, ApplicationUpdateSettings settings,
                                                   QObject *parent)
    : QObject(parent), m_preferencesPath(std::move(preferencesPath)), m_settings(std::move(settings)),
      m_network(new QNetworkAccessManager(this)), m_statusText(u"尚未检查更新"_s)
{
}

ApplicationUpdateManager::~ApplicationUpdateManager()
{
    // Cancels the token that loadManifest gave its request, so a manifest still loading is not
    // waited for.
    m_cancel.cancel();
}

ApplicationUpdateManager *ApplicationUpdateManager::create(QQmlEngine *, QJSEngine *)
{
    // setInstance must have run before QML first asks for the singleton.
    Q_ASSERT(s_instance);
    // Keeps the QML engine from deleting an object that belongs to the C++ side.
    QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
    return s_instance;
}

void ApplicationUpdateManager::setInstance(ApplicationUpdateManager *instance)
{
    s_instance = instance;
}

QString ApplicationUpdateManager::currentVersion() const
{
    return m_settings.currentVersion.isEmpty() ? u"0.0.0"_s : m_settings.currentVersion;
}

// Empty unless both functions are set, the installation folder is known and replacing it needs the
// administrator.
QString ApplicationUpdateManager::administratorNote() const
{
    if (!m_handOff.needsAdministrator || !m_handOff.installationFolder)
        return {};
    const QString folder = m_handOff.installationFolder();
    return !folder.isEmpty() && m_handOff.needsAdministrator(folder) ? administratorText : QString();
}

// Finds the last run in the installer's log and returns its first failure line, without the log's
// prefix. The line is remembered in the preferences, so a second call for the same failure returns
// nothing. A missing, unreadable or empty log gives nothing either.
std::optional<QString> ApplicationUpdateManager::takeUnreportedInstallFailure()
{
    QFile log(m_settings.installerLogPath);
    if (m_settings.installerLogPath.isEmpty() || !log.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The last run is near the end; an old log's start does not matter.
    constexpr qint64 tail = 64 * 1024;
    // The cut may fall inside a line. That does no harm to a reported reason: failures are only
    // read after a run's start line, so the first, possibly broken, line is never one of them.
    if (log.size() > tail)
        log.seek(log.size() - tail);
    const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    static const QString prefix = u" tavik updater: "_s;
    // A line without the prefix gives an empty text, which none of the tests below accept.
    const auto messageOf = [](const QString &line) {
        const qsizetype at = line.indexOf(prefix);
        return at < 0 ? QString() : line.mid(at + prefix.size());
    };
    // Searches backwards so that the newest run is found and failures of earlier runs are left
    // alone. If the start lies before the part that was read, nothing is reported.
    qsizetype runStart = -1;
    for (qsizetype i = lines.size() - 1; i >= 0 && runStart < 0; --i) {
        if (messageOf(lines[i]).startsWith(u"started current="_s))
            runStart = i;
    }
    if (runStart < 0)
        return std::nullopt;
    // A run that is still under way (the new build started before the last line) has no failure.
    static const QStringList failedBeforeTheSwap{u"current or staged app is missing"_s,
                                                 u"old app did not exit within 30 seconds"_s};
    for (qsizetype i = runStart + 1; i < lines.size(); ++i) {
        const QString message = messageOf(lines[i]);
        QString reason;
        // 15 and 19 are the lengths of "update failed: " and "update incomplete: ", so "update
        // failed: no space" becomes "no space". The numbers must change with the texts.
        if (message.startsWith(u"update failed: "_s))
            reason = message.mid(15);
        else if (message.startsWith(u"update incomplete: "_s))
            reason = message.mid(19);
        else if (failedBeforeTheSwap.contains(message))
            reason = message;
        else
            continue;
        QSettings preferences(m_preferencesPath, QSettings::IniFormat);
        // Compares the whole log line, including what stands before the prefix, so the same reason
        // in a later run is shown again as long as its line differs.
        if (preferences.value(reportedFailureKey).toString() == lines[i])
            return std::nullopt;
        preferences.setValue(reportedFailureKey, lines[i]);
        preferences.sync();
        qCWarning(lcApplicationUpdate).noquote() << u"last update install failed reason=%1"_s.arg(reason);
        return reason;
    }
    return std::nullopt;
}

// Zero when the build is no decimal number; any offered build above zero then counts as newer
// within the same version.
qint64 ApplicationUpdateManager::currentBuild() const
{
    bool ok = false;
    const qint64 build = m_settings.currentBuild.toLongLong(&ok, 10);
    return ok ? build : 0;
}

void ApplicationUpdateManager::checkManually()
{
    runDetached(check(Trigger::manual));
}

// Runs one check at a time. A manual request during a check is remembered and run afterwards,
// while an automatic one is dropped. Errors end in the status text and do not reach the caller.
QCoro::Task<void> ApplicationUpdateManager::check(Trigger trigger)
{
    const QString source = sourceName(trigger);
    // A build without an update service has nothing to fetch; saying "failed" at every launch
    // would be wrong. A manual check says so.
    if (trigger == Trigger::automatic && !m_settings.isConfigured()) {
        qCInfo(lcApplicationUpdate).noquote()
            << u"update check skipped source=%1 reason=no-update-service"_s.arg(source);
        co_return;
    }
    // The flag is set below before anything is awaited, so no second check can slip in between
    // this test and the request.
    if (m_isChecking) {
        if (trigger == Trigger::manual) {
            m_pendingManualCheck = true;
            setStatusText(u"正在检查更新，随后会再次检查"_s);
        }
        qCInfo(lcApplicationUpdate).noquote() << u"update check queued while pending source=%1 manual_queued=%2"_s.arg(
            source, flag(m_pendingManualCheck));
        co_return;
    }

    setChecking(true);
    QElapsedTimer elapsed;
    elapsed.start();
    setErrorMessage(std::nullopt);
    setStatusText(u"正在检查更新…"_s);
    const QString current = currentVersion() + u'/' + QString::number(currentBuild());
    qCInfo(lcApplicationUpdate).noquote() << u"update check started source=%1 current=%2"_s.arg(source, current);

    // Follows the manager's life across the wait; once it is null, no member may be touched, not
    // even to reset the checking flag.
    QPointer<ApplicationUpdateManager> self(this);
    try {
        auto loading = loadManifest();
        const ApplicationUpdateManifest manifest = co_await loading;
        if (!self)
            co_return;
        const ApplicationVersion running(currentVersion());
        const ApplicationVersion offered(manifest.version);
        bool buildParsed = false;
        const qint64 offeredBuild = manifest.build.toLongLong(&buildParsed, 10);
        if (!buildParsed)
            throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidManifest);
        // The build decides only between equal versions. Running 1.4.0 build 120 is offered 1.4.0
        // build 121, but not 1.3.0 build 500.
        const bool newer = running < offered || (running == offered && currentBuild() < offeredBuild);

        if (!newer) {
            // Withdraws an offer left from an earlier check that no longer holds.
            setAvailableUpdate(std::nullopt);
            setPresentedUpdate(std::nullopt);
            setStatusText(u"已是最新版本（"_s + currentVersion() + u"，构建 "_s + QString::number(currentBuild())
                          + u"）"_s);
            qCInfo(lcApplicationUpdate).noquote()
                << u"update check current version is latest version=%1 source=%2"_s.arg(current, source);
        } else {
            QSettings preferences(m_preferencesPath, QSettings::IniFormat);
            const QString identity = manifest.identity();
            const bool ignored = preferences.value(ignoredKey).toString() == identity;
            const bool prompted = preferences.value(promptedKey).toString() == identity;
            // Ignoring silences automatic checks only; a manual check goes on to offer the same
            // update again.
            if (trigger == Trigger::automatic && ignored) {
                setAvailableUpdate(std::nullopt);
                setPresentedUpdate(std::nullopt);
                setStatusText(u"已忽略版本 "_s + manifest.version);
                qCInfo(lcApplicationUpdate).noquote()
                    << u"update prompt suppressed version=%1 build=%2 source=automatic ignored=true"_s.arg(
                           manifest.version, manifest.build);
            } else {
                // An install already running keeps the screen: its own progress is what the user follows.
                const bool alert = trigger == Trigger::automatic && !prompted && !m_pendingManualCheck
                    && !m_isDownloading;
                setAvailableUpdate(manifest);
                // Without an alert the update is still available, just not presented. An automatic
                // check stays quiet if this identity was already offered, or if a manual check is
                // waiting to follow.
                setPresentedUpdate(alert ? std::optional(manifest) : std::nullopt);
                // Saved whether or not an alert was raised, so after a manual check has found this
                // update a later automatic check does not alert for it.
                preferences.setValue(promptedKey, identity);
                setStatusText(u"发现新版本 "_s + manifest.version + u"（构建 "_s + manifest.build + u"）"_s);
                qCInfo(lcApplicationUpdate).noquote()
                    << u"update available current=%1 remote=%2/%3 source=%4 alert=%5"_s.arg(
                           current, manifest.version, manifest.build, source, flag(alert));
            }
        }
        // An install may have failed or been refused while the manifest loaded, and both use the
        // same message; a check that succeeds clears it.
        setErrorMessage(std::nullopt);
        qCInfo(lcApplicationUpdate).noquote() << u"update check completed source=%1 remote=%2/%3 elapsed_ms=%4"_s.arg(
            source, manifest.version, manifest.build, QString::number(elapsed.elapsed()));
    } catch (const Error &error) {
        if (!self)
            co_return;
        // The offer from an earlier check is left as it was, so a failed check does not take away
        // an update already found.
        setErrorMessage(error.description());
        setStatusText(u"更新检查失败："_s + error.description());
        qCCritical(lcApplicationUpdate).noquote() << u"update check failed source=%1 elapsed_ms=%2 error=%3"_s.arg(
            source, QString::number(elapsed.elapsed()), describeErrorForLog(error));
    }

    setChecking(false);
    // However many manual requests arrived during the check, they lead to a single further one.
    // The flag is cleared first, so that check does not queue another by itself.
    if (m_pendingManualCheck) {
        m_pendingManualCheck = false;
        // Started once this check has wholly ended, so that one check runs at a time.
        QMetaObject::invokeMethod(
            this, [this] { checkManually(); }, Qt::QueuedConnection);
    }
}

// Fetches the manifest and returns it only after it has been decoded and validated against the
// settings. Failures are thrown for check to show.
QCoro::Task<ApplicationUpdateManifest> ApplicationUpdateManager::loadManifest()
{
    // Automatic checks leave before this point when there is no service, so here it is a manual
    // check that gets the error.
    if (!m_settings.isConfigured())
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::notConfigured);
    QUrl url = m_settings.manifestURL();
    validateRemoteURL(url, m_settings);

    QNetworkRequest request(url);
    // The file's certificates are added to the request's existing ones and do not replace them. If
    // it cannot be read, the request still goes out with those alone.
    if (!m_settings.caFile.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        if (!ssl.addCaCertificates(m_settings.caFile))
            qCWarning(lcApplicationUpdate).noquote() << u"update CA file unreadable path=%1"_s.arg(m_settings.caFile);
        request.setSslConfiguration(ssl);
    }
    HttpExchange exchange;
    exchange.request = std::move(request);
    exchange.idleTimeout = manifestTimeout;
    exchange.maximumBytes = maximumManifestBytes;
    // The target's host is lowered before the comparison, so hostName() has to be in lower case.
    // Scheme and host are copied into the function, which therefore does not depend on the manager
    // being alive.
    exchange.redirects = HttpRedirectRule::follow(
        maximumRedirects, [scheme = m_settings.scheme, host = m_settings.hostName()](const QUrl &target) {
            return target.scheme() == scheme && target.host().toLower() == host;
        });
    auto loading = HttpExchange::send(*m_network, std::move(exchange), m_cancel.token());
    HttpAnswer answer;
    try {
        answer = co_await loading;
    } catch (const HttpExchangeError &) {
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidResponse);
    } catch (const NetworkError &error) {
        // Too many redirects are told as an invalid response; other network errors keep their own
        // description.
        if (error.code() == NetworkError::httpTooManyRedirects)
            throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidResponse);
        throw;
    }
    if (!answer.isSuccess())
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidResponse);
    ApplicationUpdateManifest manifest = json::decode<ApplicationUpdateManifest>(answer.body);
    manifest.validate(m_settings);
    co_return manifest;
}

// Returns at once; progress and failure show only in the properties and signals.
void ApplicationUpdateManager::requestInstall(const ApplicationUpdateManifest &manifest, const QString &source)
{
    qCInfo(lcApplicationUpdate).noquote()
        << u"update install clicked source=%1 version=%2 build=%3"_s.arg(source, manifest.version, manifest.build);
    runDetached(downloadAndInstall(manifest));
}

// Takes the manifest by value because the coroutine outlives the call. A reference to the stored
// available update would also be emptied by the reset below.
QCoro::Task<void> ApplicationUpdateManager::downloadAndInstall(ApplicationUpdateManifest manifest)
{
    const QString subject = versionAndBuild(manifest);
    // Tested and set before the first suspension: two requests never both proceed.
    if (m_isDownloading) {
        qCInfo(lcApplicationUpdate).noquote() << u"duplicate update install request ignored "_s + subject;
        co_return;
    }
    // An empty text from the gate, or no gate at all, means the install may go on. A refusal comes
    // before any state is reset, so the offer stays on screen for another try.
    if (const QString refusal = m_installGate ? m_installGate() : QString(); !refusal.isEmpty()) {
        const ApplicationUpdateError error = ApplicationUpdateError::notNow(refusal);
        setErrorMessage(error.description());
        setStatusText(u"更新失败："_s + error.description());
        qCWarning(lcApplicationUpdate).noquote() << u"update install refused "_s + subject + u" reason="_s + refusal;
        co_return;
    }
    setDownloading(true);
    // The offer is withdrawn while its install runs, and put back in the error branch below.
    setAvailableUpdate(std::nullopt);
    setPresentedUpdate(std::nullopt);
    setDownloadProgress(0, 0, manifest.packageSize);
    setErrorMessage(std::nullopt);
    const QString label = manifest.version + u"（构建 "_s + manifest.build + u"）"_s;
    setStatusText(u"正在下载更新包："_s + label);
    qCInfo(lcApplicationUpdate).noquote() << u"update install started "_s + subject;

    QPointer<ApplicationUpdateManager> self(this);
    try {
        auto downloading = download(manifest);
        const QString package = co_await downloading;
        // download has passed the file on to this coroutine, so with the manager gone it must be
        // removed here or it would stay behind.
        if (!self) {
            QFile::remove(package);
            co_return;
        }
        qCInfo(lcApplicationUpdate).noquote() << u"update download completed "_s + subject;
        setStatusText(u"正在校验更新包："_s + label);
        // The work gets its own copies of path, manifest and settings, so it can finish even if
        // the manager is destroyed meanwhile.
        auto staging = runConcurrently([package, manifest, settings = m_settings] {
            return ApplicationUpdateStaging::stageAndValidate(package, manifest, settings);
        });
        const QString staged = co_await staging;
        if (!self)
            co_return;
        qCInfo(lcApplicationUpdate).noquote() << u"update package validated "_s + subject;
        // Throws like the steps before it, so a missing updater or a late refusal also puts the
        // offer back.
        handOff(manifest, staged);
    } catch (const Error &error) {
        if (!self)
            co_return;
        setAvailableUpdate(manifest);
        setErrorMessage(error.description());
        setStatusText(u"更新失败："_s + error.description());
        qCCritical(lcApplicationUpdate).noquote()
            << u"update install failed %1 error=%2"_s.arg(subject, describeErrorForLog(error));
    }
    // Also reached after a successful hand-off, since the quit is only queued then.
    setDownloading(false);
}

// Returns the path of a package whose size and digest match the manifest; the caller then owns the
// file. The manifest is a reference, which holds because the awaiting downloadAndInstall keeps it
// in its own frame.
QCoro::Task<QString> ApplicationUpdateManager::download(const ApplicationUpdateManifest &manifest)
{
    validateRemoteURL(manifest.packageURL, m_settings);
    const qint64 expected = manifest.packageSize;
    QPointer<ApplicationUpdateManager> self(this);
    ModelFileDownloader downloader(
        DownloadConfiguration{.folder = m_settings.downloadsFolder,
                              .caFile = m_settings.caFile,
                              // One byte past the announced size already proves the package wrong.
                              .maximumBytes = expected},
        [self, expected](const ModelFileTransferProgress &progress) {
            ApplicationUpdateManager *const target = self.data();
            if (!target)
                return;
            // Reports are delivered through the manager's event loop. The pointer is tested again
            // on arrival because the manager may have gone since the report was queued.
            QMetaObject::invokeMethod(
                target,
                [self, progress, expected] {
                    if (self)
                        self->publishDownloadProgress(progress, expected);
                },
                Qt::QueuedConnection);
        });
    ModelFileTransferResult result;
    try {
        auto downloading = downloader.download(manifest.packageURL);
        result = co_await downloading;
    } catch (const ModelFileDownloaderError &error) {
        // The downloader stopped at the limit, so the size reported here is what had arrived by
        // then and not the full length of the body.
        if (error.kind() == ModelFileDownloaderError::Case::tooLarge)
            throw ApplicationUpdateError::packageSizeMismatch(expected, error.receivedBytes());
        throw;
    }
    // From here on, each check that throws removes the file. The guard is dismissed only once all
    // have passed.
    auto removePackage = qScopeGuard([&result] { QFile::remove(result.location); });

    // An answer without a status counts as 0 and is refused like any other outside 200 to 299.
    const int status = result.response.httpStatus.value_or(0);
    if (status < 200 || status > 299)
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidResponse);
    const QFileInfo file(result.location);
    if (!file.exists())
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::invalidArchive);
    // The size first: a longer body says more plainly what went wrong than its digest does.
    if (file.size() != expected)
        throw ApplicationUpdateError::packageSizeMismatch(expected, file.size());
    // The texts are compared exactly, so both digests must use the same letter case.
    if (result.sha256 != manifest.packageSHA256)
        throw ApplicationUpdateError::checksumMismatch(manifest.packageSHA256, result.sha256);

    removePackage.dismiss();
    if (self)
        setDownloadProgress(1, file.size(), expected);
    // The lower bound avoids a division by zero for a download too quick to measure. With
    // 5,000,000 bytes in 2 seconds the log shows 2,500,000.
    const double seconds = std::max(result.durationSeconds, 0.001);
    qCInfo(lcApplicationUpdate).noquote()
        << u"update package downloaded bytes=%1 duration_ms=%2 average_bytes_per_second=%3 sha256=%4"_s.arg(
               QString::number(file.size()), QString::number(qint64(result.durationSeconds * 1000)),
               QString::number(qint64(double(result.receivedBytes) / seconds)), result.sha256);
    co_return result.location;
}

void ApplicationUpdateManager::publishDownloadProgress(const ModelFileTransferProgress &progress, qint64 expectedBytes)
{
    // A report that arrives after the install ended changes nothing.
    if (!m_isDownloading)
        return;
    // Without a total from the server the announced package size is used. The lower bound of 1
    // here and in the next line keeps the division defined when a size is zero.
    const qint64 total = progress.totalBytes.value_or(std::max<qint64>(expectedBytes, 1));
    // 512 of 2048 bytes give 0.25, shown as 25%. The clamp holds the value at 1 if more arrives
    // than the total says, and the percentage is cut, not rounded: 999 of 1000 shows 99%.
    const double fraction = std::clamp(double(progress.receivedBytes) / double(std::max<qint64>(total, 1)), 0.0, 1.0);
    setDownloadProgress(fraction, progress.receivedBytes, total);
    setStatusText(u"正在下载更新包："_s + QString::number(int(fraction * 100)) + u'%');
}

// Starts the updater and then lets this process end. Everything that can refuse comes before the
// quit, so a failure leaves tavik running. The installationFolder, startDetached and quit
// functions must be set by now, as they are called without a test.
void ApplicationUpdateManager::handOff(const ApplicationUpdateManifest &manifest, const QString &staged)
{
    const QString folder = m_handOff.installationFolder();
    const QString updater = folder.isEmpty() ? QString() : InstallationFolder::updaterProgram(folder);
    const QFileInfo program(updater);
    if (updater.isEmpty() || !program.isFile() || !program.isExecutable())
        throw ApplicationUpdateError::plain(ApplicationUpdateError::Case::updaterMissing);
    // A meeting may have started while the package downloaded: the process does not end under it.
    if (const QString refusal = m_installGate ? m_installGate() : QString(); !refusal.isEmpty())
        throw ApplicationUpdateError::notNow(refusal);
    // Affects only the log and the status text; the updater gets the same arguments either way.
    const bool administrator = m_handOff.needsAdministrator && m_handOff.needsAdministrator(folder);
    // Throws if the updater cannot be started, and then neither the signal nor the quit below
    // happens.
    m_handOff.startDetached(updater, {folder, staged, QString::number(QCoreApplication::applicationPid())});
    qCInfo(lcApplicationUpdate).noquote() << u"validated update handed to updater "_s + versionAndBuild(manifest)
            + u" administrator="_s + flag(administrator);
    setStatusText(administrator ? u"更新已验证，正在重启 tavik；接下来系统会请求管理员授权"_s
                                : u"更新已验证，正在重启 tavik"_s);
    // Set before the signal, so that whoever receives it already finds the hand-off recorded.
    m_hasHandedOff = true;
    Q_EMIT handedOff();
    m_handOff.quit();
}

void ApplicationUpdateManager::ignoreAvailableUpdate()
{
    if (!m_availableUpdate)
        return;
    // A copy, because the reset below empties the stored update while its version is still needed
    // for the texts.
    const ApplicationUpdateManifest ignored = *m_availableUpdate;
    // The temporary settings object is destroyed at the end of the statement, which writes the
    // value out.
    QSettings(m_preferencesPath, QSettings::IniFormat).setValue(ignoredKey, ignored.identity());
    setAvailableUpdate(std::nullopt);
    setPresentedUpdate(std::nullopt);
    setStatusText(u"已忽略版本 "_s + ignored.version);
    qCInfo(lcApplicationUpdate).noquote()
        << u"update ignored version=%1 build=%2"_s.arg(ignored.version, ignored.build);
}

// Like the other setters below, stores first and then signals, even when the value is unchanged;
// receivers read the new value.
void ApplicationUpdateManager::setAvailableUpdate(std::optional<ApplicationUpdateManifest> update)
{
    m_availableUpdate = std::move(update);
    Q_EMIT availableUpdateChanged();
}

void ApplicationUpdateManager::setPresentedUpdate(std::optional<ApplicationUpdateManifest> update)
{
    m_presentedUpdate = std::move(update);
    Q_EMIT presentedUpdateChanged();
}

void ApplicationUpdateManager::setErrorMessage(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void ApplicationUpdateManager::setChecking(bool checking)
{
    m_isChecking = checking;
    Q_EMIT isCheckingChanged();
}

void ApplicationUpdateManager::setDownloading(bool downloading)
{
    m_isDownloading = downloading;
    Q_EMIT isDownloadingChanged();
}

// The three values change together under one signal, so a receiver never sees a fraction that
// belongs to other byte counts.
void ApplicationUpdateManager::setDownloadProgress(double progress, qint64 received, qint64 total)
{
    m_downloadProgress = progress;
    m_downloadedBytes = received;
    m_downloadTotalBytes = total;
    Q_EMIT downloadProgressChanged();
}

void ApplicationUpdateManager::setStatusText(const QString &text)
{
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

} // namespace tavik
