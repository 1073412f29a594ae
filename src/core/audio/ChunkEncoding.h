#pragma once

#include "core/audio/AudioCompression.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tavik {

// The compression of one chunk, done once by whichever thread asks first: the chunk's send, or a
// pool thread started ahead of it, or the capture's encoder that promised it (asking then waits
// for it). ChunkCompression decides which. Thread-safe.
class ChunkEncoding {
public:
    ChunkEncoding(QByteArray pcm16, qint64 sampleRate);

    // Queues the compression on the global thread pool; result() takes it from there.
    static std::shared_ptr<ChunkEncoding> startAhead(QByteArray pcm16, qint64 sampleRate);
    // An encoding that its maker will fulfil() or release().
    static std::shared_ptr<ChunkEncoding> promised(QByteArray pcm16, qint64 sampleRate);

    bool isFor(const QByteArray &pcm16, qint64 sampleRate) const;

    // Compresses now, or waits for the thread already doing it (or for the maker of a promised
    // encoding), or returns what it made. Every caller gets the same result, or the same
    // AudioCompressionError.
    EncodedPCM16 result();
    // The result if it is made already, without waiting or compressing; none while it is not, or
    // when it failed (result() then gives the failure).
    std::optional<EncodedPCM16> finished();

    // The maker of a promised encoding: gives its result (from `compress`, which gets the chunk),
    // or gives it up, whereupon whoever asks compresses the chunk.
    void fulfil(const std::function<EncodedPCM16(const QByteArray &pcm16)> &compress);
    void release();

private:
    enum class State { open, promised, compressing, done };

    void compressOnce(const std::function<EncodedPCM16(const QByteArray &pcm16)> &compress,
                      std::unique_lock<std::mutex> &lock);

    const QByteArray m_pcm16;
    const qint64 m_sampleRate;
    std::mutex m_lock;
    std::condition_variable m_changed;
    State m_state = State::open;
    std::optional<EncodedPCM16> m_encoded;
    std::exception_ptr m_failure;
};

// Compresses a capture's chunks on a thread of its own while they are captured (see
// StreamingPCM16Encoder), so that a chunk's encoding is ready, or nearly, when it is cut. Fed by
// one thread, the capture's. A chunk it does not finish (reset, destruction, a change of rate) is
// left to be compressed when it is sent.
class CaptureChunkEncoder {
public:
    // The thread's name, as top and /proc show it.
    static constexpr const char *threadName = "tavik-encoder";

    CaptureChunkEncoder();
    ~CaptureChunkEncoder();
    CaptureChunkEncoder(const CaptureChunkEncoder &) = delete;
    CaptureChunkEncoder &operator=(const CaptureChunkEncoder &) = delete;

    // The next bytes of the chunk under way, which will be `chunkByteCount` long.
    void append(QByteArrayView pcm16, qint64 sampleRate, qint64 chunkByteCount);
    // The chunk under way is cut: exactly the bytes appended since the last cut. Null when this
    // encoder has no thread.
    std::shared_ptr<ChunkEncoding> cut(const QByteArray &pcm16, qint64 sampleRate);
    // Drops the chunk under way.
    void reset();

private:
    struct Item {
        QByteArray pcm16;
        qint64 sampleRate = 0;
        qint64 chunkByteCount = 0;
        std::shared_ptr<ChunkEncoding> cut; // a cut, when set
        bool reset = false;
    };
    void queueBatch(std::unique_lock<std::mutex> &lock);
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    Item m_batch; // bytes gathered before the thread is woken for them
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace tavik
