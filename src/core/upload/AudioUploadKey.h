#pragma once

#include "core/audio/AudioChunk.h"

#include <QHashFunctions>
#include <QString>

namespace tavik {

// Identifies one chunk on the upload path: its capture source and its sequence number there.
struct AudioUploadKey {
    QString source;
    qint64 seq = 0;

    AudioUploadKey() = default;
    AudioUploadKey(QString source, qint64 seq) : source(std::move(source)), seq(seq) {}
    explicit AudioUploadKey(const AudioChunk &chunk) : source(chunk.source), seq(chunk.seq) {}

    bool operator==(const AudioUploadKey &) const = default;
};

inline size_t qHash(const AudioUploadKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.source, key.seq);
}

} // namespace tavik
