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
    return {Case::incompletePCM16Sample,
            byteCount,
            {},
            u"cannot compress PCM16 with an incomplete sample (bytes: "_s + QString::number(byteCount) + u")"_s};
}

AudioCompressionError AudioCompressionError::lzmaEncodingFailed(qint64 byteCount)
{
    return {Case::lzmaEncodingFailed,
            byteCount,
            {},
            u"LZMA failed to encode PCM16 audio (bytes: "_s + QString::number(byteCount) + u")"_s};
}

AudioCompressionError AudioCompressionError::unsupportedSampleRate(qint64 sampleRate)
{
    return {Case::unsupportedSampleRate,
            sampleRate,
            {},
            u"Opus does not support sample rate "_s + QString::number(sampleRate)};
}

AudioCompressionError AudioCompressionError::opusConversionFailed(const QString &text)
{
    return {Case::opusConversionFailed, 0, text, u"Opus conversion failed: "_s + text};
}

AudioCompressionError AudioCompressionError::opusPacketTooLarge(qint64 byteCount)
{
    return {Case::opusPacketTooLarge,
            byteCount,
            {},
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
lzma_options_lzma lzmaOptions(qsizetype byteCount)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, lzmaPreset))
        throw AudioCompressionError::lzmaEncodingFailed(byteCount);
    options.dict_size =
        std::clamp<uint32_t>(uint32_t(std::min<qsizetype>(byteCount, 1 << 26)), LZMA_DICT_SIZE_MIN, options.dict_size);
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

// Whether the .xz encoding of a chunk of `byteCount` bytes is certain to exceed `limit` bytes,
// found without finishing it, from the chunk fed in one piece or several. The LZMA2 data of a
// single chunk carries exactly the symbols, and so the bytes, of a raw LZMA1 encoding with the
// same options and no end marker, and the container only adds to them; so once that raw encoding
// has written more than `limit` bytes, so would the .xz stream. liblzma's output does not depend
// on how its input is split. LZMA2 stores incompressible input uncompressed instead, which is
// still larger than the input, so the probe is only sound for inputs above `limit`. Not passing
// the limit decides nothing.
class LzmaProbe {
public:
    LzmaProbe(qsizetype byteCount, qsizetype limit)
    {
        if (byteCount <= limit || byteCount > lzmaProbeInputLimit)
            return;
        lzma_options_lzma options = lzmaOptions(byteCount);
        options.ext_flags = 0; // no end marker
        options.ext_size_low = uint32_t(byteCount);
        options.ext_size_high = 0;
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        m_stream.reset(new lzma_stream(LZMA_STREAM_INIT));
        m_stream->allocator = LzmaBlockPool::allocator();
        if (lzma_raw_encoder(m_stream.get(), filters) != LZMA_OK) {
            m_stream.reset();
            return;
        }
        // One byte more than the limit: filling it means the output passed the limit.
        m_out = QByteArray(limit + 1, Qt::Uninitialized);
        m_stream->next_out = reinterpret_cast<uint8_t *>(m_out.data());
        m_stream->avail_out = size_t(m_out.size());
    }

    // `last`: the chunk ends with these bytes, so the encoder need not keep any back.
    void feed(QByteArrayView pcm16, bool last)
    {
        if (!m_stream || m_exceeded)
            return;
        m_stream->next_in = reinterpret_cast<const uint8_t *>(pcm16.data());
        m_stream->avail_in = size_t(pcm16.size());
        const lzma_ret result = lzma_code(m_stream.get(), last ? LZMA_FINISH : LZMA_RUN);
        if (m_stream->avail_out == 0 && (result == LZMA_OK || result == LZMA_BUF_ERROR))
            m_exceeded = true;
        else if (result == LZMA_STREAM_END)
            m_completedWithin = true;
        else if (result != LZMA_OK)
            m_stream.reset(); // decides nothing
        if (m_exceeded || m_completedWithin)
            m_stream.reset(); // its tables go back to the pool for the next chunk
    }

    bool exceeded() const { return m_exceeded; }
    // The whole chunk went through and the raw output stayed within the limit: only the .xz
    // encoding itself can tell whether it fits.
    bool completedWithin() const { return m_completedWithin; }

private:
    struct Deleter {
        void operator()(lzma_stream *stream) const
        {
            lzma_end(stream);
            delete stream;
        }
    };
    std::unique_ptr<lzma_stream, Deleter> m_stream;
    QByteArray m_out;
    bool m_exceeded = false;
    bool m_completedWithin = false;
};

bool lzmaOutputCertainlyExceeds(QByteArrayView pcm16, qsizetype limit)
{
    LzmaProbe probe(pcm16.size(), limit);
    probe.feed(pcm16, true);
    return probe.exceeded();
}

QByteArray encodeLZMA(QByteArrayView pcm16)
{
    lzma_options_lzma options = lzmaOptions(pcm16.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    // The bound of a single-block .xz stream: even a few samples of noise fit.
    QByteArray out(qsizetype(lzma_stream_buffer_bound(size_t(pcm16.size()))), Qt::Uninitialized);
    size_t written = 0;
    const lzma_ret result =
        lzma_stream_buffer_encode(const_cast<lzma_filter *>(filters), LZMA_CHECK_CRC64, LzmaBlockPool::allocator(),
                                  reinterpret_cast<const uint8_t *>(pcm16.data()), size_t(pcm16.size()),
                                  reinterpret_cast<uint8_t *>(out.data()), &written, size_t(out.size()));
    if (result != LZMA_OK || written == 0)
        throw AudioCompressionError::lzmaEncodingFailed(pcm16.size());
    out.truncate(qsizetype(written));
    return out;
}

bool opusSupports(qint64 sampleRate)
{
    return sampleRate == 8000 || sampleRate == 12000 || sampleRate == 16000 || sampleRate == 24000
        || sampleRate == 48000;
}

// Converts the whole samples of `pcm16` beyond those already in `samples`.
void appendSamples(std::vector<opus_int16> &samples, QByteArrayView pcm16)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(pcm16.data());
    const qsizetype count = pcm16.size() / 2;
    if (samples.empty())
        samples.reserve(std::size_t(count));
    for (auto i = qsizetype(samples.size()); i < count; ++i)
        samples.push_back(opus_int16(quint16(bytes[2 * i] | (bytes[2 * i + 1] << 8))));
}

// One chunk's Opus stream: a fresh encoder, and its packets as length-prefixed records.
class OpusPackets {
public:
    explicit OpusPackets(qint64 sampleRate) : m_frameSize(sampleRate / opusFramesPerSecond)
    {
        if (!opusSupports(sampleRate))
            throw AudioCompressionError::unsupportedSampleRate(sampleRate);
        int status = OPUS_OK;
        m_encoder.reset(opus_encoder_create(opus_int32(sampleRate), 1, OPUS_APPLICATION_VOIP, &status));
        if (!m_encoder || status != OPUS_OK)
            throw AudioCompressionError::opusConverterUnavailable();
        if (opus_encoder_ctl(m_encoder.get(), OPUS_SET_BITRATE(opusBitRate)) != OPUS_OK)
            throw AudioCompressionError::opusConverterUnavailable();
        if (sampleRate <= wideBandRate
            && opus_encoder_ctl(m_encoder.get(), OPUS_SET_COMPLEXITY(wideBandOpusComplexity)) != OPUS_OK)
            throw AudioCompressionError::opusConverterUnavailable();
        if (opus_encoder_ctl(m_encoder.get(), OPUS_GET_LOOKAHEAD(&m_lookahead)) != OPUS_OK || m_lookahead < 0)
            throw AudioCompressionError::opusConverterUnavailable();
    }

    // Enough 20 ms packets that every one of `frameCount` samples leaves the encoder despite its
    // look-ahead; the last ones are padded with silence.
    qint64 packetCountFor(qint64 frameCount) const
    {
        return (frameCount + m_lookahead + m_frameSize - 1) / m_frameSize;
    }

    // Encodes the next packet from one 20 ms frame of samples.
    void encode(const opus_int16 *samples)
    {
        unsigned char packet[maximumOpusPacketBytes];
        const opus_int32 length =
            opus_encode(m_encoder.get(), samples, int(m_frameSize), packet, maximumOpusPacketBytes);
        if (length < 0)
            throw AudioCompressionError::opusConversionFailed(QString::fromUtf8(opus_strerror(length)));
        if (length >= 65536)
            throw AudioCompressionError::opusPacketTooLarge(length);
        if (m_out.isEmpty())
            m_out.reserve(qsizetype(50 * 130));
        m_out.append(char((length >> 8) & 0xff));
        m_out.append(char(length & 0xff));
        m_out.append(reinterpret_cast<const char *>(packet), length);
        ++m_packets;
    }

    // Encodes the packets from `samples` (the whole chunk so far) that have not been encoded yet;
    // with `last`, also those the look-ahead needs, padded with silence.
    void encodeUpTo(std::vector<opus_int16> &samples, bool last, const std::atomic<bool> *abandoned = nullptr)
    {
        const qint64 frameCount = qint64(samples.size());
        const qint64 target = last ? packetCountFor(frameCount) : frameCount / m_frameSize;
        if (last)
            samples.resize(std::size_t(target * m_frameSize), 0);
        while (m_packets < target) {
            if (abandoned && abandoned->load(std::memory_order_relaxed))
                return;
            encode(samples.data() + m_packets * m_frameSize);
        }
        if (last)
            samples.resize(std::size_t(frameCount));
    }

    EncodedPCM16 take(qint64 frameCount)
    {
        if (m_out.isEmpty())
            throw AudioCompressionError::opusProducedNoPackets();
        EncodedPCM16 encoded;
        encoded.data = std::move(m_out);
        encoded.encoding = QString::fromLatin1(AudioCompression::opusEncoding);
        encoded.uncompressedByteCount = frameCount * 2;
        encoded.opusLeadingFrames = quint32(m_lookahead);
        encoded.opusTrailingFrames = quint32(m_packets * m_frameSize - frameCount - m_lookahead);
        return encoded;
    }

private:
    struct EncoderDeleter {
        void operator()(OpusEncoder *encoder) const { opus_encoder_destroy(encoder); }
    };
    std::unique_ptr<OpusEncoder, EncoderDeleter> m_encoder;
    qint64 m_frameSize;
    opus_int32 m_lookahead = 0;
    qint64 m_packets = 0;
    QByteArray m_out;
};

// Encodes the chunk as Opus; gives up between two packets, returning nothing, once `abandoned` is set.
std::optional<EncodedPCM16> encodeOpus(QByteArrayView pcm16, qint64 sampleRate,
                                       const std::atomic<bool> *abandoned = nullptr)
{
    OpusPackets opus(sampleRate);
    std::vector<opus_int16> samples;
    appendSamples(samples, pcm16);
    opus.encodeUpTo(samples, true, abandoned);
    if (abandoned && abandoned->load(std::memory_order_relaxed))
        return std::nullopt;
    return opus.take(qint64(samples.size()));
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

// The .xz bytes when they fit the threshold, nothing when they do not.
std::optional<QByteArray> lzmaWithinThreshold(QByteArrayView pcm16)
{
    QByteArray lzma = encodeLZMA(pcm16);
    if (lzma.size() > AudioCompression::lzmaThresholdBytes)
        return std::nullopt;
    return lzma;
}

// The LZMA attempt: the .xz bytes when they fit the threshold, nothing when they do not.
std::optional<QByteArray> lzmaIfItFits(QByteArrayView pcm16)
{
    // Speech rarely compresses under the threshold; most of the attempt's cost is saved by
    // stopping it as soon as its output has passed the threshold.
    if (lzmaOutputCertainlyExceeds(pcm16, AudioCompression::lzmaThresholdBytes))
        return std::nullopt;
    return lzmaWithinThreshold(pcm16);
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

struct StreamingPCM16Encoder::State {
    State(qint64 rate, qint64 expected)
        : sampleRate(rate), expectedByteCount(expected), probe(expected, AudioCompression::lzmaThresholdBytes)
    {
    }

    const qint64 sampleRate;
    const qint64 expectedByteCount;
    QByteArray pcm16;
    std::vector<opus_int16> samples;
    LzmaProbe probe;
    std::optional<OpusPackets> opus;
    bool overfed = false; // more bytes came than the chunk holds: finish() starts over
    // A failure of Opus waits for finish(), which reports it as compressing the chunk whole would.
    std::exception_ptr opusFailure;
};

StreamingPCM16Encoder::StreamingPCM16Encoder(qint64 sampleRate, qint64 expectedByteCount)
    : d(std::make_unique<State>(sampleRate, expectedByteCount))
{
}

StreamingPCM16Encoder::~StreamingPCM16Encoder() = default;

bool StreamingPCM16Encoder::decidedOnOpus() const
{
    return d->probe.exceeded();
}

void StreamingPCM16Encoder::append(QByteArrayView pcm16)
{
    if (pcm16.isEmpty() || d->overfed)
        return;
    if (d->pcm16.size() + pcm16.size() > d->expectedByteCount) {
        d->overfed = true;
        return;
    }
    d->pcm16.append(pcm16);
    d->probe.feed(pcm16, false);
    // Opus only once LZMA cannot fit: silence, the common case of a quiet source, never pays for it.
    if (!d->probe.exceeded() || d->opusFailure)
        return;
    appendSamples(d->samples, d->pcm16);
    try {
        if (!d->opus)
            d->opus.emplace(d->sampleRate);
        d->opus->encodeUpTo(d->samples, false);
    } catch (...) {
        d->opusFailure = std::current_exception();
    }
}

EncodedPCM16 StreamingPCM16Encoder::finish(QByteArrayView chunk)
{
    if (d->overfed || chunk.size() != d->expectedByteCount || chunk.size() % 2 != 0
        || chunk != QByteArrayView(d->pcm16))
        return AudioCompression::encodePCM16(chunk, d->sampleRate);
    d->probe.feed({}, true); // what the encoder held back for its look-ahead
    if (!d->probe.exceeded()) {
        if (!d->probe.completedWithin()) // the attempt broke off
            return AudioCompression::encodePCM16(chunk, d->sampleRate);
        // As compressing it whole would after its attempt, without making that attempt again.
        if (std::optional<QByteArray> lzma = lzmaWithinThreshold(chunk))
            return lzmaEncoded(std::move(*lzma), chunk);
        return *encodeOpus(chunk, d->sampleRate);
    }
    if (d->opusFailure)
        std::rethrow_exception(d->opusFailure);
    if (!d->opus)
        d->opus.emplace(d->sampleRate);
    appendSamples(d->samples, d->pcm16);
    d->opus->encodeUpTo(d->samples, true);
    return d->opus->take(qint64(d->samples.size()));
}

} // namespace tavik
