// The two ways out of a review: finalizing the same meeting again after a failure, and leaving it
// for a fresh start screen; and what the review (MeetingReview) reads of the meeting.
#include "app/model/AppModel.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

void AppModel::retryReview()
{
    auto running = retryReviewTask();
    Q_UNUSED(running);
}

QCoro::Task<void> AppModel::retryReviewTask()
{
    if (m_isUIPreviewMode) {
        qCCritical(lcApp).noquote() << u"review retry ignored in UI preview mode"_s;
        co_return;
    }
    // The gate stays open while a retry reconnects; a second retry then would reconnect twice.
    if (!canRetryReview() || m_isReconnectingForReviewRetry)
        co_return;
    QPointer<AppModel> self(this);
    MeetingTransport &transport = *m_transport;
    if (!m_review->isReady() && !transport.pendingAudio().empty()) {
        transport.clearAudioFailureState();
        m_isReconnectingForReviewRetry = true;
        std::optional<QString> failure;
        try {
            auto reconnecting = reconnectRealtimeSockets();
            co_await reconnecting;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self)
            co_return;
        m_isReconnectingForReviewRetry = false;
        if (failure) {
            setPhase(MeetingPhase::review);
            setReviewError(u"复盘未完成：无法重连音频上传："_s + *failure);
            qCCritical(lcApp).noquote() << u"audio retry reconnect failed meeting=%1 pending=%2 error=%3"_s.arg(
                m_meetingID, QString::number(transport.pendingAudio().size()), *failure);
            co_return;
        }
        qCInfo(lcApp).noquote() << u"audio retry reconnected meeting=%1 pending=%2 captured=%3 acknowledged=%4"_s.arg(
            m_meetingID, QString::number(transport.pendingAudio().size()),
            MeetingTransport::describeSequenceMap(transport.capturedAudioFence().sequences()),
            MeetingTransport::describeSequenceMap(transport.lastAcknowledgedSequences()));
    }
    qCInfo(lcApp).noquote() << u"retrying review meeting=%1 finalized=%2 generate_summary=%3"_s.arg(
        m_meetingID, boolText(m_review->isReady()), boolText(m_meeting.finishGeneratesSummary));
    setPhase(MeetingPhase::finishing);
    setReviewError(std::nullopt);
    auto finalizing = finalizeAndLoadReview(m_meeting.finishGeneratesSummary);
    co_await finalizing;
}

void AppModel::startNewMeeting()
{
    auto running = startNewMeetingTask();
    Q_UNUSED(running);
}

QCoro::Task<void> AppModel::startNewMeetingTask()
{
    if (m_isUIPreviewMode) {
        qCCritical(lcApp).noquote() << u"new meeting ignored in UI preview mode"_s;
        co_return;
    }
    if (m_phase != MeetingPhase::review || m_review->isBusy())
        co_return;
    setStartingNewMeeting(true);
    qCInfo(lcApp).noquote() << u"starting new meeting after review meeting=%1"_s.arg(m_meetingID);
    m_review->player().stop();
    setSelectedPlaybackSegmentID(std::nullopt);
    setPlaybackError(std::nullopt);
    m_transport->closeIntake();

    QPointer<AppModel> self(this);
    auto stopping = stopCapturesDescribingFailure();
    const std::optional<QString> failure = co_await stopping;
    if (!self)
        co_return;
    if (failure) {
        setReviewError(u"无法开始新会议：停止采集失败："_s + *failure);
        qCCritical(lcApp).noquote() << u"new meeting capture cleanup failed error=%1"_s.arg(*failure);
        setStartingNewMeeting(false);
        co_return;
    }
    auto closing = closeRealtimeConnections(true);
    co_await closing;
    if (!self)
        co_return;
    setMeetingID(QString());
    resetMeetingContent();
    setReviewSummary(std::nullopt);
    setReviewReady(false);
    setReviewError(std::nullopt);
    setOperationNotice(std::nullopt);
    setSystemApplicationNotice(std::nullopt);
    refreshVisibleNotice();
    setPhase(MeetingPhase::setup);

    auto restarting = restartSetupBackgroundWork(m_shutdown.token());
    co_await restarting;
    if (!self)
        co_return;
    setStartingNewMeeting(false);
}

void AppModel::storeReviewSegments(QList<Segment> segments)
{
    setSegments(std::move(segments));
    refreshLiveCaptionFromLastSegment();
}

QCoro::Task<void> AppModel::finalizeReviewAgain()
{
    setPhase(MeetingPhase::finishing);
    setReviewError(std::nullopt);
    auto finalizing = finalizeAndLoadReview(m_meeting.finishGeneratesSummary);
    co_await finalizing;
}

void AppModel::renameSpeakers(const QVariantMap &mapping)
{
    std::map<QString, QString> names;
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it)
        names.emplace(it.key(), it.value().toString());
    auto running = renameSpeakers(std::move(names), std::nullopt, std::nullopt);
    Q_UNUSED(running);
}

void AppModel::exportMeetingRecord()
{
    auto running = exportMarkdown();
    Q_UNUSED(running);
}

void AppModel::selectPlaybackSegment(qint64 segmentID)
{
    if (const Segment *segment = m_segmentList->find(segmentID))
        selectPlaybackSegment(*segment);
}

} // namespace tavik
