#pragma once

#include <QByteArray>

namespace tavik::MicrophoneMutePolicy {

// What the microphone hands its chunker: the samples, or silence of the same length while muted,
// so that numbering and timing go on unchanged.
inline QByteArray transportPCM16(const QByteArray &pcm16, bool isMuted)
{
    return isMuted ? QByteArray(pcm16.size(), '\0') : pcm16;
}

} // namespace tavik::MicrophoneMutePolicy
