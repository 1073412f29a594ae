#pragma once

#include "platform/pulse/PulseError.h"
#include "platform/pulse/PulseStreamFormat.h"

#include <functional>

struct pa_stream;

namespace tavik {

class PulseConnection;

// A record stream on a source, or on one playback stream of another client (monitor stream).
// Made, connected, read and destroyed with the connection's lock held (or on its loop thread);
// the callbacks run on the loop thread and must not destroy the stream that calls them.
class PulseRecordStream {
public:
    enum class State { unconnected, connecting, ready, failed, terminated };
    // `data` null means the server lost `bytes` of audio here (a hole): the reader decides what
    // stands in for it.
    using DataCallback = std::function<void(const void *data, qsizetype bytes)>;
    using StateCallback = std::function<void(State)>;

    PulseRecordStream(PulseConnection &connection, const QString &name, const PulseStreamFormat &format);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    void setOnData(DataCallback callback) { m_onData = std::move(callback); }
    void setOnStateChanged(StateCallback callback) { m_onState = std::move(callback); }

    // Before connect: record what the server plays for this sink input, and nothing else.
    void setMonitorStream(quint32 sinkInputIndex);
    // `device` empty: the default source (or, for a monitor stream, the sink input's sink).
    // `fixedDevice`: the server may not move the stream elsewhere; it fails instead.
    // `fragmentBytes`: how much audio the server gathers before it hands it over.
    void connect(const QString &device, qsizetype fragmentBytes, bool fixedDevice);
    // Not on the loop thread. Throws PulseError when the stream fails instead or the server does
    // not answer in time.
    void waitUntilReady();

    State state() const;
    QString deviceName() const;
    quint32 deviceIndex() const;
    PulseActualFormat actualFormat() const;
    PulseError lastError() const;

private:
    static void readTrampoline(pa_stream *stream, size_t bytes, void *self);
    static void stateTrampoline(pa_stream *stream, void *self);
    void onReadable(size_t readableBytes);

    PulseConnection &m_connection;
    pa_stream *m_stream = nullptr;
    DataCallback m_onData;
    StateCallback m_onState;
};

} // namespace tavik
