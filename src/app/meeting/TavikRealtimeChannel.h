#pragma once

#include "app/meeting/RealtimeChannel.h"
#include "core/audio/ChunkCompression.h"
#include "core/backend/TavikClient.h"

namespace tavik {

// A realtime channel of TavikClient. It keeps a copy of the client, whose transport its sends
// use, and the compression of the chunks it sends.
class TavikRealtimeChannel final : public RealtimeChannel {
public:
    TavikRealtimeChannel(TavikClient client, std::unique_ptr<WebSocketChannel> channel);

    void close(QWebSocketProtocol::CloseCode code) override;
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override;
    QCoro::Task<SubtitleMessage> receiveSubtitle() override;
    QCoro::Task<void> sendAudio(QString meetingID, AudioChunk chunk) override;
    void prepareAudio(const AudioChunk &chunk) override;

private:
    TavikClient m_client;
    std::unique_ptr<WebSocketChannel> m_channel;
    ChunkCompression m_compression;
};

} // namespace tavik
