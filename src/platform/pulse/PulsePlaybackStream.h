#pragma once

#include "platform/pulse/PulseError.h"
#include "platform/pulse/PulseStreamFormat.h"

#include <QByteArrayView>

#include <chrono>

struct pa_stream;
struct pa_operation;

namespace tavik {

class PulseConnection;

// A playback stream for a worker thread: every call takes the connection's lock itself and blocks
// until the server has answered, so none may be made on the loop thread or with the lock held.
// Each throws PulseError when the stream or the connection fails, when the server does not answer
// in time, or once the stream is closed.
class PulsePlaybackStream {
public:
    PulsePlaybackStream(PulseConnection &connection, const QString &name, const PulseStreamFormat &format = {});
    ~PulsePlaybackStream();
    PulsePlaybackStream(const PulsePlaybackStream &) = delete;
    PulsePlaybackStream &operator=(const PulsePlaybackStream &) = delete;

    // `sink` empty: the default sink. `startCorked`: nothing plays until setCorked(false).
    void open(const QString &sink = {}, bool startCorked = false);
    // Whole frames of the stream's format; waits for room in the server's buffer.
    void write(QByteArrayView bytes);
    // Waits until everything written has been played.
    void drain();
    // Throws away what was written and not yet played.
    void flush();
    void setCorked(bool corked);
    bool isCorked() const;
    // Time played since open (stops while corked).
    std::chrono::microseconds position() const;
    QString sinkName() const;
    // Any thread: disconnects, and a call waiting on the stream in another thread gives up.
    void close();

private:
    static void stateTrampoline(pa_stream *stream, void *self);
    static void writeTrampoline(pa_stream *stream, size_t bytes, void *self);
    void ensureGood() const;
    void runOperation(pa_operation *operation);

    PulseConnection &m_connection;
    PulseStreamFormat m_format;
    pa_stream *m_stream = nullptr;
    bool m_corked = false;
    bool m_closed = false;
};

} // namespace tavik
