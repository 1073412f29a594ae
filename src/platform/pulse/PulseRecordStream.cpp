/*
 * Captures audio from a PulseAudio source, or from a single sink input, and pushes it to a
 * callback. The order is construction, setMonitorStream() if wanted, connect(), then
 * waitUntilReady() or the state callback. Audio arrives through readTrampoline() and onReadable(),
 * which hands each fragment to m_onData. State changes wake a waiting thread and then reach
 * m_onState. Nothing here takes the connection lock.
 */
#include "platform/pulse/PulseRecordStream.h"

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseStreamEnd.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/stream.h>

using namespace Qt::StringLiterals;

namespace tavik {

PulseRecordStream::PulseRecordStream(PulseConnection &connection, const QString &name, const PulseStreamFormat &format)
    : m_connection(connection)
{
    const pa_sample_spec spec = PulseFormats::sampleSpec(format);
    m_stream = pa_stream_new(connection.context(), name.toUtf8().constData(), &spec, nullptr);
    if (!m_stream)
        throw connection.lastError();
    pa_stream_set_read_callback(m_stream, &PulseRecordStream::readTrampoline, this);
    pa_stream_set_state_callback(m_stream, &PulseRecordStream::stateTrampoline, this);
}

// Detaches the callbacks through endStream(), so neither m_onData nor m_onState is called once
// this has returned.
PulseRecordStream::~PulseRecordStream()
{
    endStream(m_stream);
}

void PulseRecordStream::setMonitorStream(quint32 sinkInputIndex)
{
    if (pa_stream_set_monitor_stream(m_stream, sinkInputIndex) < 0)
        throw m_connection.lastError();
}

// Returns as soon as the request is made; a refusal by the server shows up later, as a failed
// state.
void PulseRecordStream::connect(const QString &device, qsizetype fragmentBytes, bool fixedDevice)
{
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // The one field that is chosen here. For 16-bit mono at 16000 Hz, 3200 bytes mean a delivery
    // about every 100 ms.
    attr.fragsize = static_cast<uint32_t>(fragmentBytes);
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (fixedDevice)
        flags |= PA_STREAM_DONT_MOVE;
    const QByteArray name = device.toUtf8();
    if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : name.constData(), &attr,
                                 static_cast<pa_stream_flags_t>(flags))
        < 0)
        throw m_connection.lastError();
}

void PulseRecordStream::waitUntilReady()
{
    m_connection.waitUntil(
        [this] {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            // An unconnected stream is not good either, so waiting before connect() throws instead
            // of blocking.
            if (!PA_STREAM_IS_GOOD(state) || !m_connection.isReady())
                throw lastError();
            return state == PA_STREAM_READY;
        },
        u"starting a record stream"_s);
}

PulseRecordStream::State PulseRecordStream::state() const
{
    switch (pa_stream_get_state(m_stream)) {
    case PA_STREAM_UNCONNECTED:
        return State::unconnected;
    case PA_STREAM_CREATING:
        return State::connecting;
    case PA_STREAM_READY:
        return State::ready;
    case PA_STREAM_FAILED:
        return State::failed;
    case PA_STREAM_TERMINATED:
        return State::terminated;
    }
    // Reached only for a value outside the library's enum, which counts as failed.
    return State::failed;
}

QString PulseRecordStream::deviceName() const
{
    const char *name = pa_stream_get_device_name(m_stream);
    return name ? QString::fromUtf8(name) : QString();
}

quint32 PulseRecordStream::deviceIndex() const
{
    return pa_stream_get_device_index(m_stream);
}

PulseActualFormat PulseRecordStream::actualFormat() const
{
    const pa_sample_spec *spec = pa_stream_get_sample_spec(m_stream);
    return spec ? PulseFormats::describe(*spec) : PulseActualFormat{};
}

PulseError PulseRecordStream::lastError() const
{
    return m_connection.lastError();
}

void PulseRecordStream::readTrampoline(pa_stream *, size_t bytes, void *self)
{
    static_cast<PulseRecordStream *>(self)->onReadable(bytes);
}

// Runs for each state change, also without a state callback set, because waitUntilReady() depends
// on the signal.
void PulseRecordStream::stateTrampoline(pa_stream *, void *self)
{
    auto *stream = static_cast<PulseRecordStream *>(self);
    stream->m_connection.signal();
    if (stream->m_onState)
        stream->m_onState(stream->state());
}

void PulseRecordStream::onReadable(size_t readableBytes)
{
    // Read as far as the library said is readable, not until a peek comes back empty: every call
    // into the library costs a system call (its fork check).
    size_t consumed = 0;
    while (consumed < readableBytes) {
        const void *data = nullptr;
        size_t bytes = 0;
        // Zero bytes mean an empty buffer, with nothing to drop. A hole has null data but a size
        // above zero, so it passes on to the callback and is dropped like audio.
        if (pa_stream_peek(m_stream, &data, &bytes) < 0 || bytes == 0)
            return;
        if (m_onData)
            m_onData(data, static_cast<qsizetype>(bytes));
        // Must follow the callback: `data` points into the library's buffer and is valid only
        // until the drop. Without a callback the fragment is still dropped, so the buffer does not
        // fill up.
        pa_stream_drop(m_stream);
        // With 6400 readable bytes in fragments of 3200, the loop ends after two passes without a
        // third peek.
        consumed += bytes;
    }
}

} // namespace tavik
