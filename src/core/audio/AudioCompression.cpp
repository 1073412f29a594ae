#include "core/audio/AudioCompression.h"

#include <lzma.h>
#include <opus/opus.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace tavik {

AudioCompressionError::AudioCompressionError(Case kind, qint64 number, QString text, QString description)
    : Error(std::move(description)), m_kind(kind), m_number(number), m_text(std::move(text))
{
}

AudioCompressionError AudioCompressionError::incompletePCM16Sample(qint64 byteCount)
{
    return {Case::incompletePCM16Sample, byteCount, {},
            u"cannot compress PCM16 with an incomplete sample (bytes: "_s + QString::number(byteCount) + u")"_s};
}

AudioCompressionError AudioCompressionError::lzmaEncodingFailed(qint64 byteCount)
{
    return {Case::lzmaEncodingFailed, byteCount, {},
            u"LZMA failed to encode PCM16 audio (bytes: "_s + QString::number(byteCount) + u")"_s};
}

AudioCompressionError AudioCompressionError::unsupportedSampleRate(qint64 sampleRate)
{
    return {Case::unsupportedSampleRate, sampleRate, {},
            u"Opus does not support sample rate "_s + QString::number(sampleRate)};
}

AudioCompressionError AudioCompressionError::opusConversionFailed(const QString &text)
{
    return {Case::opusConversionFailed, 0, text, u"Opus conversion failed: "_s + text};
}

AudioCompressionError AudioCompressionError::opusPacketTooLarge(qint64 byteCount)
{
    return {Case::opusPacketTooLarge, byteCount, {},
            u"Opus packet exceeds the binary frame limit (bytes: "_s + QString::number(byteCount) + u")"_s};
}

AudioCompressionError AudioCompressionError::emptyPCM16()
{
    return {Case::emptyPCM16, 0, {}, u"cannot compress an empty PCM16 audio chunk"_s};
}

AudioCompressionError AudioCompressionError::opusConverterUnavailable()
{
    return {Case::opusConverterUnavailable, 0, {}, u"Core Audio could not create the Opus converter"_s};
}

AudioCompressionError AudioCompressionError::opusProducedNoPackets()
{
    return {Case::opusProducedNoPackets, 0, {}, u"Opus conversion produced no packets"_s};
}

namespace {

constexpr uint32_t lzmaPreset = 6;
constexpr opus_int32 opusBitRate = 48000;
constexpr int opusFramesPerSecond = 50; // 20 ms packets
constexpr int maximumOpusPacketBytes = 4000;
// Up to wideband, where the speech coder does the work, higher complexities cost two to four
// times the time for output that decodes no closer to the input; above it the encoder's default
// stays.
constexpr int wideBandOpusComplexity = 1;
constexpr qint64 wideBandRate = 16000;

// Preset 6, with the dictionary cut down to the chunk: a larger one finds nothing more in a chunk
// of at most a few tens of kilobytes, and would cost some 90 MB of tables per call.
lzma_options_lzma lzmaOptions(QByteArrayView pcm16)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, lzmaPreset))
        throw AudioCompressionError::lzmaEncodingFailed(pcm16.size());
    options.dict_size = std::clamp<uint32_t>(uint32_t(std::min<qsizetype>(pcm16.size(), 1 << 26)), LZMA_DICT_SIZE_MIN,
                                             options.dict_size);
    return options;
}

// liblzma asks for some hundreds of kilobytes of tables for every chunk. Fresh from the system
// (and handed back to it on free) they are paged in anew for each chunk, which costs several
// times the compression itself; so freed blocks are kept, by size, for the next chunk.
class LzmaBlockPool {
public:
    static lzma_allocator *allocator()
    {
        static lzma_allocator allocator{&LzmaBlockPool::allocate, &LzmaBlockPool::release, nullptr};
        return &allocator;
    }

private:
    // Every block starts with its size, so that a free knows where it belongs.
    static constexpr std::size_t headerBytes = alignof(std::max_align_t);
    // Enough for the tables of both encoders for a few chunk sizes at a time.
    static constexpr std::size_t keptBytesLimit = std::size_t(16) << 20;

    static LzmaBlockPool &instance()
    {
        // Never destroyed: encoders may still run on other threads while the process exits.
        static auto *pool = new LzmaBlockPool;
        return *pool;
    }

    static void *allocate(void *, std::size_t count, std::size_t size)
    {
        if (size != 0 && count > (std::numeric_limits<std::size_t>::max() - headerBytes) / size)
            return nullptr;
        const std::size_t bytes = count * size;
        LzmaBlockPool &pool = instance();
        {
            const std::lock_guard hold(pool.m_lock);
            const auto kept = pool.m_kept.find(bytes);
            if (kept != pool.m_kept.end()) {
                char *block = kept->second;
                pool.m_kept.erase(kept);
                pool.m_keptBytes -= bytes;
                return block + headerBytes;
            }
        }
        auto *block = static_cast<char *>(std::malloc(bytes + headerBytes));
        if (!block)
            return nullptr;
        *reinterpret_cast<std::size_t *>(block) = bytes;
        return block + headerBytes;
    }

    static void release(void *, void *address)
    {
        if (!address)
            return;
        char *block = static_cast<char *>(address) - headerBytes;
        const std::size_t bytes = *reinterpret_cast<const std::size_t *>(block);
        LzmaBlockPool &pool = instance();
        {
            const std::lock_guard hold(pool.m_lock);
            if (pool.m_keptBytes + bytes <= keptBytesLimit) {
                pool.m_kept.emplace(bytes, block);
                pool.m_keptBytes += bytes;
                return;
            }
        }
        std::free(block);
    }

    std::mutex m_lock;
    std::unordered_multimap<std::size_t, char *> m_kept;
    std::size_t m_keptBytes = 0;
};

// Inputs up to this size stay in the first chunk of the .xz stream's LZMA2 data for well beyond
// the threshold's worth of output (a chunk closes at 2 MiB of input or about 60 KiB of output).
constexpr qsizetype lzmaProbeInputLimit = qsizetype(1) << 20;

struct LzmaStreamDeleter {
    void operator()(lzma_stream *stream) const
    {
        lzma_end(stream);
        delete stream;
    }
};

// True when the .xz encoding of `pcm16` is certain to exceed `limit` bytes, found without
// finishing it. The LZMA2 data of a single chunk carries exactly the symbols, and so the bytes,
// of a raw LZMA1 encoding with the same options and no end marker, and the container only adds
// to them; so once that raw encoding has written more than `limit` bytes, so would the .xz
// stream. LZMA2 stores incompressible input uncompressed instead, which is still larger than
// the input, so the probe is only sound for inputs above `limit`. A false answer decides nothing.
bool lzmaOutputCertainlyExceeds(QByteArrayView pcm16, qsizetype limit)
{
    if (pcm16.size() <= limit || pcm16.size() > lzmaProbeInputLimit)
        return false;
    lzma_options_lzma options = lzmaOptions(pcm16);
    options.ext_flags = 0; // the size is known: no end marker
    options.ext_size_low = uint32_t(pcm16.size());
    options.ext_size_high = 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const std::unique_ptr<lzma_stream, LzmaStreamDeleter> stream(new lzma_stream(LZMA_STREAM_INIT));
    stream->allocator = LzmaBlockPool::allocator();
    if (lzma_raw_encoder(stream.get(), filters) != LZMA_OK)
        return false;
    // One byte more than the limit: filling it means the output passed the limit.
    QByteArray out(limit + 1, Qt::Uninitialized);
    stream->next_in = reinterpret_cast<const uint8_t *>(pcm16.data());
    stream->avail_in = size_t(pcm16.size());
    stream->next_out = reinterpret_cast<uint8_t *>(out.data());
    stream->avail_out = size_t(out.size());
    const lzma_ret result = lzma_code(stream.get(), LZMA_FINISH);
    return (result == LZMA_OK || result == LZMA_BUF_ERROR) && stream->avail_out == 0;
}

QByteArray encodeLZMA(QByteArrayView pcm16)
{
    lzma_options_lzma options = lzmaOptions(pcm16);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    // The bound of a single-block .xz stream: even a few samples of noise fit.
    QByteArray out(qsizetype(lzma_stream_buffer_bound(size_t(pcm16.size()))), Qt::Uninitialized);
    size_t written = 0;
    const lzma_ret result = lzma_stream_buffer_encode(
        const_cast<lzma_filter *>(filters), LZMA_CHECK_CRC64, LzmaBlockPool::allocator(),
        reinterpret_cast<const uint8_t *>(pcm16.data()), size_t(pcm16.size()), reinterpret_cast<uint8_t *>(out.data()),
        &written, size_t(out.size()));
    if (result != LZMA_OK || written == 0)
        throw AudioCompressionError::lzmaEncodingFailed(pcm16.size());
    out.truncate(qsizetype(written));
    return out;
}

struct OpusEncoderDeleter {
    void operator()(OpusEncoder *encoder) const { opus_encoder_destroy(encoder); }
};

bool opusSupports(qint64 sampleRate)
{
    return sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 || sampleRate == 24000
        || sampleRate == 48000;
}

// Encodes the chunk as Opus; gives up between two packets, returning nothing, once `abandoned` is set.
std::optional<EncodedPCM16> encodeOpus(QByteArrayView pcm16, qint64 sampleRate,
                                       const std::atomic<bool> *abandoned = nullptr)
{
    if (!opusSupports(sampleRate))
        throw AudioCompressionError::unsupportedSampleRate(sampleRate);

    int status = OPUS_OK;
    const std::unique_ptr<OpusEncoder, OpusEncoderDeleter> encoder(
        opus_encoder_create(opus_int32(sampleRate), 1, OPUS_APPLICATION_VOIP, &status));
    if (!encoder || status != OPUS_OK)
        throw AudioCompressionError::opusConverterUnavailable();
    if (opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(opusBitRate)) != OPUS_OK)
        throw AudioCompressionError::opusConverterUnavailable();
    if (sampleRate <= wideBandRate
        && opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(wideBandOpusComplexity)) != OPUS_OK)
        throw AudioCompressionError::opusConverterUnavailable();
    opus_int32 lookahead = 0;
    if (opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK || lookahead < 0)
        throw AudioCompressionError::opusConverterUnavailable();

    // Enough 20 ms frames that every input sample leaves the encoder despite its look-ahead; the
    // last ones are padded with silence.
    const qint64 frameCount = pcm16.size() / 2;
    const qint64 frameSize = sampleRate / opusFramesPerSecond;
    const qint64 packetCount = (frameCount + lookahead + frameSize - 1) / frameSize;
    std::vector<opus_int16> samples(size_t(packetCount * frameSize), 0);
    const auto *bytes = reinterpret_cast<const unsigned char *>(pcm16.data());
    for (qint64 i = 0; i < frameCount; ++i)
        samples[size_t(i)] = opus_int16(quint16(bytes[2 * i] | (bytes[2 * i + 1] << 8)));

    QByteArray out;
    out.reserve(qsizetype(packetCount * 130));
    unsigned char packet[maximumOpusPacketBytes];
    for (qint64 p = 0; p < packetCount; ++p) {
        if (abandoned && abandoned->load(std::memory_order_relaxed))
            return std::nullopt;
        const opus_int32 length = opus_encode(encoder.get(), samples.data() + p * frameSize, int(frameSize), packet,
                                              maximumOpusPacketBytes);
        if (length < 0)
            throw AudioCompressionError::opusConversionFailed(QString::fromUtf8(opus_strerror(length)));
        if (length >= 65536)
            throw AudioCompressionError::opusPacketTooLarge(length);
        out.append(char((length >> 8) & 0xff));
        out.append(char(length & 0xff));
        out.append(reinterpret_cast<const char *>(packet), length);
    }
    if (out.isEmpty())
        throw AudioCompressionError::opusProducedNoPackets();

    EncodedPCM16 encoded;
    encoded.data = std::move(out);
    encoded.encoding = QString::fromLatin1(AudioCompression::opusEncoding);
    encoded.uncompressedByteCount = pcm16.size();
    encoded.opusLeadingFrames = quint32(lookahead);
    encoded.opusTrailingFrames = quint32(packetCount * frameSize - frameCount - lookahead);
    return encoded;
}

// True when the chunk is digital silence or close to it: such a chunk may well fit the threshold
// as LZMA, so Opus is not worth starting before the LZMA attempt has decided.
bool nearlySilent(QByteArrayView pcm16)
{
    constexpr int quietPeak = 16;
    const auto *bytes = reinterpret_cast<const unsigned char *>(pcm16.data());
    for (qsizetype i = 0; i + 1 < pcm16.size(); i += 2) {
        const int sample = qint16(quint16(bytes[i] | (bytes[i + 1] << 8)));
        if (std::abs(sample) > quietPeak)
            return false;
    }
    return true;
}

EncodedPCM16 lzmaEncoded(QByteArray lzma, QByteArrayView pcm16)
{
    return EncodedPCM16{std::move(lzma), QString::fromLatin1(AudioCompression::lzmaEncoding), pcm16.size(),
                        std::nullopt, std::nullopt};
}

// The LZMA attempt: the .xz bytes when they fit the threshold, nothing when they do not.
std::optional<QByteArray> lzmaIfItFits(QByteArrayView pcm16)
{
    // Speech rarely compresses under the threshold; most of the attempt's cost is saved by
    // stopping it as soon as its output has passed the threshold.
    if (lzmaOutputCertainlyExceeds(pcm16, AudioCompression::lzmaThresholdBytes))
        return std::nullopt;
    QByteArray lzma = encodeLZMA(pcm16);
    if (lzma.size() > AudioCompression::lzmaThresholdBytes)
        return std::nullopt;
    return lzma;
}

// The LZMA attempt alone, and Opus after it when the attempt does not fit.
EncodedPCM16 encodeInTurn(QByteArrayView pcm16, qint64 sampleRate)
{
    if (std::optional<QByteArray> lzma = lzmaIfItFits(pcm16))
        return lzmaEncoded(std::move(*lzma), pcm16);
    return *encodeOpus(pcm16, sampleRate);
}

// The LZMA attempt on a thread of its own while this one encodes Opus, which is abandoned when the
// attempt fits: the choice is the attempt's, as in turn, but a chunk of speech is ready in the time
// of the longer of the two instead of both.
EncodedPCM16 encodeSideBySide(QByteArrayView pcm16, qint64 sampleRate)
{
    std::atomic<bool> lzmaFits = false;
    std::optional<QByteArray> lzma;
    std::exception_ptr lzmaFailure;
    std::thread attempt;
    try {
        attempt = std::thread([&] {
            try {
                lzma = lzmaIfItFits(pcm16);
                lzmaFits = lzma.has_value();
            } catch (...) {
                lzmaFailure = std::current_exception();
                lzmaFits = true; // Opus is not wanted either: the failure is reported
            }
        });
    } catch (const std::system_error &) {
        return encodeInTurn(pcm16, sampleRate);
    }
    std::optional<EncodedPCM16> opus;
    std::exception_ptr opusFailure;
    try {
        opus = encodeOpus(pcm16, sampleRate, &lzmaFits);
    } catch (...) {
        opusFailure = std::current_exception();
    }
    attempt.join();
    if (lzmaFailure)
        std::rethrow_exception(lzmaFailure);
    if (lzma)
        return lzmaEncoded(std::move(*lzma), pcm16);
    if (opusFailure)
        std::rethrow_exception(opusFailure);
    return *opus;
}

} // namespace

EncodedPCM16 AudioCompression::encodePCM16(QByteArrayView pcm16, qint64 sampleRate)
{
    if (pcm16.isEmpty())
        throw AudioCompressionError::emptyPCM16();
    if (pcm16.size() % 2 != 0)
        throw AudioCompressionError::incompletePCM16Sample(pcm16.size());
    // A chunk short enough always fits as LZMA, and one Opus cannot take is LZMA or nothing.
    if (pcm16.size() <= lzmaThresholdBytes || !opusSupports(sampleRate) || nearlySilent(pcm16))
        return encodeInTurn(pcm16, sampleRate);
    return encodeSideBySide(pcm16, sampleRate);
}

} // namespace tavik
