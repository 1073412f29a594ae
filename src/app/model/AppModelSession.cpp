// What a meeting's start (MeetingSession) reads of the start screen and asks of the model: the
// resets, the permissions, the health, the meeting's content, the captures and the way back; and the
// dictation's start gate (DictationStartGate), which a hot-key press asks.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

class AppModel::SessionHost final : public MeetingSessionHost {
public:
    explicit SessionHost(AppModel &model) : m(model) {}

    MeetingPhase sessionPhase() const override { return m.m_phase; }
    bool isDictationActive() const override { return m.m_dictation->isActive(); }
    bool isShuttingDown() const override { return m.isShuttingDown(); }
    bool isDemo() const override { return m.m_uiPreviewMode->isActive(); }
    SetupExperience sessionSetupExperience() const override { return m.setupExperience(); }
    std::optional<qint32> chosenSystemAppID() const override { return m.selectedSystemAppID(); }
    QString sessionSourceLang() const override { return m.m_sourceLang; }
    QString sessionTargetLang() const override { return m.m_targetLang; }
    CancelToken sessionShutdownToken() const override { return m.m_shutdown.token(); }

    void showPersistentError(const QString &message) override
    {
        m.m_notices->raise(UserNotice::persistentError(message));
    }
    void reportFailure(const std::exception &error, const QString &context) override { m.report(error, context); }
    void markScreenCapturePermissionRequired(const std::exception &error) override
    {
        m.markScreenCapturePermissionRequired(error);
    }

    QCoro::Task<void> stopPreviewCaptures() override { return m.m_captureIntake->stopCaptures(false); }

    void enterStarting() override
    {
        m.setPhase(MeetingPhase::starting);
        m.m_review->clearForStart();
        m.m_health->cancelPrewarmLoop();
        m.m_notices->withdraw();
        m.m_captures->clearApplicationNotice();
        m.m_notices->refreshVisibleNotice();
        m.m_meeting.captureStoppedForReview = false;
        m.m_meeting.captureStartupFailure.reset();
        m.m_meeting.forcedFinishMessage.reset();
        m.m_captures->cancelPreviews();
    }
    QCoro::Task<void> waitForSystemPreview() override { return m.m_captures->waitForSystemPreview(); }
    void requireScreenCaptureAccess() override { m.m_captures->requireScreenCaptureAccess(); }
    QCoro::Task<void> requireMicrophoneAccess() override { return m.m_captures->requireMicrophoneAccess(); }
    QCoro::Task<HealthResponse> fetchStartupHealth() override { return m.m_health->fetchFresh(); }
    void acceptStartupHealth(const HealthResponse &health) override
    {
        health.validateSourceLanguage(m.m_sourceLang);
        m.m_health->acceptStartupHealth(health);
        m.m_captureIntake->configureUploadProtocol();
    }
    void logStartingSession() const override
    {
        qCInfo(lcApp).noquote()
            << u"starting session server=%1 route=%2 source_lang=%3 target_lang=%4 mic=%5 selected_app=%6 chunk_ms=%7"_s
                   .arg(m.serverAddressForLog(), m.m_settings.networkRouteRawValue(), m.m_sourceLang, m.m_targetLang,
                        m.selectedMicID(), QString::number(m.selectedSystemAppID().value_or(-1)),
                        QString::number(m.m_health->audioChunkDurationMs()));
    }
    QCoro::Task<void> refreshChosenSystemApp() override { return m.m_captures->refreshSystemApps(true); }
    std::shared_ptr<MeetingBackendClient> sessionClient() const override { return m.requireClient(); }
    void storeMeetingID(QString meetingID) override { m.setMeetingID(std::move(meetingID)); }
    const QString &sessionMeetingID() const override { return m.m_meetingID; }
    void prepareMeetingContent(const MeetingBackendClient &client) override
    {
        m.resetMeetingContent();
        if (m.sessionMode() == MeetingExperienceMode::meeting) {
            m.m_meeting.recorder = std::make_unique<MeetingAudioRecorder>(m.m_meetingID);
            qCInfo(lcApp).noquote() << u"meeting recording initialized meeting=%1"_s.arg(m.m_meetingID);
        }
        const QString host = client.serverURL().host();
        m.setSessionUsesRemoteBackend(host.isEmpty() || !BackendConnectionConfiguration::isLoopbackHost(host));
    }
    QCoro::Task<void> openRealtimeConnections() override { return m.openRealtimeConnections(); }
    std::function<void(const AudioChunk &)> openAudioIntake() override
    {
        // Bound to the recorder of this meeting (none for captions).
        std::function<void(const AudioChunk &)> callback = m.m_captureIntake->chunkCallback();
        m.m_transport->setAudioUploadEnabled(true);
        m.m_transport->inbox().open();
        return callback;
    }
    void startMicrophoneCapture(std::function<void(const AudioChunk &)> onChunk) override
    {
        SetupCaptures &captures = *m.m_captures;
        const bool muted = m.isMicrophoneMuted();
        captures.microphone().start(captures.selectedMicID(), m.m_health->audioChunkDurationMs(), captures.micMeter(),
                                    std::move(onChunk), captures.failureReporter(u"mic"_s), muted,
                                    captures.soundServerReporter(u"mic"_s));
        captures.microphone().setMuted(muted);
        if (muted)
            captures.resetMicLevel();
        qCInfo(lcApp).noquote() << u"startup microphone gate applied muted=%1 mode=%2"_s.arg(boolText(muted),
                                                                                            m.sessionModeRawValue());
    }
    QCoro::Task<CaptureApp> startSystemCapture(qint32 appID, std::function<void(const AudioChunk &)> onChunk) override
    {
        SetupCaptures &captures = *m.m_captures;
        return captures.application().start(appID, m.m_health->audioChunkDurationMs(), captures.systemMeter(), std::move(onChunk),
                                            captures.signalTransitionReporter(), captures.failureReporter(u"system"_s),
                                            captures.soundServerReporter(u"system"_s));
    }
    void requireCapturesRunning() const override
    {
        if (m.m_meeting.captureStartupFailure)
            throw AppModelError::captureFailed(*m.m_meeting.captureStartupFailure);
    }
    void enterLive(const CaptureApp &captured, quint64 startupTotalMs) override
    {
        m.m_captures->noteCapturedApplication(captured.id);
        m.setPhase(MeetingPhase::live);
        m.setLiveStartedAt(QDateTime::fromMSecsSinceEpoch(m.m_clock.wallNowMs()));
        qCInfo(lcApp).noquote()
            << u"session started meeting=%1 system_app=%2 pid=%3 mode=%4 muted=%5 shows_speaker=%6 "
               u"meeting_history_auto_scroll=%7 background_opacity=%8 startup_total_ms=%9"_s
                   .arg(m.m_meetingID, captured.name, QString::number(captured.id), m.sessionModeRawValue(),
                        boolText(m.isMicrophoneMuted()), boolText(m.sessionShowsSpeaker()),
                        boolText(m.sessionAutoScrollsMeetingHistory()),
                        QString::number(m.sessionBackgroundOpacity(), 'f', 6), QString::number(startupTotalMs));
    }

    std::unique_ptr<MeetingAudioRecorder> closeAudioIntake() override
    {
        m.m_transport->setAudioUploadEnabled(false);
        m.m_transport->inbox().close();
        return std::move(m.m_meeting.recorder);
    }
    QCoro::Task<std::optional<QString>> stopCapturesDescribingFailure() override
    {
        return m.m_captureIntake->stopCapturesDescribingFailure();
    }
    QCoro::Task<void> closeRealtimeConnections() override { return m.m_transport->closeRealtimeConnections(true); }
    void leaveFailedStart(const QString &message) override
    {
        m.setMeetingID(QString());
        m.setPhase(MeetingPhase::setup);
        m.m_notices->raise(UserNotice::persistentError(message));
    }
    QCoro::Task<void> restartPreviews() override
    {
        QPointer<AppModel> self(&m);
        m.m_health->startPrewarmLoop();
        auto previewing = m.m_captures->startPreview();
        co_await previewing;
        if (self)
            self->m_captures->restartSystemPreview();
    }

private:
    AppModel &m;
};

class AppModel::DictationGate final : public DictationStartGate {
public:
    explicit DictationGate(AppModel &model) : m(model) {}

    bool isOpen() const override
    {
        return m.m_phase == MeetingPhase::setup && m.setupExperience() == SetupExperience::dictation
            && !m.isShuttingDown() && !m.m_uiPreviewMode->isActive();
    }

    // The dictation records from the microphone the preview holds.
    QCoro::Task<std::optional<QString>> takeMicrophone() override
    {
        QPointer<AppModel> model(&m);
        std::exception_ptr failure;
        try {
            auto stopping = m.m_captureIntake->stopCaptures(false);
            co_await stopping;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!model)
            co_return std::nullopt;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                model->report(error, u"停止预览采集失败"_s);
            }
            co_return std::nullopt;
        }
        co_return model->selectedMicID();
    }

private:
    AppModel &m;
};

std::unique_ptr<DictationStartGate> AppModel::makeDictationGate()
{
    return std::make_unique<DictationGate>(*this);
}

std::unique_ptr<MeetingSessionHost> AppModel::makeSessionHost()
{
    return std::make_unique<SessionHost>(*this);
}

} // namespace tavik
