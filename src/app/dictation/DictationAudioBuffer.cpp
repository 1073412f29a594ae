/*
 * Hands numbered audio chunks between threads through a map, with each method holding the one lock
 * for its whole body.
 */
#include "app/dictation/DictationAudioBuffer.h"

#include "app/dictation/DictationError.h"
#include "app/dictation/DictationProtocol.h"

namespace tavik {

void DictationAudioBuffer::open()
{
    const std::lock_guard lock(m_lock);
    m_isOpen = true;
}

void DictationAudioBuffer::close()
{
    const std::lock_guard lock(m_lock);
    m_chunks.clear();
    m_isOpen = false;
}

bool DictationAudioBuffer::append(const AudioChunk &chunk)
{
    const std::lock_guard lock(m_lock);
    if (!m_isOpen)
        return false;
    // Counting starts at 0, so the first chunk must be number 1. Neither open() nor close() resets
    // the count.
    if (chunk.seq != m_lastSequence + 1)
        throw DictationError::audioOrder();
    // A chunk refused here leaves the last number unchanged, so the same chunk still fits once
    // take() has made room.
    if (qsizetype(m_chunks.size()) >= DictationProtocol::bufferCapacity)
        throw DictationError::audioBacklog();
    m_chunks.emplace(chunk.seq, chunk);
    m_lastSequence = chunk.seq;
    return true;
}

std::optional<AudioChunk> DictationAudioBuffer::take(qint64 seq)
{
    const std::lock_guard lock(m_lock);
    const auto it = m_chunks.find(seq);
    if (it == m_chunks.end())
        return std::nullopt;
    AudioChunk chunk = std::move(it->second);
    m_chunks.erase(it);
    return chunk;
}

qsizetype DictationAudioBuffer::count() const
{
    const std::lock_guard lock(m_lock);
    return qsizetype(m_chunks.size());
}

qint64 DictationAudioBuffer::lastSequence() const
{
    const std::lock_guard lock(m_lock);
    return m_lastSequence;
}

} // namespace tavik
