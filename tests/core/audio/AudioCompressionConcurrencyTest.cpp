#include "SyntheticAudio.h"

#include "core/audio/AudioCompression.h"
#include "core/audio/ChunkEncoding.h"
#include "core/audio/PcmChunker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

// Chunks are compressed on several threads at once, and the encoders' tables are reused between
// chunks: every chunk must still come out exactly as it does alone.
TEST(AudioCompressionConcurrency, ChunksCompressedAtOnceOnManyThreadsComeOutAsAlone)
{
    const std::vector<QByteArray> chunks{
        test::speechLikePcm16(80), test::speechLikePcm16(1000, 16000, 2.0), // Opus, beside the LZMA attempt
        test::silencePcm16(1000),  test::speechLikePcm16(313, 16000, 5.0),
        test::noisePcm16(9900),    test::silencePcm16(80),
    };
    std::vector<EncodedPCM16> alone;
    for (const QByteArray &chunk : chunks)
        alone.push_back(AudioCompression::encodePCM16(chunk, 16000));

    constexpr int threadCount = 4;
    constexpr int rounds = 6;
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < chunks.size(); ++i) {
                    // Each thread walks the chunks in its own order, so that sizes interleave.
                    const std::size_t at = (i + std::size_t(t)) % chunks.size();
                    if (!(AudioCompression::encodePCM16(chunks[at], 16000) == alone[at]))
                        ++mismatches[std::size_t(t)];
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(mismatches[std::size_t(t)], 0) << "thread " << t;
}

// A chunk's compression asked for on several threads at the same moment (the thread started ahead,
// the send): every asker waits for the one compression and gets what compressing it alone gives.
// (Threads of the program's own rather than Qt's pool, whose locks this build cannot see.)
TEST(ChunkEncoding, AskedForOnManyThreadsAtOnceGivesEveryAskerTheChunkAsAlone)
{
    for (const QByteArray &chunk : {test::speechLikePcm16(1000, 16000, 3.0), test::silencePcm16(1000)}) {
        const EncodedPCM16 alone = AudioCompression::encodePCM16(chunk, 16000);
        const auto ahead = std::make_shared<ChunkEncoding>(chunk, 16000);
        std::vector<EncodedPCM16> results(4);
        std::vector<std::thread> askers;
        for (EncodedPCM16 &result : results)
            askers.emplace_back([&ahead, &result] { result = ahead->result(); });
        for (std::thread &asker : askers)
            asker.join();
        for (const EncodedPCM16 &result : results)
            EXPECT_EQ(result, alone);
    }

    const auto broken = std::make_shared<ChunkEncoding>(QByteArray(3, '\x01'), 16000);
    for (int ask = 0; ask < 2; ++ask) {
        try {
            broken->result();
            ADD_FAILURE() << "an incomplete sample was compressed";
        } catch (const AudioCompressionError &error) {
            EXPECT_EQ(error, AudioCompressionError::incompletePCM16Sample(3));
        }
    }
}

// A promised encoding (the capture's encoder finishing it) is waited for, and compressed by the
// one who asks once its maker gives it up.
TEST(ChunkEncoding, APromisedEncodingIsWaitedForAndCompressedByTheAskerWhenGivenUp)
{
    const QByteArray chunk = test::speechLikePcm16(1000, 16000, 1.0);
    EncodedPCM16 made;
    made.encoding = u"made while captured"_s;

    const auto promised = ChunkEncoding::promised(chunk, 16000);
    // Nothing to take without waiting until it is made.
    EXPECT_FALSE(promised->finished());
    EncodedPCM16 waited;
    std::thread asker([&] { waited = promised->result(); });
    promised->fulfil([&](const QByteArray &pcm16) {
        EXPECT_EQ(pcm16, chunk);
        return made;
    });
    asker.join();
    EXPECT_EQ(waited, made);
    EXPECT_EQ(promised->finished(), made);
    promised->release(); // too late: it is done
    EXPECT_EQ(promised->result(), made);

    const auto givenUp = ChunkEncoding::promised(chunk, 16000);
    EncodedPCM16 compressed;
    std::thread secondAsker([&] { compressed = givenUp->result(); });
    givenUp->release();
    secondAsker.join();
    EXPECT_EQ(compressed, AudioCompression::encodePCM16(chunk, 16000));
}

// Chunks long enough for Opus are compressed on the chunker's own thread while they are captured:
// each chunk carries its compression, the same as compressing it whole, across a reset and when the
// chunker is gone before anybody asked.
TEST(CaptureChunkEncoder, EveryChunkCarriesWhatCompressingItWholeGives)
{
    std::vector<AudioChunk> chunks;
    const auto capture = [](PcmChunker &chunker, const QByteArray &pcm) {
        for (qsizetype at = 0; at < pcm.size(); at += 320)
            chunker.append(QByteArrayView(pcm).sliced(at, std::min<qsizetype>(320, pcm.size() - at)), 16000);
    };
    {
        PcmChunker chunker(u"mic"_s, 1000, nullptr, [&](const AudioChunk &chunk) { chunks.push_back(chunk); });
        capture(chunker,
                test::speechLikePcm16(1000) + test::silencePcm16(1000) + test::speechLikePcm16(1500, 16000, 2.0));
        chunker.reset();
        capture(chunker, test::speechLikePcm16(1000, 16000, 4.0));
        // Destroyed at once: the last cut may still wait for the chunker's thread.
    }
    {
        PcmChunker shortChunks(u"mic"_s, 80, nullptr, [&](const AudioChunk &chunk) { chunks.push_back(chunk); });
        capture(shortChunks, test::speechLikePcm16(80));
    }
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[3].seq, 1);
    for (const AudioChunk &chunk : chunks) {
        if (chunk.pcm16.size() <= AudioCompression::lzmaThresholdBytes) {
            EXPECT_EQ(chunk.encoding, nullptr) << "compressed at once when sent";
            continue;
        }
        ASSERT_NE(chunk.encoding, nullptr);
        EXPECT_TRUE(chunk.encoding->isFor(chunk.pcm16, chunk.sampleRate));
        EXPECT_EQ(chunk.encoding->result(), AudioCompression::encodePCM16(chunk.pcm16, 16000)) << chunk.seq;
    }
}
