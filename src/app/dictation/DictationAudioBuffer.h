#pragma once

#include "core/audio/AudioChunk.h"

#include <QUuid>

#include <map>
#include <mutex>
#include <optional>

namespace tavik {

// The chunks captured but not yet sent, between the capture thread (append) and the main thread
// (take, the counts). Bound to one dictation at a time; at most 50 wait. Thread-safe.
class DictationAudioBuffer {
public:
    // Binds the buffer to `sessionID`, empty.
    void reset(const QUuid &sessionID);
    // Unbinds and empties it.
    void clear();
    // False when the chunk belongs to another session (it is dropped). Throws
    // DictationError::audioOrder for a gap and audioBacklog when 50 chunks already wait.
    bool append(const AudioChunk &chunk, const QUuid &sessionID);
    // Removes and returns the chunk numbered `seq`, if it is there.
    std::optional<AudioChunk> take(qint64 seq);
    qsizetype count() const;
    qint64 lastSequence() const;

private:
    mutable std::mutex m_lock;
    std::map<qint64, AudioChunk> m_chunks;
    qint64 m_lastSequence = 0;
    std::optional<QUuid> m_activeSessionID;
};

} // namespace tavik
