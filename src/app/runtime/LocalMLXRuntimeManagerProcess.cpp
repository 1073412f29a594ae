// Start, health wait and stop of the local runtime's child process.
#include "app/runtime/LocalMLXRuntimeError.h"
#include "app/runtime/LocalMLXRuntimeManager.h"

#include "core/backend/HealthResponse.h"
#include "core/backend/HttpExchange.h"
#include "core/download/Cancellation.h"
#include "core/util/Json.h"
#include "core/util/LogCategories.h"
#include "platform/files/FileSystem.h"

#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// Limits the whole wait in waitUntilHealthy. It is tested only between attempts, so a request or
// sleep begun just before the deadline can end a little after it.
constexpr auto healthDeadline = 300s;
constexpr auto healthRequestTimeout = 2s;
constexpr auto healthInterval = 500ms;
constexpr auto stopPollInterval = 100ms;
// A child left behind by a failed start gets this long after its terminate request.
constexpr int abandonedKillMs = 5000;
// logTail reads no more than this from the end of the log: a file of 20000 bytes is read from
// offset 3616, a shorter one from its start.
constexpr qint64 logTailBytes = 16384;

// An error whose text is the platform's own (a launch failure).
class PlatformText : public Error {
public:
    explicit PlatformText(QString text) : Error(std::move(text)) {}
};

// A health answer is a few kilobytes; anything far larger on the runtime's port is refused as it
// arrives.
constexpr qint64 healthBodyLimit = qint64(1) << 20;

// The revision an answer names, when it names one as a string.
std::optional<QString> namedRevision(const JsonObjectReader &reader)
{
    try {
        // A value of another type counts as no name here: the caller is already building a
        // mismatch error, and a second decoding error would replace it.
        return reader.optional<QString>(u"deployment_revision");
    } catch (const JsonDecodingError &) {
        return std::nullopt;
    }
}

} // namespace

std::optional<qint64> LocalMLXRuntimeManager::processId() const
{
    // start sets m_process only after the launch succeeded, so a child that is still being
    // launched has no identifier here.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return std::nullopt;
    return m_process->processId();
}

QCoro::Task<void> LocalMLXRuntimeManager::start(QMap<QString, QString> environment, CancelToken token)
{
    if (!m_executablePath || !m_runtimeRoot || !m_runtimeVersion) {
        setState(LocalMLXRuntimeState::failed(LocalMLXRuntimeError::notInstalledText()));
        throw LocalMLXRuntimeError::operationUnavailable(LocalMLXRuntimeError::notInstalledText());
    }
    // One child at a time: this also refuses a start while a stopped child is still on its way
    // out, because m_process is cleared by handleExit and not by stop.
    if (m_process) {
        setState(LocalMLXRuntimeState::failed(LocalMLXRuntimeError::processExistsText()));
        throw LocalMLXRuntimeError::operationUnavailable(LocalMLXRuntimeError::processExistsText());
    }
    const QString version = *m_runtimeVersion;
    const QString executable = *m_executablePath;
    const QString root = *m_runtimeRoot;
    const QString revision = deploymentRevision(version);
    setState(LocalMLXRuntimeState::starting(version));
    // Processes of earlier runs that have ended are no longer needed.
    for (QProcess *old : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        // An abandoned child that has not ended yet is kept, since destroying a running QProcess
        // kills it and waits for it. A later start collects it.
        if (old->state() == QProcess::NotRunning)
            delete old;
    }
    QPointer<QProcess> process = new QProcess(this);

    std::exception_ptr failure;
    try {
        const QString dataDir = m_options.places.dataDir();
        FileSystem::createFolders(dataDir + u"/audio"_s);
        // The log file is opened and its header written before the child is launched, so the
        // header stands above everything this run prints.
        openLogHandle();
        writeLogHeader(version, executable);

        process->setProgram(executable);
        process->setArguments({});
        process->setWorkingDirectory(m_options.places.localBackendDir);
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Append keeps the header and earlier runs; the default mode would truncate the file. With
        // the channels merged, the child's standard error lands here as well.
        process->setStandardOutputFile(m_options.places.logFile, QIODevice::Append);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        // Each insert replaces a value of the same name, so the order is the precedence: the
        // inherited environment first, then the fixed values, then the caller's map, which wins
        // over both.
        QProcessEnvironment layered = QProcessEnvironment::systemEnvironment();
        layered.insert(u"TAVIK_HOST"_s, u"127.0.0.1"_s);
        layered.insert(u"TAVIK_PORT"_s, QString::number(m_options.port));
        layered.insert(u"TAVIK_DB"_s, dataDir + u"/meetings.sqlite3"_s);
        layered.insert(u"TAVIK_AUDIO_DIR"_s, dataDir + u"/audio"_s);
        layered.insert(u"TAVIK_OPUS_LIBRARY"_s, root + u"/_internal/libopus.so"_s);
        layered.insert(u"TAVIK_DEPLOYMENT_REVISION"_s, revision);
        layered.insert(u"TAVIK_CONFIG_PROFILE"_s, QString(configProfile));
        layered.insert(u"PYTHONUNBUFFERED"_s, u"1"_s);
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            layered.insert(it.key(), it.value());
        process->setProcessEnvironment(layered);
        // The runtime never outlives tavik: the kernel sends it SIGTERM when the thread that
        // started it ends, even when tavik is killed. A parent already gone by then is caught
        // by comparing the parent's identifier.
        const pid_t parent = getpid();
        // Runs in the child between fork and exec, where only plain system calls belong. The death
        // signal is requested before the parent is compared: in the opposite order a parent dying
        // between the two steps would go unnoticed.
        process->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
        });

        // A flag left over from an earlier stop would make handleExit report a crash of this child
        // as an orderly stop.
        m_isStopping = false;
        // Connected before the launch so that no exit is missed. The raw pointer serves handleExit
        // to recognise the child, and the version is captured so that the state names the one that
        // was started.
        connect(process, &QProcess::finished, this,
                [this, raw = process.data(), version](int, QProcess::ExitStatus) { handleExit(raw, version); });
        process->start(QIODevice::ReadOnly);
        // Blocks this thread for up to ten seconds. A launch that fails here leaves m_process
        // unset, so the cleanup below has nothing to clear and the next start is not refused.
        if (!process->waitForStarted(10000))
            throw PlatformText(process->errorString());
        m_process = process;
        qCInfo(lcLocalMlx, "local MLX started pid=%lld version=%s executable=%s log=%s", process->processId(),
               qUtf8Printable(version), qUtf8Printable(executable), qUtf8Printable(logPath()));
        token.throwIfCancelled();

        co_await waitUntilHealthy(process, revision, token);

        // The child may have ended while the last health request was under way, so ready is set
        // only after looking again; the QPointer also covers a deleted process object.
        if (process && process->state() != QProcess::NotRunning) {
            setState(LocalMLXRuntimeState::ready(version, runtimeBaseURL()));
            qCInfo(lcLocalMlx, "local MLX ready pid=%lld version=%s base_url=%s", process->processId(),
                   qUtf8Printable(version), qUtf8Printable(runtimeBaseURL()));
            co_return;
        }
        throw LocalMLXRuntimeError::processExited(process ? process->exitCode() : 0, logTail(), logPath());
    } catch (...) {
        failure = std::current_exception();
    }

    // Read before abandon, because QProcess reports 0 once the child has ended.
    const qint64 pid = process ? process->processId() : 0;
    // Cleared before the child is terminated: handleExit then ignores its finished signal, which
    // would otherwise overwrite the state set below with a second failure.
    if (m_process == process)
        m_process = nullptr;
    abandon(process);
    closeLogHandle();
    // A cancelled start is not shown as a failure: discoverRuntime is called in place of setting a
    // failed state, and callers get CancelledError whatever exception the cancellation surfaced
    // as.
    if (isCancellation(failure, token)) {
        discoverRuntime();
        qCInfo(lcLocalMlx, "local MLX start cancelled pid=%lld", pid);
        throw CancelledError();
    }
    const QString description = failureDescription(failure);
    setState(LocalMLXRuntimeState::failed(description));
    qCCritical(lcLocalMlx, "local MLX start failed error=%s log=%s", qUtf8Printable(description),
               qUtf8Printable(logPath()));
    // The original exception goes on with its own type, so a caller can still tell a health
    // time-out from a launch failure.
    std::rethrow_exception(failure);
}

// Asks the child to end without waiting for it, so a failed start can report at once. The process
// object stays a child of the manager until a later start deletes it.
void LocalMLXRuntimeManager::abandon(QProcess *process)
{
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning)
        return; // removed at the next start
    process->terminate();
    // With the process as context object the timer is dropped when the process is deleted, so the
    // lambda never sees a dangling pointer.
    QTimer::singleShot(abandonedKillMs, Qt::PreciseTimer, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

// Asks again until one check passes, the child ends, the token is cancelled or the deadline is
// reached. The parameters are taken by value because they must live in the coroutine's frame
// across its suspensions.
QCoro::Task<void> LocalMLXRuntimeManager::waitUntilHealthy(QPointer<QProcess> process, QString revision,
                                                           CancelToken token)
{
    const QUrl url(runtimeBaseURL() + u"/health"_s);
    if (!url.isValid())
        throw LocalMLXRuntimeError::invalidLocalURL();
    const Clock::MonotonicTime deadline = m_clock.monotonicNow() + healthDeadline;
    std::optional<QString> lastError;
    while (m_clock.monotonicNow() < deadline) {
        // Tested before every request, so a child that crashes while loading fails the start with
        // its log tail within about one round instead of after the full deadline.
        if (!process || process->state() == QProcess::NotRunning)
            throw LocalMLXRuntimeError::processExited(process ? process->exitCode() : 0, logTail(), logPath());
        std::exception_ptr failure;
        try {
            co_await checkHealthOnce(url, revision, token);
            co_return;
        } catch (...) {
            // Kept and sorted after the handler, because co_await is not allowed inside a catch
            // block and the retry has to sleep.
            failure = std::current_exception();
        }
        if (isCancellation(failure, token))
            throw CancelledError();
        try {
            std::rethrow_exception(failure);
        } catch (const LocalMLXRuntimeError &error) {
            // Another runtime answering on the port will not turn into ours by waiting, so this
            // kind ends the loop at once. Other errors only replace lastError, and exceptions not
            // derived from Error leave the loop.
            if (error.kind() == LocalMLXRuntimeError::Case::healthIdentityMismatch)
                throw;
            lastError = error.description();
        } catch (const Error &error) {
            lastError = error.description();
        }
        co_await m_clock.sleep(healthInterval, token);
    }
    throw LocalMLXRuntimeError::healthTimeout(lastError.value_or(u"未知错误"_s), logPath());
}

// One request and its judgement: a normal return means healthy. The references must outlive the
// coroutine; waitUntilHealthy holds both objects in its own frame while it awaits.
QCoro::Task<void> LocalMLXRuntimeManager::checkHealthOnce(const QUrl &url, const QString &revision, CancelToken token)
{
    HttpExchange exchange;
    exchange.request = QNetworkRequest(url);
    exchange.idleTimeout = healthRequestTimeout;
    exchange.maximumBytes = healthBodyLimit;
    auto asking = HttpExchange::send(*m_healthNetwork, std::move(exchange), token);
    HttpAnswer answer;
    try {
        answer = co_await asking;
    } catch (const HttpExchangeError &) {
        qCWarning(lcLocalMlx, "local MLX health answer too large limit=%lld", static_cast<long long>(healthBodyLimit));
        // Reported as a rejected answer, which waitUntilHealthy treats as a reason to try again,
        // not as a foreign runtime.
        throw LocalMLXRuntimeError::healthRejected();
    }
    if (!answer.isSuccess())
        throw LocalMLXRuntimeError::healthRejected();
    const QByteArray &body = answer.body;
    // Read once, as the connection reads it: a body that is no JSON object, or says it is not ok
    // yet, is an answer of a runtime still loading (its decoding error is the reason a time-out
    // shows); one that says ok is the whole record with this runtime's identity, or it is another
    // runtime's.
    const JsonObjectReader reader(JsonCodec<QJsonObject>::decode(json::parseDocument(body), QString()));
    // A missing "ok" is an empty optional and differs from true just as false does, so both are
    // retried.
    if (reader.optional<bool>(u"ok") != true)
        throw LocalMLXRuntimeError::healthRejected();
    HealthResponse health;
    try {
        health = HealthResponse::fromJson(reader);
    } catch (const JsonDecodingError &error) {
        qCWarning(lcLocalMlx, "local MLX health answer is not a whole health record error=%s",
                  qUtf8Printable(error.description()));
        // Its revision alone may well be the expected one: what it lacks is what tells it apart.
        const std::optional<QString> named = namedRevision(reader);
        // With the named revision "r1" and the error path "p" the text is "r1（健康信息不完整：p）"; without
        // a string revision the error carries none.
        throw LocalMLXRuntimeError::healthIdentityMismatch(
            revision, named ? std::optional(*named + u"（健康信息不完整："_s + error.path() + u"）"_s) : std::nullopt);
    }
    // All five values have to match. The revision alone would not prove that the answering process
    // runs the expected profile and engines.
    const bool identical = health.deployment_revision == revision && health.config_profile == QString(configProfile)
        && health.engine_mode == u"strict"_s && health.speech_engine.name == u"mlx-whisper"_s
        && health.translation_engine.name == u"mlx-local"_s;
    if (!identical)
        throw LocalMLXRuntimeError::healthIdentityMismatch(revision, health.deployment_revision);
}

void LocalMLXRuntimeManager::handleExit(QProcess *process, const QString &version)
{
    if (m_process != process)
        return; // a failed or cancelled start has already cleaned up
    // Clearing this is what ends the polling loop in stopAndWaitForExit and lets start accept a
    // new child.
    m_process = nullptr;
    closeLogHandle();
    // The flag separates a requested exit from a crash, whatever the exit code, and is used up
    // here.
    if (m_isStopping) {
        m_isStopping = false;
        setState(LocalMLXRuntimeState::stopped(version));
        return;
    }
    const QString detail = logTail();
    setState(LocalMLXRuntimeState::failed(failureMessage(process->exitCode(), detail)));
    qCCritical(lcLocalMlx, "local MLX exited status=%d log=%s detail=%s", process->exitCode(),
               qUtf8Printable(logPath()), qUtf8Printable(detail));
}

// Only sends the request and returns; handleExit finishes the stop when the child has ended. The
// flag is raised before the signal so that even an immediate exit counts as requested.
void LocalMLXRuntimeManager::stop()
{
    if (!m_process)
        return;
    m_isStopping = true;
    m_process->terminate();
    qCInfo(lcLocalMlx, "local MLX stop requested pid=%lld", m_process->processId());
}

// Looks at m_process every 100 ms. With a timeout of 250 ms it looks at about 0, 100, 200 and 300
// ms and then throws if the child is still there. No kill follows, and m_process stays set so that
// a late exit is still handled.
QCoro::Task<void> LocalMLXRuntimeManager::stopAndWaitForExit(std::chrono::milliseconds timeout, CancelToken token)
{
    if (!m_process)
        co_return;
    // Taken now, because m_process is null by the time a successful stop is logged.
    const qint64 pid = m_process->processId();
    stop();
    const Clock::MonotonicTime deadline = m_clock.monotonicNow() + timeout;
    while (m_process && m_clock.monotonicNow() < deadline)
        co_await m_clock.sleep(stopPollInterval, token);
    if (m_process) {
        qCCritical(lcLocalMlx, "local MLX stop timed out pid=%lld", pid);
        throw LocalMLXRuntimeError::stopTimeout(qint32(pid));
    }
    qCInfo(lcLocalMlx, "local MLX stopped for destructive cleanup pid=%lld", pid);
}

QFile *LocalMLXRuntimeManager::openLogHandle()
{
    const QString path = logPath();
    FileSystem::createFolders(QFileInfo(path).path());
    if (!QFileInfo::exists(path)) {
        QFile create(path);
        if (!create.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw LocalMLXRuntimeError::logUnavailable(path);
    }
    auto handle = std::make_unique<QFile>(path);
    if (!handle->open(QIODevice::WriteOnly | QIODevice::Append))
        throw LocalMLXRuntimeError::logUnavailable(path);
    // Stored only once it is open, so a throw above leaves the former handle in place. The
    // returned pointer is owned by m_logHandle and ends with closeLogHandle.
    m_logHandle = std::move(handle);
    return m_logHandle.get();
}

void LocalMLXRuntimeManager::writeLogHeader(const QString &version, const QString &executable)
{
    if (!m_logHandle)
        return;
    const QString time = QDateTime::fromMSecsSinceEpoch(m_clock.wallNowMs(), Qt::UTC).toString(Qt::ISODate);
    // The leading line break puts the header on a line of its own even when the previous run
    // stopped in the middle of one.
    const QString header = u"\n=== tavik local MLX start "_s + time + u" version="_s + version + u" executable="_s
        + executable + u" ===\n"_s;
    m_logHandle->write(header.toUtf8());
    // The child writes through its own descriptor, so a header still sitting in this buffer would
    // land after its first output.
    m_logHandle->flush();
}

// May be called twice for one run, by handleExit and again by the failing start; the second call
// finds no handle and returns.
void LocalMLXRuntimeManager::closeLogHandle()
{
    if (!m_logHandle)
        return;
    m_logHandle->flush();
    m_logHandle->close();
    m_logHandle.reset();
}

QString LocalMLXRuntimeManager::logTail() const
{
    QFile file(logPath());
    // An empty file is answered here because a range of zero bytes cannot be mapped.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return u"日志为空"_s;
    const qint64 size = file.size();
    const qint64 start = std::max<qint64>(0, size - logTailBytes);
    uchar *mapped = file.map(start, size - start);
    // The mapped bytes are copied, so the result does not depend on the mapping. If mapping fails,
    // the same range is read in the ordinary way.
    const QByteArray bytes = mapped ? QByteArray(reinterpret_cast<const char *>(mapped), size - start)
                                    : (file.seek(start), file.read(size - start));
    static const QRegularExpression newline(u"\r\n|[\n\r\v\f\u0085\u2028\u2029]"_s);
    // The range may begin inside a line or a UTF-8 character, so the first piece can be damaged;
    // it shows only if it is among the last eight lines.
    QStringList lines = QString::fromUtf8(bytes).split(newline, Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return u"日志为空"_s;
    // Of 11 lines, mid(3) keeps the last eight.
    if (lines.size() > 8)
        lines = lines.mid(lines.size() - 8);
    return lines.join(u" | "_s);
}

QString LocalMLXRuntimeManager::failureMessage(qint32 status, const QString &detail) const
{
    return LocalMLXRuntimeError::processExited(status, detail, logPath()).description();
}

} // namespace tavik
