// What a meeting's start (MeetingSession) reads of the model's own state and asks of it: the guard,
// the languages, the phase, the meeting's identifier and content, the realtime channels and the way
// back; and the dictation's start gate (DictationStartGate), which a hot-key press asks.
#include "app/model/AppModel.h"

#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

// Gives a meeting's start and the dictation hot key their narrow access to the model. For a
// meeting, enterStarting clears what the last one left, beginMeeting sets the identifier,
// prepareMeetingContent builds the recorder from it, and enterLive or leaveFailedStart closes the
// sequence. For dictation, the gate tells whether it may begin and frees the microphone. Both
// classes hold a plain reference, so they must not outlive the model.
class AppModel::SessionHost final : public MeetingSessionHost {
public:
    explicit SessionHost(AppModel &model) : m(model) {}

    StartGuard startGuard() const override
    {
        return {.phase = m.m_state.phase(),
                .dictationActive = m.m_dictation->isActive(),
                .shuttingDown = m.isShuttingDown(),
                .demo = m.m_uiPreviewMode->isActive()};
    }
    Languages sessionLanguages() const override { return {m.m_sourceLang, m.m_targetLang}; }
    CancelToken sessionShutdownToken() const override { return m.m_shutdown.token(); }
    QString describeConnectionForLog() const override
    {
        return u"server=%1 route=%2"_s.arg(m.serverAddressForLog(), m.m_settings.networkRouteRawValue());
    }

    void enterStarting() override
    {
        m.setPhase(MeetingPhase::starting);
        m.m_review->clearForStart();
        m.m_notices->withdraw();
        m.m_meeting.captureStoppedForReview = false;
        // reportCaptureError fills this during the starting phase, so an old value would look like
        // a failure of the new start.
        m.m_meeting.captureStartupFailure.reset();
        m.m_meeting.forcedFinishMessage.reset();
    }
    void beginMeeting(QString meetingID) override { m.setMeetingID(std::move(meetingID)); }
    void prepareMeetingContent(const MeetingBackendClient &client) override
    {
        m.resetMeetingContent();
        if (m.m_liveControls->sessionMode() == MeetingExperienceMode::meeting) {
            // The recorder takes the current identifier, so beginMeeting has to run first.
            m.m_meeting.recorder = std::make_unique<MeetingAudioRecorder>(m.m_state.meetingID());
            qCInfo(lcApp).noquote() << u"meeting recording initialized meeting=%1"_s.arg(m.m_state.meetingID());
        }
        const QString host = client.serverURL().host();
        // A URL without a host counts as remote; only a recognised loopback host makes this false.
        m.setSessionUsesRemoteBackend(host.isEmpty() || !BackendConnectionConfiguration::isLoopbackHost(host));
    }
    QCoro::Task<void> openRealtimeConnections() override { return m.openRealtimeConnections(); }
    void enterLive() override
    {
        m.setPhase(MeetingPhase::live);
        // Stamped on entering live, so the time spent starting is not included.
        m.setLiveStartedAt(QDateTime::fromMSecsSinceEpoch(m.m_clock.wallNowMs()));
    }
    void leaveFailedStart(const QString &message) override
    {
        m.setMeetingID(QString());
        m.setPhase(MeetingPhase::setup);
        m.m_notices->raise(UserNotice::persistentError(message));
    }

private:
    AppModel &m;
};

class AppModel::DictationGate final : public DictationStartGate {
public:
    explicit DictationGate(AppModel &model) : m(model) {}

    bool isOpen() const override
    {
        // All four conditions must hold. closedReason tests the same ones, so a change here needs
        // its counterpart there.
        return m.m_state.phase() == MeetingPhase::setup
            && m.m_liveControls->setupExperience() == SetupExperience::dictation && !m.isShuttingDown()
            && !m.m_uiPreviewMode->isActive();
    }

    QString closedReason() const override
    {
        // The first matching reason wins. In review with another experience selected, the user
        // gets the review text, which names both steps: going back and choosing dictation.
        if (m.isShuttingDown())
            return u"tavik 正在退出，不能开始听写"_s;
        if (m.m_uiPreviewMode->isActive())
            return u"演示模式下不能听写"_s;
        switch (m.m_state.phase()) {
        case MeetingPhase::setup:
            break;
        case MeetingPhase::starting:
        case MeetingPhase::live:
        case MeetingPhase::finishing:
            return u"会议进行中，不能开始听写"_s;
        case MeetingPhase::review:
            return u"tavik 正在显示会议回顾，请回到开始界面并选择听写模式"_s;
        }
        if (m.m_liveControls->setupExperience() != SetupExperience::dictation)
            return u"开始界面选的是%1，请先切换到听写模式"_s.arg(
                SetupExperiences::title(m.m_liveControls->setupExperience()));
        // Reached when none of the conditions above closes the gate, for example if it opened
        // after isOpen was asked.
        return DictationStartGate::closedReason();
    }

    // The dictation records from the microphone the preview holds.
    QCoro::Task<std::optional<QString>> takeMicrophone() override
    {
        // After the wait the reference m may dangle, so the code below goes through this guarded
        // pointer.
        QPointer<AppModel> model(&m);
        // Kept until after the wait, so that one check of the model covers both success and
        // failure.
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
                // Rethrown to recover the typed error that report needs.
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                model->report(error, u"停止预览采集失败"_s);
            }
            // An empty result means no microphone was handed over.
            co_return std::nullopt;
        }
        // Read after the stop, so it is the selection of that moment.
        co_return model->captures().selectedMicID();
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
