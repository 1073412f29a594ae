// Finishing a meeting and loading its review.
#include "app/model/AppModel.h"

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

// Until the finish request and the review loading land, a meeting that must end is wound down
// locally (captures stopped, channels closed with the queue kept) and shown as a review that did
// not complete, so that it never stays in "finishing".
QCoro::Task<void> AppModel::finalizeAndLoadReview(bool generateSummary)
{
    QPointer<AppModel> self(this);
    qCInfo(lcApp).noquote() << u"finalization requested meeting=%1 generate_summary=%2"_s.arg(
        m_meetingID, boolText(generateSummary));
    QStringList failures;
    try {
        m_micCapture->stop(false);
    } catch (const std::exception &error) {
        failures << u"麦克风："_s + describeError(error);
    }
    try {
        auto stopping = m_systemCapture->stop(false);
        co_await stopping;
    } catch (const std::exception &error) {
        failures << u"会议音频："_s + describeError(error);
    }
    if (!self)
        co_return;
    auto closing = closeRealtimeConnections(false);
    co_await closing;
    if (!self)
        co_return;
    resetMicLevel();
    resetSystemLevel();
    const QString description =
        m_meeting.forcedFinishMessage.value_or(u"会议结束后的整理尚不可用"_s)
        + (failures.isEmpty() ? QString() : u"；停止采集失败："_s + failures.join(u"；"_s));
    setPhase(MeetingPhase::review);
    setReviewError(u"复盘未完成："_s + description);
    qCCritical(lcApp).noquote() << u"review failed meeting=%1 finalized=%2 unacknowledged_audio=%3 error=%4"_s.arg(
        m_meetingID, boolText(m_reviewReady), QString::number(m_transport->pendingAudio().size()), description);
}

QCoro::Task<void> AppModel::prepareCaptureForReview()
{
    if (m_meeting.captureStoppedForReview)
        co_return;
    m_meeting.captureStoppedForReview = true;
    QPointer<AppModel> self(this);
    // What reached the inbox meanwhile is queued before the intake closes for good.
    const auto closeIntake = [this] {
        MeetingTransport &transport = *m_transport;
        transport.inbox().close();
        for (const AudioChunk &chunk : transport.inbox().drain())
            transport.enqueueAudio(chunk);
        transport.closeIntake();
    };
    try {
        auto stopping = stopCaptureSources(true);
        co_await stopping;
    } catch (...) {
        if (self)
            closeIntake();
        throw;
    }
    if (!self)
        co_return;
    // Closed now, so that the review, playback and export read complete files.
    if (m_meeting.recorder) {
        try {
            m_meeting.recorder->close();
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"meeting recording close failed meeting=%1 error=%2"_s.arg(
                m_meetingID, describeError(error));
        }
        m_meeting.recorder.reset();
    }
    qCInfo(lcApp).noquote() << u"capture stopped for review meeting=%1 queued=%2"_s.arg(
        m_meetingID, QString::number(m_transport->pendingAudio().size()));
    closeIntake();
}

} // namespace tavik
