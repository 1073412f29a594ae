#pragma once

#include "app/capture/CaptureApp.h"
#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/connection/BackendHealthMonitor.h"
#include "app/dictation/DictationController.h"
#include "app/export/SaveFileDialog.h"
#include "app/live/LiveCaption.h"
#include "app/live/LiveSessionControls.h"
#include "app/launch/LaunchSeams.h"
#include "app/meeting/MeetingBackendClient.h"
#include "app/meeting/MeetingCaptureIntake.h"
#include "app/meeting/MeetingContent.h"
#include "app/session/MeetingSession.h"
#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/SegmentListModel.h"
#include "app/meeting/TranslationRetry.h"
#include "app/preview/UIPreviewMode.h"
#include "app/notice/NoticeBoard.h"
#include "app/setup/SetupCaptures.h"
#include "app/setup/SetupStageHost.h"
#include "app/review/MeetingReview.h"
#include "app/recording/MeetingAudioPlayer.h"
#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsWindowHost.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioLevelHistory.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/Segment.h"
#include "core/backend/SubtitlePreview.h"
#include "core/backend/SummaryMetrics.h"
#include "core/session/BackendState.h"
#include "core/session/MeetingExperienceMode.h"
#include "core/session/MeetingPhase.h"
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
#include <QVariant>
#include <QtQml/qqmlregistration.h>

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
// controllers reach it through the hosts it publishes (`setupStage`, `settingsWindow`), so that
// their folders never include the model.
class AppModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // [{id, name, isBuiltIn}]
    Q_PROPERTY(QVariantList micDevices READ micDevicesVariant NOTIFY micDevicesChanged)
    // [{id, name, bundleID, category}], id being the process identifier.
    Q_PROPERTY(QVariantList systemApps READ systemAppsVariant NOTIFY systemAppsChanged)
    Q_PROPERTY(QString selectedMicID READ selectedMicID NOTIFY selectedMicIDChanged)
    // The process identifier, or null when no application is selected.
    Q_PROPERTY(QVariant selectedSystemAppID READ selectedSystemAppIDVariant NOTIFY selectedSystemAppIDChanged)
    Q_PROPERTY(bool isLoadingSystemApps READ isLoadingSystemApps NOTIFY isLoadingSystemAppsChanged)
    Q_PROPERTY(QString sourceLang READ sourceLang NOTIFY sourceLangChanged)
    Q_PROPERTY(QString targetLang READ targetLang WRITE setTargetLang NOTIFY targetLangChanged)
    // Raw values: "setup", "starting", "live", "finishing", "review".
    Q_PROPERTY(QString phase READ phaseRawValue NOTIFY phaseChanged)
    // "ready", "unavailable" or "checking", with the reason while unavailable.
    Q_PROPERTY(QString backendState READ backendStateRawValue NOTIFY backendStateChanged)
    Q_PROPERTY(QString backendStateMessage READ backendStateMessage NOTIFY backendStateChanged)
    // Nothing, or the notice as the value type userNotice.
    Q_PROPERTY(QVariant notice READ noticeVariant NOTIFY noticeChanged)
    Q_PROPERTY(bool microphonePermissionRequired READ microphonePermissionRequired NOTIFY microphonePermissionRequiredChanged)
    Q_PROPERTY(bool screenCapturePermissionRequired READ screenCapturePermissionRequired NOTIFY screenCapturePermissionRequiredChanged)
    Q_PROPERTY(QVariant reviewError READ reviewErrorVariant NOTIFY reviewErrorChanged)
    Q_PROPERTY(QString meetingID READ meetingID NOTIFY meetingIDChanged)
    // The meters' levels, oldest first, 24 each.
    Q_PROPERTY(QList<qreal> micLevelHistory READ micLevelsVariant NOTIFY micLevelHistoryChanged)
    Q_PROPERTY(QList<qreal> systemLevelHistory READ systemLevelsVariant NOTIFY systemLevelHistoryChanged)
    Q_PROPERTY(QString liveSpeaker READ liveSpeaker NOTIFY liveSpeakerChanged)
    Q_PROPERTY(QString liveSource READ liveSource NOTIFY liveSourceChanged)
    Q_PROPERTY(QString liveTranslation READ liveTranslation NOTIFY liveTranslationChanged)
    // Segment id (as text) to milliseconds.
    Q_PROPERTY(QVariantMap segmentNetworkLatencyMilliseconds READ segmentNetworkLatencyVariant
                   NOTIFY segmentNetworkLatencyMillisecondsChanged)
    Q_PROPERTY(bool sessionUsesRemoteBackend READ sessionUsesRemoteBackend NOTIFY sessionUsesRemoteBackendChanged)
    Q_PROPERTY(QString sessionMode READ sessionModeRawValue NOTIFY sessionModeChanged)
    Q_PROPERTY(QString setupExperience READ setupExperienceRawValue NOTIFY setupExperienceChanged)
    Q_PROPERTY(QString setupExperienceTitle READ setupExperienceTitle NOTIFY setupExperienceChanged)
    Q_PROPERTY(bool sessionShowsSpeaker READ sessionShowsSpeaker NOTIFY sessionShowsSpeakerChanged)
    Q_PROPERTY(double sessionBackgroundOpacity READ sessionBackgroundOpacity NOTIFY sessionBackgroundOpacityChanged)
    Q_PROPERTY(bool sessionAutoScrollsMeetingHistory READ sessionAutoScrollsMeetingHistory NOTIFY sessionAutoScrollsMeetingHistoryChanged)
    Q_PROPERTY(bool isMicrophoneMuted READ isMicrophoneMuted NOTIFY isMicrophoneMutedChanged)
    // The transcript, one row per segment (roles named as the segment's wire keys).
    Q_PROPERTY(tavik::SegmentListModel *segments READ segmentList CONSTANT)
    // Which caption each live line shows: a new token is a new caption, not a refinement.
    Q_PROPERTY(QString liveSourceDisplayToken READ liveSourceDisplayToken NOTIFY liveSourceChanged)
    Q_PROPERTY(QString liveTranslationDisplayToken READ liveTranslationDisplayToken NOTIFY liveTranslationChanged)
    // The segments behind the live caption's two lines, in their wire form; null when a preview
    // or nothing is shown.
    Q_PROPERTY(QVariant liveSourceSegment READ liveSourceSegmentVariant NOTIFY liveTranslationChanged)
    Q_PROPERTY(QVariant liveTranslationSegment READ liveTranslationSegmentVariant NOTIFY liveTranslationChanged)
    Q_PROPERTY(bool isLiveSourceTranslationPending READ isLiveSourceTranslationPending NOTIFY liveTranslationChanged)
    // The summary and the metrics in their wire form (snake_case keys); null when absent.
    Q_PROPERTY(QVariant reviewSummary READ reviewSummaryVariant NOTIFY reviewSummaryChanged)
    Q_PROPERTY(QVariant summaryMetrics READ summaryMetricsVariant NOTIFY summaryMetricsChanged)
    Q_PROPERTY(bool reviewReady READ reviewReady NOTIFY reviewReadyChanged)
    Q_PROPERTY(bool finishGeneratesSummary READ finishGeneratesSummary NOTIFY finishGeneratesSummaryChanged)
    Q_PROPERTY(QString finalizationStage READ finalizationStage NOTIFY finalizationStageChanged)
    // What the review screen shows of the finalization's progress.
    Q_PROPERTY(QString finalizationTitle READ finalizationTitle NOTIFY finalizationTitleChanged)
    Q_PROPERTY(QString finalizationSubtitle READ finalizationSubtitle NOTIFY finalizationSubtitleChanged)
    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(bool isStartingNewMeeting READ isStartingNewMeeting NOTIFY isStartingNewMeetingChanged)
    Q_PROPERTY(bool isDiscardingSession READ isDiscardingSession NOTIFY isDiscardingSessionChanged)
    Q_PROPERTY(bool isLiveWindowPinned READ isLiveWindowPinned NOTIFY isLiveWindowPinnedChanged)
    Q_PROPERTY(bool isLiveToolbarVisible READ isLiveToolbarVisible NOTIFY isLiveToolbarVisibleChanged)
    Q_PROPERTY(QVariant liveStartedAt READ liveStartedAtVariant NOTIFY liveStartedAtChanged)
    Q_PROPERTY(QVariant selectedPlaybackSegmentID READ selectedPlaybackSegmentIDVariant NOTIFY selectedPlaybackSegmentIDChanged)
    Q_PROPERTY(QVariant playbackError READ playbackErrorVariant NOTIFY playbackErrorChanged)
    Q_PROPERTY(QVariantList translationRetrySegmentIDs READ translationRetrySegmentIDsVariant
                   NOTIFY translationRetrySegmentIDsChanged)
    Q_PROPERTY(bool isEditingSpeaker READ isEditingSpeaker NOTIFY isEditingSpeakerChanged)
    Q_PROPERTY(QVariant speakerEditError READ speakerEditErrorVariant NOTIFY speakerEditErrorChanged)
    Q_PROPERTY(tavik::DictationController *dictation READ dictation CONSTANT)
    Q_PROPERTY(tavik::BackendSettings *settings READ settingsObject CONSTANT)
    // The demo stage's raw value, or empty outside the demo mode.
    Q_PROPERTY(QString uiPreviewStage READ uiPreviewStageRawValue NOTIFY uiPreviewStageChanged)

    Q_PROPERTY(bool canStart READ canStart NOTIFY gatesChanged)
    Q_PROPERTY(bool canRetryReview READ canRetryReview NOTIFY gatesChanged)
    Q_PROPERTY(bool canExportMeetingRecord READ canExportMeetingRecord NOTIFY gatesChanged)
    Q_PROPERTY(bool canEditConnectionSettings READ canEditConnectionSettings NOTIFY gatesChanged)
    Q_PROPERTY(QString updateInstallRefusal READ updateInstallRefusal NOTIFY gatesChanged)

    // Speakers and playback of the review.
    // The review's transcript is replaced only as a whole, which every gate notification follows.
    Q_PROPERTY(QStringList reviewSpeakerLabels READ reviewSpeakerLabels NOTIFY gatesChanged)
    Q_PROPERTY(bool canEditSpeakers READ canEditSpeakers NOTIFY gatesChanged)
    Q_PROPERTY(tavik::MeetingAudioPlayer *meetingAudioPlayer READ meetingAudioPlayerObject CONSTANT)
    // The review's own objects (the speaker editor) take it whole.
    Q_PROPERTY(tavik::MeetingReview *review READ reviewObject CONSTANT)
    // The start screen's and the settings window's (and the live toolbar's) share of the model.
    Q_PROPERTY(tavik::SetupStageHost *setupStage READ setupStage CONSTANT)
    Q_PROPERTY(tavik::SettingsWindowHost *settingsWindow READ settingsWindow CONSTANT)
    // Milliseconds, or null. Follows the transcript through the gate notification; views that
    // show it also read reviewSummary, whose duration it prefers.
    Q_PROPERTY(QVariant reviewDurationMilliseconds READ reviewDurationMillisecondsVariant NOTIFY gatesChanged)

public:
    static constexpr qint64 levelHistoryCapacity = SetupCaptures::levelHistoryCapacity;

    // Makes the dictation controller, handed the model's start gate.
    using DictationFactory = std::function<std::unique_ptr<DictationController>(DictationStartGate &gate)>;

    // `dictation` makes the controller in place of the model's own (main passes its parts, tests
    // a fake).
    AppModel(BackendSettings &settings, Clock &clock, DictationFactory dictation = {},
             LaunchSeams captures = {}, QObject *parent = nullptr);
    ~AppModel() override;

    // The instance the views see: the one main() built.
    static AppModel *create(QQmlEngine *, QJSEngine *);
    static void setInstance(AppModel *instance);

    // --- published state ---
    const QList<MicDevice> &micDevices() const { return m_captures->micDevices(); }
    const QString &selectedMicID() const { return m_captures->selectedMicID(); }
    const std::optional<qint32> &selectedSystemAppID() const { return m_captures->selectedSystemAppID(); }
    bool isLoadingSystemApps() const { return m_captures->isLoadingSystemApps(); }
    const QString &sourceLang() const { return m_sourceLang; }
    const QString &targetLang() const { return m_targetLang; }

    MeetingPhase phase() const { return m_phase; }
    QString phaseRawValue() const { return MeetingPhases::rawValue(m_phase); }

    const BackendState &backendState() const { return m_health->state(); }
    QString backendStateRawValue() const;
    QString backendStateMessage() const { return backendState().message(); }

    const std::optional<UserNotice> &notice() const { return m_notices->notice(); }
    QVariant noticeVariant() const { return UserNotice::toVariant(m_notices->notice()); }
    bool microphonePermissionRequired() const { return m_captures->microphonePermissionRequired(); }
    bool screenCapturePermissionRequired() const { return m_captures->screenCapturePermissionRequired(); }

    const std::optional<QString> &reviewError() const { return m_review->error(); }
    const QString &meetingID() const { return m_meetingID; }
    const AudioLevelHistory &micLevelHistory() const { return m_captures->micLevelHistory(); }
    const AudioLevelHistory &systemLevelHistory() const { return m_captures->systemLevelHistory(); }
    const QString &liveSpeaker() const { return m_liveCaption->speaker(); }
    const QString &liveSource() const { return m_liveCaption->source(); }
    const QString &liveTranslation() const { return m_liveCaption->translation(); }
    const QHash<qint64, quint64> &segmentNetworkLatencyMilliseconds() const
    {
        return m_meeting.segmentNetworkLatencyMilliseconds;
    }
    bool sessionUsesRemoteBackend() const { return m_meeting.sessionUsesRemoteBackend; }

    MeetingExperienceMode sessionMode() const { return m_liveControls->sessionMode(); }
    QString sessionModeRawValue() const { return m_liveControls->sessionModeRawValue(); }
    SetupExperience setupExperience() const { return m_liveControls->setupExperience(); }
    QString setupExperienceRawValue() const { return SetupExperiences::rawValue(setupExperience()); }
    QString setupExperienceTitle() const { return SetupExperiences::title(setupExperience()); }
    bool sessionShowsSpeaker() const { return m_liveControls->sessionShowsSpeaker(); }
    double sessionBackgroundOpacity() const { return m_liveControls->sessionBackgroundOpacity(); }
    bool sessionAutoScrollsMeetingHistory() const { return m_liveControls->sessionAutoScrollsMeetingHistory(); }
    bool isMicrophoneMuted() const { return m_liveControls->isMicrophoneMuted(); }

    const QList<Segment> &segments() const { return m_segmentList->segments(); }
    SegmentListModel *segmentList() const { return m_segmentList; }
    const std::optional<MeetingSummary> &reviewSummary() const { return m_review->summary(); }
    const std::optional<SummaryMetrics> &summaryMetrics() const { return m_review->summaryMetrics(); }
    bool reviewReady() const { return m_review->isReady(); }
    bool finishGeneratesSummary() const { return m_review->finishGeneratesSummary(); }
    const QString &finalizationStage() const { return m_review->finalizationStage(); }
    bool isExporting() const { return m_review->isExporting(); }
    bool isStartingNewMeeting() const { return m_review->isStartingNewMeeting(); }
    bool isDiscardingSession() const { return m_review->isDiscarding(); }
    bool isLiveWindowPinned() const { return m_liveControls->isLiveWindowPinned(); }
    bool isLiveToolbarVisible() const { return m_liveControls->isLiveToolbarVisible(); }
    const std::optional<QDateTime> &liveStartedAt() const { return m_liveStartedAt; }
    const std::optional<qint64> &selectedPlaybackSegmentID() const { return m_review->selectedPlaybackSegmentID(); }
    const std::optional<QString> &playbackError() const { return m_review->playbackError(); }
    const QSet<qint64> &translationRetrySegmentIDs() const { return m_translationRetry->retrySegmentIDs(); }
    bool isEditingSpeaker() const { return m_review->isEditingSpeaker(); }
    const std::optional<QString> &speakerEditError() const { return m_review->speakerEditError(); }

    DictationController *dictation() const { return m_dictation; }
    BackendSettings &settings() const { return m_settings; }
    BackendSettings *settingsObject() const { return &m_settings; }

    // --- derived ---
    // Every segment in the meeting layout; only the latest in the captions layout.
    QList<Segment> liveHistorySegments() const;
    bool canStart() const;
    bool canRetryReview() const { return m_review->canRetry(); }
    bool canExportMeetingRecord() const;
    bool canEditConnectionSettings() const;
    // Why an update's hand-off, which ends the process, must wait; empty where quitting loses
    // nothing (the start screen, as for the uninstall).
    QString updateInstallRefusal() const;

    bool isShuttingDown() const { return m_shutdown.isCancelled(); }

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
    // Refused with a notice while the connection may not change; else both backends are checked
    // again (AppModelHealth.cpp).
    QCoro::Task<void> connectionSettingsDidChange();
    // The local runtime behind the connection has stopped. On the start screen as a change of
    // connection; elsewhere nothing switches, but the backend is checked again so that its state
    // shows the runtime gone.
    QCoro::Task<void> localRuntimeDidStop();
    // The local runtime's activation: the settings switched to the ready runtime, then the change
    // of connection; throws AppModelError::localConnectionCheckFailed when no backend answers there.
    QCoro::Task<void> useLocalRuntime();
    // The validated client, shared so that a caller keeps it while it awaits. Throws
    // AppModelError::backendClientNotConfigured.
    std::shared_ptr<MeetingBackendClient> requireClient() const;

    // --- the start screen's captures: lists, level previews, failures, permissions (SetupCaptures) ---
    SetupCaptures &captures() const { return *m_captures; }
    Q_INVOKABLE void selectMicrophone(const QString &id) { m_captures->selectMicrophone(id); }
    Q_INVOKABLE void selectSystemApplication(const QVariant &appID);
    Q_INVOKABLE void openMicrophoneSettings() { m_captures->openMicrophoneSettings(); }
    Q_INVOKABLE void openScreenCaptureSettings() { m_captures->openScreenCaptureSettings(); }

    // --- session modes and live-window controls: the controls' (LiveSessionControls) ---
    LiveSessionControls &liveControls() const { return *m_liveControls; }
    enum class MeetingHistoryScrollReason { initialMount, historyUpdate, noticeLayout, autoScrollEnabled, returnToLatest };
    Q_ENUM(MeetingHistoryScrollReason)
    Q_INVOKABLE void selectSessionMode(const QString &rawValue);
    Q_INVOKABLE void selectSetupExperience(const QString &rawValue);
    Q_INVOKABLE void toggleLiveSpeakerVisibility() { m_liveControls->toggleLiveSpeakerVisibility(); }
    Q_INVOKABLE void toggleLiveMeetingHistoryAutoScroll() { m_liveControls->toggleLiveMeetingHistoryAutoScroll(); }
    Q_INVOKABLE void recordMeetingHistoryScrollToLiveEdge(tavik::AppModel::MeetingHistoryScrollReason reason);
    Q_INVOKABLE void setSessionBackgroundOpacity(double opacity) { m_liveControls->setSessionBackgroundOpacity(opacity); }
    Q_INVOKABLE void toggleLiveWindowPin() { m_liveControls->toggleLiveWindowPin(); }
    Q_INVOKABLE void setLiveToolbarVisible(bool visible) { m_liveControls->setLiveToolbarVisible(visible); }
    Q_INVOKABLE void liveWindowGeometryDidApply(double width, double height)
    {
        m_liveControls->liveWindowGeometryDidApply(width, height);
    }
    Q_INVOKABLE void clearLiveWindowPinForPresentationTeardown(const QString &reason)
    {
        m_liveControls->clearLiveWindowPinForPresentationTeardown(reason);
    }
    Q_INVOKABLE void toggleMicrophoneMute() { m_liveControls->toggleMicrophoneMute(); }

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
    QString liveSourceDisplayToken() const { return m_liveCaption->sourceDisplayToken(); }
    QString liveTranslationDisplayToken() const { return m_liveCaption->translationDisplayToken(); }
    bool isLiveSourceTranslationPending() const { return m_liveCaption->isSourceTranslationPending(); }
    // Only with a remote backend.
    std::optional<quint64> networkLatencyMilliseconds(const Segment &segment) const;

    // --- translation status and retry: the retry's (TranslationRetry) ---
    TranslationRetry &translationRetry() const { return *m_translationRetry; }
    // The live window's retry button: the segment of that id, as a task of its own.
    Q_INVOKABLE void retryTranslation(qint64 segmentID) { m_translationRetry->retry(segmentID); }

    // --- the audio upload's model side: the intake's (MeetingCaptureIntake) ---
    MeetingCaptureIntake &captureIntake() const { return *m_captureIntake; }

    // --- finish, review retry and new meeting: the review's (MeetingReview) ---
    // The live window's end buttons: the finish as a task of its own.
    Q_INVOKABLE void finishSession(bool generateSummary);
    QString finalizationTitle() const { return m_review->finalizationTitle(); }
    QString finalizationSubtitle() const { return m_review->finalizationSubtitle(); }
    Q_INVOKABLE void retryReview();
    Q_INVOKABLE void startNewMeeting();
    // Ends the live meeting without a record.
    Q_INVOKABLE void discardSession();

    // --- the realtime channels (AppModelTransport.cpp) ---
    // Opens both channels of the current meeting with the current client and starts their loops.
    QCoro::Task<void> openRealtimeConnections(std::unique_ptr<RealtimeChannel> openedAudio = nullptr);
    QCoro::Task<void> reconnectRealtimeSockets(CancelToken token = {});
    // A channel failed: by the phase, the start fails, both channels are reconnected, or nothing.
    void scheduleRealtimeReconnect(const QString &channel, const QString &reason);

    // --- speakers, voice memory, export and playback: the review's (MeetingReview) ---
    MeetingReview &review() const { return *m_review; }
    MeetingReview *reviewObject() const { return m_review; }
    QStringList reviewSpeakerLabels() const { return m_review->speakerLabels(); }
    bool canEditSpeakers() const { return m_review->canEditSpeakers(); }
    // The batch editor's renames (old → new), without voice memory, as a task of its own.
    Q_INVOKABLE void renameSpeakers(const QVariantMap &mapping);
    std::optional<qint64> reviewDurationMilliseconds() const { return m_review->durationMilliseconds(); }
    QVariant reviewDurationMillisecondsVariant() const { return optionalVariant(reviewDurationMilliseconds()); }
    // The export menu's item: the review's export as a task of its own.
    Q_INVOKABLE void exportMeetingRecord();
    // A transcript row's tap: the segment of that id; an unknown id is ignored.
    Q_INVOKABLE void selectPlaybackSegment(qint64 segmentID);
    Q_INVOKABLE void seekMeetingPlayback(qint64 positionMilliseconds) { m_review->seekPlayback(positionMilliseconds); }
    Q_INVOKABLE void toggleMeetingPlayback() { m_review->togglePlayback(); }

Q_SIGNALS:
    void micDevicesChanged();
    void systemAppsChanged();
    void selectedMicIDChanged();
    void selectedSystemAppIDChanged();
    void isLoadingSystemAppsChanged();
    void sourceLangChanged();
    void targetLangChanged();
    void phaseChanged();
    void backendStateChanged();
    void noticeChanged();
    void microphonePermissionRequiredChanged();
    void screenCapturePermissionRequiredChanged();
    void reviewErrorChanged();
    void meetingIDChanged();
    void micLevelHistoryChanged();
    void systemLevelHistoryChanged();
    void liveSpeakerChanged();
    void liveSourceChanged();
    void liveTranslationChanged();
    void segmentNetworkLatencyMillisecondsChanged();
    void sessionUsesRemoteBackendChanged();
    void sessionModeChanged();
    void setupExperienceChanged();
    void sessionShowsSpeakerChanged();
    void sessionBackgroundOpacityChanged();
    void sessionAutoScrollsMeetingHistoryChanged();
    void isMicrophoneMutedChanged();
    void reviewSummaryChanged();
    void summaryMetricsChanged();
    void reviewReadyChanged();
    void finishGeneratesSummaryChanged();
    void finalizationStageChanged();
    void finalizationTitleChanged();
    void finalizationSubtitleChanged();
    void isExportingChanged();
    void isStartingNewMeetingChanged();
    void isDiscardingSessionChanged();
    void isLiveWindowPinnedChanged();
    void isLiveToolbarVisibleChanged();
    void liveStartedAtChanged();
    void selectedPlaybackSegmentIDChanged();
    void playbackErrorChanged();
    void translationRetrySegmentIDsChanged();
    void isEditingSpeakerChanged();
    void speakerEditErrorChanged();
    void uiPreviewStageChanged();
    // Any input of the four gates was assigned.
    void gatesChanged();

private:
    template<typename T, typename U>
    void assign(T &field, U &&value, void (AppModel::*changed)())
    {
        field = std::forward<U>(value);
        Q_EMIT(this->*changed)();
    }
    static QVariant optionalVariant(const auto &value) { return value ? QVariant::fromValue(*value) : QVariant(); }
    QVariant selectedSystemAppIDVariant() const { return optionalVariant(selectedSystemAppID()); }
    QVariant reviewErrorVariant() const { return optionalVariant(reviewError()); }
    QVariant liveStartedAtVariant() const { return optionalVariant(m_liveStartedAt); }
    QVariant selectedPlaybackSegmentIDVariant() const { return optionalVariant(selectedPlaybackSegmentID()); }
    QVariant playbackErrorVariant() const { return optionalVariant(playbackError()); }
    QVariant speakerEditErrorVariant() const { return optionalVariant(speakerEditError()); }
    // The lists in the form QML reads (AppModelPublished.cpp).
    QVariantList micDevicesVariant() const;
    QVariantList systemAppsVariant() const;
    QList<qreal> micLevelsVariant() const;
    QList<qreal> systemLevelsVariant() const;
    QVariantMap segmentNetworkLatencyVariant() const;
    QVariant liveSourceSegmentVariant() const { return m_liveCaption->sourceSegmentVariant(); }
    QVariant liveTranslationSegmentVariant() const { return m_liveCaption->translationSegmentVariant(); }
    QVariant reviewSummaryVariant() const;
    QVariant summaryMetricsVariant() const;
    QVariantList translationRetrySegmentIDsVariant() const { return m_translationRetry->retrySegmentIDsVariant(); }

    // Raw stores of the published fields: the model's operations write through these, tests
    // through AppModelTestAccess; views only through the operations above.
    friend class AppModelTestAccess;
    void setTargetLang(QString lang) { assign(m_targetLang, std::move(lang), &AppModel::targetLangChanged); }
    // Runs the phase observer after storing, also when the value is unchanged.
    void setPhase(MeetingPhase phase);
    void setMeetingID(QString id);
    void setSegmentNetworkLatencyMilliseconds(QHash<qint64, quint64> latencies)
    {
        assign(m_meeting.segmentNetworkLatencyMilliseconds, std::move(latencies),
               &AppModel::segmentNetworkLatencyMillisecondsChanged);
    }
    void setSessionUsesRemoteBackend(bool remote)
    {
        assign(m_meeting.sessionUsesRemoteBackend, remote, &AppModel::sessionUsesRemoteBackendChanged);
    }
    void setSegments(QList<Segment> segments);
    void setLiveStartedAt(std::optional<QDateTime> at) { assign(m_liveStartedAt, std::move(at), &AppModel::liveStartedAtChanged); }
    // Every published field of the per-meeting value notifies once.
    void publishMeetingContent();

    // What the demo stages' scenes set on the model (AppModelDemo.cpp).
    class DemoHost;
    std::unique_ptr<UIPreviewDirectorHost> makeDemoHost();
    // The options' demo mode, or one that never has a request (AppModelDemo.cpp).
    std::unique_ptr<UIPreviewMode> makeUIPreviewMode(const UIPreviewModeFactory &factory);

    // What the review reads of the meeting and asks of the model (AppModelReview.cpp).
    class ReviewHost;
    std::unique_ptr<MeetingReviewHost> makeReviewHost();
    MeetingAudioPlayer *meetingAudioPlayerObject() const { return &m_review->player(); }

    // The transport's reports, read by the phase (AppModelTransport.cpp).
    class TransportHost;
    std::unique_ptr<MeetingTransportDelegate> makeTransportHost();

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
    // What the health checks read of the model (AppModelHealth.cpp).
    class HealthHost;
    std::unique_ptr<BackendHealthHost> makeHealthHost();

    // What the start reads of the model's own state and asks of it (AppModelSession.cpp).
    class SessionHost;
    std::unique_ptr<MeetingSessionHost> makeSessionHost();

    // Published, in the order the screens were designed around.
    QString m_sourceLang;
    QString m_targetLang;
    MeetingPhase m_phase = MeetingPhase::setup;
    QString m_meetingID;
    std::optional<QDateTime> m_liveStartedAt;

    // Constant. The dictation's start gate (AppModelSession.cpp) before the controller it is
    // handed to.
    class DictationGate;
    std::unique_ptr<DictationStartGate> makeDictationGate();
    const std::unique_ptr<DictationStartGate> m_dictationGate = makeDictationGate();
    DictationController *m_dictation;
    BackendSettings &m_settings;
    Clock &m_clock;
    // What the session's controls read of the meeting (AppModelSessionModes.cpp).
    class LiveControlsHost;
    std::unique_ptr<LiveSessionControlsHost> makeLiveControlsHost();
    const std::unique_ptr<LiveSessionControlsHost> m_liveControlsHost = makeLiveControlsHost();
    // The session's modes and the live window's controls; a child of the model.
    LiveSessionControls *m_liveControls = new LiveSessionControls(*m_liveControlsHost, this);
    // What the banner reads of the model (AppModelNotices.cpp).
    class NoticesHost;
    std::unique_ptr<NoticeBoardHost> makeNoticesHost();
    const std::unique_ptr<NoticeBoardHost> m_noticesHost = makeNoticesHost();
    // The banner's notice; a child of the model.
    NoticeBoard *m_notices = new NoticeBoard(*m_noticesHost, m_clock, this);
    const std::unique_ptr<MeetingReviewHost> m_reviewHost = makeReviewHost();
    // The review's state and tools; a child of the model.
    MeetingReview *m_review;
    const std::unique_ptr<BackendHealthHost> m_healthHost = makeHealthHost();
    // What the local runtime asks of the model (AppModelHealth.cpp); given to the settings' local
    // runtime while the model lives.
    class RuntimeHost;
    std::unique_ptr<LocalRuntimeHost> makeRuntimeHost();
    const std::unique_ptr<LocalRuntimeHost> m_runtimeHost = makeRuntimeHost();
    // The backend's health and the validated client; a child of the model.
    BackendHealthMonitor *m_health;
    const std::unique_ptr<UIPreviewDirectorHost> m_demoHost = makeDemoHost();
    const std::unique_ptr<UIPreviewMode> m_uiPreviewMode;

    // Private working state.
    StoredTask m_shutdownTask;
    // The demo's fixed connection; null: the settings'.
    const BackendConnectionSource *m_connection = nullptr;
    bool m_hasBootstrapped = false;
    // Tripped by the shutdown, renewed by a bootstrap after it; its token is what the long
    // operations (start-up, finalization, the way back to setup) end on.
    CancelSource m_shutdown;
    // Parented by the model; constant, so that views keep their rows across meetings.
    SegmentListModel *m_segmentList = makeSegmentList();
    // The live window's caption over that transcript; a child of the model.
    LiveCaption *m_liveCaption = new LiveCaption(*m_segmentList, this);
    // What the translation retry reads of the meeting (AppModelTranslation.cpp).
    class TranslationHost;
    std::unique_ptr<TranslationRetryHost> makeTranslationHost();
    const std::unique_ptr<TranslationRetryHost> m_translationHost = makeTranslationHost();
    // The status lines and the retry over that transcript; a child of the model.
    TranslationRetry *m_translationRetry = new TranslationRetry(*m_translationHost, *m_segmentList, this);

    // The start screen's captures (AppModelCaptures.cpp); the meeting's tasks reach them.
    class CapturesHost;
    std::unique_ptr<SetupCapturesHost> makeCapturesHost();
    std::unique_ptr<SetupCaptures> makeCaptures(LaunchSeams &options);
    const std::unique_ptr<SetupCapturesHost> m_capturesHost = makeCapturesHost();
    std::unique_ptr<SetupCaptures> m_captures;

    // The meeting: what it owns, and its path to the backend (declared last: its tasks and the
    // captures' callbacks reach the fields above).
    MeetingContent m_meeting;
    const std::unique_ptr<MeetingTransportDelegate> m_transportHost = makeTransportHost();
    std::unique_ptr<MeetingTransport> m_transport;
    // What the intake reads of the model (AppModelUpload.cpp).
    class IntakeHost;
    std::unique_ptr<MeetingCaptureIntakeHost> makeIntakeHost();
    const std::unique_ptr<MeetingCaptureIntakeHost> m_intakeHost = makeIntakeHost();
    // The captures' way into the meeting's upload; a child of the model.
    MeetingCaptureIntake *m_captureIntake = new MeetingCaptureIntake(*m_intakeHost, m_meeting, *m_transport, this);
    const std::unique_ptr<MeetingSessionHost> m_sessionHost = makeSessionHost();
    // The start's steps, over the collaborators above; a child of the model.
    MeetingSession *m_session = new MeetingSession(
        *m_sessionHost,
        MeetingSessionParts{.captures = *m_captures,
                            .health = *m_health,
                            .intake = *m_captureIntake,
                            .transport = *m_transport,
                            .controls = *m_liveControls},
        m_clock, this);
    // The screen controllers' hosts (AppModelPublished.cpp); children of the model, made last:
    // they forward to the parts above.
    SetupStageHost *makeSetupStageHost();
    SettingsWindowHost *makeSettingsWindowHost();
    SetupStageHost *m_setupStage = makeSetupStageHost();
    SettingsWindowHost *m_settingsWindow = makeSettingsWindowHost();
};

} // namespace tavik
