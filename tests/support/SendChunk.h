#pragma once

#include "core/audio/ChunkCompression.h"
#include "core/backend/TavikClient.h"

namespace tavik::test {

// One chunk sent as the client sends it outside a meeting's order: compressed at the send, or,
// `madeAhead`, before it (as a capture's encoder does).
inline QCoro::Task<void> sendChunk(const TavikClient &client, WebSocketChannel &channel, QString meeting,
                                   QString source, QByteArray pcm16, qint64 sampleRate, qint64 seq, qint64 startMs,
                                   qint64 endMs, qint64 capturedAtMs, bool madeAhead = false)
{
    AudioChunk chunk{std::move(source), std::move(pcm16), sampleRate, seq, startMs, endMs, capturedAtMs, nullptr};
    std::shared_ptr<ChunkEncoding> encoding = ChunkCompression::atTheSend(chunk);
    if (madeAhead)
        encoding->result();
    return client.sendAudio(channel, std::move(meeting), std::move(chunk), std::move(encoding));
}

} // namespace tavik::test
