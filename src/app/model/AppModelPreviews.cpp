// The start screen's level previews of the microphone and of the meeting application, the single
// arrival point of capture failures, and the permission flags with their notices.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "app/capture/CapturePermissionTexts.h"
#include "app/capture/CapturePermissions.h"
#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/model/CaptureLevelHandOff.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Runs the start screen's sound meters and turns capture failures into notices and, in a live
// meeting, an early end. Both previews restart when the selection changes and start only in the
// setup phase. They are coroutines, so after a wait they check again that the model exists and the
// run is still wanted: the microphone by m_previewGeneration, the application by a cancel token
// and the selected pid. Capture callbacks reach the model through meterFeed or onMainThread, and
// their errors meet in reportCaptureError, which stops the failed preview or acts on the meeting's
// phase.
QString pidText(std::optional<qint32> pid)
{
    // No selected application is logged as -1.
    return QString::number(pid.value_or(-1));
}

} // namespace

void AppModel::appendMicLevel(float level)
{
    // The level goes into a copy first, so that old and new history can be compared before the
    // setter runs.
    AudioLevelHistory history = m_micLevelHistory;
    history.append(level);
    // A silent meter stays as it is: no repaint for a history that did not change.
    if (history == m_micLevelHistory)
        return;
    setMicLevelHistory(std::move(history));
}

void AppModel::appendSystemLevel(float level)
{
    AudioLevelHistory history = m_systemLevelHistory;
    history.append(level);
    if (history == m_systemLevelHistory)
        return;
    setSystemLevelHistory(std::move(history));
}

void AppModel::showPersistentError(const QString &message)
{
    setOperationNotice(UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent});
}

void AppModel::resetSystemLevel()
{
    setSystemLevelHistory(AudioLevelHistory(levelHistoryCapacity));
}

void AppModel::resetMicLevel()
{
    setMicLevelHistory(AudioLevelHistory(levelHistoryCapacity));
}

// Asks for access, then starts the capture. The phase, the shutdown state and the generation can
// all change while the question is open, so each is looked at again after the wait.
QCoro::Task<void> AppModel::startPreview()
{
    if (m_phase != MeetingPhase::setup || isShuttingDown())
        co_return;
    qCInfo(lcApp).noquote() << u"microphone preview requested device=%1"_s.arg(m_selectedMicID);
    QPointer<AppModel> self(this);
    // A restart while the access question is open supersedes this start.
    const quint64 generation = m_previewGeneration;
    try {
        auto asking = m_micCapture->requestAccess();
        const bool granted = co_await asking;
        // The model may be gone after the wait, so self is tested before any member is read. With
        // generation 4 taken above and a restart making it 5, this run returns here without
        // touching the permission flag or the capture.
        if (!self || m_previewGeneration != generation)
            co_return;
        if (!granted) {
            setMicrophonePermissionRequired(true);
            // Thrown to the handler below, so that a refusal is reported in the same way as a
            // failed start.
            throw AppModelError::microphonePermissionDenied();
        }
        clearMicrophonePermissionNotice();
        // Access may be granted after the start screen was left; the notice is cleared even then,
        // but no preview starts.
        if (isShuttingDown() || m_phase != MeetingPhase::setup)
            co_return;
        qCInfo(lcApp).noquote() << u"starting microphone preview device=%1"_s.arg(m_selectedMicID);
        m_micCapture->start(
            m_selectedMicID, 1000, meterFeed(self, [](AppModel &model, float level) { model.appendMicLevel(level); }),
            {},
            [self](const QString &message) {
                // The source name makes reportCaptureError stop the microphone preview instead of
                // acting on the meeting.
                onMainThread(self, [message](AppModel &model) { model.reportCaptureError(u"mic-preview"_s, message); });
            });
    } catch (const CancelledError &) {
        // Cancellation is a normal end of a start, so it raises no notice.
        co_return;
    } catch (const std::exception &error) {
        // A superseded start keeps quiet, since its error would concern a preview that was already
        // replaced.
        if (self && !isShuttingDown() && m_previewGeneration == generation)
            report(error, u"麦克风预览失败"_s);
    }
}

void AppModel::restartPreview()
{
    if (m_phase != MeetingPhase::setup || isShuttingDown())
        return;
    m_previewTask.cancel();
    // startPreview receives no token, so the new generation is what tells a start still waiting
    // for the access answer to give up.
    ++m_previewGeneration;
    try {
        m_micCapture->stop(false);
    } catch (const std::exception &error) {
        report(error, u"停止麦克风预览失败"_s);
        // No new preview is started over a capture that could not be stopped. The older start
        // stays void, because the generation has already moved on.
        return;
    }
    // Levels of the previous device must not remain on the meter while the next one starts.
    resetMicLevel();
    QPointer<AppModel> weakSelf(this);
    m_previewTask.start([weakSelf](CancelToken token) -> QCoro::Task<void> {
        // The task may get its turn after the model is gone or a newer restart has cancelled it.
        if (!weakSelf || token.isCancelled())
            co_return;
        auto starting = weakSelf->startPreview();
        co_await starting;
    });
}

void AppModel::selectMicrophone(const QString &id)
{
    // Choosing the current microphone again returns here, so it does not interrupt the running
    // preview.
    if (m_phase != MeetingPhase::setup || m_dictation->isActive() || isShuttingDown() || id == m_selectedMicID)
        return;
    setSelectedMicID(id);
    qCInfo(lcApp).noquote() << u"microphone selection changed device=%1"_s.arg(id);
    restartPreview();
}

void AppModel::selectSystemApplication(const QVariant &appID)
{
    // An invalid or null variant from the view means no application; a variant holding 4321
    // selects pid 4321.
    selectSystemApplication(appID.isValid() && !appID.isNull() ? std::optional<qint32>(appID.toInt()) : std::nullopt);
}

void AppModel::selectSystemApplication(std::optional<qint32> appID)
{
    // Two empty optionals compare equal, so clearing an already empty selection does nothing.
    if (m_phase != MeetingPhase::setup || isShuttingDown() || appID == m_selectedSystemAppID)
        return;
    setSelectedSystemAppID(appID);
    if (m_systemApplicationNotice) {
        qCInfo(lcApp).noquote()
            << u"clearing unavailable system application notice after selection pid=%1"_s.arg(pidText(appID));
        m_systemApplicationNotice.reset();
        // The application notice is a plain member, so what is visible has to be refreshed by hand
        // after it changes.
        refreshVisibleNotice();
    }
    qCInfo(lcApp).noquote() << u"system audio selection changed pid=%1"_s.arg(pidText(appID));
    restartSystemPreview();
}

void AppModel::restartSystemPreview()
{
    // The previous preview may still be starting or stopping the same capture.
    const std::optional<qint32> appID = m_selectedSystemAppID;
    QPointer<AppModel> weakSelf(this);
    m_systemPreviewTask.startAfterPrevious([weakSelf, appID](CancelToken token) -> QCoro::Task<void> {
        if (!weakSelf)
            co_return;
        auto starting = weakSelf->startSystemPreview(appID, token);
        co_await starting;
    });
}

// Stops the old capture, checks access, starts the new one and checks once more that it is wanted.
// An early return after the stop leaves the capture stopped.
QCoro::Task<void> AppModel::startSystemPreview(std::optional<qint32> appID, CancelToken token)
{
    // A superseded preview still finishes the stop or start it began (the capture cannot be left
    // half-way), but then changes nothing.
    const auto cancelled = [token] { return token.isCancelled(); };
    QPointer<AppModel> self(this);
    // The capture is shared with a meeting's start-up: once the start screen is left, stopping it
    // is no longer the preview's to do.
    if (cancelled() || m_phase != MeetingPhase::setup || isShuttingDown())
        co_return;

    try {
        // The stop comes before the selection is examined, because choosing no application must
        // also end the running preview.
        auto stopping = m_systemCapture->stop(false);
        co_await stopping;
    } catch (const std::exception &error) {
        if (self && !cancelled())
            report(error, u"停止会议音频预览失败"_s);
        co_return;
    }
    if (!self)
        co_return;
    resetSystemLevel();
    // The stop took time, so everything is checked again. If this run was queued for pid 10 and
    // pid 20 is selected by now, it ends here and leaves the start to the run for 20.
    if (cancelled() || m_phase != MeetingPhase::setup || isShuttingDown() || !m_selectedSystemAppID || !appID
        || *appID != *m_selectedSystemAppID)
        co_return;
    if (!m_systemCapture->requestScreenCaptureAccess()) {
        setScreenCapturePermissionRequired(true);
        // The refusal has its own notice slot, apart from the operation notice, so a new selection
        // can clear it without removing an unrelated error.
        m_systemApplicationNotice = UserNotice{UserNotice::Level::error, CapturePermissionTexts::applicationAudioDenied(),
                                               UserNotice::Presentation::persistent};
        refreshVisibleNotice();
        co_return;
    }
    clearScreenCapturePermissionNotice();
    qCInfo(lcApp).noquote() << u"starting system audio preview pid=%1"_s.arg(QString::number(*appID));

    const qint32 previewID = *appID;
    // Callbacks may arrive after the selection has changed. With a previewID of 10 and pid 20 or
    // nothing selected, this is false and the level, transition or error is dropped.
    const auto stillShown = [previewID](AppModel &model) {
        return model.m_phase == MeetingPhase::setup && model.m_selectedSystemAppID == previewID;
    };
    const auto failed = [this, self, cancelled, previewID](const std::exception &error) {
        // The lambda also captures this, so self has to be tested before the members are read.
        if (!self || cancelled() || m_phase != MeetingPhase::setup || m_selectedSystemAppID != previewID)
            return;
        markScreenCapturePermissionRequired(error);
        report(error, u"会议音频预览失败"_s);
    };
    // Declared outside the try block to be read after it. The handler returns, so past that point
    // it holds a value.
    std::optional<CaptureApp> started;
    try {
        auto starting = m_systemCapture->start(
            previewID, audioChunkDurationMs(),
            meterFeed(self,
                      [stillShown](AppModel &model, float level) {
                          if (stillShown(model))
                              model.appendSystemLevel(level);
                      }),
            [](const AudioChunk &) {},
            [self, stillShown](const SystemCaptureSignalTransition &transition) {
                onMainThread(self, [transition, stillShown](AppModel &model) {
                    if (stillShown(model))
                        model.handleSystemCaptureSignalTransition(transition);
                });
            },
            [self, stillShown](const QString &message) {
                onMainThread(self, [message, stillShown](AppModel &model) {
                    if (stillShown(model))
                        model.reportCaptureError(u"system-preview"_s, message);
                });
            });
        started = co_await starting;
    } catch (const std::exception &error) {
        failed(error);
        co_return;
    }
    if (!self)
        co_return;
    // The start itself was a wait: the application it reports must still be the selected one for
    // the preview to stay.
    if (!cancelled() && m_phase == MeetingPhase::setup && m_selectedSystemAppID == started->id) {
        qCInfo(lcApp).noquote() << u"system audio preview started app=%1 bundle=%2 pid=%3"_s.arg(
            started->name, started->bundleID, QString::number(started->id));
        co_return;
    }
    try {
        // The capture is running but no longer wanted, so this run stops what it has started.
        auto stopping = m_systemCapture->stop(false);
        co_await stopping;
    } catch (const std::exception &error) {
        failed(error);
    }
}

// Signal warnings are only logged, not shown to the user. Both branches need the warning's data,
// so a transition without it is ignored.
void AppModel::handleSystemCaptureSignalTransition(const SystemCaptureSignalTransition &transition)
{
    if (transition.kind == SystemCaptureSignalTransition::Kind::warningActivated && transition.warning) {
        qCCritical(lcApp).noquote()
            << u"system capture signal warning active without user notice meeting=%1 phase=%2 exact_zero_ms=%3"_s.arg(
                   m_meetingID, phaseRawValue(), QString::number(transition.warning->durationMs));
    } else if (transition.kind == SystemCaptureSignalTransition::Kind::becameActive && transition.warning) {
        qCInfo(lcApp).noquote() << u"system capture signal warning cleared without user notice meeting=%1 phase=%2"_s.arg(
            m_meetingID, phaseRawValue());
    }
}

// Preview failures return before the switch on the phase, so they can neither fail a meeting's
// start nor end a live meeting. Other sources are judged by the phase.
void AppModel::reportCaptureError(const QString &source, const QString &message)
{
    if ((source == u"system"_s || source == u"system-preview"_s)
        && message == CapturePermissionTexts::applicationAudioDenied())
        setScreenCapturePermissionRequired(true);
    qCCritical(lcApp).noquote() << u"capture failed meeting=%1 source=%2 phase=%3 error=%4"_s.arg(
        m_meetingID, source, phaseRawValue(), message);
    showPersistentError(message);

    if (source == u"mic-preview"_s) {
        try {
            m_micCapture->stop(false);
            // Reached only if the stop succeeded; otherwise the meter keeps its last history.
            resetMicLevel();
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"microphone preview stop failed error=%1"_s.arg(describeError(error));
            // The second notice repeats the first message, so the original cause stays readable
            // beside the stop failure.
            showPersistentError(message + u"；停止麦克风失败："_s + describeError(error));
        }
        return;
    }
    if (source == u"system-preview"_s) {
        resetSystemLevel();
        QPointer<AppModel> weakSelf(this);
        // Every successor stops the capture first, so a superseded stop is skipped; a running one
        // ends, whatever the token says.
        m_systemPreviewTask.startAfterPrevious([weakSelf, message](CancelToken) -> QCoro::Task<void> {
            if (!weakSelf)
                co_return;
            try {
                auto stopping = weakSelf->m_systemCapture->stop(false);
                co_await stopping;
            } catch (const std::exception &error) {
                // The model may have gone during the stop, and the notice below needs it.
                if (!weakSelf)
                    co_return;
                qCCritical(lcApp).noquote()
                    << u"system audio preview stop after failure failed error=%1"_s.arg(describeError(error));
                weakSelf->showPersistentError(message + u"；停止会议音频失败："_s + describeError(error));
            }
        });
        return;
    }
    switch (m_phase) {
    case MeetingPhase::starting:
        // Only recorded here, for the start in progress; SessionHost::enterStarting clears it
        // before the next one.
        m_meeting.captureStartupFailure = message;
        break;
    case MeetingPhase::live:
        runForcedFinish(u"音频采集失败，会议已提前结束："_s + message);
        break;
    case MeetingPhase::setup:
    case MeetingPhase::finishing:
    case MeetingPhase::review:
        break;
    }
}

void AppModel::clearMicrophonePermissionNotice()
{
    setMicrophonePermissionRequired(false);
    // Searched for within the message, because report puts its context and a colon before the
    // error's description.
    if (m_operationNotice && m_operationNotice->message.contains(CapturePermissionTexts::microphoneDenied()))
        setOperationNotice(std::nullopt);
}

void AppModel::clearScreenCapturePermissionNotice()
{
    setScreenCapturePermissionRequired(false);
    // This notice is set to the bare text, so equality is enough; the operation notice below may
    // carry a context in front.
    if (m_systemApplicationNotice
        && m_systemApplicationNotice->message == CapturePermissionTexts::applicationAudioDenied()) {
        m_systemApplicationNotice.reset();
        refreshVisibleNotice();
    }
    if (m_operationNotice && m_operationNotice->message.contains(CapturePermissionTexts::applicationAudioDenied()))
        setOperationNotice(std::nullopt);
}

void AppModel::openMicrophoneSettings()
{
    qCInfo(lcApp).noquote() << u"opening microphone privacy settings"_s;
    // A notice appears only if the settings could not be opened.
    if (!m_permissions.openMicrophoneSettings())
        showPersistentError(CapturePermissionTexts::microphoneSettingsUnavailable());
}

void AppModel::openScreenCaptureSettings()
{
    qCInfo(lcApp).noquote() << u"opening screen capture privacy settings"_s;
    if (!m_permissions.openScreenCaptureSettings())
        showPersistentError(CapturePermissionTexts::applicationAudioSettingsUnavailable());
}

} // namespace tavik
