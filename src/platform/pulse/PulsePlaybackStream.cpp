/*
 * Plays audio through a PulseAudio server for a thread that may block. The constructor makes the
 * stream on the client side, open() connects it, and write() then feeds it piece by piece as the
 * server makes room. The callbacks only signal the connection, and the predicates given to
 * waitUntil() look at the real state again. The public methods take the connection lock, while
 * ensureGood() and runOperation() rely on their caller holding it. That lock also guards m_corked
 * and m_closed.
 */
#include "platform/pulse/PulsePlaybackStream.h"

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseStreamEnd.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/stream.h>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Carries no result, only wakes the wait in runOperation(), which then reads the operation's
// state.
void signalDone(pa_stream *, int, void *connection)
{
    static_cast<PulseConnection *>(connection)->signal();
}

} // namespace

// Contacts no sink yet: the stream stays unconnected until open(), and ensureGood() rejects an
// unconnected stream, so a write() of audio before open() throws.
PulsePlaybackStream::PulsePlaybackStream(PulseConnection &connection, const QString &name,
                                         const PulseStreamFormat &format)
    : m_connection(connection), m_format(format)
{
    PulseLock lock(connection);
    const pa_sample_spec spec = PulseFormats::sampleSpec(format);
    m_stream = pa_stream_new(connection.context(), name.toUtf8().constData(), &spec, nullptr);
    if (!m_stream)
        throw connection.lastError();
    // Both callbacks receive the raw `this`, so the object has to stay at its address until
    // endStream() has detached them.
    pa_stream_set_state_callback(m_stream, &PulsePlaybackStream::stateTrampoline, this);
    pa_stream_set_write_callback(m_stream, &PulsePlaybackStream::writeTrampoline, this);
}

PulsePlaybackStream::~PulsePlaybackStream()
{
    PulseLock lock(m_connection);
    endStream(m_stream);
}

void PulsePlaybackStream::open(const QString &sink, bool startCorked)
{
    PulseLock lock(m_connection);
    // The two timing flags keep the clock read by position() moving smoothly between the server's
    // timing updates. PA_STREAM_ADJUST_LATENCY makes tlength count for the whole latency,
    // including the sink's own buffer.
    int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY;
    if (startCorked)
        flags |= PA_STREAM_START_CORKED;
    // About 100 ms in the server: short enough for cork and seek to feel immediate.
    pa_buffer_attr attr;
    // The value -1, here and in the fields below, leaves the choice to the server.
    attr.maxlength = static_cast<uint32_t>(-1);
    // Bytes per second divided by 10. With the default format, 4 bytes per frame at 16000 Hz give
    // 6400 bytes, which is 100 ms.
    attr.tlength = static_cast<uint32_t>(m_format.bytesPerFrame() * m_format.rate / 10);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const QByteArray name = sink.toUtf8();
    if (pa_stream_connect_playback(m_stream, sink.isEmpty() ? nullptr : name.constData(), &attr,
                                   static_cast<pa_stream_flags_t>(flags), nullptr, nullptr)
        < 0)
        throw m_connection.lastError();
    // Connecting only starts the handshake. A stream still being created passes ensureGood() and
    // the wait goes on, while a failed one ends it by exception.
    m_connection.waitUntil(
        [this] {
            ensureGood();
            return pa_stream_get_state(m_stream) == PA_STREAM_READY;
        },
        u"opening a playback stream"_s);
    m_corked = startCorked;
}

// Returns once the last piece is handed to the library, not once it is heard; drain() waits for
// that. If it throws midway, the pieces before the failure are already queued.
void PulsePlaybackStream::write(QByteArrayView bytes)
{
    if (bytes.size() % m_format.bytesPerFrame() != 0)
        throw PulseError(PA_ERR_INVALID, u"playback data is not made of whole frames"_s);
    PulseLock lock(m_connection);
    qsizetype offset = 0;
    // An empty view skips the loop, so it succeeds without the stream's state being looked at.
    while (offset < bytes.size()) {
        qsizetype piece = 0;
        // A server that stops taking audio for this long has hung: the caller hears of it.
        m_connection.waitUntil(
            [&] {
                ensureGood();
                const size_t room = pa_stream_writable_size(m_stream);
                if (room == static_cast<size_t>(-1))
                    throw m_connection.lastError();
                // A corked stream with a full buffer never makes room: that is the caller's
                // mistake, but it must not hang the caller's thread.
                if (room == 0 && m_corked)
                    throw PulseError(PA_ERR_BADSTATE, u"playback stream is corked and its buffer is full"_s);
                piece = std::min<qsizetype>(static_cast<qsizetype>(room), bytes.size() - offset);
                // Cuts the piece down to whole frames. With 4-byte frames, room for 4098 bytes
                // gives a piece of 4096, and room for 3 gives 0, which keeps waiting.
                piece -= piece % m_format.bytesPerFrame();
                return piece > 0;
            },
            u"writing to a playback stream"_s);
        // Without a free callback the library copies the data, so the caller's buffer need not
        // outlive the call.
        if (pa_stream_write(m_stream, bytes.data() + offset, static_cast<size_t>(piece), nullptr, 0, PA_SEEK_RELATIVE)
            < 0)
            throw m_connection.lastError();
        offset += piece;
    }
}

void PulsePlaybackStream::drain()
{
    PulseLock lock(m_connection);
    ensureGood();
    runOperation(pa_stream_drain(m_stream, &signalDone, &m_connection));
}

void PulsePlaybackStream::flush()
{
    PulseLock lock(m_connection);
    ensureGood();
    runOperation(pa_stream_flush(m_stream, &signalDone, &m_connection));
}

void PulsePlaybackStream::setCorked(bool corked)
{
    PulseLock lock(m_connection);
    ensureGood();
    runOperation(pa_stream_cork(m_stream, corked ? 1 : 0, &signalDone, &m_connection));
    // Reached only when the server has carried out the request; after an exception the old value
    // stands.
    m_corked = corked;
}

bool PulsePlaybackStream::isCorked() const
{
    PulseLock lock(m_connection);
    return m_corked;
}

std::chrono::microseconds PulsePlaybackStream::position() const
{
    PulseLock lock(m_connection);
    pa_usec_t usec = 0;
    if (pa_stream_get_time(m_stream, &usec) < 0) {
        // No timing answer yet right after open: nothing has played.
        if (pa_context_errno(m_connection.context()) == PA_ERR_NODATA)
            return std::chrono::microseconds(0);
        throw m_connection.lastError();
    }
    return std::chrono::microseconds(static_cast<qint64>(usec));
}

QString PulsePlaybackStream::sinkName() const
{
    PulseLock lock(m_connection);
    const char *name = pa_stream_get_device_name(m_stream);
    return name ? QString::fromUtf8(name) : QString();
}

void PulsePlaybackStream::close()
{
    PulseLock lock(m_connection);
    // Set before the signal below, so that a woken predicate finds it in ensureGood() and throws.
    // Nothing resets it: a closed stream cannot be opened again.
    m_closed = true;
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
        pa_stream_disconnect(m_stream);
    // A hung server never confirms the disconnect: whoever waits on this stream gives up now.
    m_connection.signal();
}

void PulsePlaybackStream::stateTrampoline(pa_stream *, void *self)
{
    static_cast<PulsePlaybackStream *>(self)->m_connection.signal();
}

// Writes no audio itself; it wakes write(), which asks for the room again on its own thread.
void PulsePlaybackStream::writeTrampoline(pa_stream *, size_t, void *self)
{
    static_cast<PulsePlaybackStream *>(self)->m_connection.signal();
}

// Called inside the wait predicates as well as before requests, so a stream that fails or is
// closed during a wait ends that wait at once instead of letting it run to its timeout.
void PulsePlaybackStream::ensureGood() const
{
    if (m_closed)
        throw PulseError(PA_ERR_BADSTATE, u"playback stream is closed"_s);
    const pa_stream_state_t state = pa_stream_get_state(m_stream);
    if (!PA_STREAM_IS_GOOD(state) || !m_connection.isReady()) {
        // A stream can end without the context recording an error. PA_OK would then make a
        // meaningless exception, so PA_ERR_BADSTATE takes its place.
        const int code = pa_context_errno(m_connection.context());
        throw PulseError::fromCode(code == PA_OK ? PA_ERR_BADSTATE : code);
    }
}

// Takes over the reference to `operation` and blocks until it is no longer running. Null means the
// library refused the request.
void PulsePlaybackStream::runOperation(pa_operation *operation)
{
    if (!operation)
        throw m_connection.lastError();
    const std::unique_ptr<pa_operation, void (*)(pa_operation *)> owned(operation, &pa_operation_unref);
    try {
        m_connection.waitUntil(
            [&] {
                ensureGood();
                return pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
            },
            u"a playback stream request"_s);
    } catch (...) {
        // The wait was given up while the request may still be pending; cancelling keeps its
        // callback from running later.
        pa_operation_cancel(operation);
        throw;
    }
    // An operation also stops running when it is cancelled, for instance because the stream went
    // away, and that counts as failure.
    if (pa_operation_get_state(operation) != PA_OPERATION_DONE)
        throw m_connection.lastError();
}

} // namespace tavik
