/*
 * Gathers a capture's bytes until they fill a chunk, then numbers it, places it on the timeline
 * and passes it to the chunk callback. Long chunks are also fed piece by piece to an encoder
 * thread while they fill. Within a run, append comes first and finalize flushes the remainder;
 * reset must precede a new run, because finalize leaves the number and cursor where they are.
 */
#include "core/audio/PcmChunker.h"

#include "core/audio/AudioMath.h"
#include "core/audio/ChunkCompression.h"
#include "core/util/Clock.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

PcmChunkerError::PcmChunkerError(Case kind, qint64 byteCount, QString description)
    : Error(std::move(description)), m_kind(kind), m_byteCount(byteCount)
{
}

PcmChunkerError PcmChunkerError::incompleteSample(qint64 byteCount)
{
    return PcmChunkerError(Case::incompleteSample, byteCount,
                           u"PCM16 payload ended with an incomplete sample (pending bytes: "_s
                               + QString::number(byteCount) + u")"_s);
}

PcmChunker::PcmChunker(QString source, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                       const Clock &clock)
    : m_source(std::move(source)), m_chunkDurationMs(AudioMath::validatedRealtimeChunkDurationMs(chunkDurationMs)),
      m_onLevel(std::move(onLevel)), m_onChunk(std::move(onChunk)), m_clock(clock)
{
}

PcmChunker::PcmChunker(QString source, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk)
    : PcmChunker(std::move(source), chunkDurationMs, std::move(onLevel), std::move(onChunk), Clock::system())
{
}

PcmChunker::~PcmChunker() = default;

void PcmChunker::append(QByteArrayView bytes, qint64 sampleRate)
{
    if (bytes.isEmpty())
        return;
    const qint64 chunkSize = AudioMath::pcm16ChunkByteCount(sampleRate, m_chunkDurationMs);
    if (chunkSize <= 0)
        return;
    if (m_onLevel)
        m_onLevel(AudioMath::meterLevel(bytes));

    // The encoder is handed each chunk's bytes apart, and told where the chunk ends.
    CaptureChunkEncoder *encoder = encoderFor(chunkSize);
    while (true) {
        // Clamped because a fall in rate can leave more pending than a chunk now holds.
        const qsizetype room = std::max<qsizetype>(0, chunkSize - m_pending.size());
        // With 3200-byte chunks, 3000 bytes pending and 500 arriving, 200 complete this chunk and
        // 300 open the next.
        const QByteArrayView piece = bytes.first(std::min(room, bytes.size()));
        if (!piece.isEmpty()) {
            m_pending.append(piece);
            if (encoder)
                encoder->append(piece, sampleRate, chunkSize);
            bytes = bytes.sliced(piece.size());
        }
        // Too little for a chunk means the input is used up, or it would have filled the room.
        if (m_pending.size() < chunkSize)
            break;
        QByteArray pcm16;
        if (m_pending.size() == chunkSize) {
            // The swap hands the full buffer over without copying it.
            pcm16.swap(m_pending);
            m_pending.reserve(chunkSize);
        } else { // the rate fell, and what was pending holds more than one chunk now
            // For example, 50000 bytes pending against a new size of 32000 give one chunk and
            // leave 18000.
            pcm16 = m_pending.first(chunkSize);
            m_pending.remove(0, chunkSize);
        }
        AudioChunk chunk = makeChunk(std::move(pcm16), sampleRate);
        if (encoder)
            chunk.encoding = encoder->cut(chunk.pcm16, sampleRate);
        // Called after the encoding is attached, so the receiver gets both together.
        if (m_onChunk)
            m_onChunk(chunk);
    }
}

std::optional<AudioChunk> PcmChunker::finalize(qint64 sampleRate)
{
    if (m_pending.isEmpty() || sampleRate <= 0)
        return std::nullopt;
    if (m_pending.size() % 2 != 0)
        throw PcmChunkerError::incompleteSample(m_pending.size());
    QByteArray rest;
    rest.swap(m_pending);
    // The run's last, shorter chunk is compressed when it is sent.
    if (m_encoder)
        m_encoder->reset();
    return makeChunk(std::move(rest), sampleRate);
}

void PcmChunker::reset()
{
    if (m_encoder)
        m_encoder->reset();
    m_pending.clear();
    m_seq = 0;
    m_cursorMs = 0;
}

CaptureChunkEncoder *PcmChunker::encoderFor(qint64 chunkByteCount)
{
    if (!ChunkCompression::compressesBeforeTheSend(chunkByteCount))
        return nullptr;
    // Made once, then reused with its thread until the chunker is destroyed.
    if (!m_encoder)
        m_encoder = ChunkCompression::captureEncoderFor(chunkByteCount);
    return m_encoder.get();
}

AudioChunk PcmChunker::makeChunk(QByteArray pcm16, qint64 sampleRate)
{
    const qint64 durationMs = AudioMath::pcm16DurationMs(pcm16.size(), sampleRate);
    const qint64 startMs = m_cursorMs;
    // The end of this chunk is the start of the next, which leaves no gap: with 100 ms chunks the
    // third runs from 200 to 300.
    m_cursorMs += durationMs;
    ++m_seq;
    // The wall clock is read when the chunk is made, not when its first sample arrived.
    return AudioChunk{m_source, std::move(pcm16), sampleRate, m_seq, startMs, m_cursorMs, m_clock.wallNowMs(), nullptr};
}

} // namespace tavik
