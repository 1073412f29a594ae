/*
 * Downloads one file to a uniquely named path while hashing it, on a thread made for that
 * download. The coroutine at the end starts a DownloadJob there and sleeps until the job stores
 * its result or error in the shared Outcome and wakes it. Inside the job, Qt's signals lead from
 * headers through data to the end of the reply, with a redirect starting the cycle again. Whatever
 * ends the download goes through finish, which accepts the first outcome only. Success leaves the
 * file to the caller; failure removes it.
 */
#include "core/download/ModelFileDownloader.h"

#include "core/async/Wake.h"
#include "core/backend/HttpExchange.h"
#include "core/backend/NetworkError.h"
#include "core/download/Sha256.h"
#include "core/util/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tavik {

ModelFileDownloaderError ModelFileDownloaderError::missingResponse()
{
    return {Case::missingResponse, u"模型下载缺少 HTTP 响应"_s};
}

ModelFileDownloaderError ModelFileDownloaderError::missingDownloadedFile()
{
    return {Case::missingDownloadedFile, u"模型下载完成但临时文件不存在"_s};
}

ModelFileDownloaderError ModelFileDownloaderError::fileUnwritable(const QString &path, const QString &reason)
{
    return {Case::fileUnwritable, u"cannot write "_s + path + u": "_s + reason};
}

ModelFileDownloaderError ModelFileDownloaderError::tooLarge(qint64 limit, qint64 received)
{
    ModelFileDownloaderError error(Case::tooLarge,
                                   u"download passed its limit of "_s + QString::number(limit) + u" bytes"_s);
    error.m_received = received;
    return error;
}

namespace {

constexpr int maximumRedirects = 16;
constexpr qint64 readBufferBytes = 1 << 20;
// Least time between two progress reports, apart from the one that completes the announced length.
constexpr auto progressInterval = std::chrono::milliseconds(250);

// Qt marks 4xx/5xx answers as errors; for this downloader they are answers the caller judges.
bool isHttpAnswer(QNetworkReply::NetworkError error)
{
    // The ranges are Qt's enum values, not HTTP codes: a 404 arrives as ContentNotFoundError (203)
    // and a 500 as InternalServerError (401), both answers. A refused connection is 1 and stays a
    // failure.
    const int code = int(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    // Text that is not an IP literal gives a null address. No name is looked up, so a host name
    // other than localhost counts as remote even if it resolves to 127.0.0.1.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The one outcome of a download, handed from its thread to the awaiting one.
struct Outcome {
    std::mutex mutex;
    std::optional<ModelFileTransferResult> result;
    std::exception_ptr error;
    // Points into the coroutine's frame. It is read and cleared under the mutex, so the job cannot
    // wake a frame that has already gone.
    QPointer<Wake> wake;
};

// Lives on the download's own thread: the requests, the file and the hash.
class DownloadJob : public QObject {
public:
    DownloadJob(const DownloadConfiguration &configuration, const ModelFileDownloader::ProgressHandler &progress,
                Clock &clock, std::shared_ptr<Outcome> outcome)
        : m_configuration(configuration), m_progress(progress), m_clock(clock), m_outcome(std::move(outcome))
    {
    }

    // Has to run on the download's thread, because the network manager and timers created here
    // belong to the thread that creates them.
    void start(const QUrl &url, const CancelToken &token)
    {
        m_startedAt = m_clock.monotonicNow();
        m_manager = new QNetworkAccessManager(this);
        // dropReply deletes the replies itself; automatic deletion would compete with it over the
        // same object.
        m_manager->setAutoDeleteReplies(false);
        m_sslConfiguration = QSslConfiguration::defaultConfiguration();
        if (!m_configuration.caFile.isEmpty()) {
            auto authorities = m_sslConfiguration.caCertificates();
            // The extra authorities are added to the default ones and do not replace them.
            authorities += QSslCertificate::fromPath(m_configuration.caFile, QSsl::Pem);
            m_sslConfiguration.setCaCertificates(authorities);
        }
        m_limit = new QTimer(this);
        m_limit->setSingleShot(true);
        m_limit->setTimerType(Qt::PreciseTimer);
        connect(m_limit, &QTimer::timeout, this, [this] { abortWith(NetworkError::timedOut); });
        // Runs once for the whole download, redirects included, and is not restarted by request. A
        // limit of zero or less means no overall limit.
        if (m_configuration.totalLimit.count() > 0)
            m_limit->start(m_configuration.totalLimit);
        m_idle = new QTimer(this);
        m_idle->setSingleShot(true);
        m_idle->setTimerType(Qt::PreciseTimer);
        m_idle->setInterval(m_configuration.idleTimeout);
        connect(m_idle, &QTimer::timeout, this, [this] { abortWith(NetworkError::timedOut); });

        const QString folder = m_configuration.folder;
        m_path = folder + u"/tavik-model-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_file.setFileName(m_path);
        // NewOnly refuses a path that already exists, so the download cannot overwrite another
        // file.
        if (!QDir().mkpath(folder) || !m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fail(std::make_exception_ptr(ModelFileDownloaderError::fileUnwritable(m_path, m_file.errorString())));
            return;
        }
        // Checked after the file is created, so this path goes through fail, which also removes
        // the empty file.
        if (token.isCancelled()) {
            fail(std::make_exception_ptr(NetworkError::urlError(NetworkError::cancelled)));
            return;
        }
        m_redirects.emplace(HttpRedirectRule::follow(maximumRedirects), url, false);
        request(url);
    }

    void cancel() { abortWith(NetworkError::cancelled); }

private:
    void request(const QUrl &url)
    {
        m_current = url;
        QNetworkRequest request(url);
        // Qt must not follow redirects on its own: onHeaders applies the redirect rule to each hop
        // and counts it against the maximum.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (url.scheme() == u"https"_s)
            request.setSslConfiguration(m_sslConfiguration);
        // Chosen anew for each request, since a redirect can lead from a loopback address to
        // another host or back. Loopback addresses bypass the proxy even when the system proxy is
        // enabled.
        m_manager->setProxy(isLoopback(url) || !m_configuration.useSystemProxy
                                ? QNetworkProxy(QNetworkProxy::NoProxy)
                                : QNetworkProxy(QNetworkProxy::DefaultProxy));
        m_reply = m_manager->get(request);
        // A bounded buffer keeps Qt's network thread and this one in step; unbounded, the network
        // thread piles up hundreds of megabytes that are then handed over in slow large copies.
        m_reply->setReadBufferSize(readBufferBytes);
        m_headersSeen = false;
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { onHeaders(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { onData(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        // Each progress signal restarts the idle timer, so it fires only after a full idle timeout
        // without progress. A slow but steady transfer is ended by the overall limit, if there is
        // one.
        connect(m_reply, &QNetworkReply::downloadProgress, m_idle, qOverload<>(&QTimer::start));
        m_idle->start();
    }

    void onHeaders()
    {
        // Several signals lead here, and request resets the flag for each hop; without it one
        // redirect could be followed twice.
        if (m_headersSeen || !m_reply)
            return;
        m_headersSeen = true;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Overwritten on each hop, so the result describes the last answer and not the redirects
        // before it.
        m_response.url = m_current;
        m_response.httpStatus = status.isValid() ? std::optional(status.toInt()) : std::nullopt;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_response.expectedLength = length.isValid() ? std::optional(length.toLongLong()) : std::nullopt;

        if (!status.isValid())
            return;
        // A redirect the rule does not follow (from https down to http) reaches the caller as it is.
        std::optional<QUrl> target;
        try {
            target = m_redirects->next(status.toInt(), m_reply->rawHeader("location"));
        } catch (const NetworkError &) {
            fail(std::current_exception());
            return;
        }
        if (!target)
            return;
        // The old reply is detached first, so that its remaining signals cannot be taken for those
        // of the new request.
        dropReply();
        request(*target);
    }

    void onData()
    {
        QNetworkReply *const reply = m_reply;
        if (!reply)
            return;
        // Headers are handled before any byte is read, so the body of a followed redirect never
        // reaches the file or the hash. The comparison below notices that the reply was replaced
        // or dropped meanwhile.
        onHeaders();
        if (m_reply != reply)
            return; // a redirect was followed, or the download ended
        if (!reply->isOpen())
            return; // aborted
        const QByteArray data = reply->readAll();
        if (data.isEmpty())
            return;
        // With 100 bytes announced and 90 received, a block of 20 would make 110 and ends the
        // download before it is written.
        if (m_response.expectedLength && m_received + data.size() > *m_response.expectedLength) {
            // More than announced: a body that was not the one described.
            abortWith(NetworkError::badServerResponse);
            return;
        }
        // Reaching the limit exactly is allowed. The error carries the count that includes the
        // refused block, although that block is not written.
        if (m_configuration.maximumBytes && m_received + data.size() > *m_configuration.maximumBytes) {
            const qint64 received = m_received + data.size();
            dropReply();
            fail(std::make_exception_ptr(ModelFileDownloaderError::tooLarge(*m_configuration.maximumBytes, received)));
            return;
        }
        if (m_file.write(data) != data.size()) {
            const QString reason = m_file.errorString();
            dropReply();
            fail(std::make_exception_ptr(ModelFileDownloaderError::fileUnwritable(m_path, reason)));
            return;
        }
        // Hash and counter advance only after the whole block was accepted by write, so both
        // describe the same bytes; onFinished compares the counter with the size on disk.
        m_hash.push(data);
        m_received += data.size();
        report();
    }

    void report()
    {
        const Clock::MonotonicTime now = m_clock.monotonicNow();
        // An announced length of 0 is reported as unknown, which keeps a receiver from dividing by
        // a zero total.
        const std::optional<qint64> total =
            m_response.expectedLength && *m_response.expectedLength >= 1 ? m_response.expectedLength : std::nullopt;
        // The first block and the one that reaches the total are reported regardless of the
        // interval, so a download of known length ends with a complete report.
        const bool due = !m_lastProgressAt || now - *m_lastProgressAt >= progressInterval
            || (total && m_received >= *total);
        if (!due || !m_progress)
            return;
        m_lastProgressAt = now;
        // The speed is the average since the start, not a momentary rate: 5,000,000 bytes after 2
        // s give 2,500,000 per second. The floor of 1 ms avoids a division by zero. The handler
        // runs on the download's thread.
        const double elapsed = std::max(std::chrono::duration<double>(now - m_startedAt).count(), 0.001);
        m_progress(ModelFileTransferProgress{m_received, total, double(m_received) / elapsed});
    }

    void onFinished()
    {
        QNetworkReply *const reply = m_reply;
        if (!reply)
            return;
        // Takes in what is still buffered. This can itself follow a redirect or end the download,
        // in which case the reply has changed and the rest must not run.
        onData();
        if (m_reply != reply)
            return;
        const QNetworkReply::NetworkError failure = m_reply->error();
        const QString failureText = m_reply->errorString();
        const bool isFile = m_current.isLocalFile();
        dropReply();
        // Comes before Qt's own error, which after an abort would hide whether a timeout, a
        // cancellation or an oversized body was the cause.
        if (m_abortCode) {
            fail(std::make_exception_ptr(NetworkError::urlError(*m_abortCode)));
            return;
        }
        // Qt reports a missing local file with an error from the same range as a 404. A local file
        // has no HTTP status for the caller to judge, so any error is a failure there.
        if (!isHttpAnswer(failure) || (isFile && failure != QNetworkReply::NoError)) {
            fail(std::make_exception_ptr(NetworkError::fromQt(failure, failureText)));
            return;
        }
        if (!isFile && !m_response.httpStatus) {
            fail(std::make_exception_ptr(ModelFileDownloaderError::missingResponse()));
            return;
        }
        // Qt takes a close before the announced length as the end; it is a cut body.
        if (m_response.expectedLength && m_received != *m_response.expectedLength) {
            fail(std::make_exception_ptr(NetworkError::urlError(NetworkError::networkConnectionLost)));
            return;
        }
        if (isFile)
            m_response.url = m_current;
        // The digest is of the bytes received; it stands for the file only when all of them are
        // on disk. A small file is written at all only by the flush, which a full disk or quota
        // refuses there and not in write(); what the file system only finds out while writing
        // back comes with the sync, on this descriptor.
        const bool flushed = m_file.flush() && ::fsync(m_file.handle()) == 0;
        // Only after the sync, because closing gives up the descriptor that fsync needs.
        m_file.close();
        if (!flushed || m_file.error() != QFileDevice::NoError) {
            fail(std::make_exception_ptr(ModelFileDownloaderError::fileUnwritable(m_path, m_file.errorString())));
            return;
        }
        if (!QFile::exists(m_path)) {
            fail(std::make_exception_ptr(ModelFileDownloaderError::missingDownloadedFile()));
            return;
        }
        // A last comparison of the file itself with the bytes counted, before its digest is handed
        // out.
        const qint64 onDisk = QFileInfo(m_path).size();
        if (onDisk != m_received) {
            fail(std::make_exception_ptr(ModelFileDownloaderError::fileUnwritable(
                m_path, u"%1 bytes on disk of %2 received"_s.arg(onDisk).arg(m_received))));
            return;
        }
        ModelFileTransferResult result;
        result.location = m_path;
        result.response = m_response;
        result.receivedBytes = m_received;
        result.durationSeconds =
            std::max(std::chrono::duration<double>(m_clock.monotonicNow() - m_startedAt).count(), 0.001);
        result.sha256 = m_hash.cut().get();
        finish([&](Outcome &outcome) { outcome.result = std::move(result); });
    }

    // Ends the download with a code that onFinished reports once the aborted reply finishes;
    // without a reply it fails at once. The first code is kept, so a cancellation after a timeout
    // still reads as a timeout. The check of m_done matters: a cancellation arriving after success
    // would otherwise reach fail and delete the delivered file.
    void abortWith(int code)
    {
        if (m_done)
            return;
        if (!m_abortCode)
            m_abortCode = code;
        if (m_reply)
            m_reply->abort(); // finished follows
        else
            fail(std::make_exception_ptr(NetworkError::urlError(code)));
    }

    void dropReply()
    {
        if (!m_reply)
            return;
        // The member is cleared and the signals are disconnected before the abort, because
        // aborting emits signals that would otherwise re-enter onFinished or restart the idle
        // timer.
        QNetworkReply *reply = std::exchange(m_reply, nullptr);
        reply->disconnect(this);
        reply->disconnect(m_idle);
        if (reply->isRunning())
            reply->abort();
        // Deferred because this often runs inside a signal of that same reply, where deleting it
        // directly would pull it away from under its caller.
        reply->deleteLater();
    }

    // Ends the download with an error and discards the partial file. Must not be called after a
    // success, since the file is removed before finish looks at m_done.
    void fail(std::exception_ptr error)
    {
        dropReply();
        m_file.close();
        QFile::remove(m_path);
        finish([&](Outcome &outcome) { outcome.error = std::move(error); });
    }

    template<typename Fill>
    void finish(Fill fill)
    {
        if (m_done)
            return;
        m_done = true;
        // A timer left running could still call abortWith while the job waits for its deletion.
        m_idle->stop();
        m_limit->stop();
        // The wake happens under the lock too: the coroutine clears the pointer under the same
        // mutex before its Wake is destroyed, so the object lives for the whole call.
        std::lock_guard lock(m_outcome->mutex);
        fill(*m_outcome);
        if (m_outcome->wake)
            m_outcome->wake->wakeLater();
    }

    DownloadConfiguration m_configuration;
    ModelFileDownloader::ProgressHandler m_progress;
    Clock &m_clock;
    std::shared_ptr<Outcome> m_outcome;
    QNetworkAccessManager *m_manager = nullptr;
    QSslConfiguration m_sslConfiguration;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_idle = nullptr;
    QTimer *m_limit = nullptr;
    QUrl m_current;
    TransferResponse m_response;
    bool m_headersSeen = false;
    std::optional<HttpRedirectChain> m_redirects;
    std::optional<int> m_abortCode;
    bool m_done = false;
    QString m_path;
    QFile m_file;
    Sha256Pipe m_hash;
    qint64 m_received = 0;
    Clock::MonotonicTime m_startedAt;
    std::optional<Clock::MonotonicTime> m_lastProgressAt;
};

} // namespace

namespace {

// The threads of delivered downloads, which end on their own once their job is deleted.
struct EndingThreads {
    std::mutex mutex;
    // Weak pointers, because the thread objects delete themselves after finishing and leave null
    // entries behind.
    QList<QPointer<QThread>> threads;
};

EndingThreads &endingThreads()
{
    static EndingThreads ending;
    return ending;
}

void endsWithTheApplication(QThread *thread)
{
    static std::once_flag registered;
    // Post routines run while the QCoreApplication is being destroyed; one registration serves all
    // downloads.
    std::call_once(registered, [] { qAddPostRoutine(&ModelFileDownloader::finishEndingThreads); });
    EndingThreads &ending = endingThreads();
    std::lock_guard lock(ending.mutex);
    // Drops the entries of threads that are already gone, so the list does not grow with every
    // download.
    ending.threads.removeAll(nullptr);
    ending.threads.append(thread);
}

} // namespace

void ModelFileDownloader::finishEndingThreads()
{
    QList<QPointer<QThread>> threads;
    {
        EndingThreads &ending = endingThreads();
        std::lock_guard lock(ending.mutex);
        // Taken out under the lock and waited for without it, so a long teardown does not block
        // another download that is adding its thread.
        threads.swap(ending.threads);
    }
    for (const QPointer<QThread> &thread : std::as_const(threads)) {
        if (thread)
            thread->wait();
    }
}

ModelFileDownloader::ModelFileDownloader(DownloadConfiguration configuration, ProgressHandler progressHandler,
                                         Clock &clock)
    : m_configuration(std::move(configuration)), m_progressHandler(std::move(progressHandler)), m_clock(clock)
{
}

QCoro::Task<ModelFileTransferResult> ModelFileDownloader::download(QUrl url, CancelToken token)
{
    // One object serves one download; a second call trips this assertion in debug builds.
    Q_ASSERT(!m_used);
    m_used = true;
    if (token.isCancelled())
        throw NetworkError::urlError(NetworkError::cancelled);

    Wake wake;
    auto outcome = std::make_shared<Outcome>();
    outcome->wake = &wake;

    // The thread ends with this frame. The job (with Qt's network objects, whose teardown takes
    // a while) is deleted on its own thread, which only then quits, so that deleting the thread
    // object here never waits for that teardown. After an outcome this frame does not wait at
    // all; a frame that goes before its outcome (the caller dropped the task) waits for the
    // thread, so that no late progress report reaches a handler that is gone.
    auto *thread = new QThread;
    thread->setObjectName(u"model download"_s);
    auto *job = new DownloadJob(m_configuration, m_progressHandler, m_clock, outcome);
    job->moveToThread(thread);
    QObject::connect(
        job, &QObject::destroyed, thread, [thread] { thread->quit(); }, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    bool delivered = false;
    // Declared after the Wake and the outcome, so it runs before either is destroyed, on success,
    // error and a dropped task alike.
    const auto stopThread = qScopeGuard([&] {
        {
            std::lock_guard lock(outcome->mutex);
            outcome->wake = nullptr;
        }
        // Queued before the deletion below, so the job aborts its transfer and removes its partial
        // file while it still exists.
        if (!delivered)
            QMetaObject::invokeMethod(
                job, [job] { job->cancel(); }, Qt::QueuedConnection);
        job->deleteLater();
        if (delivered)
            endsWithTheApplication(thread);
        else
            thread->wait();
    });
    thread->start();
    QMetaObject::invokeMethod(
        job, [job, url, token] { job->start(url, token); }, Qt::QueuedConnection);
    {
        // The callback only queues the call, since the token may be tripped from any thread. Start
        // was queued earlier, so cancel finds the job set up even if the token is already tripped
        // here. Leaving this block unregisters the callback before the job is deleted.
        std::stop_callback onCancel(token.stopToken(), [job] {
            QMetaObject::invokeMethod(
                job, [job] { job->cancel(); }, Qt::QueuedConnection);
        });
        co_await wake.woken();
    }
    // Set before the error is rethrown: a failure is an outcome too, and the guard then need not
    // cancel or wait.
    delivered = true;

    // Declared after the guard and therefore released before it runs; the guard locks the same
    // mutex and would otherwise deadlock.
    std::lock_guard lock(outcome->mutex);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->result);
}

} // namespace tavik
