// The start of a meeting: the guards, the dictation hand-over, the preconditions, the reset, and
// ten timed and logged steps from the end of the level previews to both captures running; the
// retry of the steps that talk to the backend, and the way back to setup when a start fails.
#include "app/meeting/MeetingSession.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/TavikClient.h"
#include "core/session/SourceLanguagePolicy.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Whole milliseconds from `start` to `end`; 0 when the clock reads earlier.
quint64 elapsedMilliseconds(Clock::MonotonicTime start, Clock::MonotonicTime end)
{
    // Without this the negative difference would wrap to a huge number in the unsigned result.
    if (end < start)
        return 0;
    // Division truncates: 1,999,999 ns counts as 1 ms.
    return quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1'000'000);
}

// Ends a start whose session went away while it waited.
void throwIfGone(const QPointer<MeetingSession> &self)
{
    // The QPointer turns null when the session is destroyed, so this runs after a wait and before
    // the next use of a member.
    if (!self)
        throw CancelledError();
}

} // namespace

// Host and clock are held by reference and must outlive the session.
MeetingSession::MeetingSession(MeetingSessionHost &host, Clock &clock, QObject *parent)
    : QObject(parent), m_host(host), m_clock(clock)
{
}

// A refusal returns before the phase changes, so it leaves nothing to clean up. Once the start has
// begun, an error from the steps goes to cleanUpFailedStart instead of the caller.
QCoro::Task<void> MeetingSession::start()
{
    const MeetingPhase phase = m_host.sessionPhase();
    if (phase != MeetingPhase::setup || m_host.isDictationActive() || m_host.isShuttingDown() || m_host.isDemo()) {
        qCCritical(lcApp).noquote() << u"start ignored phase=%1 shutting_down=%2 preview=%3"_s.arg(
            MeetingPhases::rawValue(phase), boolText(m_host.isShuttingDown()), boolText(m_host.isDemo()));
        co_return;
    }
    QPointer<MeetingSession> self(this);

    // A dictation starts from its hot key, through the dictation's own start gate.
    if (m_host.sessionSetupExperience() == SetupExperience::dictation) {
        qCCritical(lcApp).noquote() << u"start ignored because dictation is chosen"_s;
        co_return;
    }

    const std::optional<qint32> chosenApp = m_host.chosenSystemAppID();
    if (!chosenApp) {
        qCCritical(lcApp).noquote() << u"start rejected because no system audio application was selected"_s;
        m_host.showPersistentError(u"请选择会议应用后再开始"_s);
        co_return;
    }
    const QString sourceLang = m_host.sessionSourceLang();
    if (!SourceLanguagePolicy::accepts(sourceLang)) {
        qCCritical(lcApp).noquote() << u"start rejected because source language is unsupported source_lang=%1"_s.arg(
            sourceLang);
        m_host.showPersistentError(u"请选择支持的源语言后再开始"_s);
        co_return;
    }

    // Starting before the first wait: a second call meanwhile is refused by the guard.
    m_host.enterStarting();
    // Token and start time are locals handed on by value, so the steps and the clean-up watch the
    // same shutdown and measure from the same moment.
    const CancelToken token = m_host.sessionShutdownToken();
    const Clock::MonotonicTime startupStart = m_clock.monotonicNow();

    // A catch handler cannot contain co_await, so the error is kept here and the clean-up runs
    // after the handler.
    std::exception_ptr failure;
    try {
        auto running = runStartupSteps(*chosenApp, startupStart, token);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the session gone there is no host to reach through it, so its error is dropped without
    // a clean-up.
    if (!self || !failure)
        co_return;
    auto cleaningUp = cleanUpFailedStart(failure, startupStart, token);
    co_await cleaningUp;
}

// Runs the steps in order and leaves at the first error; nothing is undone here. Each wait is
// followed by throwIfGone before a member is touched, and the token checks stand between steps, so
// a shutdown ends the start before the next one begins.
QCoro::Task<void> MeetingSession::runStartupSteps(qint32 chosenApp, Clock::MonotonicTime startupStart,
                                                  CancelToken token)
{
    QPointer<MeetingSession> self(this);
    Clock::MonotonicTime stepStart = startupStart;
    // Logs the step's own time and the running total, then starts the next step's time. Steps
    // ending 120 ms and 150 ms after the start log 120/120 and 30/150. The lambda reads m_clock,
    // so it may run only after throwIfGone.
    const auto completed = [this, &stepStart, startupStart](const char *name) {
        const Clock::MonotonicTime now = m_clock.monotonicNow();
        qCInfo(lcApp).noquote() << u"startup step completed name=%1 elapsed_ms=%2 total_ms=%3"_s.arg(
            QLatin1StringView(name), QString::number(elapsedMilliseconds(stepStart, now)),
            QString::number(elapsedMilliseconds(startupStart, now)));
        stepStart = now;
    };

    auto previewEnded = m_host.waitForSystemPreview();
    co_await previewEnded;
    throwIfGone(self);
    completed("wait_system_preview");

    m_host.requireScreenCaptureAccess();
    completed("screen_capture_permission");

    // Lives outside the operation, so a repeated attempt overwrites it and the host accepts only
    // the answer of the attempt that succeeded.
    HealthResponse health;
    auto checking = retryStartupStep(
        u"health"_s,
        [this, &health]() -> QCoro::Task<void> {
            auto fetching = m_host.fetchStartupHealth();
            health = co_await fetching;
        },
        token);
    co_await checking;
    throwIfGone(self);
    m_host.acceptStartupHealth(health);
    completed("health");

    auto asking = m_host.requireMicrophoneAccess();
    co_await asking;
    throwIfGone(self);
    completed("microphone_permission");
    token.throwIfCancelled();
    m_host.logStartingSession();

    auto stoppingPreviews = m_host.stopPreviewCaptures();
    co_await stoppingPreviews;
    throwIfGone(self);
    completed("stop_preview_capture");

    token.throwIfCancelled();
    auto refreshing = m_host.refreshChosenSystemApp();
    co_await refreshing;
    throwIfGone(self);
    completed("refresh_system_apps");

    token.throwIfCancelled();
    const std::shared_ptr<MeetingBackendClient> client = m_host.sessionClient();
    // The token is not passed on, so a shutdown does not cancel this request through it: the
    // identifier still arrives and is stored, and the token check after the step then ends the
    // start with a meeting the clean-up can discard. The call is made once, outside
    // retryStartupStep.
    auto creating = client->createMeeting(m_host.sessionSourceLang(), m_host.sessionTargetLang());
    const QString meetingID = co_await creating;
    throwIfGone(self);
    // Stored before it is checked, so that the clean-up discards the meeting on the server.
    m_host.storeMeetingID(meetingID);
    if (!MeetingAudioRecorder::isValidMeetingID(meetingID))
        throw MeetingAudioRecorderError::invalidMeetingID(meetingID);
    completed("create_meeting");

    token.throwIfCancelled();
    m_host.prepareMeetingContent(*client);
    auto connecting = retryStartupStep(
        u"realtime_connections"_s,
        [this]() -> QCoro::Task<void> {
            auto opening = m_host.openRealtimeConnections();
            co_await opening;
        },
        token);
    co_await connecting;
    throwIfGone(self);
    completed("realtime_connections");

    // The intake opens before either capture starts, so their first chunks are not refused. The
    // callback is bound to the recorder present now, so the meeting's content must be prepared
    // earlier.
    const std::function<void(const AudioChunk &)> chunkCallback = m_host.openAudioIntake();
    m_host.startMicrophoneCapture(chunkCallback);
    completed("mic_capture");

    auto capturing = m_host.startSystemCapture(chosenApp, chunkCallback);
    const CaptureApp captured = co_await capturing;
    throwIfGone(self);
    completed("system_capture");

    // A capture or channel may have failed while the steps above waited, without throwing into
    // them; such a failure surfaces here. No wait follows before the meeting goes live.
    m_host.requireCapturesRunning();
    token.throwIfCancelled();
    m_host.enterLive(captured, elapsedMilliseconds(startupStart, m_clock.monotonicNow()));
}

// Runs the operation until it succeeds, fails for good or has used up the delays. The operation is
// a coroutine lambda whose captures live in the closure, so it is taken by value: this frame then
// keeps the closure alive across the waits.
QCoro::Task<void> MeetingSession::retryStartupStep(QString name, std::function<QCoro::Task<void>()> operation,
                                                   CancelToken token)
{
    QPointer<MeetingSession> self(this);
    // Taken before the first wait, so that the sleep after a failure does not read m_clock from a
    // session that may be gone.
    Clock &clock = m_clock;
    for (qint64 attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto running = operation();
            co_await running;
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Attempts count from 1 and each delay allows one more. With three delays, failures 1 to 3
        // wait for entries 0 to 2 and the fourth is rethrown, which also keeps the index below in
        // range.
        if (!TavikClient::isTransientStartupError(failure) || attempt > qint64(startupRetryDelays.size()))
            std::rethrow_exception(failure);
        const std::chrono::milliseconds delay = startupRetryDelays[size_t(attempt - 1)];
        qCCritical(lcApp).noquote()
            << u"startup transient failure; retry scheduled step=%1 attempt=%2 next_attempt=%3 delay_ms=%4 error=%5"_s
                   .arg(name, QString::number(attempt), QString::number(attempt + 1), QString::number(delay.count()),
                        describeError(failure));
        auto waiting = clock.sleep(delay, token);
        co_await waiting;
        // The operation captures the session, so it must not run again once the session is gone.
        throwIfGone(self);
        token.throwIfCancelled();
    }
}

// Undoes a start in order: captures, channels, local recording, server meeting, then the phase. A
// failed capture stop, recording removal or server discard is noted and the rest still runs.
QCoro::Task<void> MeetingSession::cleanUpFailedStart(std::exception_ptr error, Clock::MonotonicTime startupStart,
                                                     CancelToken shutdown)
{
    QPointer<MeetingSession> self(this);
    const QString description = describeError(error);
    // The cause comes first and clean-up failures follow, so the notice reads like
    // 启动失败：A；清理采集失败：B.
    QStringList failureParts{description};
    try {
        // An exception_ptr can be examined only by rethrowing it; the host gets the typed error,
        // and one not derived from std::exception is passed over.
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        m_host.markScreenCapturePermissionRequired(thrown);
    } catch (...) {
    }
    // Copied once, so that the removal and the discard after the waits below name the same
    // meeting.
    const QString meetingID = m_host.sessionMeetingID();
    qCCritical(lcApp).noquote() << u"session start failed phase=%1 meeting=%2 startup_total_ms=%3 error=%4"_s.arg(
        MeetingPhases::rawValue(m_host.sessionPhase()), meetingID,
        QString::number(elapsedMilliseconds(startupStart, m_clock.monotonicNow())), description);

    // The recorder lives until the captures, whose chunk callback writes to it, have stopped.
    std::unique_ptr<MeetingAudioRecorder> recorder = m_host.closeAudioIntake();

    auto stopping = m_host.stopCapturesDescribingFailure();
    const std::optional<QString> stopFailure = co_await stopping;
    if (!self)
        co_return;
    // Released before the recording it wrote is removed below.
    recorder.reset();
    if (stopFailure) {
        failureParts << u"清理采集失败："_s + *stopFailure;
        qCCritical(lcApp).noquote() << u"session start cleanup capture failed error=%1"_s.arg(*stopFailure);
    }

    // A shutdown closes the channels itself.
    if (!shutdown.isCancelled()) {
        auto closing = m_host.closeRealtimeConnections();
        co_await closing;
        if (!self)
            co_return;
    }

    // An identifier that cannot name a folder never had a recording.
    if (!meetingID.isEmpty() && MeetingAudioRecorder::isValidMeetingID(meetingID)) {
        try {
            MeetingAudioRecorder::removeRecording(meetingID);
        } catch (const std::exception &failure) {
            failureParts << u"清理本地录音失败："_s + describeError(failure);
            qCCritical(lcApp).noquote() << u"failed meeting recording cleanup failed meeting=%1 error=%2"_s.arg(
                meetingID, describeError(failure));
        }
    }

    // Validity is not asked here: an identifier unusable as a folder name still belongs to a
    // meeting on the server.
    if (!meetingID.isEmpty()) {
        std::optional<QString> discardFailure;
        try {
            const std::shared_ptr<MeetingBackendClient> client = m_host.sessionClient();
            auto discarding = client->discardMeeting(meetingID);
            co_await discarding;
        } catch (const std::exception &failure) {
            discardFailure = describeError(failure);
        }
        // Placed after the try block, so that both success and failure pass it before the host is
        // used again.
        if (!self)
            co_return;
        if (discardFailure) {
            failureParts << u"清理服务端会议失败："_s + *discardFailure;
            qCCritical(lcApp).noquote()
                << u"failed meeting server cleanup after startup failure meeting=%1 error=%2"_s.arg(meetingID,
                                                                                                   *discardFailure);
        } else {
            qCInfo(lcApp).noquote() << u"cleaned up meeting after startup failure meeting=%1"_s.arg(meetingID);
        }
    }

    m_host.leaveFailedStart(u"启动失败："_s + failureParts.join(u"；"_s));

    // The phase is left even in a shutdown, but previews are not started again then.
    if (shutdown.isCancelled())
        co_return;
    auto previewing = m_host.restartPreviews();
    co_await previewing;
}

} // namespace tavik
