#include "SyntheticAudio.h"

#include "core/audio/ChunkEncoding.h"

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

// Started ahead on the pool, an encoding is handed to its own chunk's send only.
TEST(ChunkEncodingsAhead, GivesAnEncodingOnlyToTheChunkItWasStartedFor)
{
    const QByteArray pcm = test::speechLikePcm16(1000);
    const QByteArray samePcmElsewhere(pcm.constData(), pcm.size());
    ChunkEncodingsAhead ahead;
    ahead.start(chunkOf(u"mic"_s, 1, test::speechLikePcm16(80))); // compressed when sent
    EXPECT_EQ(ahead.size(), 0u);
    ahead.start(chunkOf(u"mic"_s, 1, pcm));
    ahead.start(chunkOf(u"mic"_s, 1, pcm)); // already under way
    EXPECT_EQ(ahead.size(), 1u);

    EXPECT_EQ(ahead.take(u"mic"_s, 1, test::speechLikePcm16(1000, 16000, 1.0), 16000), nullptr);
    EXPECT_EQ(ahead.take(u"system"_s, 1, pcm, 16000), nullptr);
    EXPECT_EQ(ahead.take(u"mic"_s, 2, pcm, 16000), nullptr);
    EXPECT_EQ(ahead.take(u"mic"_s, 1, pcm, 48000), nullptr);
    const std::shared_ptr<ChunkEncoding> taken = ahead.take(u"mic"_s, 1, samePcmElsewhere, 16000);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->result(), AudioCompression::encodePCM16(pcm, 16000));
    EXPECT_EQ(ahead.take(u"mic"_s, 1, pcm, 16000), nullptr);

    // Chunks that are never sent are let go, oldest first.
    for (qint64 seq = 1; seq <= qint64(ChunkEncodingsAhead::capacity) + 1; ++seq)
        ahead.start(chunkOf(u"system"_s, seq, pcm));
    EXPECT_EQ(ahead.size(), ChunkEncodingsAhead::capacity);
    EXPECT_EQ(ahead.take(u"system"_s, 1, pcm, 16000), nullptr);
    EXPECT_NE(ahead.take(u"system"_s, 2, pcm, 16000), nullptr);
}

// The encoding a chunk brings from its capture is the one its send gets, unless it is another
// chunk's.
TEST(ChunkEncodingsAhead, KeepsTheEncodingAChunkWasCapturedWith)
{
    const QByteArray pcm = test::speechLikePcm16(1000);
    ChunkEncodingsAhead ahead;
    AudioChunk captured = chunkOf(u"mic"_s, 1, pcm);
    captured.encoding = ChunkEncoding::promised(pcm, 16000);
    ahead.start(captured);
    AudioChunk mislabelled = chunkOf(u"mic"_s, 2, pcm);
    mislabelled.encoding = ChunkEncoding::promised(test::speechLikePcm16(1000, 16000, 1.0), 16000);
    ahead.start(mislabelled);

    EXPECT_EQ(ahead.take(u"mic"_s, 1, pcm, 16000), captured.encoding);
    const std::shared_ptr<ChunkEncoding> other = ahead.take(u"mic"_s, 2, pcm, 16000);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, mislabelled.encoding);
    EXPECT_EQ(other->result(), AudioCompression::encodePCM16(pcm, 16000));
    mislabelled.encoding->release();
}
