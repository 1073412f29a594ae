#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace tavik {

class ChunkEncoding;

// One numbered piece of captured audio: 16-bit signed little-endian mono samples. Immutable once
// made, so it may be handed between threads freely.
struct AudioChunk {
    QString source; // "mic" or "system"
    QByteArray pcm16; // whole samples
    qint64 sampleRate = 0;
    qint64 seq = 0; // from 1 per chunker run, without gaps
    qint64 startMs = 0; // media time
    qint64 endMs = 0; // startMs + duration; the next chunk's startMs
    qint64 capturedAtMs = 0; // wall-clock ms when the last bytes arrived
    // Its compression, begun while it was captured; null when it is left to the send. Not part of
    // the chunk's value.
    std::shared_ptr<ChunkEncoding> encoding;

    bool operator==(const AudioChunk &other) const
    {
        return source == other.source && pcm16 == other.pcm16 && sampleRate == other.sampleRate && seq == other.seq
            && startMs == other.startMs && endMs == other.endMs && capturedAtMs == other.capturedAtMs;
    }
};

} // namespace tavik
