#pragma once

#include "core/util/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

namespace tavik {

// One chunk's PCM16 as it travels: the compressed body, its encoding name and what the receiver
// needs to restore the samples.
struct EncodedPCM16 {
    QByteArray data;
    QString encoding; // "lzma-pcm16" or "opus-pcm16"
    qint64 uncompressedByteCount = 0;
    std::optional<quint32> opusLeadingFrames; // Opus only: encoder look-ahead samples to drop first
    std::optional<quint32> opusTrailingFrames; // Opus only: padding samples to drop last

    bool operator==(const EncodedPCM16 &) const = default;
};

class AudioCompressionError : public Error {
public:
    enum class Case {
        incompletePCM16Sample,
        lzmaEncodingFailed,
        unsupportedSampleRate,
        opusConversionFailed,
        opusPacketTooLarge,
        emptyPCM16,
        opusConverterUnavailable,
        opusProducedNoPackets,
    };

    static AudioCompressionError incompletePCM16Sample(qint64 byteCount);
    static AudioCompressionError lzmaEncodingFailed(qint64 byteCount);
    static AudioCompressionError unsupportedSampleRate(qint64 sampleRate);
    static AudioCompressionError opusConversionFailed(const QString &text);
    static AudioCompressionError opusPacketTooLarge(qint64 byteCount);
    static AudioCompressionError emptyPCM16();
    static AudioCompressionError opusConverterUnavailable();
    static AudioCompressionError opusProducedNoPackets();

    Case kind() const { return m_kind; }
    qint64 byteCount() const { return m_number; } // incompletePCM16Sample, lzmaEncodingFailed, opusPacketTooLarge
    qint64 sampleRate() const { return m_number; } // unsupportedSampleRate
    const QString &text() const { return m_text; } // opusConversionFailed

    bool operator==(const AudioCompressionError &other) const
    {
        return m_kind == other.m_kind && m_number == other.m_number && m_text == other.m_text;
    }

private:
    AudioCompressionError(Case kind, qint64 number, QString text, QString description);
    Case m_kind;
    qint64 m_number = 0;
    QString m_text;
};

// Compression of one chunk's 16-bit mono PCM for upload. Stateless and reentrant: every call makes
// and drops its own encoders, so each chunk's body decodes on its own.
namespace AudioCompression {

inline constexpr qint64 lzmaThresholdBytes = 10000;
inline constexpr const char *lzmaEncoding = "lzma-pcm16";
inline constexpr const char *opusEncoding = "opus-pcm16";

// LZMA (.xz) when its result is at most lzmaThresholdBytes, Opus otherwise (no fallback).
// Throws AudioCompressionError.
EncodedPCM16 encodePCM16(QByteArrayView pcm16, qint64 sampleRate);

} // namespace AudioCompression

// Compresses one chunk while it is still being captured, so that little is left to do when it is
// cut: the LZMA attempt runs until its output has certainly passed the threshold, and Opus, from
// then on, encodes every whole packet as the samples come. finish() gives exactly what
// AudioCompression::encodePCM16 gives for the chunk (bytes, or error). Used by one thread at a time.
class StreamingPCM16Encoder {
public:
    // `expectedByteCount`: the size of the chunk when it is cut; the LZMA attempt is sized by it.
    StreamingPCM16Encoder(qint64 sampleRate, qint64 expectedByteCount);
    ~StreamingPCM16Encoder();
    StreamingPCM16Encoder(const StreamingPCM16Encoder &) = delete;
    StreamingPCM16Encoder &operator=(const StreamingPCM16Encoder &) = delete;

    void append(QByteArrayView pcm16);
    // The chunk as cut: when it is not exactly what was appended, or when nothing was decided
    // early, it is compressed whole here. Throws AudioCompressionError.
    EncodedPCM16 finish(QByteArrayView chunk);

    // Whether the LZMA attempt has already ruled itself out (and Opus is under way).
    bool decidedOnOpus() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace tavik
