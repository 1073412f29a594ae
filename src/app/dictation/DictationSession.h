#pragma once

#include "app/dictation/DictationAudioBuffer.h"
#include "app/dictation/DictationProtocol.h"
#include "app/dictation/DictationTransport.h"
#include "core/async/StoredTask.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>

namespace tavik {

class DictationServiceProbe;
class MicCaptureSource;

// The service's text of one dictation: the floating draft and the polished, committed text.
struct DictationText {
    QString raw;
    QString polished;
    qint64 revision = 0;
    qint64 polishedRevision = 0;
};

// What a dictation session reports to its owner. Main thread. A report that throws refuses what
// it reports: the session fails with that error.
class DictationSessionDelegate {
public:
    virtual ~DictationSessionDelegate() = default;
    // The start's health request has left.
    virtual void sessionHealthRequested() = 0;
    // The loudest microphone level since the last report.
    virtual void sessionLevel(float peak) = 0;
    // Before each chunk of audio goes out.
    virtual void sessionWillSendAudio() = 0;
    // An accepted draft, segment or final; `text` is the session's text after it.
    virtual void sessionDraft(const DictationText &text) = 0;
    virtual void sessionSegment(const DictationText &text) = 0;
    // The microphone has stopped; the rest of the audio and "finish" are on their way.
    virtual void sessionProcessing() = 0;
    // The service's last word: the session has ended its loop.
    virtual void sessionFinal(const DictationText &text) = 0;
    // The session has ended with `error` and is closed.
    virtual void sessionFailed(const std::exception &error) = 0;
    // Whether the user has words of this dictation left to copy, for the text of a failure.
    virtual bool sessionKeepsWords() const = 0;
};

// One dictation's way to the service: the microphone's access, the start's health check, the
// stream's socket and handshake, the audio in strict order, the service's events checked against
// the text so far, and the end after "finish". It reports to its delegate and decides nothing
// about the screens. Its token trips once it is closed. Main thread; the capture's callbacks
// touch only its audio buffer.
class DictationSession final : public QObject {
    Q_OBJECT

public:
    // `delegate`, `microphone`, `probe` and `clock` must outlive the session.
    DictationSession(DictationSessionDelegate &delegate, MicCaptureSource &microphone, DictationServiceProbe &probe,
                     Clock &clock, std::chrono::milliseconds openTimeout);
    ~DictationSession() override;

    CancelToken token() const { return m_cancel.token(); }
    // Up to recording from `deviceID`; throws the first failure. A close meanwhile ends it quietly.
    QCoro::Task<void> open(QString deviceID);
    // Stops the microphone and sends the rest of the audio, then "finish"; a final must follow
    // within DictationProtocol::finalTimeout of the stop. While the stream still opens, what was
    // heard waits for the service's "ready" within the same bound.
    QCoro::Task<void> finish();
    // Stops the microphone, the tasks and the socket. Idempotent.
    void close();
    // Between the start of the capture and the stop (the user's, the service's or its final).
    bool isRecording() const { return m_stage == Stage::recording; }

private:
    enum class Stage { opening, recording, finishing, ended };

    void fail(const std::exception &error);
    // After the final: the capture, the audio and the socket end; the token stays untripped for
    // the final's paste.
    void endStream();
    QCoro::Task<WebSocketMessage> firstMessage();
    void installCapture(const QString &deviceID, qint64 frameMs);
    // After the stop: the audio that waits, then "finish".
    QCoro::Task<void> sendRest();
    void stopCapture(const char *context);
    void kickDrain();
    QCoro::Task<void> send(QByteArray message);
    QCoro::Task<void> drainAudio(CancelToken token);
    QCoro::Task<void> receiveEvents(CancelToken token);
    // True when the event ends the loop.
    QCoro::Task<bool> apply(DictationEvent event);

    DictationSessionDelegate &m_delegate;
    MicCaptureSource &m_microphone;
    DictationServiceProbe &m_probe;
    Clock &m_clock;
    std::chrono::milliseconds m_openTimeout;
    CancelSource m_cancel;
    Stage m_stage = Stage::opening;
    DictationText m_text;
    std::unique_ptr<DictationTransport> m_transport;
    std::unique_ptr<DictationSocket> m_socket;
    StoredTask m_receiveTask;
    StoredTask m_sendTask;
    // From the stop to the final: a service that never answers, or stops reading, ends the
    // dictation.
    StoredTask m_finalDeadline;
    std::shared_ptr<DictationAudioBuffer> m_audioBuffer = std::make_shared<DictationAudioBuffer>();
    bool m_capturing = false;
    // The service said "ready": audio may leave.
    bool m_connected = false;
    qint64 m_nextSequence = 1;
};

} // namespace tavik
