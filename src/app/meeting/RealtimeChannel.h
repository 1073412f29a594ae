#pragma once

#include "core/audio/AudioChunk.h"
#include "core/backend/AudioStatusMessage.h"
#include "core/backend/SubtitleMessage.h"

#include <QCoro/QCoroTask>
#include <QWebSocketProtocol>

namespace tavik {

// One open realtime channel of a meeting (the audio channel or the subtitle channel), as the
// meeting transport uses it. Main thread. Destroying it while a receive or send waits fails that
// wait with the cancellation error.
class RealtimeChannel {
public:
    virtual ~RealtimeChannel() = default;

    // Closing an already closed channel does nothing.
    virtual void close(QWebSocketProtocol::CloseCode code) = 0;

    // The next message of the audio channel / of the subtitle channel.
    virtual QCoro::Task<AudioStatusMessage> receiveAudioStatus() = 0;
    virtual QCoro::Task<SubtitleMessage> receiveSubtitle() = 0;
    // Compresses, frames and sends one chunk of `meetingID`; resumes once the socket has written it.
    virtual QCoro::Task<void> sendAudio(QString meetingID, AudioChunk chunk) = 0;
    // A hint that this chunk is sent next: its compression may start now, beside the send under
    // way. Sending it stays the same call; a chunk prepared and never sent costs nothing else.
    virtual void prepareAudio(const AudioChunk &chunk) { Q_UNUSED(chunk); }
};

} // namespace tavik
