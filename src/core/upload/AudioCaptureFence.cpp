/*
 * Keeps the latest number of each source and compares it with the acknowledged ones.
 */
#include "core/upload/AudioCaptureFence.h"

#include "core/util/Contract.h"

namespace tavik {

void AudioCaptureFence::record(const AudioUploadKey &key)
{
    // An unseen source counts as 0, so its first key must carry 1; a gap or a repeat breaks the
    // contract.
    const qint64 last = m_sequences.value(key.source, 0);
    TAVIK_REQUIRE(key.seq == last + 1, "capture fence sequence is not the next one of its source");
    m_sequences.insert(key.source, key.seq);
}

QMap<QString, qint64> AudioCaptureFence::missingAcknowledgements(const QMap<QString, qint64> &acknowledged) const
{
    QMap<QString, qint64> missing;
    for (auto it = m_sequences.cbegin(); it != m_sequences.cend(); ++it) {
        // Recorded 5 and acknowledged 3 reports 5, not the difference.
        if (acknowledged.value(it.key(), 0) < it.value())
            missing.insert(it.key(), it.value());
    }
    return missing;
}

} // namespace tavik
