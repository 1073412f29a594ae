/*
 * Checks which encoding a PCM16 chunk gets and that the result can be turned back into the chunk.
 * LZMA is kept when its .xz stream fits within lzmaThresholdBytes; otherwise the chunk goes to
 * Opus, which fails at a rate it lacks. LZMA bodies must decode to the same bytes, while Opus,
 * being lossy, is judged by sample count and correlation. A StreamingPCM16Encoder fed piece by
 * piece and then finished with the whole chunk must agree with encodePCM16 on the same chunk.
 */
#include "AudioFrameDecoder.h"
#include "SyntheticAudio.h"

#include "core/audio/AudioCompression.h"

#include <gtest/gtest.h>

#include <lzma.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::standin::decodeLZMABody;
using tavik::standin::decodeOpusPackets;

namespace {

// Hands the error back as a value so that callers can compare its parts. When nothing is thrown
// the test is already marked as failed, and the value returned merely satisfies the signature.
AudioCompressionError errorOf(QByteArrayView pcm, qint64 rate)
{
    try {
        AudioCompression::encodePCM16(pcm, rate);
    } catch (const AudioCompressionError &error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return AudioCompressionError::emptyPCM16();
}

// Splits an Opus body into its packets; fails the test unless the records end exactly at its end.
std::vector<QByteArray> packetsOf(const QByteArray &body)
{
    std::vector<QByteArray> packets;
    qsizetype at = 0;
    // Needs a whole two-byte length to go on. A single byte left over ends the loop and is
    // reported by the check after it.
    while (at + 2 <= body.size()) {
        // The length is stored high byte first: 0x01 0x2C gives 300. Without the quint8 casts a
        // byte from 0x80 up could turn negative where char is signed.
        const int length = (quint8(body[at]) << 8) | quint8(body[at + 1]);
        at += 2;
        EXPECT_GT(length, 0);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. For a length that is too large, mid stops at the end of the body, and at then
        // passes the end, which stops the loop.
        EXPECT_LE(at + length, body.size());
        packets.push_back(body.mid(at, length));
        at += length;
    }
    EXPECT_EQ(at, body.size());
    return packets;
}

// A loud waveform that repeats every 100 samples: LZMA folds it up, though nothing in its level
// says so.
QByteArray loudRepeatingPcm16(qint64 ms)
{
    // 16 samples per millisecond at 16000 Hz, two bytes each: 1000 ms gives 32000 bytes.
    QByteArray pcm(qsizetype(ms * 16) * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        // Runs from -30000 at i = 0 to 29400 at i = 99, within qint16. The bytes are then written
        // low one first.
        const auto sample = quint16(qint16((i % 100) * 600 - 30000));
        pcm[2 * i] = char(sample & 0xff);
        pcm[2 * i + 1] = char(sample >> 8);
    }
    return pcm;
}

} // namespace

TEST(AudioCompressionTest, RefusesEmptyAndIncompleteInputWhateverTheRate)
{
    EXPECT_EQ(errorOf({}, 16000), AudioCompressionError::emptyPCM16());
    EXPECT_EQ(errorOf({}, 16000).description(), u"cannot compress an empty PCM16 audio chunk"_s);
    // 44100 and 0 are no Opus rates, yet the incomplete sample is what gets reported, so the
    // input's size has to be checked before its rate matters.
    for (const qint64 rate : {16000, 44100, 0}) {
        const AudioCompressionError error = errorOf(QByteArray(3, '\x10'), rate);
        EXPECT_EQ(error.kind(), AudioCompressionError::Case::incompletePCM16Sample);
        EXPECT_EQ(error.byteCount(), 3);
        EXPECT_EQ(error.description(), u"cannot compress PCM16 with an incomplete sample (bytes: 3)"_s);
    }
}

TEST(AudioCompressionTest, SilenceAndShortTailsGoLosslesslyAsLZMA)
{
    struct Case {
        const char *name;
        QByteArray pcm;
        qint64 rate;
    };
    const Case cases[] = {
        {"one second of silence", test::silencePcm16(1000), 16000},
        {"a tail of three noisy samples", test::noisePcm16(6), 16000},
        {"one noisy sample", test::noisePcm16(2, 9), 16000},
        {"a silent chunk at a rate Opus lacks", test::silencePcm16(1000, 44100), 44100},
        {"300 ms of speech", test::speechLikePcm16(300), 16000},
        {"a loud second that repeats itself", loudRepeatingPcm16(1000), 16000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedPCM16 encoded = AudioCompression::encodePCM16(c.pcm, c.rate);
        EXPECT_EQ(encoded.encoding, u"lzma-pcm16"_s);
        EXPECT_EQ(encoded.uncompressedByteCount, c.pcm.size());
        // The frame counts say what to cut from decoded Opus; LZMA returns the exact bytes, so
        // there is nothing to cut.
        EXPECT_FALSE(encoded.opusLeadingFrames);
        EXPECT_FALSE(encoded.opusTrailingFrames);
        // The literal is split because a hex escape takes in every hex digit that follows:
        // unsplit, the 7 would become part of the escape.
        EXPECT_TRUE(encoded.data.startsWith("\xFD"
                                            "7zXZ"))
            << "an .xz stream";
        EXPECT_EQ(decodeLZMABody(encoded.data, c.pcm.size()), c.pcm);
    }
}

TEST(AudioCompressionTest, TheThresholdAppliesToTheLZMAOutput)
{
    // Noise does not compress: its .xz output grows with its length in steps of four bytes.
    const QByteArray noise = test::noisePcm16(10100, 3);
    qsizetype lastLzma = 0;
    // Steps by one whole sample, as an odd length would be refused. The longest input still sent
    // as LZMA is kept.
    for (qsizetype n = 9900; n <= 10000; n += 2) {
        if (AudioCompression::encodePCM16(QByteArrayView(noise).first(n), 16000).encoding == u"lzma-pcm16"_s)
            lastLzma = n;
    }
    ASSERT_GT(lastLzma, 0);
    const EncodedPCM16 atLimit = AudioCompression::encodePCM16(QByteArrayView(noise).first(lastLzma), 16000);
    // Output growing in steps of four lands exactly on the threshold, which shows that the limit
    // itself still counts as fitting.
    EXPECT_EQ(atLimit.data.size(), AudioCompression::lzmaThresholdBytes);
    // One sample more tips the choice. At most 10002 bytes are read here, within the 10100
    // generated.
    const EncodedPCM16 over = AudioCompression::encodePCM16(QByteArrayView(noise).first(lastLzma + 2), 16000);
    EXPECT_EQ(over.encoding, u"opus-pcm16"_s);
}

TEST(AudioCompressionTest, SpeechBecomesIndependentOpusPacketsThatDecodeToTheChunk)
{
    for (const qint64 rate : {16000, 48000, 8000}) {
        SCOPED_TRACE(rate);
        const QByteArray pcm = test::speechLikePcm16(1000, rate);
        const EncodedPCM16 encoded = AudioCompression::encodePCM16(pcm, rate);
        ASSERT_EQ(encoded.encoding, u"opus-pcm16"_s);
        EXPECT_EQ(encoded.uncompressedByteCount, pcm.size());
        // Asserted because both counts are dereferenced below.
        ASSERT_TRUE(encoded.opusLeadingFrames && encoded.opusTrailingFrames);

        const std::vector<QByteArray> packets = packetsOf(encoded.data);
        EXPECT_GE(packets.size(), 50u); // 20 ms each
        // About 48 kbit/s: one second of audio in some 6 kB.
        EXPECT_LT(encoded.data.size(), 9000);

        const QByteArray decoded = decodeOpusPackets(encoded.data, rate);
        const qint64 samples = decoded.size() / 2;
        // The decoder returns whole packets, including lead-in and padding. Taking both counts
        // away must leave the chunk's own samples, 16000 of them for one second at 16000 Hz.
        EXPECT_EQ(samples - *encoded.opusLeadingFrames - *encoded.opusTrailingFrames, pcm.size() / 2);
        // The count is in samples and the offset in bytes, hence the factor of two. A wrong
        // lead-in would shift the waveform and lower the correlation.
        const QByteArray aligned = decoded.mid(qsizetype(*encoded.opusLeadingFrames) * 2, pcm.size());
        EXPECT_GT(test::correlation(aligned, pcm), 0.9);
    }
}

TEST(AudioCompressionTest, LoudAudioAtARateOpusLacksFails)
{
    // Silence at this rate passes as LZMA in the test above. Speech does not fit the threshold, so
    // Opus is needed and its lack of the rate shows.
    const AudioCompressionError error = errorOf(test::speechLikePcm16(1000, 44100), 44100);
    EXPECT_EQ(error, AudioCompressionError::unsupportedSampleRate(44100));
    EXPECT_EQ(error.description(), u"Opus does not support sample rate 44100"_s);
}

// The attempt that decides the encoding stops early on output that will not fit; the choice must
// stay the one the whole .xz encoding makes, around the threshold too.
TEST(AudioCompressionTest, StoppingTheLZMAAttemptEarlyKeepsEveryDecision)
{
    // Each step of shift halves the amplitude: -30000 shifted by 3 is -3750. The sample is put
    // together as unsigned bytes and then read as signed, so that the shift keeps its sign.
    const auto scaled = [](QByteArray pcm, int shift) {
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
            const qint16 sample = qint16(quint16(quint8(pcm[i]) | (quint8(pcm[i + 1]) << 8))) >> shift;
            pcm[i] = char(quint16(sample) & 0xff);
            pcm[i + 1] = char(quint16(sample) >> 8);
        }
        return pcm;
    };
    std::vector<std::pair<const char *, QByteArray>> inputs{
        {"silence 1000 ms", test::silencePcm16(1000)},
        {"silence 20 ms", test::silencePcm16(20)},
        {"three-sample tail", test::speechLikePcm16(1000).left(6)},
        {"speech tail 313 ms", test::speechLikePcm16(313)},
        {"speech 80 ms", test::speechLikePcm16(80)},
        {"noise just under the threshold", test::noisePcm16(9900)},
        {"noise just over the threshold", test::noisePcm16(10002)},
        {"noise 1000 ms", test::noisePcm16(32000)},
    };
    // Speech from loud to nearly silent crosses the threshold somewhere on the way.
    for (int shift = 0; shift <= 14; ++shift)
        inputs.emplace_back("speech 1000 ms quieter", scaled(test::speechLikePcm16(1000, 16000, 0.3 * shift), shift));

    bool sawLZMA = false;
    bool sawOpus = false;
    for (const auto &[name, pcm] : inputs) {
        // The whole .xz encoding, as the attempt made it before it could stop early.
        lzma_options_lzma options;
        // lzma_lzma_preset returns true on failure, hence ASSERT_FALSE.
        ASSERT_FALSE(lzma_lzma_preset(&options, 6));
        // A dictionary larger than the input gains nothing, so it follows the chunk's size within
        // liblzma's minimum and the preset's own size. The settings must match the encoder's,
        // because LZMA bodies are compared byte for byte below.
        options.dict_size = std::clamp<uint32_t>(uint32_t(pcm.size()), LZMA_DICT_SIZE_MIN, options.dict_size);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // The bound is the largest size the stream can take, so the encoding cannot run out of
        // room; the buffer is cut to the bytes written afterwards.
        QByteArray whole(qsizetype(lzma_stream_buffer_bound(size_t(pcm.size()))), Qt::Uninitialized);
        size_t written = 0;
        ASSERT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC64, nullptr,
                                            reinterpret_cast<const uint8_t *>(pcm.data()), size_t(pcm.size()),
                                            reinterpret_cast<uint8_t *>(whole.data()), &written, size_t(whole.size())),
                  LZMA_OK);
        whole.truncate(qsizetype(written));
        const bool expectLZMA = whole.size() <= AudioCompression::lzmaThresholdBytes;

        const EncodedPCM16 encoded = AudioCompression::encodePCM16(pcm, 16000);
        EXPECT_EQ(encoded.encoding,
                  QString::fromLatin1(expectLZMA ? AudioCompression::lzmaEncoding : AudioCompression::opusEncoding))
            << name << " bytes=" << pcm.size() << " xz=" << whole.size();
        // Fed while it is captured, in capture buffers or in pieces that split samples.
        for (const qsizetype piece : {qsizetype(320), qsizetype(777)}) {
            // Pieces of 777 bytes end in the middle of a sample, so the encoder has to carry the
            // odd byte over to the next append. A 32000-byte chunk makes 41 such pieces and a last
            // one of 143.
            StreamingPCM16Encoder streaming(16000, pcm.size());
            for (qsizetype at = 0; at < pcm.size(); at += piece)
                streaming.append(QByteArrayView(pcm).sliced(at, std::min(piece, pcm.size() - at)));
            EXPECT_EQ(streaming.finish(pcm), encoded) << name << " in pieces of " << piece;
        }
        if (expectLZMA)
            EXPECT_EQ(encoded.data, whole) << name;
        sawLZMA = sawLZMA || expectLZMA;
        sawOpus = sawOpus || !expectLZMA;
    }
    // Without both outcomes among the inputs, the comparisons above would say nothing about where
    // the choice changes.
    EXPECT_TRUE(sawLZMA);
    EXPECT_TRUE(sawOpus);
}

// Compressed while it is captured, speech is settled on Opus long before its end, and every chunk
// ends as it would compressed whole: also one that turns to speech at its very end, one at a rate
// Opus lacks, and one cut other than it was fed.
TEST(AudioCompressionTest, AChunkCompressedWhileCapturedEndsAsCompressedWhole)
{
    const auto fed = [](StreamingPCM16Encoder &streaming, const QByteArray &pcm) {
        for (qsizetype at = 0; at < pcm.size(); at += 320)
            streaming.append(QByteArrayView(pcm).sliced(at, std::min<qsizetype>(320, pcm.size() - at)));
    };
    const QByteArray speech = test::speechLikePcm16(1000);
    {
        StreamingPCM16Encoder streaming(16000, speech.size());
        // Half of the 32000 bytes, 500 ms, must already be enough to rule LZMA out.
        fed(streaming, speech.first(16000));
        EXPECT_TRUE(streaming.decidedOnOpus());
        fed(streaming, speech.sliced(16000));
        EXPECT_EQ(streaming.finish(speech), AudioCompression::encodePCM16(speech, 16000));
    }
    {
        // The first 28800 bytes are silence and only the last 3200 are speech, so what was seen
        // early says little about the end.
        const QByteArray lateSpeech = test::silencePcm16(900) + test::speechLikePcm16(100);
        StreamingPCM16Encoder streaming(16000, lateSpeech.size());
        fed(streaming, lateSpeech);
        EXPECT_EQ(streaming.finish(lateSpeech), AudioCompression::encodePCM16(lateSpeech, 16000));
    }
    {
        const QByteArray loud = test::speechLikePcm16(1000, 44100);
        StreamingPCM16Encoder streaming(44100, loud.size());
        // Feeding happens outside the try block: append must accept the unsupported rate, and only
        // finish may throw.
        fed(streaming, loud);
        try {
            streaming.finish(loud);
            ADD_FAILURE() << "Opus took 44100 Hz";
        } catch (const AudioCompressionError &error) {
            EXPECT_EQ(error, AudioCompressionError::unsupportedSampleRate(44100));
        }
    }
    {
        const QByteArray other = test::speechLikePcm16(1000, 16000, 2.0);
        StreamingPCM16Encoder streaming(16000, speech.size());
        fed(streaming, speech);
        // The encoder was fed speech but is finished with a different chunk of the same size. The
        // result must follow the chunk given to finish, not the one fed.
        EXPECT_EQ(streaming.finish(other), AudioCompression::encodePCM16(other, 16000));
        // Announced at half its real size, so twice the expected bytes arrive; finish must still
        // give the result for the whole chunk.
        StreamingPCM16Encoder overfed(16000, speech.size() / 2);
        fed(overfed, speech);
        EXPECT_EQ(overfed.finish(speech), AudioCompression::encodePCM16(speech, 16000));
    }
}
