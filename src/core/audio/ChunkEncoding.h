#pragma once

#include "core/audio/AudioCompression.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace tavik {

// The compression of one chunk, done once by whichever thread asks first: the chunk's send, or a
// pool thread started ahead of it while an earlier chunk is still being compressed or sent, so
// that two sources' chunks cut at the same moment are compressed side by side. Thread-safe.
class ChunkEncoding {
public:
    ChunkEncoding(QByteArray pcm16, qint64 sampleRate);

    // Queues the compression on the global thread pool; result() takes it from there.
    static std::shared_ptr<ChunkEncoding> startAhead(QByteArray pcm16, qint64 sampleRate);

    bool isFor(const QByteArray &pcm16, qint64 sampleRate) const;

    // Compresses now, or waits for the thread already doing it, or returns what it made. Every
    // caller gets the same result, or the same AudioCompressionError.
    EncodedPCM16 result();

private:
    const QByteArray m_pcm16;
    const qint64 m_sampleRate;
    std::once_flag m_once;
    std::optional<EncodedPCM16> m_encoded;
    std::exception_ptr m_failure;
};

// The encodings started ahead on one channel, looked up by chunk when it is sent. Bounded: an
// encoding whose chunk is never sent here (the channel was replaced, the chunk dropped) is let go
// once newer ones push it out. Not thread-safe: the channel's owner uses it from its own thread.
class ChunkEncodingsAhead {
public:
    static constexpr std::size_t capacity = 4;

    // Does nothing when that chunk's encoding is already under way, or for a chunk short enough to
    // be compressed at once when it is sent.
    void start(const QString &source, qint64 seq, const QByteArray &pcm16, qint64 sampleRate);
    // The encoding started for exactly this chunk, removed from the set; null when there is none.
    std::shared_ptr<ChunkEncoding> take(const QString &source, qint64 seq, const QByteArray &pcm16,
                                        qint64 sampleRate);

    std::size_t size() const { return m_started.size(); }

private:
    struct Started {
        QString source;
        qint64 seq = 0;
        std::shared_ptr<ChunkEncoding> encoding;
    };
    std::deque<Started>::iterator find(const QString &source, qint64 seq, const QByteArray &pcm16,
                                       qint64 sampleRate);

    std::deque<Started> m_started;
};

} // namespace tavik
