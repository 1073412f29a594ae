/*
 * Tracks in-flight chunks in one hash of key to send time, whose size is the count canSend()
 * checks: markSent() adds an entry, and take() removes it, freeing a slot.
 */
#include "core/upload/AudioUploadWindow.h"

#include "core/util/Contract.h"

namespace tavik {

AudioUploadWindow::AudioUploadWindow(qint64 maxInFlight) : m_maxInFlight(maxInFlight)
{
    TAVIK_REQUIRE(maxInFlight >= 1, "upload window below one chunk");
}

void AudioUploadWindow::markSent(const AudioUploadKey &key, qint64 sentAtMs)
{
    TAVIK_REQUIRE(canSend(), "upload window is full");
    TAVIK_REQUIRE(!m_sentAtMs.contains(key), "chunk is already in flight");
    m_sentAtMs.insert(key, sentAtMs);
}

std::optional<qint64> AudioUploadWindow::take(const AudioUploadKey &key)
{
    const auto it = m_sentAtMs.constFind(key);
    if (it == m_sentAtMs.cend())
        return std::nullopt;
    // Copied out first because erase() invalidates the iterator.
    const qint64 sentAtMs = it.value();
    m_sentAtMs.erase(it);
    return sentAtMs;
}

} // namespace tavik
