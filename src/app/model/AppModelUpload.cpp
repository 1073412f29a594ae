// The model's side of the audio upload: the captures' chunk callback, the stop of both captures
// with the hand-over of what they still hold (also for the review), and the log of chunks the
// inbox refused.
#include "app/model/AppModel.h"

#include "app/model/AppModelError.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QMetaObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

// The model outlives the captures (its destructor stops them first), so the capture threads may
// post to it; a post that arrives after it is gone is dropped by Qt.
std::function<void(const AudioChunk &)> AppModel::captureChunkCallback()
{
    MeetingAudioRecorder *recorder = m_meeting.recorder.get();
    MeetingTransport *transport = m_transport.get();
    return [this, recorder, transport](const AudioChunk &chunk) {
        if (recorder) {
            try {
                recorder->append(chunk);
            } catch (const std::exception &error) {
                // The recording has a hole; the upload need not have one too.
                QMetaObject::invokeMethod(
                    this, [this, message = describeError(error)] { m_captures->reportCaptureError(u"meeting-recording"_s, message); },
                    Qt::QueuedConnection);
            }
        }
        if (transport->offer(chunk))
            transport->scheduleInboxDrain();
        else
            QMetaObject::invokeMethod(this, [this, chunk] { reportRejectedCaptureChunk(chunk); }, Qt::QueuedConnection);
    };
}

void AppModel::configureAudioUploadProtocol()
{
    m_transport->configureAudioUploadProtocol(audioChunkDurationMs());
}

void AppModel::reportRejectedCaptureChunk(const AudioChunk &chunk)
{
    const QString fields = u"source=%1 seq=%2 phase=%3"_s.arg(chunk.source, QString::number(chunk.seq), phaseRawValue());
    if (m_transport->audioBacklogStopScheduled() && !isShuttingDown())
        qCCritical(lcApp).noquote() << u"capture callback arrived after backlog capture stop "_s + fields;
    else if (!isShuttingDown() && m_transport->audioUploadEnabled())
        qCCritical(lcApp).noquote() << u"capture callback crossed stop fence "_s + fields;
    else
        qCDebug(lcApp).noquote() << u"capture callback rejected after intentional ingress close "_s + fields;
}

QCoro::Task<void> AppModel::stopCaptureSources(bool flushPendingAudio)
{
    QPointer<AppModel> self(this);
    QStringList failures;
    std::optional<AudioChunk> micTail;
    std::optional<AudioChunk> systemTail;
    try {
        micTail = m_captures->microphone().stop(flushPendingAudio);
    } catch (const std::exception &error) {
        failures << u"麦克风："_s + describeError(error);
        qCCritical(lcApp).noquote() << u"microphone capture stop failed error=%1"_s.arg(describeError(error));
    }
    try {
        auto stopping = m_captures->application().stop(flushPendingAudio);
        systemTail = co_await stopping;
    } catch (const std::exception &error) {
        failures << u"会议音频："_s + describeError(error);
        qCCritical(lcApp).noquote() << u"system capture stop failed error=%1"_s.arg(describeError(error));
    }
    if (!self)
        co_return;
    m_captures->resetMicLevel();
    m_captures->resetSystemLevel();
    // The inbox holds each source's earlier numbers, the tails its last ones. A tail reaches the
    // recording as well as the upload: the transcript has it, so playback and export need it too.
    m_transport->drainInbox();
    for (const std::optional<AudioChunk> *tail : {&micTail, &systemTail}) {
        if (!*tail)
            continue;
        if (m_meeting.recorder) {
            try {
                m_meeting.recorder->append(**tail);
            } catch (const std::exception &error) {
                m_captures->reportCaptureError(u"meeting-recording"_s, describeError(error));
            }
        }
        m_transport->enqueueAudio(**tail);
    }
    if (!failures.isEmpty())
        throw AppModelError::captureFailed(failures.join(u"；"_s));
}

QCoro::Task<std::optional<QString>> AppModel::stopCapturesDescribingFailure()
{
    try {
        auto stopping = stopCaptureSources(false);
        co_await stopping;
    } catch (const std::exception &error) {
        co_return describeError(error);
    }
    co_return std::nullopt;
}

QCoro::Task<void> AppModel::prepareCaptureForReview()
{
    // A retry after a failed stop: the recording is released now, for the review to read.
    if (m_meeting.captureStoppedForReview) {
        m_meeting.recorder.reset();
        co_return;
    }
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
