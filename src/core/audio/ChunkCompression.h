#pragma once

#include "core/audio/AudioChunk.h"
#include "core/audio/ChunkEncoding.h"

#include <deque>
#include <memory>

namespace tavik {

// Where a chunk's compression runs. This is the one place that decides it; every case gives the
// same bytes, AudioCompression::encodePCM16 of the chunk:
//
//  1. While captured: a chunk long enough to end as Opus is compressed on its capture's encoder
//     thread as its samples arrive (captureEncoderFor), and carries that promised encoding.
//  2. Ahead on the pool: the chunk sent next, when it brings no encoding of its own, is compressed
//     on the global thread pool while the send before it is under way (prepare).
//  3. At the send: every other chunk (short ones, a run's flushed tail, one whose capture encoder
//     gave it up) is compressed by its send, off the main thread.
//
// One instance serves one audio channel. Not thread-safe: its owner uses it from one thread.
class ChunkCompression {
public:
    // How many encodings started ahead are kept for chunks not yet sent; older ones are let go.
    static constexpr std::size_t capacity = 4;

    // Whether a chunk of this size is worth compressing before its send (cases 1 and 2). A shorter
    // one always ends as LZMA within a fraction of a millisecond: starting it early would cost a
    // thread hop more than it saves.
    static bool compressesBeforeTheSend(qint64 chunkByteCount);
    // Case 1: the encoder a capture cutting chunks of this size feeds, or null when its chunks are
    // compressed later.
    static std::unique_ptr<CaptureChunkEncoder> captureEncoderFor(qint64 chunkByteCount);

    // Case 2: `chunk` is sent next. Does nothing when it is too short, brings its captured
    // encoding, or is under way already.
    void prepare(const AudioChunk &chunk);
    // What the send of `chunk` awaits: the encoding started for exactly this chunk (case 1 or 2),
    // or one its send compresses (case 3). Never null.
    std::shared_ptr<ChunkEncoding> encodingFor(const AudioChunk &chunk);
    // Case 3 alone, for a chunk sent outside any channel's order.
    static std::shared_ptr<ChunkEncoding> atTheSend(const AudioChunk &chunk);

    std::size_t startedCount() const { return m_started.size(); }

private:
    struct Started {
        QString source;
        qint64 seq = 0;
        std::shared_ptr<ChunkEncoding> encoding;
    };
    std::deque<Started>::iterator find(const AudioChunk &chunk);
    static bool carriesItsOwn(const AudioChunk &chunk);

    std::deque<Started> m_started;
};

} // namespace tavik
