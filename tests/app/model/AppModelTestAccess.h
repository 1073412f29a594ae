#pragma once

#include "app/demo/UIPreviewDirector.h"
#include "app/model/AppModel.h"

namespace tavik {

// The review's busy flags and errors, which only a pending request or a failed step holds.
class MeetingReviewTestAccess {
public:
    static void storeReady(MeetingReview &review, bool ready) { review.storeReady(ready); }
    static void storeFinishGeneratesSummary(MeetingReview &review, bool generates)
    {
        review.storeFinishGeneratesSummary(generates);
    }
    static void storeFinalizationStage(MeetingReview &review, QString stage)
    {
        review.storeFinalizationStage(std::move(stage));
    }
    static void storeExporting(MeetingReview &review, bool exporting) { review.storeExporting(exporting); }
    static void storeStartingNewMeeting(MeetingReview &review, bool starting)
    {
        review.storeStartingNewMeeting(starting);
    }
    static void storeSelectedPlaybackSegmentID(MeetingReview &review, std::optional<qint64> id)
    {
        review.storeSelectedPlaybackSegmentID(id);
    }
    static void storePlaybackError(MeetingReview &review, std::optional<QString> error)
    {
        review.storePlaybackError(std::move(error));
    }
    static void storeEditingSpeaker(MeetingReview &review, bool editing) { review.storeEditingSpeaker(editing); }
    static void storeSpeakerEditError(MeetingReview &review, std::optional<QString> error)
    {
        review.storeSpeakerEditError(std::move(error));
    }
};

// The raw stores of the model's fields, for tests that arrange a state the operations would
// take long to reach or refuse to.
class AppModelTestAccess {
public:
    explicit AppModelTestAccess(AppModel &model) : m_model(model) {}
    void setReviewReady(bool ready) { MeetingReviewTestAccess::storeReady(m_model.review(), ready); }
    void setFinishGeneratesSummary(bool generates) { MeetingReviewTestAccess::storeFinishGeneratesSummary(m_model.review(), generates); }
    void setFinalizationStage(QString stage) { MeetingReviewTestAccess::storeFinalizationStage(m_model.review(), std::move(stage)); }
    void setExporting(bool exporting) { MeetingReviewTestAccess::storeExporting(m_model.review(), exporting); }
    void setStartingNewMeeting(bool starting) { MeetingReviewTestAccess::storeStartingNewMeeting(m_model.review(), starting); }
    void setSelectedPlaybackSegmentID(std::optional<qint64> id) { MeetingReviewTestAccess::storeSelectedPlaybackSegmentID(m_model.review(), std::move(id)); }
    void setPlaybackError(std::optional<QString> error) { MeetingReviewTestAccess::storePlaybackError(m_model.review(), std::move(error)); }
    void setEditingSpeaker(bool editing) { MeetingReviewTestAccess::storeEditingSpeaker(m_model.review(), editing); }
    void setSpeakerEditError(std::optional<QString> error) { MeetingReviewTestAccess::storeSpeakerEditError(m_model.review(), std::move(error)); }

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

private:
    AppModel &m_model;
};

} // namespace tavik
