/*
 * Keeps a short queue of encodings started on the pool, oldest first, and gives them to the sends
 * that need them. prepare adds an entry and encodingFor takes it out again; a chunk without an
 * entry falls through to atTheSend.
 */
#include "core/audio/ChunkCompression.h"

#include <algorithm>

namespace tavik {

bool ChunkCompression::compressesBeforeTheSend(qint64 chunkByteCount)
{
    return chunkByteCount > AudioCompression::lzmaThresholdBytes;
}

std::unique_ptr<CaptureChunkEncoder> ChunkCompression::captureEncoderFor(qint64 chunkByteCount)
{
    if (!compressesBeforeTheSend(chunkByteCount))
        return nullptr;
    return std::make_unique<CaptureChunkEncoder>();
}

bool ChunkCompression::carriesItsOwn(const AudioChunk &chunk)
{
    return chunk.encoding && chunk.encoding->isFor(chunk.pcm16, chunk.sampleRate);
}

void ChunkCompression::prepare(const AudioChunk &chunk)
{
    if (!compressesBeforeTheSend(chunk.pcm16.size()) || carriesItsOwn(chunk) || find(chunk) != m_started.end())
        return;
    // Letting the oldest go drops the queue's hold on it; a pool job that has not begun then finds
    // its weak pointer expired and skips the work.
    if (m_started.size() == capacity)
        m_started.pop_front();
    m_started.push_back({chunk.source, chunk.seq, ChunkEncoding::startAhead(chunk.pcm16, chunk.sampleRate)});
}

std::shared_ptr<ChunkEncoding> ChunkCompression::encodingFor(const AudioChunk &chunk)
{
    const auto found = find(chunk);
    if (found != m_started.end()) {
        // Moved out first, because erase destroys the entry.
        std::shared_ptr<ChunkEncoding> encoding = std::move(found->encoding);
        m_started.erase(found);
        return encoding;
    }
    return atTheSend(chunk);
}

std::shared_ptr<ChunkEncoding> ChunkCompression::atTheSend(const AudioChunk &chunk)
{
    if (carriesItsOwn(chunk))
        return chunk.encoding;
    return std::make_shared<ChunkEncoding>(chunk.pcm16, chunk.sampleRate);
}

std::deque<ChunkCompression::Started>::iterator ChunkCompression::find(const AudioChunk &chunk)
{
    return std::find_if(m_started.begin(), m_started.end(), [&](const Started &entry) {
        // Numbers start over after PcmChunker::reset, so the samples and rate must match as well.
        return entry.seq == chunk.seq && entry.source == chunk.source
            && entry.encoding->isFor(chunk.pcm16, chunk.sampleRate);
    });
}

} // namespace tavik
