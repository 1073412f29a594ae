// The start of a meeting: the guards, the dictation hand-over, the preconditions, the reset, and
// ten timed and logged steps from the end of the level previews to both captures running; the
// retry of the steps that talk to the backend, and the way back to setup when a start fails.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/model/CaptureLevelHandOff.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/backend/TavikClient.h"
#include "core/session/SourceLanguagePolicy.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Whole milliseconds from `start` to `end`; 0 when the clock reads earlier.
quint64 elapsedMilliseconds(Clock::MonotonicTime start, Clock::MonotonicTime end)
{
    // Without this test a negative difference would wrap to a huge unsigned number.
    if (end < start)
        return 0;
    // The division drops the remainder: 2'999'999 ns gives 2.
    return quint64(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1'000'000);
}

// Ends a start whose model went away while it waited.
void throwIfGone(const QPointer<AppModel> &self)
{
    // Throwing unwinds all the nested start coroutines at once. startSession() then finds the
    // model gone and returns without a clean-up, which would need the model.
    if (!self)
        throw CancelledError();
}

} // namespace

// Checks what can be refused without side effects, switches to the starting phase, resets what the
// last meeting left, and runs the steps. An exception from any step leads to cleanUpFailedStart(),
// so the steps themselves never undo anything.
QCoro::Task<void> AppModel::startSession()
{
    if (m_phase != MeetingPhase::setup || m_dictation->isActive() || isShuttingDown() || m_isUIPreviewMode) {
        qCCritical(lcApp).noquote() << u"start ignored phase=%1 shutting_down=%2 preview=%3"_s.arg(
            phaseRawValue(), boolText(isShuttingDown()), boolText(m_isUIPreviewMode));
        co_return;
    }
    QPointer<AppModel> self(this);

    if (m_setupExperience == SetupExperience::dictation) {
        // The dictation records from the microphone the preview holds.
        std::exception_ptr stopFailure;
        try {
            auto stopping = stopCaptureSources(false);
            co_await stopping;
        } catch (...) {
            // Kept until the model has been checked, because reporting needs it.
            stopFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (stopFailure) {
            try {
                std::rethrow_exception(stopFailure);
            } catch (const std::exception &error) {
                report(error, u"停止预览采集失败"_s);
            }
            co_return;
        }
        // The meeting phase stays at setup while dictating; the guard above asks the dictation
        // itself whether it is active.
        auto dictating = m_dictation->start(m_selectedMicID);
        co_await dictating;
        co_return;
    }

    // This check and the language check come before the phase changes, so a rejected start leaves
    // nothing to clean up.
    if (!m_selectedSystemAppID) {
        qCCritical(lcApp).noquote() << u"start rejected because no system audio application was selected"_s;
        showPersistentError(u"请选择会议应用后再开始"_s);
        co_return;
    }
    if (!SourceLanguagePolicy::accepts(m_sourceLang)) {
        qCCritical(lcApp).noquote() << u"start rejected because source language is unsupported source_lang=%1"_s.arg(
            m_sourceLang);
        showPersistentError(u"请选择支持的源语言后再开始"_s);
        co_return;
    }
    // Copied before the waits, so the system capture at the end starts with the application that
    // was selected at the beginning.
    const qint32 chosenApp = *m_selectedSystemAppID;

    // Starting before the first wait: a second call meanwhile is refused by the guard.
    setPhase(MeetingPhase::starting);
    m_review->player().stop();
    m_review->storeSelectedPlaybackSegmentID(std::nullopt);
    m_review->storePlaybackError(std::nullopt);
    // cleanUpFailedStart() starts the loop again if this start fails.
    cancelBackendPrewarmLoop();
    setOperationNotice(std::nullopt);
    m_systemApplicationNotice.reset();
    refreshVisibleNotice();
    setReviewError(std::nullopt);
    setReviewSummary(std::nullopt);
    setReviewReady(false);
    m_meeting.captureStoppedForReview = false;
    // runStartupSteps() throws if this is set when it reaches its end, so a value left by an
    // earlier start would fail this one.
    m_meeting.captureStartupFailure.reset();
    m_meeting.forcedFinishMessage.reset();
    m_previewTask.cancel();
    // This only asks the preview to stop; the first startup step waits until it has.
    m_systemPreviewTask.cancel();
    const CancelToken token = m_shutdown.token();
    // The common origin of every total_ms in the log, including the one written when the start
    // fails.
    const Clock::MonotonicTime startupStart = m_clock.monotonicNow();

    std::exception_ptr failure;
    try {
        auto running = runStartupSteps(chosenApp, startupStart, token);
        co_await running;
    } catch (...) {
        // The clean-up has to wait for several things, and co_await is not allowed inside a
        // handler.
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    auto cleaningUp = cleanUpFailedStart(failure, startupStart, token);
    co_await cleaningUp;
}

// Reports failure only by throwing and success by leaving the phase live. Permissions and backend
// health come before the meeting is created, so the common refusals leave nothing on the server.
// The captures start last, once the recorder and the channels exist to take their chunks.
QCoro::Task<void> AppModel::runStartupSteps(qint32 chosenApp, Clock::MonotonicTime startupStart, CancelToken token)
{
    QPointer<AppModel> self(this);
    Clock::MonotonicTime stepStart = startupStart;
    // Logs a step and starts timing the next. With steps ending 120 ms and 200 ms after the start,
    // the second logs elapsed_ms=80 and total_ms=200. It reads the model's clock, so after a wait
    // it may be called only behind throwIfGone().
    const auto completed = [this, &stepStart, startupStart](const char *name) {
        const Clock::MonotonicTime now = m_clock.monotonicNow();
        qCInfo(lcApp).noquote() << u"startup step completed name=%1 elapsed_ms=%2 total_ms=%3"_s.arg(
            QLatin1StringView(name), QString::number(elapsedMilliseconds(stepStart, now)),
            QString::number(elapsedMilliseconds(startupStart, now)));
        stepStart = now;
    };

    // The application's level preview uses the capture the meeting is about to start.
    auto previewEnded = m_systemPreviewTask.wait();
    co_await previewEnded;
    throwIfGone(self);
    completed("wait_system_preview");

    if (!m_systemCapture->requestScreenCaptureAccess()) {
        // The flag is set here and the exception carries the message; both are needed, since the
        // clean-up shows only the text of what was thrown.
        setScreenCapturePermissionRequired(true);
        throw AppModelError::screenCapturePermissionDenied();
    }
    clearScreenCapturePermissionNotice();
    completed("screen_capture_permission");

    HealthResponse health;
    // The lambda writes into the local `health`. That is sound because this coroutine waits for
    // the retry to end before it goes on, which keeps the variable alive.
    auto checking = retryStartupStep(
        u"health"_s,
        [this, &health]() -> QCoro::Task<void> {
            auto fetching = fetchFreshValidatedHealth();
            health = co_await fetching;
        },
        token);
    co_await checking;
    throwIfGone(self);
    // Outside the retry on purpose of order: an exception from this check ends the start at once
    // and is not repeated with delays.
    health.validateSourceLanguage(m_sourceLang);
    setBackendState(BackendState::ready(health));
    completed("health");

    configureAudioUploadProtocol();
    auto asking = m_micCapture->requestAccess();
    const bool micGranted = co_await asking;
    throwIfGone(self);
    if (!micGranted) {
        setMicrophonePermissionRequired(true);
        throw AppModelError::microphonePermissionDenied();
    }
    clearMicrophonePermissionNotice();
    completed("microphone_permission");
    // Several waits do not take the token, so cancellation is tested between steps, before the
    // next one has an effect that would need undoing.
    token.throwIfCancelled();
    qCInfo(lcApp).noquote()
        << u"starting session server=%1 route=%2 source_lang=%3 target_lang=%4 mic=%5 selected_app=%6 chunk_ms=%7"_s
               .arg(serverAddressForLog(), m_settings.networkRouteRawValue(), m_sourceLang, m_targetLang,
                    m_selectedMicID, QString::number(m_selectedSystemAppID.value_or(-1)),
                    QString::number(m_audioChunkDurationMs));

    // The previews hold the same capture objects that are started below with the meeting's
    // callbacks and chunk length, so they must have stopped first.
    auto stoppingPreviews = stopCaptureSources(false);
    co_await stoppingPreviews;
    throwIfGone(self);
    completed("stop_preview_capture");

    token.throwIfCancelled();
    auto refreshing = refreshSystemApps(true);
    co_await refreshing;
    throwIfGone(self);
    completed("refresh_system_apps");

    token.throwIfCancelled();
    // Held for the rest of the steps, so the host examined below belongs to the same client that
    // created the meeting.
    const std::shared_ptr<MeetingBackendClient> client = requireClient();
    auto creating = client->createMeeting(m_sourceLang, m_targetLang);
    const QString meetingID = co_await creating;
    throwIfGone(self);
    // Stored before it is checked, so that the clean-up discards the meeting on the server.
    setMeetingID(meetingID);
    if (!MeetingAudioRecorder::isValidMeetingID(meetingID))
        throw MeetingAudioRecorderError::invalidMeetingID(meetingID);
    completed("create_meeting");

    token.throwIfCancelled();
    // Done only once the meeting exists, so a start that fails earlier does not clear the previous
    // content.
    resetMeetingContent();
    if (m_sessionMode == MeetingExperienceMode::meeting) {
        // The recorder must exist before captureChunkCallback() is called below, because the
        // callback is bound to it.
        m_meeting.recorder = std::make_unique<MeetingAudioRecorder>(m_meetingID);
        qCInfo(lcApp).noquote() << u"meeting recording initialized meeting=%1"_s.arg(m_meetingID);
    }
    const QString host = client->serverURL().host();
    // A URL without a host counts as remote, as does any host not recognized as loopback; only a
    // loopback host gives false.
    setSessionUsesRemoteBackend(host.isEmpty() || !BackendConnectionConfiguration::isLoopbackHost(host));
    auto connecting = retryStartupStep(
        u"realtime_connections"_s,
        [this]() -> QCoro::Task<void> {
            auto opening = openRealtimeConnections();
            co_await opening;
        },
        token);
    co_await connecting;
    throwIfGone(self);
    completed("realtime_connections");

    // One callback for both captures, bound to the recorder of this meeting (none for captions).
    const std::function<void(const AudioChunk &)> chunkCallback = captureChunkCallback();
    // The upload and the inbox are opened before either capture starts, so the first chunk already
    // has somewhere to go. The clean-up closes both again.
    m_transport->setAudioUploadEnabled(true);
    m_transport->inbox().open();
    // Muted from its first buffer: nothing the user silenced is recorded or sent.
    m_micCapture->start(
        m_selectedMicID, m_audioChunkDurationMs,
        meterFeed(self, [](AppModel &model, float level) { model.appendMicLevel(level); }), chunkCallback,
        [self](const QString &message) {
            // The callback holds a guarded pointer and hands the report to the main thread, since
            // model state must not be changed from a capture's own thread.
            onMainThread(self, [message](AppModel &model) { model.reportCaptureError(u"mic"_s, message); });
        },
        m_isMicrophoneMuted);
    m_micCapture->setMuted(m_isMicrophoneMuted);
    // Clears the level that the preview may have left on the meter, which a muted microphone would
    // not replace.
    if (m_isMicrophoneMuted)
        resetMicLevel();
    qCInfo(lcApp).noquote() << u"startup microphone gate applied muted=%1 mode=%2"_s.arg(
        boolText(m_isMicrophoneMuted), sessionModeRawValue());
    completed("mic_capture");

    auto capturing = m_systemCapture->start(
        chosenApp, m_audioChunkDurationMs,
        meterFeed(self, [](AppModel &model, float level) { model.appendSystemLevel(level); }), chunkCallback,
        [self](const SystemCaptureSignalTransition &transition) {
            onMainThread(self,
                         [transition](AppModel &model) { model.handleSystemCaptureSignalTransition(transition); });
        },
        [self](const QString &message) {
            onMainThread(self, [message](AppModel &model) { model.reportCaptureError(u"system"_s, message); });
        });
    const CaptureApp captured = co_await capturing;
    throwIfGone(self);
    completed("system_capture");

    // A failure reported by a callback or by the transport cannot throw into this coroutine. While
    // starting it is stored instead, and this is where it stops the meeting from going live.
    if (m_meeting.captureStartupFailure)
        throw AppModelError::captureFailed(*m_meeting.captureStartupFailure);
    token.throwIfCancelled();
    // The selection follows the application that the capture reports, which need not carry the
    // identifier that was asked for.
    setSelectedSystemAppID(captured.id);
    // There is no wait between the checks above and this line, so no other main-thread work can
    // slip in between them.
    setPhase(MeetingPhase::live);
    // Wall time, because this is a point in calendar time; the durations in the log use the
    // monotonic clock.
    setLiveStartedAt(QDateTime::fromMSecsSinceEpoch(m_clock.wallNowMs()));
    qCInfo(lcApp).noquote()
        << u"session started meeting=%1 system_app=%2 pid=%3 mode=%4 muted=%5 shows_speaker=%6 "
           u"meeting_history_auto_scroll=%7 background_opacity=%8 startup_total_ms=%9"_s
               .arg(m_meetingID, captured.name, QString::number(captured.id), sessionModeRawValue(),
                    boolText(m_isMicrophoneMuted), boolText(m_sessionShowsSpeaker),
                    boolText(m_sessionAutoScrollsMeetingHistory), QString::number(m_sessionBackgroundOpacity, 'f', 6),
                    QString::number(elapsedMilliseconds(startupStart, m_clock.monotonicNow())));
}

// Runs `operation` until it succeeds, fails for a reason that is not transient, or has used up the
// delays. With three delays there are at most four attempts: the first three failures wait, the
// fourth is rethrown. `operation` must be repeatable, since each attempt runs it from the
// beginning.
QCoro::Task<void> AppModel::retryStartupStep(QString name, std::function<QCoro::Task<void>()> operation,
                                             CancelToken token)
{
    QPointer<AppModel> self(this);
    // Taken before the first wait, so the sleep after a failed attempt does not read the member
    // through a model that may have gone.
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
        // The count is tested before the delay is looked up, which keeps the index in range:
        // attempt 1 uses entry 0. Rethrowing the stored exception preserves its type for the
        // clean-up.
        if (!TavikClient::isTransientStartupError(failure) || attempt > qint64(startupRetryDelays.size()))
            std::rethrow_exception(failure);
        const std::chrono::milliseconds delay = startupRetryDelays[size_t(attempt - 1)];
        qCCritical(lcApp).noquote()
            << u"startup transient failure; retry scheduled step=%1 attempt=%2 next_attempt=%3 delay_ms=%4 error=%5"_s
                   .arg(name, QString::number(attempt), QString::number(attempt + 1), QString::number(delay.count()),
                        describeError(failure));
        // The sleep takes the token, so a shutdown need not sit out the delay. The checks after it
        // prevent another attempt on a model that is gone or closing.
        auto waiting = clock.sleep(delay, token);
        co_await waiting;
        throwIfGone(self);
        token.throwIfCancelled();
    }
}

// Undoes a start from whichever step it reached: captures, channels, local recording, then the
// meeting on the server. Failures handled along the way are collected and do not stop the later
// steps. The phase stays at starting until the end, which keeps startSession() from beginning
// again during the waits.
QCoro::Task<void> AppModel::cleanUpFailedStart(std::exception_ptr error, Clock::MonotonicTime startupStart,
                                               CancelToken shutdown)
{
    QPointer<AppModel> self(this);
    const QString description = describeError(error);
    // The original error comes first and each failed clean-up step adds its own part, so the user
    // gets one message with everything in it.
    QStringList failureParts{description};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        // Rethrown only to get at the typed exception, from which the screen capture permission
        // state is derived. Other types are ignored here because their description is already
        // recorded.
        markScreenCapturePermissionRequired(thrown);
    } catch (...) {
    }
    const QString meetingID = m_meetingID;
    qCCritical(lcApp).noquote() << u"session start failed phase=%1 meeting=%2 startup_total_ms=%3 error=%4"_s.arg(
        phaseRawValue(), meetingID, QString::number(elapsedMilliseconds(startupStart, m_clock.monotonicNow())),
        description);

    // Shut before the captures stop, so chunks they still deliver are not taken in for a meeting
    // that is being removed.
    m_transport->setAudioUploadEnabled(false);
    m_transport->inbox().close();
    // The field is released now; the recorder itself lives until the captures, whose chunk
    // callback writes to it, have stopped.
    std::unique_ptr<MeetingAudioRecorder> recorder = std::move(m_meeting.recorder);

    auto stopping = stopCapturesDescribingFailure();
    const std::optional<QString> stopFailure = co_await stopping;
    if (!self)
        co_return;
    // Destroyed after the captures have stopped and before the recording's folder is removed
    // below.
    recorder.reset();
    if (stopFailure) {
        failureParts << u"清理采集失败："_s + *stopFailure;
        qCCritical(lcApp).noquote() << u"session start cleanup capture failed error=%1"_s.arg(*stopFailure);
    }

    // A shutdown closes the channels itself.
    if (!shutdown.isCancelled()) {
        auto closing = closeRealtimeConnections(true);
        co_await closing;
        if (!self)
            co_return;
    }

    // An identifier that cannot name a folder never had a recording.
    if (!meetingID.isEmpty() && MeetingAudioRecorder::isValidMeetingID(meetingID)) {
        try {
            MeetingAudioRecorder::removeRecording(meetingID);
        } catch (const std::exception &failure) {
            // Recorded without leaving the function, so a local file problem does not keep the
            // server from being told to discard the meeting.
            failureParts << u"清理本地录音失败："_s + describeError(failure);
            qCCritical(lcApp).noquote() << u"failed meeting recording cleanup failed meeting=%1 error=%2"_s.arg(
                meetingID, describeError(failure));
        }
    }

    // Wider than the condition above: an identifier that is unusable as a folder name still
    // belongs to a meeting the server has created. It is empty when the start failed before that
    // step.
    if (!meetingID.isEmpty()) {
        std::optional<QString> discardFailure;
        try {
            const std::shared_ptr<MeetingBackendClient> client = requireClient();
            auto discarding = client->discardMeeting(meetingID);
            co_await discarding;
        } catch (const std::exception &failure) {
            discardFailure = describeError(failure);
        }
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

    // Cleared only now, after both removals have used the identifier.
    setMeetingID(QString());
    setPhase(MeetingPhase::setup);
    showPersistentError(u"启动失败："_s + failureParts.join(u"；"_s));

    // On shutdown the prewarm loop and the previews must stay stopped.
    if (shutdown.isCancelled())
        co_return;
    // From here on, what startSession() and the steps stopped is started again, so setup behaves
    // as it did before the attempt.
    startBackendPrewarmLoop();
    auto previewing = startPreview();
    co_await previewing;
    if (!self)
        co_return;
    restartSystemPreview();
}

} // namespace tavik
