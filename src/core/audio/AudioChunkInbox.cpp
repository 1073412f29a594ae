#include "core/audio/AudioChunkInbox.h"

namespace tavik {

void AudioChunkInbox::open()
{
    std::lock_guard locker(m_lock);
    m_state = State::accepting;
}

void AudioChunkInbox::close()
{
    std::lock_guard locker(m_lock);
    m_state = State::closed;
}

void AudioChunkInbox::requestStop()
{
    std::lock_guard locker(m_lock);
    if (m_state != State::closed)
        m_state = State::stopRequested;
}

bool AudioChunkInbox::append(const AudioChunk &chunk)
{
    std::lock_guard locker(m_lock);
    if (m_state != State::accepting)
        return false;
    m_chunks.push_back(chunk);
    return true;
}

bool AudioChunkInbox::append(AudioChunk &&chunk)
{
    std::lock_guard locker(m_lock);
    if (m_state != State::accepting)
        return false;
    m_chunks.push_back(std::move(chunk));
    return true;
}

std::vector<AudioChunk> AudioChunkInbox::drain()
{
    std::vector<AudioChunk> drained;
    std::lock_guard locker(m_lock);
    drained.swap(m_chunks);
    // Keep the capacity the capture threads have grown, so the next burst appends without
    // reallocating on their side.
    m_chunks.reserve(drained.capacity());
    return drained;
}

void AudioChunkInbox::removeAll()
{
    std::vector<AudioChunk> discarded;
    {
        std::lock_guard locker(m_lock);
        discarded.swap(m_chunks);
        m_chunks.reserve(discarded.capacity());
    }
    // The chunks' buffers are released here, outside the lock.
}

} // namespace tavik
