#pragma once

#include "app/capture/CaptureApp.h"
#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/connection/BackendHealthMonitor.h"
#include "app/dictation/DictationController.h"
#include "app/export/SaveFileDialog.h"
#include "app/launch/LaunchSeams.h"
#include "app/live/LiveCaption.h"
#include "app/live/LiveSessionControls.h"
#include "app/meeting/MeetingBackendClient.h"
#include "app/meeting/MeetingCaptureIntake.h"
#include "app/meeting/MeetingContent.h"
#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/SegmentListModel.h"
#include "app/meeting/TranslationRetry.h"
#include "app/notice/NoticeBoard.h"
#include "app/preview/UIPreviewMode.h"
#include "app/recording/MeetingAudioPlayer.h"
#include "app/review/MeetingReview.h"
#include "app/session/MeetingSession.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsWindowHost.h"
#include "app/setup/SetupCaptures.h"
#include "app/setup/SetupStageHost.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioLevelHistory.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/Segment.h"
#include "core/backend/SubtitlePreview.h"
#include "core/backend/SummaryMetrics.h"
#include "core/session/BackendState.h"
#include "core/session/MeetingExperienceMode.h"
#include "core/session/MeetingPhase.h"
#include "core/session/MeetingState.h"
#include "core/session/MicDevice.h"
#include "core/session/SetupExperience.h"
#include "core/session/UserNotice.h"
#include "core/util/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace tavik {

// The application's single view-model: everything the screens show, and the operations that run
// a meeting. One instance per process, built by main(); main thread only. Every published field
// notifies on every assignment, also of an equal value. Its implementation is split by concern
// across AppModel*.cpp; a meeting's audio path and realtime channels live in its MeetingTransport,
// what one meeting owns in one MeetingContent value. The start screen's and the settings window's
// controllers reach its decisions through the hosts it publishes (`setupStage`, `settingsWindow`),
// so that their folders never include the model; the start screen's is handed the parts it shows.
class AppModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString sourceLang READ sourceLang NOTIFY sourceLangChanged)
    Q_PROPERTY(QString targetLang READ targetLang WRITE setTargetLang NOTIFY targetLangChanged)
    // Raw values: "setup", "starting", "live", "finishing", "review".
    Q_PROPERTY(QString phase READ phaseRawValue NOTIFY phaseChanged)
    // Nothing, or the notice as the value type userNotice.
    Q_PROPERTY(QVariant notice READ noticeVariant NOTIFY noticeChanged)
    Q_PROPERTY(QString meetingID READ meetingID NOTIFY meetingIDChanged)
    // Segment id (as text) to milliseconds.
    Q_PROPERTY(QVariantMap segmentNetworkLatencyMilliseconds READ segmentNetworkLatencyVariant NOTIFY
                   segmentNetworkLatencyMillisecondsChanged)
    Q_PROPERTY(bool sessionUsesRemoteBackend READ sessionUsesRemoteBackend NOTIFY sessionUsesRemoteBackendChanged)
    // The transcript, one row per segment (roles named as the segment's wire keys).
    Q_PROPERTY(tavik::SegmentListModel *segments READ segmentList CONSTANT)
    Q_PROPERTY(QVariant liveStartedAt READ liveStartedAtVariant NOTIFY liveStartedAtChanged)
    // The demo stage's raw value, or empty outside the demo mode.
    Q_PROPERTY(QString uiPreviewStage READ uiPreviewStageRawValue NOTIFY uiPreviewStageChanged)

    Q_PROPERTY(bool canStart READ canStart NOTIFY gatesChanged)
    Q_PROPERTY(bool canEditConnectionSettings READ canEditConnectionSettings NOTIFY gatesChanged)
    Q_PROPERTY(QString updateInstallRefusal READ updateInstallRefusal NOTIFY gatesChanged)

    // The parts the model owns, which the views bind to for their own state.
    Q_PROPERTY(tavik::SetupCaptures *captures READ capturesObject CONSTANT)
    Q_PROPERTY(tavik::BackendHealthMonitor *health READ healthObject CONSTANT)
    Q_PROPERTY(tavik::LiveSessionControls *liveControls READ liveControlsObject CONSTANT)
    Q_PROPERTY(tavik::LiveCaption *liveCaption READ liveCaptionObject CONSTANT)
    Q_PROPERTY(tavik::TranslationRetry *translationRetry READ translationRetryObject CONSTANT)
    Q_PROPERTY(tavik::MeetingReview *review READ reviewObject CONSTANT)
    Q_PROPERTY(tavik::DictationController *dictation READ dictation CONSTANT)
    Q_PROPERTY(tavik::BackendSettings *settings READ settingsObject CONSTANT)
    // The start screen's and the settings window's (and the live toolbar's) share of the model.
    Q_PROPERTY(tavik::SetupStageHost *setupStage READ setupStage CONSTANT)
    Q_PROPERTY(tavik::SettingsWindowHost *settingsWindow READ settingsWindow CONSTANT)

public:
    // Makes the dictation controller, handed the model's start gate.
    using DictationFactory = std::function<std::unique_ptr<DictationController>(DictationStartGate &gate)>;

    // `dictation` makes the controller in place of the model's own (main passes its parts, tests
    // a fake).
    AppModel(BackendSettings &settings, Clock &clock, DictationFactory dictation = {}, LaunchSeams captures = {},
             QObject *parent = nullptr);
    ~AppModel() override;

    // The instance the views see: the one main() built.
    static AppModel *create(QQmlEngine *, QJSEngine *);
    static void setInstance(AppModel *instance);

    // --- published state ---
    const QString &sourceLang() const { return m_sourceLang; }
    const QString &targetLang() const { return m_targetLang; }

    MeetingPhase phase() const { return m_state.phase(); }
    QString phaseRawValue() const { return m_state.phaseRawValue(); }

    const std::optional<UserNotice> &notice() const { return m_notices->notice(); }
    QVariant noticeVariant() const { return UserNotice::toVariant(m_notices->notice()); }

    const QString &meetingID() const { return m_state.meetingID(); }
    const QHash<qint64, quint64> &segmentNetworkLatencyMilliseconds() const
    {
        return m_meeting.segmentNetworkLatencyMilliseconds;
    }
    bool sessionUsesRemoteBackend() const { return m_meeting.sessionUsesRemoteBackend; }

    const QList<Segment> &segments() const { return m_segmentList->segments(); }
    SegmentListModel *segmentList() const { return m_segmentList; }
    const std::optional<QDateTime> &liveStartedAt() const { return m_liveStartedAt; }

    DictationController *dictation() const { return m_dictation; }
    BackendSettings &settings() const { return m_settings; }
    BackendSettings *settingsObject() const { return &m_settings; }

    // --- derived ---
    // Every segment in the meeting layout; only the latest in the captions layout.
    QList<Segment> liveHistorySegments() const;
    bool canStart() const;
    bool canEditConnectionSettings() const;
    // Why an update's hand-off, which ends the process, must wait; empty where quitting loses
    // nothing (the start screen, as for the uninstall).
    QString updateInstallRefusal() const;

    bool isShuttingDown() const { return m_state.isShuttingDown(); }

    // --- the screen controllers' hosts (AppModelPublished.cpp) ---
    SetupStageHost *setupStage() const { return m_setupStage; }
    SettingsWindowHost *settingsWindow() const { return m_settingsWindow; }

    // --- demo mode: its request, its stage and their scenes (a demo launch's UIPreviewDirector) ---
    UIPreviewMode &uiPreviewMode() const { return *m_uiPreviewMode; }
    QString uiPreviewStageRawValue() const;

    // --- notices: the banner's (NoticeBoard); failed operations (AppModelNotices.cpp) ---
    NoticeBoard &notices() const { return *m_notices; }
    // Logs a failed user operation and shows it as a persistent error: context, "：", description.
    void report(const std::exception &error, const QString &context);
    // Raises the permission flag a failure names, if any.
    void markScreenCapturePermissionRequired(const std::exception &error);

    // --- backend health and the validated client: the monitor's (BackendHealthMonitor) ---
    BackendHealthMonitor &health() const { return *m_health; }
    BackendHealthMonitor *healthObject() const { return m_health; }
    // Refused with a notice while the connection may not change; else both backends are checked
    // again (AppModelHealth.cpp), also after a shutdown on the start screen.
    QCoro::Task<void> connectionSettingsDidChange();
    // The stored key has been read: nobody changed the connection, so where it may not change now
    // nothing is refused or said; elsewhere as a change of connection.
    QCoro::Task<void> storedKeyDidLoad();
    // The local runtime behind the connection has stopped. On the start screen as a change of
    // connection; elsewhere nothing switches, but the backend is checked again so that its state
    // shows the runtime gone.
    QCoro::Task<void> localRuntimeDidStop();
    // The local runtime's activation: the settings switched to the ready runtime, then the change
    // of connection; throws AppModelError::localConnectionCheckFailed when no backend answers there.
    QCoro::Task<void> useLocalRuntime();
    // The health monitor's validated client, shared so that a caller keeps it while it awaits.
    // Throws BackendHealthError::backendClientNotConfigured.
    std::shared_ptr<MeetingBackendClient> requireClient() const;

    // --- the start screen's captures: lists, level previews, failures, permissions (SetupCaptures) ---
    SetupCaptures &captures() const { return *m_captures; }
    SetupCaptures *capturesObject() const { return m_captures.get(); }
    Q_INVOKABLE void selectSystemApplication(const QVariant &appID);

    // --- session modes and live-window controls: the controls' (LiveSessionControls) ---
    LiveSessionControls &liveControls() const { return *m_liveControls; }
    LiveSessionControls *liveControlsObject() const { return m_liveControls; }
    enum class MeetingHistoryScrollReason {
        initialMount,
        historyUpdate,
        noticeLayout,
        autoScrollEnabled,
        returnToLatest
    };
    Q_ENUM(MeetingHistoryScrollReason)
    Q_INVOKABLE void selectSessionMode(const QString &rawValue);
    Q_INVOKABLE void selectSetupExperience(const QString &rawValue);
    Q_INVOKABLE void recordMeetingHistoryScrollToLiveEdge(tavik::AppModel::MeetingHistoryScrollReason reason);

    // --- life of the root view, shutdown and the meeting's teardown (AppModelLifecycle.cpp) ---
    QCoro::Task<void> bootstrap();
    void handleContentViewDisappear();
    void beginShutdown();
    // Completes when the asynchronous part of the shutdown has ended (at once without one).
    QCoro::Task<void> waitForShutdown() const;
    // Empties what one meeting owns, in the model and in its transport, and publishes it.
    void resetMeetingContent();
    MeetingTransport &transport() { return *m_transport; }
    const MeetingContent &meeting() const { return m_meeting; }

    // --- meeting start-up, its retries and its failure clean-up: the session's (MeetingSession) ---
    MeetingSession &session() const { return *m_session; }

    // --- subtitle stream (AppModelCaptions.cpp) and the live caption (LiveCaption) ---
    // Inserts or replaces the segment by id, records its timing and shows it live.
    void upsert(const Segment &segment);
    void recordSegmentTiming(const Segment &segment, qint64 receivedAtMs);
    void handleSubtitleEvent(const SubtitleEvent &event);
    void handleStreamingPreviewEvent(const SubtitlePreviewEvent &event);
    LiveCaption &liveCaption() const { return *m_liveCaption; }
    LiveCaption *liveCaptionObject() const { return m_liveCaption; }
    // Only with a remote backend.
    std::optional<quint64> networkLatencyMilliseconds(const Segment &segment) const;

    // --- translation status and retry: the retry's (TranslationRetry) ---
    TranslationRetry &translationRetry() const { return *m_translationRetry; }
    TranslationRetry *translationRetryObject() const { return m_translationRetry; }

    // --- the audio upload's model side: the intake's (MeetingCaptureIntake) ---
    MeetingCaptureIntake &captureIntake() const { return *m_captureIntake; }

    // --- the realtime channels (AppModelTransport.cpp) ---
    // Opens both channels of the current meeting with the current client and starts their loops.
    QCoro::Task<void> openRealtimeConnections(std::unique_ptr<RealtimeChannel> openedAudio = nullptr);
    QCoro::Task<void> reconnectRealtimeSockets(CancelToken token = {});
    // A channel failed: by the phase, the start fails, both channels are reconnected, or nothing.
    void scheduleRealtimeReconnect(const QString &channel, const QString &reason);

    // --- the finish, the review, the discard, speakers, export and playback: the review's (MeetingReview) ---
    MeetingReview &review() const { return *m_review; }
    MeetingReview *reviewObject() const { return m_review; }

Q_SIGNALS:
    void sourceLangChanged();
    void targetLangChanged();
    void phaseChanged();
    void noticeChanged();
    void meetingIDChanged();
    void segmentNetworkLatencyMillisecondsChanged();
    void sessionUsesRemoteBackendChanged();
    void liveStartedAtChanged();
    void uiPreviewStageChanged();
    // Any input of the model's gates was assigned.
    void gatesChanged();

private:
    template<typename T, typename U>
    void assign(T &field, U &&value, void (AppModel::*changed)())
    {
        field = std::forward<U>(value);
        Q_EMIT(this->*changed)();
    }
    static QVariant optionalVariant(const auto &value) { return value ? QVariant::fromValue(*value) : QVariant(); }
    QVariant liveStartedAtVariant() const { return optionalVariant(m_liveStartedAt); }
    // The latencies in the form QML reads (AppModelPublished.cpp).
    QVariantMap segmentNetworkLatencyVariant() const;

    // Raw stores of the published fields: the model's operations and the demo's scenes write
    // through these; views only through the operations above. Tests reach the demo's steps and the
    // start screen's background work through AppModelTestAccess.
    friend class AppModelTestAccess;
    void setTargetLang(QString lang) { assign(m_targetLang, std::move(lang), &AppModel::targetLangChanged); }
    // Runs the phase observer after storing, also when the value is unchanged.
    void setPhase(MeetingPhase phase);
    void setMeetingID(QString id);
    void setSessionUsesRemoteBackend(bool remote)
    {
        assign(m_meeting.sessionUsesRemoteBackend, remote, &AppModel::sessionUsesRemoteBackendChanged);
    }
    void setSegments(QList<Segment> segments);
    void setLiveStartedAt(std::optional<QDateTime> at)
    {
        assign(m_liveStartedAt, std::move(at), &AppModel::liveStartedAtChanged);
    }
    // Every published field of the per-meeting value notifies once.
    void publishMeetingContent();

    // What the demo stages' scenes set on the model (AppModelDemo.cpp).
    class DemoHost;
    // The options' demo mode, or one that never has a request (AppModelDemo.cpp).
    std::unique_ptr<UIPreviewMode> makeUIPreviewMode(const UIPreviewModeFactory &factory);

    // What the review asks of the model (AppModelReview.cpp).
    class ReviewHost;

    // The transport's reports, read by the phase (AppModelTransport.cpp).
    class TransportHost;

    // The transcript's model, with the per-segment values derived here (AppModelCaptions.cpp).
    SegmentListModel *makeSegmentList();
    QVariant segmentAnnotation(const Segment &segment, SegmentListModel::Role role) const;
    // A segment from the subtitle channel: settles its translation issues, then upserts it.
    void takeSegment(const Segment &segment);

    // The start screen's background work, after a meeting was left: health, prewarm, the list of
    // applications and both level previews.
    QCoro::Task<void> restartSetupBackgroundWork(CancelToken shutdown);

    // Ends a live meeting early: the message for its review, phase finishing, then the
    // finalization once, as a task of its own.
    void runForcedFinish(const QString &message);
    // The server address as logs may show it.
    QString serverAddressForLog() const;
    // What the start reads of the model's own state and asks of it (AppModelSession.cpp).
    class SessionHost;

    // Published, in the order the screens were designed around.
    QString m_sourceLang;
    QString m_targetLang;
    // The phase, the meeting's identifier and the shutdown, which the parts read.
    MeetingState m_state;
    std::optional<QDateTime> m_liveStartedAt;
    BackendSettings &m_settings;
    Clock &m_clock;

    // Private working state.
    StoredTask m_shutdownTask;
    // The demo's fixed connection; null: the settings'.
    const BackendConnectionSource *m_connection = nullptr;
    bool m_hasBootstrapped = false;
    // Tripped by the shutdown, renewed by a bootstrap after it; its token is what the long
    // operations (start-up, finalization, the way back to setup) end on.
    CancelSource m_shutdown;
    // The meeting: what it owns.
    MeetingContent m_meeting;

    // The parts, all built by the constructor in the order they need one another; the QObjects
    // among them are children of the model. The hosts through which they reach the model are
    // members, so that they go before the parts do; the owned parts below are destroyed in the
    // reverse of this order (the captures first, by the destructor).
    // The dictation's start gate (AppModelSession.cpp), handed to the controller.
    class DictationGate;
    std::unique_ptr<DictationStartGate> m_dictationGate;
    DictationController *m_dictation = nullptr;
    // What the session's controls read of the meeting (AppModelSessionModes.cpp).
    class LiveControlsHost;
    std::unique_ptr<LiveSessionControlsHost> m_liveControlsHost;
    LiveSessionControls *m_liveControls = nullptr;
    // What the banner reads of the model (AppModelNotices.cpp).
    class NoticesHost;
    std::unique_ptr<NoticeBoardHost> m_noticesHost;
    NoticeBoard *m_notices = nullptr;
    // Constant, so that views keep their rows across meetings.
    SegmentListModel *m_segmentList = nullptr;
    // The live window's caption over that transcript.
    LiveCaption *m_liveCaption = nullptr;
    // The meeting's path to the backend.
    std::unique_ptr<MeetingTransportDelegate> m_transportHost;
    std::unique_ptr<MeetingTransport> m_transport;
    // What the local runtime asks of the model (AppModelHealth.cpp); given to the settings' local
    // runtime while the model lives.
    class RuntimeHost;
    std::unique_ptr<LocalRuntimeHost> m_runtimeHost;
    BackendHealthMonitor *m_health = nullptr;
    // What the translation retry reads of the meeting (AppModelTranslation.cpp).
    class TranslationHost;
    std::unique_ptr<TranslationRetryHost> m_translationHost;
    // The status lines and the retry over the transcript.
    TranslationRetry *m_translationRetry = nullptr;
    // The start screen's captures (AppModelCaptures.cpp); the meeting's tasks reach them.
    class CapturesHost;
    std::unique_ptr<SetupCapturesHost> m_capturesHost;
    std::unique_ptr<SetupCaptures> m_captures;
    // The captures' way into the meeting's upload (AppModelUpload.cpp).
    MeetingCaptureIntake *m_captureIntake = nullptr;
    // The meeting from its finish on, over the parts above.
    std::unique_ptr<MeetingReviewHost> m_reviewHost;
    MeetingReview *m_review = nullptr;
    std::unique_ptr<MeetingSessionHost> m_sessionHost;
    // The start's steps, over the parts above.
    MeetingSession *m_session = nullptr;
    std::unique_ptr<UIPreviewDirectorHost> m_demoHost;
    std::unique_ptr<UIPreviewMode> m_uiPreviewMode;
    // The screen controllers' hosts (AppModelPublished.cpp), which forward to the parts above.
    SetupStageHost *m_setupStage = nullptr;
    SettingsWindowHost *m_settingsWindow = nullptr;

    // Builds the parts above, in that order (AppModel.cpp), each host by the file that defines it.
    void buildParts(DictationFactory dictation, LaunchSeams options);
    std::unique_ptr<DictationStartGate> makeDictationGate();
    std::unique_ptr<LiveSessionControlsHost> makeLiveControlsHost();
    std::unique_ptr<NoticeBoardHost> makeNoticesHost();
    std::unique_ptr<MeetingReviewHost> makeReviewHost();
    std::unique_ptr<LocalRuntimeHost> makeRuntimeHost();
    std::unique_ptr<TranslationRetryHost> makeTranslationHost();
    std::unique_ptr<SetupCapturesHost> makeCapturesHost();
    std::unique_ptr<SetupCaptures> makeCaptures(LaunchSeams &options);
    std::unique_ptr<MeetingTransportDelegate> makeTransportHost();
    MeetingCaptureIntake *makeCaptureIntake();
    std::unique_ptr<MeetingSessionHost> makeSessionHost();
    std::unique_ptr<UIPreviewDirectorHost> makeDemoHost();
    SetupStageHost *makeSetupStageHost();
    SettingsWindowHost *makeSettingsWindowHost();
};

} // namespace tavik
