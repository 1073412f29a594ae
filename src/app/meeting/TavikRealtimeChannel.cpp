/*
 * Joins one open WebSocket channel with the client that speaks over it, forwarding receives and
 * sends to TavikClient. A chunk may be compressed ahead with prepareAudio; sendAudio then asks the
 * same compression store for its encoding.
 */
#include "app/meeting/TavikRealtimeChannel.h"

namespace tavik {

TavikRealtimeChannel::TavikRealtimeChannel(TavikClient client, std::unique_ptr<WebSocketChannel> channel)
    : m_client(std::move(client)), m_channel(std::move(channel))
{
}

void TavikRealtimeChannel::close(QWebSocketProtocol::CloseCode code)
{
    m_channel->cancel(code);
}

QCoro::Task<AudioStatusMessage> TavikRealtimeChannel::receiveAudioStatus()
{
    return TavikClient::receiveAudioStatus(*m_channel);
}

QCoro::Task<SubtitleMessage> TavikRealtimeChannel::receiveSubtitle()
{
    return TavikClient::receiveSubtitle(*m_channel);
}

QCoro::Task<void> TavikRealtimeChannel::sendAudio(QString meetingID, AudioChunk chunk)
{
    // Looked up before the next line moves the chunk away.
    std::shared_ptr<ChunkEncoding> encoding = m_compression.encodingFor(chunk);
    return m_client.sendAudio(*m_channel, std::move(meetingID), std::move(chunk), std::move(encoding));
}

void TavikRealtimeChannel::prepareAudio(const AudioChunk &chunk)
{
    m_compression.prepare(chunk);
}

} // namespace tavik
