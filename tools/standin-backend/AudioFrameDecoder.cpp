/*
 * Unpacks one binary audio message into its header, its body as received and the restored 16-bit
 * samples, throwing on what does not add up. The framing is checked first, then the header's
 * numbers, and only then does the body go to the codec the header names, since buffer sizes and
 * the sample rate come from that header. An xz body must restore the announced byte count exactly,
 * while Opus is allowed some slack and then cut or padded, so both deliver the announced length.
 */
#include "AudioFrameDecoder.h"

#include "core/backend/AudioFrame.h"

#include <QtEndian>

#include <lzma.h>
#include <opus/opus.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// One second at 48 kHz is 96000 bytes; nothing larger is a chunk.
constexpr qint64 maximumPcmBytes = 4 * 1024 * 1024;

// Frees the decoder on every way out of the function that owns it, the throws included.
struct OpusDecoderDeleter {
    void operator()(OpusDecoder *decoder) const { opus_decoder_destroy(decoder); }
};

} // namespace

// Decodes the body in a single call. The range check comes first because the announced count sizes
// the output buffer.
QByteArray decodeLZMABody(QByteArrayView body, qint64 expectedBytes)
{
    if (expectedBytes <= 0 || expectedBytes > maximumPcmBytes)
        throw AudioFrameDecodeError(u"pcm16_uncompressed_bytes out of range: "_s + QString::number(expectedBytes));
    // One byte of room more than announced, so that a longer stream shows as such.
    QByteArray out(qsizetype(expectedBytes + 1), Qt::Uninitialized);
    // Caps the decoder's memory at 256 MiB, since the stream itself states how large a dictionary
    // it needs. Passed by pointer because liblzma can write the required amount back.
    uint64_t memlimit = 256 * 1024 * 1024;
    size_t inPos = 0;
    size_t outPos = 0;
    const lzma_ret result = lzma_stream_buffer_decode(
        &memlimit, 0, nullptr, reinterpret_cast<const uint8_t *>(body.data()), &inPos, size_t(body.size()),
        reinterpret_cast<uint8_t *>(out.data()), &outPos, size_t(out.size()));
    if (result == LZMA_BUF_ERROR && outPos == size_t(out.size()))
        throw AudioFrameDecodeError(u"lzma body decodes to more than "_s + QString::number(expectedBytes)
                                    + u" bytes"_s);
    if (result != LZMA_OK)
        throw AudioFrameDecodeError(u"lzma body does not decode (lzma_ret "_s + QString::number(int(result)) + u")"_s);
    // Decoding ends with the first complete stream, so bytes after it would otherwise go
    // unnoticed.
    if (inPos != size_t(body.size()))
        throw AudioFrameDecodeError(u"lzma body has trailing bytes"_s);
    // Catches short streams and those one byte too long: with 3200 announced there is room for
    // 3201, and a stream of 3201 decodes well but is refused here.
    if (qint64(outPos) != expectedBytes)
        throw AudioFrameDecodeError(u"lzma body decodes to "_s + QString::number(outPos) + u" bytes, header says "_s
                                    + QString::number(expectedBytes));
    out.truncate(qsizetype(outPos));
    return out;
}

// Reads the body as a two-byte length followed by a packet, over and over. One mono decoder serves
// the whole body because Opus carries state from packet to packet.
QByteArray decodeOpusPackets(QByteArrayView body, qint64 sampleRate)
{
    int status = OPUS_OK;
    const std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder(
        opus_decoder_create(opus_int32(sampleRate), 1, &status));
    if (!decoder || status != OPUS_OK)
        throw AudioFrameDecodeError(u"opus decoder refuses sample rate "_s + QString::number(sampleRate));
    // An Opus packet holds at most 120 ms: 1920 samples at 16 kHz, 5760 at 48 kHz. With less room
    // a long packet would fail to decode.
    const int maximumFrame = int(sampleRate * 120 / 1000);
    std::vector<opus_int16> samples(static_cast<size_t>(maximumFrame));
    QByteArray pcm;
    qsizetype at = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    while (at < body.size()) {
        if (body.size() - at < 2)
            throw AudioFrameDecodeError(u"opus body ends inside a packet length"_s);
        // The length has its high byte first: 0x01 0x2c is 300.
        const int length = (bytes[at] << 8) | bytes[at + 1];
        at += 2;
        // Zero is refused because Opus takes an empty packet for a lost one and makes up samples
        // in its place.
        if (length == 0 || body.size() - at < length)
            throw AudioFrameDecodeError(u"opus packet length "_s + QString::number(length)
                                        + u" does not fit the body"_s);
        const int decoded = opus_decode(decoder.get(), bytes + at, length, samples.data(), maximumFrame, 0);
        if (decoded < 0)
            throw AudioFrameDecodeError(u"opus packet does not decode: "_s + QString::fromUtf8(opus_strerror(decoded)));
        at += length;
        for (int i = 0; i < decoded; ++i) {
            // Made unsigned before the shift and stored low byte first whatever the host's order:
            // -2 becomes fe ff.
            const quint16 s = quint16(samples[size_t(i)]);
            pcm.append(char(s & 0xff));
            pcm.append(char(s >> 8));
        }
        // Twice the limit for an announced count, which leaves room for priming. Checked after
        // each packet, so the buffer passes the limit by one packet at most.
        if (pcm.size() > maximumPcmBytes * 2)
            throw AudioFrameDecodeError(u"opus body decodes to too many samples"_s);
    }
    if (pcm.isEmpty())
        throw AudioFrameDecodeError(u"opus body holds no packet"_s);
    return pcm;
}

DecodedAudioFrame decodeAudioFrame(QByteArrayView message)
{
    if (message.size() < 8 || message.first(4) != AudioFrame::magic)
        throw AudioFrameDecodeError(u"frame does not start with TKA1"_s);
    const quint32 headerLength = qFromBigEndian<quint32>(message.data() + 4);
    // Compared in 64 bits, so a length near the top of the 32-bit range cannot wrap and seem to
    // fit.
    if (headerLength == 0 || qint64(headerLength) > message.size() - 8)
        throw AudioFrameDecodeError(u"frame header length "_s + QString::number(headerLength)
                                    + u" does not fit the message"_s);
    if (qint64(headerLength) == message.size() - 8)
        throw AudioFrameDecodeError(u"frame has no body"_s);

    DecodedAudioFrame frame;
    try {
        // JSON failures are turned into this decoder's own exception, so the caller has one type
        // to handle.
        frame.header = json::decode<AudioPayload>(message.sliced(8, headerLength).toByteArray());
    } catch (const JsonDecodingError &error) {
        throw AudioFrameDecodeError(u"frame header: "_s + error.description());
    }
    const AudioPayload &h = frame.header;
    if (h.source != u"mic"_s && h.source != u"system"_s)
        throw AudioFrameDecodeError(u"unknown source "_s + h.source);
    if (h.seq < 1 || h.start_ms < 0 || h.end_ms < h.start_ms || h.sample_rate <= 0)
        throw AudioFrameDecodeError(u"frame header has impossible numbers"_s);
    // An odd count would end inside a sample, and the halving further down relies on it being
    // even.
    if (h.pcm16_uncompressed_bytes <= 0 || h.pcm16_uncompressed_bytes % 2 != 0
        || h.pcm16_uncompressed_bytes > maximumPcmBytes)
        throw AudioFrameDecodeError(u"pcm16_uncompressed_bytes out of range: "_s
                                    + QString::number(h.pcm16_uncompressed_bytes));
    frame.body = message.sliced(8 + headerLength).toByteArray();

    if (h.pcm16_encoding == u"lzma-pcm16"_s) {
        // Presence alone is tested, so a count of 0 is refused too.
        if (h.opus_leading_frames || h.opus_trailing_frames)
            throw AudioFrameDecodeError(u"lzma frame carries Opus priming"_s);
        frame.pcm16 = decodeLZMABody(frame.body, h.pcm16_uncompressed_bytes);
        return frame;
    }
    if (h.pcm16_encoding != u"opus-pcm16"_s)
        throw AudioFrameDecodeError(u"unknown pcm16_encoding "_s + h.pcm16_encoding);
    // Both counts must be there and fit in 32 bits, which also keeps the subtraction below from
    // overflowing.
    if (!h.opus_leading_frames || !h.opus_trailing_frames || *h.opus_leading_frames < 0 || *h.opus_trailing_frames < 0
        || *h.opus_leading_frames > 0xffffffffLL || *h.opus_trailing_frames > 0xffffffffLL)
        throw AudioFrameDecodeError(u"opus frame without valid priming frame counts"_s);
    const QByteArray all = decodeOpusPackets(frame.body, h.sample_rate);
    const qint64 total = all.size() / 2;
    const qint64 expected = h.pcm16_uncompressed_bytes / 2;
    const qint64 leading = *h.opus_leading_frames;
    // At 16 kHz, five packets of 320 samples give 1600; with 312 leading and 8 trailing, 1280 are
    // kept, which matches a header announcing 2560 bytes. The check below tolerates a difference
    // of 320.
    const qint64 kept = total - leading - *h.opus_trailing_frames;
    // Encoders count priming a little differently; one 20 ms packet of slack is "within priming".
    if (std::llabs(kept - expected) > h.sample_rate / 50 || leading > total)
        throw AudioFrameDecodeError(u"opus body decodes to "_s + QString::number(kept)
                                    + u" samples after priming, header says "_s + QString::number(expected));
    // The trailing count only matters to the check above; the cut goes by the header. Of 1600
    // samples with 400 leading and 1280 expected, 1200 are copied and 80 samples of silence fill
    // the end.
    QByteArray pcm = all.sliced(leading * 2, std::min(expected, total - leading) * 2);
    pcm.append(QByteArray((expected - pcm.size() / 2) * 2, '\0'));
    frame.pcm16 = std::move(pcm);
    return frame;
}

} // namespace tavik::standin
