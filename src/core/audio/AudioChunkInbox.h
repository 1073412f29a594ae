#pragma once

#include "core/audio/AudioChunk.h"

#include <mutex>
#include <vector>

namespace tavik {

// The hand-over point between the capture threads, which append finished chunks, and the main
// thread, which drains them into the upload queue. Every operation takes the one lock briefly and
// never calls out while holding it.
class AudioChunkInbox {
public:
    AudioChunkInbox() = default;
    AudioChunkInbox(const AudioChunkInbox &) = delete;
    AudioChunkInbox &operator=(const AudioChunkInbox &) = delete;

    void open();
    void close();
    // Winds capture down while the backlog drains; a closed inbox stays closed.
    void requestStop();

    // Capture threads. False when the inbox does not take chunks; the chunk is then not stored.
    bool append(const AudioChunk &chunk);
    bool append(AudioChunk &&chunk);

    // All stored chunks in append order; the state stays.
    std::vector<AudioChunk> drain();
    void removeAll();

private:
    enum class State { closed, accepting, stopRequested };

    // std::mutex rather than QMutex: ThreadSanitizer sees through pthread locks, not Qt's futex.
    std::mutex m_lock;
    std::vector<AudioChunk> m_chunks;
    State m_state = State::closed;
};

} // namespace tavik
