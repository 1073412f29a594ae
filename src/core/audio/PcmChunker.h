#pragma once

#include "core/audio/AudioChunk.h"
#include "core/util/Error.h"

#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class CaptureChunkEncoder;
class Clock;

class PcmChunkerError : public Error {
public:
    enum class Case { incompleteSample };

    static PcmChunkerError incompleteSample(qint64 byteCount);

    Case kind() const { return m_kind; }
    qint64 byteCount() const { return m_byteCount; }
    bool operator==(const PcmChunkerError &other) const
    {
        return m_kind == other.m_kind && m_byteCount == other.m_byteCount;
    }

private:
    PcmChunkerError(Case kind, qint64 byteCount, QString description);
    Case m_kind;
    qint64 m_byteCount;
};

// Cuts one capture run's PCM16 stream into numbered chunks of a fixed duration that tile the
// media timeline, and reports a meter level for every buffer. Chunks long enough to end as Opus
// are compressed on a thread of the chunker's while they are captured. Used by one thread at a
// time (the capture's); the callbacks run synchronously on it and must not call back into the
// chunker.
class PcmChunker {
public:
    using LevelCallback = std::function<void(float)>;
    using ChunkCallback = std::function<void(const AudioChunk &)>;

    // Throws AudioMathError when `chunkDurationMs` lies outside 20...1000. `clock` stamps
    // capturedAtMs; it must outlive the chunker.
    PcmChunker(QString source, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
               const Clock &clock);
    PcmChunker(QString source, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk);
    ~PcmChunker();

    // A non-positive rate, or one at which a chunk holds no whole sample, is refused: the bytes
    // are dropped and nothing is reported.
    void append(QByteArrayView bytes, qint64 sampleRate);
    // Flushes what is pending as the run's last chunk. Throws PcmChunkerError on an odd byte
    // count, leaving the bytes pending. A non-positive rate is refused and returns no chunk.
    std::optional<AudioChunk> finalize(qint64 sampleRate);
    void reset();

private:
    AudioChunk makeChunk(QByteArray pcm16, qint64 sampleRate);
    CaptureChunkEncoder *encoderFor(qint64 chunkByteCount);

    QString m_source;
    qint64 m_chunkDurationMs;
    LevelCallback m_onLevel;
    ChunkCallback m_onChunk;
    const Clock &m_clock;
    std::unique_ptr<CaptureChunkEncoder> m_encoder; // made with the first chunk worth it
    QByteArray m_pending;
    qint64 m_seq = 0;
    qint64 m_cursorMs = 0;
};

} // namespace tavik
