#pragma once

#include "app/demo/UIPreviewDirector.h"
#include "app/model/AppModel.h"

namespace tavik {

// The raw stores of the model's fields, for tests that arrange a state the operations would
// take long to reach or refuse to: AppModelTestAccess(model).setPhase(MeetingPhase::live).
class AppModelTestAccess {
public:
    explicit AppModelTestAccess(AppModel &model) : m_model(model) {}
    void setTargetLang(QString lang) { m_model.setTargetLang(std::move(lang)); }
    void setPhase(MeetingPhase phase) { m_model.setPhase(std::move(phase)); }
    void setMeetingID(QString id) { m_model.setMeetingID(std::move(id)); }
    void setSegmentNetworkLatencyMilliseconds(QHash<qint64, quint64> latencies) { m_model.setSegmentNetworkLatencyMilliseconds(std::move(latencies)); }
    void setSessionUsesRemoteBackend(bool remote) { m_model.setSessionUsesRemoteBackend(remote); }
    void setSegments(QList<Segment> segments) { m_model.setSegments(std::move(segments)); }
    void setLiveStartedAt(std::optional<QDateTime> at) { m_model.setLiveStartedAt(std::move(at)); }

    // What the meeting's channels hand the model: segments and previews as they arrive.
    static MeetingTransportDelegate &transport(AppModel &model) { return *model.m_transportHost; }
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
