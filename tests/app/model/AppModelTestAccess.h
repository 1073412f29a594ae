#pragma once

#include "app/demo/UIPreviewDirector.h"
#include "app/model/AppModel.h"

namespace tavik {

// The raw stores of the model's fields, for tests that arrange a state the operations would
// take long to reach or refuse to: AppModelTestAccess(model).setPhase(MeetingPhase::live).
class AppModelTestAccess {
public:
    explicit AppModelTestAccess(AppModel &model) : m_model(model) {}
    void setMicDevices(QList<MicDevice> devices) { m_model.captures().storeMicDevices(std::move(devices)); }
    void setSelectedMicID(QString id) { m_model.captures().storeSelectedMicID(std::move(id)); }
    void setSelectedSystemAppID(std::optional<qint32> pid) { m_model.captures().storeSelectedSystemAppID(pid); }
    void setLoadingSystemApps(bool loading) { m_model.captures().storeLoadingSystemApps(loading); }
    void setTargetLang(QString lang) { m_model.setTargetLang(std::move(lang)); }
    void setPhase(MeetingPhase phase) { m_model.setPhase(std::move(phase)); }
    void setBackendState(BackendState state) { m_model.health().storeState(std::move(state)); }
    void setMicrophonePermissionRequired(bool required) { m_model.captures().storeMicrophonePermissionRequired(required); }
    void setScreenCapturePermissionRequired(bool required) { m_model.captures().storeScreenCapturePermissionRequired(required); }
    void setReviewError(std::optional<QString> error) { m_model.review().storeError(std::move(error)); }
    void setMeetingID(QString id) { m_model.setMeetingID(std::move(id)); }
    void setMicLevelHistory(AudioLevelHistory history) { m_model.captures().storeMicLevelHistory(std::move(history)); }
    void setSystemLevelHistory(AudioLevelHistory history) { m_model.captures().storeSystemLevelHistory(std::move(history)); }
    void setLiveSpeaker(QString text) { m_model.liveCaption().storeSpeaker(std::move(text)); }
    void setLiveSource(QString text) { m_model.liveCaption().storeSource(std::move(text)); }
    void setLiveTranslation(QString text) { m_model.liveCaption().storeTranslation(std::move(text)); }
    void setSegmentNetworkLatencyMilliseconds(QHash<qint64, quint64> latencies) { m_model.setSegmentNetworkLatencyMilliseconds(std::move(latencies)); }
    void setSessionUsesRemoteBackend(bool remote) { m_model.setSessionUsesRemoteBackend(remote); }
    void setSegments(QList<Segment> segments) { m_model.setSegments(std::move(segments)); }
    void setReviewSummary(std::optional<MeetingSummary> summary) { m_model.review().storeSummary(std::move(summary)); }
    void setSummaryMetrics(std::optional<SummaryMetrics> metrics) { m_model.review().storeSummaryMetrics(std::move(metrics)); }
    void setReviewReady(bool ready) { m_model.review().storeReady(ready); }
    void setFinishGeneratesSummary(bool generates) { m_model.review().storeFinishGeneratesSummary(generates); }
    void setFinalizationStage(QString stage) { m_model.review().storeFinalizationStage(std::move(stage)); }
    void setExporting(bool exporting) { m_model.review().storeExporting(exporting); }
    void setStartingNewMeeting(bool starting) { m_model.review().storeStartingNewMeeting(starting); }
    void setDiscardingSession(bool discarding) { m_model.review().storeDiscarding(discarding); }
    void setLiveStartedAt(std::optional<QDateTime> at) { m_model.setLiveStartedAt(std::move(at)); }
    void setSelectedPlaybackSegmentID(std::optional<qint64> id) { m_model.review().storeSelectedPlaybackSegmentID(std::move(id)); }
    void setPlaybackError(std::optional<QString> error) { m_model.review().storePlaybackError(std::move(error)); }
    void setEditingSpeaker(bool editing) { m_model.review().storeEditingSpeaker(editing); }
    void setSpeakerEditError(std::optional<QString> error) { m_model.review().storeSpeakerEditError(std::move(error)); }
    void setOperationNotice(std::optional<UserNotice> notice) { m_model.notices().replace(std::move(notice)); }

    static void setSessionMode(AppModel &model, MeetingExperienceMode mode) { model.liveControls().storeSessionMode(mode); }
    static void setSetupExperience(AppModel &model, SetupExperience experience)
    {
        model.liveControls().storeSetupExperience(experience);
    }
    static void setMicrophoneMuted(AppModel &model, bool muted) { model.liveControls().storeMicrophoneMuted(muted); }
    static void setLiveWindowPinned(AppModel &model, bool pinned) { model.liveControls().storeLiveWindowPinned(pinned); }
    static void setLiveToolbarVisible(AppModel &model, bool visible) { model.liveControls().storeLiveToolbarVisible(visible); }
    // What the meeting's channels hand the model: segments and previews as they arrive.
    static MeetingTransportDelegate &transport(AppModel &model) { return *model.m_transportHost; }
    static void setSessionBackgroundOpacity(AppModel &model, double opacity)
    {
        model.liveControls().storeSessionBackgroundOpacity(opacity);
    }
    static void setClient(AppModel &model, std::shared_ptr<MeetingBackendClient> client)
    {
        model.health().storeClient(std::move(client));
    }
    static void setSessionAutoScrollsMeetingHistory(AppModel &model, bool scrolls)
    {
        model.liveControls().storeSessionAutoScrollsMeetingHistory(scrolls);
    }
    static void setSourceLang(AppModel &model, QString lang) { model.m_sourceLang = std::move(lang); }
    // One demo step of 3 s: false when cancelled or failed.
    static QCoro::Task<bool> waitForUIPreviewStep(AppModel &model, CancelToken token)
    {
        return dynamic_cast<UIPreviewDirector &>(*model.m_uiPreviewMode).waitForStep(token);
    }
    static bool hasUIPreviewAnimation(const AppModel &model) { return dynamic_cast<UIPreviewDirector &>(*model.m_uiPreviewMode).hasAnimation(); }
    static QCoro::Task<void> restartSetupBackgroundWork(AppModel &model)
    {
        return model.restartSetupBackgroundWork(model.m_shutdown.token());
    }
    static void setRecorder(AppModel &model, std::unique_ptr<MeetingAudioRecorder> recorder)
    {
        model.m_meeting.recorder = std::move(recorder);
    }

private:
    AppModel &m_model;
};

} // namespace tavik
