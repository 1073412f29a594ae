#pragma once

#include "core/audio/AudioChunk.h"

#include <map>
#include <mutex>
#include <optional>

namespace tavik {

// The chunks captured but not yet sent, between the capture thread (append) and the main thread
// (take, the counts). One dictation's own; at most 50 wait. Thread-safe.
class DictationAudioBuffer {
public:
    // Takes chunks from now on.
    void open();
    // Empties it and drops every later chunk.
    void close();
    // False when the buffer is not open (the chunk is dropped). Throws DictationError::audioOrder
    // for a gap and audioBacklog when 50 chunks already wait.
    bool append(const AudioChunk &chunk);
    // Removes and returns the chunk numbered `seq`, if it is there.
    std::optional<AudioChunk> take(qint64 seq);
    qsizetype count() const;
    qint64 lastSequence() const;

private:
    mutable std::mutex m_lock;
    std::map<qint64, AudioChunk> m_chunks;
    qint64 m_lastSequence = 0;
    bool m_isOpen = false;
};

} // namespace tavik
