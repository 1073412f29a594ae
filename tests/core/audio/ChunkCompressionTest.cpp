#include "SyntheticAudio.h"

#include "core/audio/ChunkCompression.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

AudioChunk chunkOf(const QString &source, qint64 seq, const QByteArray &pcm16, qint64 sampleRate = 16000)
{
    AudioChunk chunk;
    chunk.source = source;
    chunk.seq = seq;
    chunk.pcm16 = pcm16;
    chunk.sampleRate = sampleRate;
    return chunk;
}

} // namespace

// Started ahead on the pool, an encoding is handed to its own chunk's send only; any other chunk
// is compressed at its send.
TEST(ChunkCompression, GivesAnEncodingStartedAheadOnlyToTheChunkItWasStartedFor)
{
    const QByteArray pcm = test::speechLikePcm16(1000);
    const QByteArray samePcmElsewhere(pcm.constData(), pcm.size());
    ChunkCompression compression;
    compression.prepare(chunkOf(u"mic"_s, 1, test::speechLikePcm16(80))); // compressed when sent
    EXPECT_EQ(compression.startedCount(), 0u);
    compression.prepare(chunkOf(u"mic"_s, 1, pcm));
    compression.prepare(chunkOf(u"mic"_s, 1, pcm)); // already under way
    EXPECT_EQ(compression.startedCount(), 1u);

    for (const AudioChunk &other :
         {chunkOf(u"mic"_s, 1, test::speechLikePcm16(1000, 16000, 1.0)), chunkOf(u"system"_s, 1, pcm),
          chunkOf(u"mic"_s, 2, pcm), chunkOf(u"mic"_s, 1, pcm, 48000)}) {
        const std::shared_ptr<ChunkEncoding> atTheSend = compression.encodingFor(other);
        ASSERT_NE(atTheSend, nullptr);
        EXPECT_TRUE(atTheSend->isFor(other.pcm16, other.sampleRate));
        EXPECT_EQ(compression.startedCount(), 1u);
    }
    const std::shared_ptr<ChunkEncoding> taken = compression.encodingFor(chunkOf(u"mic"_s, 1, samePcmElsewhere));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(compression.startedCount(), 0u);
    EXPECT_EQ(taken->result(), AudioCompression::encodePCM16(pcm, 16000));

    // Chunks that are never sent are let go, oldest first.
    for (qint64 seq = 1; seq <= qint64(ChunkCompression::capacity) + 1; ++seq)
        compression.prepare(chunkOf(u"system"_s, seq, pcm));
    EXPECT_EQ(compression.startedCount(), ChunkCompression::capacity);
    compression.encodingFor(chunkOf(u"system"_s, 1, pcm));
    EXPECT_EQ(compression.startedCount(), ChunkCompression::capacity);
    compression.encodingFor(chunkOf(u"system"_s, 2, pcm));
    EXPECT_EQ(compression.startedCount(), ChunkCompression::capacity - 1);
}

// The encoding a chunk brings from its capture is the one its send gets, unless it is another
// chunk's; such a chunk starts nothing ahead.
TEST(ChunkCompression, KeepsTheEncodingAChunkWasCapturedWith)
{
    const QByteArray pcm = test::speechLikePcm16(1000);
    ChunkCompression compression;
    AudioChunk captured = chunkOf(u"mic"_s, 1, pcm);
    captured.encoding = ChunkEncoding::promised(pcm, 16000);
    compression.prepare(captured);
    EXPECT_EQ(compression.startedCount(), 0u);
    AudioChunk mislabelled = chunkOf(u"mic"_s, 2, pcm);
    mislabelled.encoding = ChunkEncoding::promised(test::speechLikePcm16(1000, 16000, 1.0), 16000);
    compression.prepare(mislabelled);

    EXPECT_EQ(compression.encodingFor(captured), captured.encoding);
    const std::shared_ptr<ChunkEncoding> other = compression.encodingFor(mislabelled);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, mislabelled.encoding);
    EXPECT_EQ(other->result(), AudioCompression::encodePCM16(pcm, 16000));
    mislabelled.encoding->release();
}
