#pragma once

#include "core/upload/AudioUploadKey.h"

#include <QHash>

#include <optional>

namespace tavik {

// The chunks sent and not yet acknowledged, with their send times; refuses more than
// `maxInFlight`. Main thread only.
class AudioUploadWindow {
public:
    // `maxInFlight` must be at least 1.
    explicit AudioUploadWindow(qint64 maxInFlight);

    qint64 maxInFlight() const { return m_maxInFlight; }
    qint64 inFlightCount() const { return m_sentAtMs.size(); }
    bool canSend() const { return inFlightCount() < m_maxInFlight; }
    bool contains(const AudioUploadKey &key) const { return m_sentAtMs.contains(key); }

    // Requires canSend() and a key not already in flight.
    void markSent(const AudioUploadKey &key, qint64 sentAtMs);
    // Both remove the key and return its send time; absent, changing nothing, for an unknown key.
    std::optional<qint64> markAcknowledged(const AudioUploadKey &key) { return take(key); }
    std::optional<qint64> markUnsent(const AudioUploadKey &key) { return take(key); }
    void reset() { m_sentAtMs.clear(); }

    bool operator==(const AudioUploadWindow &) const = default;

private:
    std::optional<qint64> take(const AudioUploadKey &key);

    qint64 m_maxInFlight;
    QHash<AudioUploadKey, qint64> m_sentAtMs;
};

} // namespace tavik
