// The start of a meeting: the guards, the dictation hand-over, the preconditions, the reset, and
// ten timed and logged steps from the end of the level previews to both captures running; the
// retry of the steps that talk to the backend, and the way back to setup when a start fails.
#include "app/session/MeetingSession.h"

#include "app/connection/BackendHealthMonitor.h"
#include "app/live/LiveSessionControls.h"
#include "app/meeting/MeetingCaptureIntake.h"
#include "app/meeting/MeetingTransport.h"
#include "app/notice/NoticeBoard.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "app/setup/SetupCaptures.h"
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
    // Without this, a negative difference cast to quint64 would wrap to a huge number.
    if (end < start)
        return 0;
    // The division drops the fraction: 1,999,999 ns is logged as 1 ms.
    return quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1'000'000);
}

// Ends a start whose session went away while it waited.
void throwIfGone(const QPointer<MeetingSession> &self)
{
    // The exception unwinds the waiting coroutine before it reads a member of the destroyed
    // session. start() then finds its own pointer null and returns without a clean-up.
    if (!self)
        throw CancelledError();
}

} // namespace

MeetingSession::MeetingSession(MeetingSessionHost &host, MeetingSessionParts parts, Clock &clock, QObject *parent)
    : QObject(parent), m_host(host), m_parts(parts), m_clock(clock)
{
}

// The refusals run before the first co_await, so a refused start leaves phase, captures and
// meeting identifier as they were. Past them, a failure of the steps leads to cleanUpFailedStart,
// which brings the phase back to setup.
QCoro::Task<void> MeetingSession::start()
{
    const MeetingSessionHost::StartGuard guard = m_host.startGuard();
    if (guard.phase != MeetingPhase::setup || guard.dictationActive || guard.shuttingDown || guard.demo) {
        qCCritical(lcApp).noquote() << u"start ignored phase=%1 shutting_down=%2 preview=%3"_s.arg(
            MeetingPhases::rawValue(guard.phase), boolText(guard.shuttingDown), boolText(guard.demo));
        co_return;
    }
    // Qt clears this pointer when the session is destroyed. It is made before the first wait,
    // because afterwards `this` may already dangle.
    QPointer<MeetingSession> self(this);

    // A dictation starts from its hot key, through the dictation's own start gate.
    if (m_parts.controls.setupExperience() == SetupExperience::dictation) {
        qCCritical(lcApp).noquote() << u"start ignored because dictation is chosen"_s;
        co_return;
    }

    // This copy is what the system capture is started with, so a change of the selection during
    // the steps does not change the captured application.
    const std::optional<qint32> chosenApp = m_parts.captures.selectedSystemAppID();
    if (!chosenApp) {
        qCCritical(lcApp).noquote() << u"start rejected because no system audio application was selected"_s;
        m_parts.notices.raise(UserNotice::persistentError(u"请选择会议应用后再开始"_s));
        co_return;
    }
    const QString sourceLang = m_host.sessionLanguages().source;
    if (!SourceLanguagePolicy::accepts(sourceLang)) {
        qCCritical(lcApp).noquote() << u"start rejected because source language is unsupported source_lang=%1"_s.arg(
            sourceLang);
        m_parts.notices.raise(UserNotice::persistentError(u"请选择支持的源语言后再开始"_s));
        co_return;
    }

    // Starting before the first wait: a second call meanwhile is refused by the guard.
    m_meetingID.clear();
    m_host.enterStarting();
    m_parts.health.cancelPrewarmLoop();
    m_parts.captures.enterStarting();
    // The steps and the clean-up get the same token, so a shutdown that ends the steps is also
    // seen by the clean-up, which then leaves out the channels and the previews.
    const CancelToken token = m_host.sessionShutdownToken();
    const Clock::MonotonicTime startupStart = m_clock.monotonicNow();

    // C++ allows no co_await inside a catch block, so the exception is kept here and the clean-up
    // awaited after it.
    std::exception_ptr failure;
    try {
        auto running = runStartupSteps(*chosenApp, startupStart, token);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a success the phase is already live and nothing is left to do; without the session
    // there is no member left to clean up with.
    if (!self || !failure)
        co_return;
    auto cleaningUp = cleanUpFailedStart(failure, startupStart, token);
    co_await cleaningUp;
}

// Each step that fails throws, which skips the rest and hands the error to start(). After each
// wait throwIfGone comes first, since even the step's log line reads a member. The parameters are
// taken by value, so the coroutine's frame owns them across its waits.
QCoro::Task<void> MeetingSession::runStartupSteps(qint32 chosenApp, Clock::MonotonicTime startupStart,
                                                  CancelToken token)
{
    QPointer<MeetingSession> self(this);
    Clock::MonotonicTime stepStart = startupStart;
    // Moves stepStart forward at each call, so elapsed_ms covers one step and total_ms the whole
    // start: steps ending at 300 and 800 ms log 300/300, then 500/800. The captured reference
    // stays valid over the waits because stepStart lives in the coroutine's frame.
    const auto completed = [this, &stepStart, startupStart](const char *name) {
        const Clock::MonotonicTime now = m_clock.monotonicNow();
        qCInfo(lcApp).noquote() << u"startup step completed name=%1 elapsed_ms=%2 total_ms=%3"_s.arg(
            QLatin1StringView(name), QString::number(elapsedMilliseconds(stepStart, now)),
            QString::number(elapsedMilliseconds(startupStart, now)));
        stepStart = now;
    };

    auto previewEnded = m_parts.captures.waitForSystemPreview();
    co_await previewEnded;
    throwIfGone(self);
    completed("wait_system_preview");

    // Nothing is returned, so a refusal can only end the start by throwing; at this point no
    // meeting exists on the server.
    m_parts.captures.requireScreenCaptureAccess();
    completed("screen_capture_permission");

    // Filled by the lambda through a reference; an attempt that throws never reaches the
    // assignment, so what is read below comes from the attempt that succeeded.
    HealthResponse health;
    auto checking = retryStartupStep(
        u"health"_s,
        [this, &health]() -> QCoro::Task<void> {
            auto fetching = m_parts.health.fetchFresh();
            health = co_await fetching;
        },
        token);
    co_await checking;
    throwIfGone(self);
    // Read again after the waits and kept as a copy: the source language checked against the
    // server's answer is the one the meeting is created with.
    const MeetingSessionHost::Languages languages = m_host.sessionLanguages();
    // Outside the retry, so a language the server does not accept ends the start at once instead
    // of being asked for again.
    health.validateSourceLanguage(languages.source);
    m_parts.health.acceptHealth(health);
    // The upload takes its chunk duration from the health monitor, as both captures do further
    // down, and only after the monitor was given the fresh answer.
    m_parts.intake.configureUploadProtocol(m_parts.health.audioChunkDurationMs());
    completed("health");

    auto asking = m_parts.captures.requireMicrophoneAccess();
    co_await asking;
    throwIfGone(self);
    completed("microphone_permission");
    // The permission request takes no token, so a shutdown during that wait is noticed here.
    token.throwIfCancelled();
    logStartingSession(languages.source, languages.target);

    auto stoppingPreviews = m_parts.intake.stopCaptures(false);
    co_await stoppingPreviews;
    throwIfGone(self);
    completed("stop_preview_capture");

    token.throwIfCancelled();
    auto refreshing = m_parts.captures.refreshSystemApps(true);
    co_await refreshing;
    throwIfGone(self);
    completed("refresh_system_apps");

    token.throwIfCancelled();
    // The shared pointer keeps this client alive through the wait and for prepareMeetingContent,
    // even if the monitor drops its own meanwhile.
    const std::shared_ptr<MeetingBackendClient> client = m_parts.health.requireClient();
    // Not wrapped in retryStartupStep: a repeat after a lost answer could leave a second meeting
    // on the server, and the clean-up knows only one identifier.
    auto creating = client->createMeeting(languages.source, languages.target);
    const QString meetingID = co_await creating;
    throwIfGone(self);
    // Stored before it is checked, so that the clean-up discards the meeting on the server.
    m_meetingID = meetingID;
    m_host.beginMeeting(meetingID);
    // Comes before prepareMeetingContent, so no recorder is made for an identifier that fails the
    // check.
    if (!MeetingAudioRecorder::isValidMeetingID(meetingID))
        throw MeetingAudioRecorderError::invalidMeetingID(meetingID);
    completed("create_meeting");

    token.throwIfCancelled();
    // Stays outside the retry, so the content is emptied and the recorder made once, however many
    // attempts the connections need.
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

    // The intake opens once the connections are up and before either capture starts, so the first
    // chunk already has somewhere to go. Both captures get a copy of this one callback.
    const std::function<void(const AudioChunk &)> chunkCallback = m_parts.intake.openForMeeting();
    startMicrophoneCapture(chunkCallback);
    completed("mic_capture");

    SetupCaptures &captures = m_parts.captures;
    auto capturing =
        captures.application().start(chosenApp, m_parts.health.audioChunkDurationMs(), captures.systemMeter(),
                                     chunkCallback, captures.signalTransitionReporter(),
                                     captures.failureReporter(u"system"_s), captures.soundServerReporter(u"system"_s));
    const CaptureApp captured = co_await capturing;
    throwIfGone(self);
    completed("system_capture");

    // The microphone has been running while the system capture was starting and may have stopped
    // since, so both are checked before the phase goes live.
    m_parts.intake.requireCapturesRunning();
    // The last check: a shutdown seen here still goes through the clean-up, one that comes later
    // meets a live meeting.
    token.throwIfCancelled();
    m_parts.captures.noteCapturedApplication(captured.id);
    const quint64 startupTotalMs = elapsedMilliseconds(startupStart, m_clock.monotonicNow());
    m_host.enterLive();
    logStarted(captured, startupTotalMs);
}

void MeetingSession::startMicrophoneCapture(std::function<void(const AudioChunk &)> onChunk)
{
    SetupCaptures &captures = m_parts.captures;
    // Read once, so that the capture's start, the gate and the log line agree on the same state.
    const bool muted = m_parts.controls.isMicrophoneMuted();
    captures.microphone().start(captures.selectedMicID(), m_parts.health.audioChunkDurationMs(), captures.micMeter(),
                                std::move(onChunk), captures.failureReporter(u"mic"_s), muted,
                                captures.soundServerReporter(u"mic"_s));
    captures.gateMeetingMicrophone(muted);
    qCInfo(lcApp).noquote() << u"startup microphone gate applied muted=%1 mode=%2"_s.arg(
        boolText(muted), m_parts.controls.sessionModeRawValue());
}

void MeetingSession::logStartingSession(const QString &sourceLang, const QString &targetLang) const
{
    // The selection is read anew and may have changed since start() checked it; -1 stands for
    // none.
    qCInfo(lcApp).noquote() << u"starting session %1 source_lang=%2 target_lang=%3 mic=%4 selected_app=%5 chunk_ms=%6"_s
                                   .arg(m_host.describeConnectionForLog(), sourceLang, targetLang,
                                        m_parts.captures.selectedMicID(),
                                        QString::number(m_parts.captures.selectedSystemAppID().value_or(-1)),
                                        QString::number(m_parts.health.audioChunkDurationMs()));
}

void MeetingSession::logStarted(const CaptureApp &captured, quint64 startupTotalMs) const
{
    const LiveSessionControls &controls = m_parts.controls;
    // One arg() call with all the values replaces the places together, so a "%3" inside an
    // application's name is not taken for a place.
    qCInfo(lcApp).noquote() << u"session started meeting=%1 system_app=%2 pid=%3 mode=%4 muted=%5 shows_speaker=%6 "
                               u"meeting_history_auto_scroll=%7 background_opacity=%8 startup_total_ms=%9"_s.arg(
                                   m_meetingID, captured.name, QString::number(captured.id),
                                   controls.sessionModeRawValue(), boolText(controls.isMicrophoneMuted()),
                                   boolText(controls.sessionShowsSpeaker()),
                                   boolText(controls.sessionAutoScrollsMeetingHistory()),
                                   QString::number(controls.sessionBackgroundOpacity(), 'f', 6),
                                   QString::number(startupTotalMs));
}

// `operation` is held by value for the whole loop: a lambda coroutine reads its captures from the
// closure object, which has to outlive each run.
QCoro::Task<void> MeetingSession::retryStartupStep(QString name, std::function<QCoro::Task<void>()> operation,
                                                   CancelToken token)
{
    QPointer<MeetingSession> self(this);
    // Taken before the first wait: an operation may fail after the session has gone, and the sleep
    // below must not reach the clock through `this`.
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
        // Attempts 1 to 5 may be followed by another; a sixth transient failure has 6 > 5 and is
        // rethrown. The test also keeps the index below in range: attempt 3 reads element 2, 2000
        // ms. All five waits add up to 15.5 seconds.
        if (!TavikClient::isTransientStartupError(failure) || attempt > qint64(startupRetryDelays.size()))
            std::rethrow_exception(failure);
        const std::chrono::milliseconds delay = startupRetryDelays[size_t(attempt - 1)];
        qCCritical(lcApp).noquote()
            << u"startup transient failure; retry scheduled step=%1 attempt=%2 next_attempt=%3 delay_ms=%4 error=%5"_s
                   .arg(name, QString::number(attempt), QString::number(attempt + 1), QString::number(delay.count()),
                        describeError(failure));
        auto waiting = clock.sleep(delay, token);
        co_await waiting;
        // Both are tested before the next attempt, since the operations use the session and a
        // cancelled start must not contact the backend again.
        throwIfGone(self);
        token.throwIfCancelled();
    }
}

// Undoes a start from whatever step it reached. Failures to stop the captures, remove the
// recording or discard the meeting are gathered in failureParts, so that one of them does not keep
// the others from running. When the session goes away during a wait this returns quietly instead
// of throwing, as start() awaits it outside its try block.
QCoro::Task<void> MeetingSession::cleanUpFailedStart(std::exception_ptr error, Clock::MonotonicTime startupStart,
                                                     CancelToken shutdown)
{
    QPointer<MeetingSession> self(this);
    const QString description = describeError(error);
    QStringList failureParts{description};
    // Rethrown only to get at the exception object behind the pointer; one not derived from
    // std::exception is passed over and appears by its description alone.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        m_parts.captures.notePermissionFailure(thrown);
    } catch (...) {
    }
    // Empty when the start failed before the backend answered, and then there is nothing to
    // discard on the server.
    const QString meetingID = m_meetingID;
    qCCritical(lcApp).noquote() << u"session start failed phase=%1 meeting=%2 startup_total_ms=%3 error=%4"_s.arg(
        MeetingPhases::rawValue(m_host.startGuard().phase), meetingID,
        QString::number(elapsedMilliseconds(startupStart, m_clock.monotonicNow())), description);

    // The recorder lives until the captures, whose chunk callback writes to it, have stopped.
    std::unique_ptr<MeetingAudioRecorder> recorder = m_parts.intake.closeForFailedStart();
    // Noted now, because reset() empties the pointer before the recording is removed.
    const bool recorded = recorder != nullptr;

    auto stopping = m_parts.intake.stopCapturesDescribingFailure();
    const std::optional<QString> stopFailure = co_await stopping;
    if (!self)
        co_return;
    // Destroyed before removeRecording, so that nothing still holds the recording when it is
    // deleted.
    recorder.reset();
    if (stopFailure) {
        failureParts << u"清理采集失败："_s + *stopFailure;
        qCCritical(lcApp).noquote() << u"session start cleanup capture failed error=%1"_s.arg(*stopFailure);
    }

    // A shutdown closes the channels itself.
    if (!shutdown.isCancelled()) {
        auto closing = m_parts.transport.closeRealtimeConnections(true);
        co_await closing;
        if (!self)
            co_return;
    }

    // Only what this start recorded goes: anything else under the identifier is an earlier
    // meeting's, and a recorder that failed to open has removed what it made.
    if (recorded) {
        try {
            MeetingAudioRecorder::removeRecording(meetingID);
        } catch (const std::exception &failure) {
            failureParts << u"清理本地录音失败："_s + describeError(failure);
            qCCritical(lcApp).noquote() << u"failed meeting recording cleanup failed meeting=%1 error=%2"_s.arg(
                meetingID, describeError(failure));
        }
    }

    if (!meetingID.isEmpty()) {
        std::optional<QString> discardFailure;
        try {
            // Inside the try, so that a missing client counts as a failed discard and the way back
            // to setup goes on.
            const std::shared_ptr<MeetingBackendClient> client = m_parts.health.requireClient();
            auto discarding = client->discardMeeting(meetingID);
            co_await discarding;
        } catch (const std::exception &failure) {
            discardFailure = describeError(failure);
        }
        if (!self)
            co_return;
        if (discardFailure) {
            failureParts << u"清理服务端会议失败："_s + *discardFailure;
            qCCritical(lcApp).noquote() << u"failed meeting server cleanup after startup failure meeting=%1 error=%2"_s
                                               .arg(meetingID, *discardFailure);
        } else {
            qCInfo(lcApp).noquote() << u"cleaned up meeting after startup failure meeting=%1"_s.arg(meetingID);
        }
    }

    // Cleared before the phase returns to setup, the phase from which start() accepts a new
    // meeting.
    m_meetingID.clear();
    // The start's own error comes first, then the clean-up's failures in the order they happened,
    // all in one message.
    m_host.leaveFailedStart(u"启动失败："_s + failureParts.join(u"；"_s));

    // An application that is shutting down gets neither the prewarm loop nor the previews back.
    if (shutdown.isCancelled())
        co_return;
    // The start screen's prewarm and both level previews.
    m_parts.health.startPrewarmLoop();
    auto previewing = m_parts.captures.startPreview();
    co_await previewing;
    // Waits for startPreview to finish, and runs only if the session outlived that wait.
    if (self)
        m_parts.captures.restartSystemPreview();
}

} // namespace tavik
