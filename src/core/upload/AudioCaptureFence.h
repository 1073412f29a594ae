#pragma once

#include "core/upload/AudioUploadKey.h"

#include <QMap>

namespace tavik {

// The last sequence number per source that entered the upload queue, so that finishing can wait
// until every captured chunk has been acknowledged. Main thread only.
class AudioCaptureFence {
public:
    // Sequence numbers of a source must arrive as 1, 2, 3 … between resets.
    void record(const AudioUploadKey &key);
    // The sources whose acknowledged number (0 when absent) is below the recorded one, with the
    // recorded number.
    QMap<QString, qint64> missingAcknowledgements(const QMap<QString, qint64> &acknowledged) const;
    void reset() { m_sequences.clear(); }

    const QMap<QString, qint64> &sequences() const { return m_sequences; }
    bool operator==(const AudioCaptureFence &) const = default;

private:
    QMap<QString, qint64> m_sequences;
};

} // namespace tavik
