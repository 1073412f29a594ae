// What the review (MeetingReview) reads of the meeting and asks of the model: the transcript, the
// notices, the captures' stop, the way back to the start screen; and the views' operations that
// the review runs (finish, retry, new meeting, discard, speakers, export, playback).
#include "app/model/AppModel.h"

#include "core/async/Detached.h"

#include <QPointer>

namespace tavik {

void AppModel::finishSession(bool generateSummary)
{
    runDetached(m_review->finish(generateSummary));
}

void AppModel::retryReview()
{
    runDetached(m_review->retry());
}

void AppModel::startNewMeeting()
{
    runDetached(m_review->startNewMeeting());
}

void AppModel::discardSession()
{
    runDetached(m_review->discard());
}

class AppModel::ReviewHost final : public MeetingReviewHost {
public:
    explicit ReviewHost(AppModel &model) : m(model) {}

    std::shared_ptr<MeetingBackendClient> reviewClient() const override { return m.requireClient(); }
    const QList<Segment> &reviewSegments() const override { return m.segments(); }
    void replaceReviewSegments(QList<Segment> segments) override
    {
        m.setSegments(std::move(segments));
        m.m_liveCaption->refreshFromTranscript();
    }
    void reportReviewFailure(const std::exception &error, const QString &context) override { m.report(error, context); }
    void enterReviewPhase(MeetingPhase phase) override { m.setPhase(phase); }
    CancelToken reviewShutdownToken() const override { return m.m_shutdown.token(); }
    QCoro::Task<void> stopCapturesForReview() override { return m.m_captureIntake->prepareForReview(); }
    std::optional<QString> reviewForcedFinishMessage() const override { return m.m_meeting.forcedFinishMessage; }
    void clearMeetingNotices() override { leaveNotices(std::nullopt); }
    QCoro::Task<std::optional<QString>> stopCapturesLeavingReview() override
    {
        return m.m_captureIntake->stopCapturesDescribingFailure();
    }
    void releaseRecording() override { m.m_meeting.recorder.reset(); }
    void leaveMeeting(std::optional<UserNotice> notice) override
    {
        m.setMeetingID(QString());
        m.resetMeetingContent();
        leaveNotices(std::move(notice));
        m.setPhase(MeetingPhase::setup);
    }
    QCoro::Task<void> restartSetupWork() override { return m.restartSetupBackgroundWork(m.m_shutdown.token()); }
    std::optional<QString> reviewRetryRefusal() const override { return m.m_uiPreviewMode->reviewRetryRefusal(); }
    std::optional<QString> newMeetingRefusal() const override { return m.m_uiPreviewMode->newMeetingRefusal(); }
    bool announcesSpeakerRenames() const override { return !m.m_uiPreviewMode->keepsSpeakerRenamesLocal(); }

private:
    void leaveNotices(std::optional<UserNotice> notice)
    {
        m.m_notices->replace(std::move(notice));
        m.m_captures->clearApplicationNotice();
    }

    AppModel &m;
};

std::unique_ptr<MeetingReviewHost> AppModel::makeReviewHost()
{
    return std::make_unique<ReviewHost>(*this);
}

void AppModel::renameSpeakers(const QVariantMap &mapping)
{
    std::map<QString, QString> names;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        names.emplace(it.key(), it.value().toString());
    runDetached(m_review->renameSpeakers(std::move(names), std::nullopt, std::nullopt));
}

void AppModel::exportMeetingRecord()
{
    runDetached(m_review->exportMarkdown());
}

void AppModel::selectPlaybackSegment(qint64 segmentID)
{
    if (const Segment *segment = m_segmentList->find(segmentID))
        m_review->selectPlaybackSegment(*segment);
}

} // namespace tavik
