#pragma once

#include "app/meeting/MeetingCaptureStops.h"
#include "core/audio/AudioChunk.h"
#include "core/session/MeetingState.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class MeetingAudioRecorder;
class MeetingTransport;
class MicCaptureSource;
class SystemCaptureSource;
struct MeetingContent;

// The model's side of a meeting's audio upload: the chunk callback both captures get, the stop of
// both captures with the hand-over of what they still hold (also for the review), and the log of
// chunks the inbox refused. What the captures' owner must hear of (a recording failure, the
// captures stopped) it signals. A child of the view-model, which outlives the captures (its
// destructor stops them first), so the capture threads may post to it; a post that arrives after
// it is gone is dropped by Qt. Main thread, but for the callback.
class MeetingCaptureIntake final : public QObject, public MeetingCaptureStops {
    Q_OBJECT

public:
    // `microphone` and `application`: the start screen's two captures, which a meeting takes over.
    MeetingCaptureIntake(const MeetingState &meetingState, MeetingContent &meeting, MeetingTransport &transport,
                         MicCaptureSource &microphone, SystemCaptureSource &application, QObject *parent = nullptr);

    // The callback both captures of a meeting get, bound to the recorder present now (none in the
    // captions experience). Runs on the capture threads: the recorder, then the inbox, then one
    // hop to the main thread.
    std::function<void(const AudioChunk &)> chunkCallback();
    // A meeting's start: the upload takes audio and the inbox opens; the chunk callback above.
    std::function<void(const AudioChunk &)> openForMeeting();
    // A failed start: the upload and the inbox close; the recorder is handed over, to live until
    // the captures, whose callback writes to it, have stopped.
    std::unique_ptr<MeetingAudioRecorder> closeForFailedStart();
    // Throws MeetingCaptureIntakeError::captureFailed for what a capture reported while the start
    // ran, or MeetingTransportError::startupFailed for what a channel or the backlog reported.
    void requireCapturesRunning() const;
    // Sizes the upload window for the chunk duration the health check fixed.
    void configureUploadProtocol(qint64 chunkDurationMs);
    // Stops both captures and queues what they still hold, the inbox first. Throws
    // MeetingCaptureIntakeError::captureFailed with every stop failure, the microphone's first.
    QCoro::Task<void> stopCaptures(bool flushPendingAudio);
    // The same without queuing, for the ways out of a meeting that keep no record (a discard, a
    // failed start, a new meeting): the failure's description instead of the error; none when
    // both stopped.
    QCoro::Task<std::optional<QString>> stopCapturesDescribingFailure() override;
    void reportRejectedChunk(const AudioChunk &chunk);
    // Stops both captures once per meeting, queues and records what they held, closes the recorder
    // and the intake. Throws as stopCaptures; the flushed chunks are queued even then.
    QCoro::Task<void> prepareForReview() override;

Q_SIGNALS:
    // The meeting's recording could not take a chunk; the upload went on without the hole.
    void recordingFailed(const QString &message);
    // Both captures stopped, whether or not cleanly: nothing feeds the meters any more.
    void capturesStopped();

private:
    void closeIntake();

    const MeetingState &m_meetingState;
    MeetingContent &m_meeting;
    MeetingTransport &m_transport;
    MicCaptureSource &m_microphone;
    SystemCaptureSource &m_application;
};

} // namespace tavik
