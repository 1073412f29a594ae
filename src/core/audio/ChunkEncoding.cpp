#include "core/audio/ChunkEncoding.h"

#include <QThreadPool>

#include <algorithm>

namespace tavik {

ChunkEncoding::ChunkEncoding(QByteArray pcm16, qint64 sampleRate)
    : m_pcm16(std::move(pcm16)), m_sampleRate(sampleRate)
{
}

std::shared_ptr<ChunkEncoding> ChunkEncoding::startAhead(QByteArray pcm16, qint64 sampleRate)
{
    auto encoding = std::make_shared<ChunkEncoding>(std::move(pcm16), sampleRate);
    // An encoding nobody holds any more (its chunk was dropped) is not worth the work; a failure
    // waits in the encoding for the send.
    QThreadPool::globalInstance()->start([ahead = std::weak_ptr<ChunkEncoding>(encoding)] {
        if (const std::shared_ptr<ChunkEncoding> held = ahead.lock()) {
            try {
                held->result();
            } catch (...) {
            }
        }
    });
    return encoding;
}

bool ChunkEncoding::isFor(const QByteArray &pcm16, qint64 sampleRate) const
{
    if (sampleRate != m_sampleRate || pcm16.size() != m_pcm16.size())
        return false;
    // A chunk's bytes travel shared, so the same chunk is mostly the same buffer.
    return pcm16.constData() == m_pcm16.constData() || pcm16 == m_pcm16;
}

EncodedPCM16 ChunkEncoding::result()
{
    // A waiter only ever waits for a thread that is compressing, never for a queued job, so a
    // send cannot stall behind a busy pool.
    std::call_once(m_once, [this] {
        try {
            m_encoded = AudioCompression::encodePCM16(m_pcm16, m_sampleRate);
        } catch (...) {
            m_failure = std::current_exception();
        }
    });
    if (m_failure)
        std::rethrow_exception(m_failure);
    return *m_encoded;
}

void ChunkEncodingsAhead::start(const QString &source, qint64 seq, const QByteArray &pcm16, qint64 sampleRate)
{
    // A chunk this short always ends as LZMA within a fraction of a millisecond: starting it
    // ahead would cost a thread hop more than it saves.
    if (pcm16.size() <= AudioCompression::lzmaThresholdBytes)
        return;
    if (find(source, seq, pcm16, sampleRate) != m_started.end())
        return;
    if (m_started.size() == capacity)
        m_started.pop_front();
    m_started.push_back({source, seq, ChunkEncoding::startAhead(pcm16, sampleRate)});
}

std::shared_ptr<ChunkEncoding> ChunkEncodingsAhead::take(const QString &source, qint64 seq, const QByteArray &pcm16,
                                                         qint64 sampleRate)
{
    const auto found = find(source, seq, pcm16, sampleRate);
    if (found == m_started.end())
        return nullptr;
    std::shared_ptr<ChunkEncoding> encoding = std::move(found->encoding);
    m_started.erase(found);
    return encoding;
}

std::deque<ChunkEncodingsAhead::Started>::iterator ChunkEncodingsAhead::find(const QString &source, qint64 seq,
                                                                               const QByteArray &pcm16,
                                                                               qint64 sampleRate)
{
    return std::find_if(m_started.begin(), m_started.end(), [&](const Started &entry) {
        return entry.seq == seq && entry.source == source && entry.encoding->isFor(pcm16, sampleRate);
    });
}

} // namespace tavik
