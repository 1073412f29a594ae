/*
 * Carries one dictation from the microphone to its final text. open() starts the capture, checks
 * the service and waits for "ready"; captured chunks go into a buffer that drainAudio() sends in
 * sequence, while receiveEvents() hands incoming messages to apply(), which checks them against
 * m_text and calls the delegate. finish() stops the capture and sends what is left. m_stage goes
 * from opening to recording, finishing and ended, or straight from opening to finishing on an
 * early stop. open() reports failures by throwing, the running stream through fail(). Coroutines
 * test a QPointer and a token after an await, since the session may have ended or gone.
 */
#include "app/dictation/DictationSession.h"

#include "app/capture/CaptureLevelHandOff.h"
#include "app/capture/MicCaptureSource.h"
#include "app/dictation/DictationError.h"
#include "app/dictation/DictationServiceProbe.h"
#include "core/backend/NetworkError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Compares UTF-8 bytes from the start; equal texts pass, and so does any text when `current` is
// empty. With "ab" as current, "abc" passes and "aBc" does not.
bool extendsText(const QString &next, const QString &current)
{
    return next.toUtf8().startsWith(current.toUtf8());
}

} // namespace

DictationSession::DictationSession(DictationSessionDelegate &delegate, MicCaptureSource &microphone,
                                   DictationServiceProbe &probe, Clock &clock, std::chrono::milliseconds openTimeout)
    : m_delegate(delegate), m_microphone(microphone), m_probe(probe), m_clock(clock), m_openTimeout(openTimeout)
{
}

DictationSession::~DictationSession()
{
    // No capture callback may reach the buffer's owner once it is gone.
    close();
}

// The token is cancelled first, so that a coroutine woken by the steps below sees an ended
// dictation and leaves without reporting a failure. It may run again, as it does in the destructor
// after fail(): the capture flag and the socket pointer are tested before use.
void DictationSession::close()
{
    m_cancel.cancel();
    m_stage = Stage::ended;
    stopCapture("cancellation");
    m_receiveTask.cancel();
    m_sendTask.cancel();
    m_finalDeadline.cancel();
    if (m_socket) {
        m_socket->close();
        m_socket.reset();
    }
    m_transport.reset();
    m_audioBuffer->close();
}

// Runs inside the receive task, by way of apply(), so unlike close() it neither cancels that task
// nor destroys the socket it works with; receiveEvents() leaves by itself when apply() returns
// true. m_cancel stays live as well, which is why sendRest() also looks at the stage.
void DictationSession::endStream()
{
    m_stage = Stage::ended;
    m_finalDeadline.cancel();
    stopCapture("stop after final");
    m_audioBuffer->close();
    m_sendTask.cancel();
    // Nothing more is read for this dictation, nor sent.
    if (m_socket)
        m_socket->close();
}

void DictationSession::stopCapture(const char *context)
{
    if (!m_capturing)
        return;
    // Cleared before the call, so that a stop that throws is not tried again. The error is only
    // logged, because this also runs from the destructor, which must not throw.
    m_capturing = false;
    try {
        m_microphone.stop(false);
    } catch (const std::exception &error) {
        qCCritical(lcDictation).noquote()
            << u"dictation capture %1 failed error=%2"_s.arg(QLatin1StringView(context), describeErrorForLog(error));
    }
}

// Reports one failure at most: close() cancels the token, and later calls return at the test. The
// delegate is told last, after everything has stopped, and no member is used after that call.
void DictationSession::fail(const std::exception &error)
{
    if (m_cancel.isCancelled())
        return;
    close();
    m_delegate.sessionFailed(error);
}

QCoro::Task<void> DictationSession::open(QString deviceID)
{
    // `self` tells whether the object still exists, `token` whether its dictation has ended.
    // `self` has to be tested first after an await, before any member is touched.
    QPointer<DictationSession> self(this);
    const CancelToken token = m_cancel.token();
    const bool granted = co_await m_microphone.requestAccess();
    if (!self || token.isCancelled())
        co_return;
    if (!granted)
        throw DictationError::microphoneDenied();
    // The user speaks from the press: what the microphone hears while the service is found and
    // the stream opens waits in the buffer (bounded) and leaves first, in order. A stop as early
    // as this has heard nothing.
    if (m_stage == Stage::opening)
        installCapture(deviceID, DictationProtocol::frameMs);

    // A throw from here on can leave the capture running, since open() does not close the session
    // itself; close() or the destructor ends it.
    const DictationServiceConnection connection = m_probe.resolve();
    qCInfo(lcDictation).noquote() << u"dictation service selected origin=%1 gateway=%2 route=%3"_s.arg(
        originText(connection), boolText(connection.gateway), BackendNetworkRoutes::rawValue(connection.networkRoute));
    m_transport = m_probe.transport(connection.networkRoute);
    DictationHealth health;
    WebSocketMessage first;
    try {
        // The status panel shows once the request is out: its first frame holds the main thread
        // for a while, and the answer is on its way meanwhile.
        health = co_await m_probe.checkForStart(connection, *m_transport, token,
                                                [this] { m_delegate.sessionHealthRequested(); });
        if (!self || token.isCancelled())
            co_return;
        const QUrl url = DictationProtocol::streamURL(connection);
        // The socket comes from the same transport that carried the health request, so m_transport
        // has to stay in place while the stream is open.
        m_socket = m_transport->socket(DictationProtocol::request(url, connection, m_openTimeout));
        first = co_await firstMessage();
        if (!self || token.isCancelled())
            co_return;
    } catch (const NetworkError &error) {
        // "Request timed out" would not say who kept the user waiting.
        if (error.code() != NetworkError::timedOut)
            throw;
        qCWarning(lcDictation).noquote() << u"dictation service did not answer error=%1"_s.arg(
            describeErrorForLog(error));
        throw DictationError::serviceUnresponsive();
    }

    const DictationEvent handshake = DictationEvent::decode(first.data);
    if (handshake.type == u"error"_s)
        throw DictationError::service(handshake.message.value_or(u"听写服务拒绝连接"_s));
    if (handshake.type != u"ready"_s || handshake.protocolVersion != DictationProtocol::streamingProtocol)
        throw DictationError::invalidEvent();

    // Set before the stage is looked at, because kickDrain() sends nothing without it. It also
    // changes how a full buffer or a missed deadline is reported: before it the service counts as
    // unresponsive.
    m_connected = true;
    if (m_stage == Stage::finishing) {
        // Stopped while the stream opened: what was heard leaves now, then "finish".
        qCInfo(lcDictation).noquote() << u"dictation service ready after the stop frame_ms=%1 asr=%2 polish=%3"_s.arg(
            QString::number(health.frameMs), health.asrModel, health.polishModel);
        // The receiver can start before the sending here: finish() has already stopped the
        // capture, so an early final finds none to stop.
        m_receiveTask.start([this](CancelToken token) { return receiveEvents(token); });
        co_await sendRest();
        co_return;
    }
    m_stage = Stage::recording;
    qCInfo(lcDictation).noquote() << u"dictation recording started frame_ms=%1 asr=%2 polish=%3"_s.arg(
        QString::number(health.frameMs), health.asrModel, health.polishModel);
    kickDrain();
    // kickDrain() closes the session when the delegate refuses the audio; no receiver may start
    // after that.
    if (m_stage != Stage::recording)
        co_return;
    // Last: a final already waiting ends the dictation here, and must find the capture to stop.
    m_receiveTask.start([this](CancelToken token) { return receiveEvents(token); });
}

// The opening handshake and the first message, bounded together by the opening time-out.
QCoro::Task<WebSocketMessage> DictationSession::firstMessage()
{
    QPointer<DictationSession> self(this);
    const CancelToken token = m_cancel.token();
    Clock &clock = m_clock;
    const Clock::MonotonicTime started = clock.monotonicNow();
    co_await m_socket->open(m_openTimeout, token);
    // A message has to be returned, so an ended dictation leaves as a cancelled error. open()
    // passes it on, since it only rewrites time-outs.
    if (!self || token.isCancelled())
        throw NetworkError::urlError(NetworkError::cancelled);

    bool timedOut = false;
    StoredTask deadline;
    // The first message gets what the handshake left over: with a limit of 5000 ms and a handshake
    // of 1200 ms, 3800 ms remain. A handshake that used up the limit gives 0, not a negative wait.
    const auto remaining =
        std::max(std::chrono::milliseconds(0), m_openTimeout - std::chrono::milliseconds(clock.elapsedMs(started)));
    deadline.start([self, token, &clock, remaining, &timedOut](CancelToken waiting) -> QCoro::Task<void> {
        co_await clock.sleep(remaining, waiting);
        if (self && !token.isCancelled() && self->m_socket) {
            // Set before the socket closes, because closing it ends the receive() below with an
            // error, and only this flag tells the handler that the deadline was the cause.
            timedOut = true;
            self->m_socket->close();
        }
    });
    try {
        WebSocketMessage message = co_await m_socket->receive();
        // Stopped as soon as the message is in, or it would later close a socket that is in use.
        deadline.cancel();
        co_return message;
    } catch (const NetworkError &) {
        if (timedOut)
            throw NetworkError::urlError(NetworkError::timedOut, u"no message within the opening time-out"_s);
        throw;
    }
}

void DictationSession::installCapture(const QString &deviceID, qint64 frameMs)
{
    // The callbacks run on the capture's thread: only the buffer is touched there, everything
    // else is posted to this object, which stops the capture before it goes.
    const std::shared_ptr<DictationAudioBuffer> buffer = m_audioBuffer;
    // Opened before the microphone starts, so that the first chunk already finds an open buffer.
    buffer->open();
    // The sound server may hand over hundreds of small buffers a second: one main-thread wake per
    // buffer starves the socket that carries the audio, so the waveform gets at most one level per
    // meter interval, the loudest since the last.
    const auto meter = std::make_shared<LevelMeterFeed>();
    const auto onLevel = [this, meter](float level) {
        if (!meter->offer(level))
            return;
        QMetaObject::invokeMethod(
            this,
            [this, meter] {
                const std::optional<float> peak = meter->take();
                // Tested again on the main thread, as a posted call can still be waiting when the
                // dictation ends.
                if (peak && !m_cancel.isCancelled())
                    m_delegate.sessionLevel(*peak);
            },
            Qt::QueuedConnection);
    };
    const auto onChunk = [this, buffer](const AudioChunk &chunk) {
        try {
            if (!buffer->append(chunk))
                return;
        } catch (const DictationError &error) {
            QMetaObject::invokeMethod(
                this,
                [this, error] {
                    // Audio piles up before "ready" only because the service is not answering.
                    if (error.kind() == DictationError::Case::audioBacklog && !m_connected)
                        fail(DictationError::serviceUnresponsive());
                    else
                        fail(error);
                },
                Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_cancel.isCancelled())
                    kickDrain();
            },
            Qt::QueuedConnection);
    };
    const auto onError = [this](const QString &message) {
        QMetaObject::invokeMethod(
            this, [this, message] { fail(DictationError::capture(message)); }, Qt::QueuedConnection);
    };
    m_microphone.start(deviceID, frameMs, onLevel, onChunk, onError);
    // Set only once start() has returned; if it throws, there is no capture for stopCapture() to
    // stop.
    m_capturing = true;
}

// Called for stored chunks, at "ready" and by sendRest(). Before "ready" it does nothing and the
// chunks wait in the buffer; finishing still counts as sending, because the tail has to leave.
void DictationSession::kickDrain()
{
    if (!m_connected || (m_stage != Stage::recording && m_stage != Stage::finishing))
        return;
    try {
        m_delegate.sessionWillSendAudio();
    } catch (const std::exception &error) {
        fail(error);
        return;
    }
    // A second drain would send the same chunk twice, since m_nextSequence moves on only after a
    // send. A running drain needs no restart: it asks the buffer again after each chunk.
    if (!m_sendTask.isRunning())
        m_sendTask.start([this](CancelToken token) { return drainAudio(token); });
}

QCoro::Task<void> DictationSession::send(QByteArray message)
{
    if (!m_socket)
        throw DictationError::unavailableService();
    co_await m_socket->sendText(std::move(message));
}

// One send at a time, strictly in sequence; a missing chunk ends the drain until it arrives.
QCoro::Task<void> DictationSession::drainAudio(CancelToken token)
{
    QPointer<DictationSession> self(this);
    while (true) {
        // Empty both when nothing waits and when the next number is missing. If 7 is due and only
        // 8 is there, the drain ends; once 7 is stored, the wake it posts starts a new drain that
        // sends 7, then 8.
        const std::optional<AudioChunk> chunk = m_audioBuffer->take(m_nextSequence);
        if (!chunk)
            co_return;
        if (chunk->sampleRate != DictationProtocol::sampleRate) {
            fail(DictationError::audioFormat());
            co_return;
        }
        try {
            co_await send(DictationProtocol::audioMessage(*chunk));
        } catch (const std::exception &error) {
            if (self && !token.isCancelled())
                fail(error);
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        ++m_nextSequence;
    }
}

QCoro::Task<void> DictationSession::receiveEvents(CancelToken token)
{
    QPointer<DictationSession> self(this);
    while (true) {
        try {
            if (!m_socket)
                throw DictationError::unavailableService();
            if (token.isCancelled())
                co_return;
            const WebSocketMessage message = co_await m_socket->receive();
            if (!self || token.isCancelled())
                co_return;
            // A message that does not decode and an event that apply() refuses both throw, and the
            // handler below turns either into a failed dictation.
            const bool ended = co_await apply(DictationEvent::decode(message.data));
            if (!self || ended || token.isCancelled())
                co_return;
        } catch (const std::exception &error) {
            if (self && !token.isCancelled())
                fail(error);
            co_return;
        }
    }
}

// Returns true only for a final. The text events build the new text aside, show it to the delegate
// and store it last, so m_text is unchanged if the delegate throws. The delegate must not delete
// the session during these calls, as members are used afterwards.
QCoro::Task<bool> DictationSession::apply(DictationEvent event)
{
    const QString &type = event.type;
    if (type == u"draft"_s) {
        // A draft may change only the raw text: its revision must be higher and its committed text
        // equal to the polished one. At revision 4, a draft with 5 or more is accepted and a
        // repeated 4 is refused.
        if (!event.revision || *event.revision <= m_text.revision || !event.raw || !event.committed
            || *event.committed != m_text.polished)
            throw DictationError::invalidEvent();
        DictationText next = m_text;
        next.raw = *event.raw;
        next.revision = *event.revision;
        m_delegate.sessionDraft(next);
        m_text = next;
        qCDebug(lcDictation).noquote() << u"dictation floating draft revision=%1 committed_chars=%2 active_chars=%3"_s
                                              .arg(QString::number(m_text.revision),
                                                   QString::number(event.committed->size()),
                                                   QString::number(m_text.raw.size()));
        co_return false;
    }
    if (type == u"segment"_s) {
        // A segment polishes the draft already shown, so it carries that same revision, no raw
        // text, and committed text that keeps what was polished before. After draft 5 only a
        // segment for 5 fits, and the next draft must be at least 6.
        if (!event.revision || *event.revision != m_text.revision || !event.committed || !event.raw
            || !event.raw->isEmpty() || !extendsText(*event.committed, m_text.polished))
            throw DictationError::invalidEvent();
        DictationText next = m_text;
        next.raw.clear();
        next.polished = *event.committed;
        next.polishedRevision = *event.revision;
        m_delegate.sessionSegment(next);
        m_text = next;
        qCInfo(lcDictation).noquote() << u"dictation floating segment revision=%1 committed_chars=%2"_s.arg(
            QString::number(m_text.polishedRevision), QString::number(m_text.polished.size()));
        co_return false;
    }
    if (type == u"processing"_s) {
        // The service stops listening: the microphone stops as after a user's stop, and the
        // tail and "finish" still go out.
        if (m_stage == Stage::recording)
            co_await finish();
        else
            m_delegate.sessionProcessing();
        co_return false;
    }
    if (type == u"final"_s) {
        // Unlike a draft, a final may repeat the current revision: at 5, both 5 and 6 pass and 4
        // is refused. Polished text already given out cannot be taken back here either.
        if (!event.revision || *event.revision < m_text.revision || !event.committed || !event.raw
            || !event.raw->isEmpty() || !extendsText(*event.committed, m_text.polished))
            throw DictationError::invalidEvent();
        DictationText next;
        next.polished = *event.committed;
        next.revision = *event.revision;
        next.polishedRevision = *event.revision;
        m_delegate.sessionFinal(next);
        m_text = next;
        // A final that came while recording ends the capture too.
        endStream();
        co_return true;
    }
    if (type == u"polish_error"_s) {
        qCCritical(lcDictation).noquote() << u"dictation live polish failed revision=%1 message=%2"_s.arg(
            QString::number(event.revision.value_or(-1)), event.message.value_or(QString()));
        throw DictationError::service(event.message.value_or(u"听写整理失败"_s));
    }
    if (type == u"error"_s)
        throw DictationError::service(event.message.value_or(u"听写服务失败"_s));
    // Unknown event types end the dictation instead of being skipped.
    throw DictationError::invalidEvent();
}

QCoro::Task<void> DictationSession::finish()
{
    if (m_stage != Stage::recording && m_stage != Stage::opening)
        co_return;
    // Set before anything is called or awaited, so a second stop, or "processing" arriving after
    // the user's stop, returns at the test above.
    m_stage = Stage::finishing;
    // The bound runs from the stop: the service may be slow to get ready, and the rest of the
    // audio and "finish" slow to leave.
    m_finalDeadline.start([this](CancelToken waiting) -> QCoro::Task<void> {
        QPointer<DictationSession> self(this);
        co_await m_clock.sleep(DictationProtocol::finalTimeout, waiting);
        // After a final the stage is ended, and a deadline that still wakes does nothing.
        if (!self || waiting.isCancelled() || m_stage != Stage::finishing)
            co_return;
        if (m_connected)
            fail(DictationError::finalTimeout(m_delegate.sessionKeepsWords()));
        else
            fail(DictationError::serviceUnresponsive());
    });
    m_delegate.sessionProcessing();

    try {
        if (m_capturing) {
            // Cleared first, so that close(), reached through fail() below, does not stop the
            // microphone a second time.
            m_capturing = false;
            const std::optional<AudioChunk> tail = m_microphone.stop(true);
            if (tail && !m_audioBuffer->append(*tail))
                throw DictationError::audioOrder();
        }
    } catch (const std::exception &error) {
        fail(error);
        co_return;
    }
    // Nothing can be sent yet. The chunks stay in the buffer, and open() calls sendRest() once
    // "ready" has come.
    if (!m_connected) {
        qCInfo(lcDictation).noquote() << u"dictation stopped while connecting waiting_frames=%1"_s.arg(
            QString::number(m_audioBuffer->count()));
        co_return;
    }
    co_await sendRest();
}

// Needs a stopped capture: the last sequence number read here is the goal the drain is measured
// against.
QCoro::Task<void> DictationSession::sendRest()
{
    QPointer<DictationSession> self(this);
    const CancelToken token = m_cancel.token();
    const qint64 lastSequence = m_audioBuffer->lastSequence();
    kickDrain();
    if (m_sendTask.isRunning())
        co_await m_sendTask.wait();
    if (!self || token.isCancelled() || m_stage != Stage::finishing)
        co_return;
    // "finish" may follow only a complete recording. If the last chunk is 41, the next number must
    // be 42; with 40 missing it stands at 40 while 41 is still in the buffer, and the dictation
    // fails.
    if (m_audioBuffer->count() > 0 || m_nextSequence != lastSequence + 1) {
        fail(DictationError::audioOrder());
        co_return;
    }
    try {
        co_await send(DictationProtocol::finishMessage());
    } catch (const std::exception &error) {
        // A final can arrive while "finish" is being sent, and endStream() then closes the socket
        // under it. The stage test keeps that send error from failing a dictation that has its
        // text.
        if (self && !token.isCancelled() && m_stage == Stage::finishing)
            fail(error);
        co_return;
    }
    if (!self)
        co_return;
    qCInfo(lcDictation).noquote() << u"dictation capture stopped sent_frames=%1"_s.arg(m_nextSequence - 1);
}

} // namespace tavik
