// The model's side of the audio upload: the captures' chunk callback, the stop of both captures
// with the hand-over of what they still hold (also for the review), and the log of chunks the
// inbox refused.
#include "app/meeting/MeetingCaptureIntake.h"

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/meeting/MeetingCaptureIntakeError.h"
#include "app/meeting/MeetingContent.h"
#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportError.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingCaptureIntake::MeetingCaptureIntake(const MeetingState &meetingState, MeetingContent &meeting,
                                           MeetingTransport &transport, MicCaptureSource &microphone,
                                           SystemCaptureSource &application, QObject *parent)
    : QObject(parent), m_meetingState(meetingState), m_meeting(meeting), m_transport(transport),
      m_microphone(microphone), m_application(application)
{
}

std::function<void(const AudioChunk &)> MeetingCaptureIntake::chunkCallback()
{
    MeetingAudioRecorder *recorder = m_meeting.recorder.get();
    MeetingTransport *transport = &m_transport;
    return [this, recorder, transport](const AudioChunk &chunk) {
        if (recorder) {
            try {
                recorder->append(chunk);
            } catch (const std::exception &error) {
                // The recording has a hole; the upload need not have one too.
                QMetaObject::invokeMethod(
                    this, [this, message = describeError(error)] { Q_EMIT recordingFailed(message); },
                    Qt::QueuedConnection);
            }
        }
        if (transport->offer(chunk))
            transport->scheduleInboxDrain();
        else
            QMetaObject::invokeMethod(
                this, [this, chunk] { reportRejectedChunk(chunk); }, Qt::QueuedConnection);
    };
}

std::function<void(const AudioChunk &)> MeetingCaptureIntake::openForMeeting()
{
    // Bound to the recorder of this meeting (none for captions).
    std::function<void(const AudioChunk &)> callback = chunkCallback();
    m_transport.setAudioUploadEnabled(true);
    m_transport.inbox().open();
    return callback;
}

std::unique_ptr<MeetingAudioRecorder> MeetingCaptureIntake::closeForFailedStart()
{
    m_transport.setAudioUploadEnabled(false);
    m_transport.inbox().close();
    return std::move(m_meeting.recorder);
}

void MeetingCaptureIntake::requireCapturesRunning() const
{
    if (!m_meeting.captureStartupFailure)
        return;
    if (m_meeting.captureStartupFailureIsCapture)
        throw MeetingCaptureIntakeError::captureFailed(*m_meeting.captureStartupFailure);
    // A channel or the backlog failed, not a capture: the text says which.
    throw MeetingTransportError::startupFailed(*m_meeting.captureStartupFailure);
}

void MeetingCaptureIntake::configureUploadProtocol(qint64 chunkDurationMs)
{
    m_transport.configureAudioUploadProtocol(chunkDurationMs);
}

void MeetingCaptureIntake::reportRejectedChunk(const AudioChunk &chunk)
{
    const QString fields =
        u"source=%1 seq=%2 phase=%3"_s.arg(chunk.source, QString::number(chunk.seq), m_meetingState.phaseRawValue());
    if (m_transport.audioBacklogStopScheduled() && !m_meetingState.isShuttingDown())
        qCCritical(lcApp).noquote() << u"capture callback arrived after backlog capture stop "_s + fields;
    else if (!m_meetingState.isShuttingDown() && m_transport.audioUploadEnabled())
        qCCritical(lcApp).noquote() << u"capture callback crossed stop fence "_s + fields;
    else
        qCDebug(lcApp).noquote() << u"capture callback rejected after intentional ingress close "_s + fields;
}

QCoro::Task<void> MeetingCaptureIntake::stopCaptures(bool flushPendingAudio)
{
    QPointer<MeetingCaptureIntake> self(this);
    QStringList failures;
    std::optional<AudioChunk> micTail;
    std::optional<AudioChunk> systemTail;
    try {
        micTail = m_microphone.stop(flushPendingAudio);
    } catch (const std::exception &error) {
        failures << u"麦克风："_s + describeError(error);
        qCCritical(lcApp).noquote() << u"microphone capture stop failed error=%1"_s.arg(describeError(error));
    }
    try {
        auto stopping = m_application.stop(flushPendingAudio);
        systemTail = co_await stopping;
    } catch (const std::exception &error) {
        failures << u"会议音频："_s + describeError(error);
        qCCritical(lcApp).noquote() << u"system capture stop failed error=%1"_s.arg(describeError(error));
    }
    if (!self)
        co_return;
    Q_EMIT capturesStopped();
    // The inbox holds each source's earlier numbers, the tails its last ones. A tail reaches the
    // recording as well as the upload: the transcript has it, so playback and export need it too.
    m_transport.drainInbox();
    for (const std::optional<AudioChunk> *tail : {&micTail, &systemTail}) {
        if (!*tail)
            continue;
        if (m_meeting.recorder) {
            try {
                m_meeting.recorder->append(**tail);
            } catch (const std::exception &error) {
                Q_EMIT recordingFailed(describeError(error));
            }
        }
        m_transport.enqueueAudio(**tail);
    }
    if (!failures.isEmpty())
        throw MeetingCaptureIntakeError::captureFailed(failures.join(u"；"_s));
}

QCoro::Task<std::optional<QString>> MeetingCaptureIntake::stopCapturesDescribingFailure()
{
    try {
        auto stopping = stopCaptures(false);
        co_await stopping;
    } catch (const std::exception &error) {
        co_return describeError(error);
    }
    co_return std::nullopt;
}

// What reached the inbox meanwhile is queued before the intake closes for good.
void MeetingCaptureIntake::closeIntake()
{
    m_transport.inbox().close();
    for (const AudioChunk &chunk : m_transport.inbox().drain())
        m_transport.enqueueAudio(chunk);
    m_transport.closeIntake();
}

QCoro::Task<void> MeetingCaptureIntake::prepareForReview()
{
    // A retry after a failed stop: the recording is released now, for the review to read.
    if (m_meeting.captureStoppedForReview) {
        m_meeting.recorder.reset();
        co_return;
    }
    m_meeting.captureStoppedForReview = true;
    QPointer<MeetingCaptureIntake> self(this);
    try {
        auto stopping = stopCaptures(true);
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
                m_meetingState.meetingID(), describeError(error));
        }
        m_meeting.recorder.reset();
    }
    qCInfo(lcApp).noquote() << u"capture stopped for review meeting=%1 queued=%2"_s.arg(
        m_meetingState.meetingID(), QString::number(m_transport.pendingAudio().size()));
    closeIntake();
}

} // namespace tavik
