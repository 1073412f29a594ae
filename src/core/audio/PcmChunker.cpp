#include "core/audio/PcmChunker.h"

#include "core/audio/AudioMath.h"
#include "core/util/Clock.h"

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

PcmChunker::PcmChunker(QString source, qint64 chunkDurationMs, LevelCallback onLevel,
                       ChunkCallback onChunk, const Clock &clock)
    : m_source(std::move(source))
    , m_chunkDurationMs(AudioMath::validatedRealtimeChunkDurationMs(chunkDurationMs))
    , m_onLevel(std::move(onLevel))
    , m_onChunk(std::move(onChunk))
    , m_clock(clock)
{
}

PcmChunker::PcmChunker(QString source, qint64 chunkDurationMs, LevelCallback onLevel,
                       ChunkCallback onChunk)
    : PcmChunker(std::move(source), chunkDurationMs, std::move(onLevel), std::move(onChunk),
                 Clock::system())
{
}

void PcmChunker::append(QByteArrayView bytes, qint64 sampleRate)
{
    if (bytes.isEmpty())
        return;
    const qint64 chunkSize = AudioMath::pcm16ChunkByteCount(sampleRate, m_chunkDurationMs);
    if (chunkSize <= 0)
        return;
    if (m_onLevel)
        m_onLevel(AudioMath::meterLevel(bytes));
    m_pending.append(bytes);

    qsizetype consumed = 0;
    while (m_pending.size() - consumed >= chunkSize) {
        AudioChunk chunk = makeChunk(m_pending.mid(consumed, chunkSize), sampleRate);
        consumed += chunkSize;
        if (m_onChunk)
            m_onChunk(chunk);
    }
    if (consumed > 0)
        m_pending.remove(0, consumed);
}

std::optional<AudioChunk> PcmChunker::finalize(qint64 sampleRate)
{
    if (m_pending.isEmpty() || sampleRate <= 0)
        return std::nullopt;
    if (m_pending.size() % 2 != 0)
        throw PcmChunkerError::incompleteSample(m_pending.size());
    QByteArray rest;
    rest.swap(m_pending);
    return makeChunk(std::move(rest), sampleRate);
}

void PcmChunker::reset()
{
    m_pending.clear();
    m_seq = 0;
    m_cursorMs = 0;
}

AudioChunk PcmChunker::makeChunk(QByteArray pcm16, qint64 sampleRate)
{
    const qint64 durationMs = AudioMath::pcm16DurationMs(pcm16.size(), sampleRate);
    const qint64 startMs = m_cursorMs;
    m_cursorMs += durationMs;
    ++m_seq;
    return AudioChunk{m_source, std::move(pcm16), sampleRate, m_seq, startMs, m_cursorMs,
                      m_clock.wallNowMs()};
}

} // namespace tavik
