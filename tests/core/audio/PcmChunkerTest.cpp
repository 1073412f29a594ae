/*
 * Feeds PCM bytes to a chunker and checks what it reports through two callbacks: a level for an
 * append that it accepts, and a chunk whenever enough bytes are pending. Bytes left over wait for
 * the next append, until finalize returns them as a shorter last chunk or reset drops them.
 * Sequence numbers and times run on from chunk to chunk and start again after a reset. The last
 * test sends muted audio down the same path.
 */
#include "core/audio/PcmChunker.h"
#include "core/audio/AudioMath.h"
#include "core/audio/MicrophoneMutePolicy.h"
#include "core/util/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// A chunker that records what it reports, on a virtual clock.
struct Recorder {
    explicit Recorder(qint64 durationMs, QString source = u"mic"_s)
        : chunker(
            std::move(source), durationMs, [this](float level) { levels.push_back(level); },
            [this](const AudioChunk &chunk) { chunks.push_back(chunk); }, clock)
    {
    }

    // The order of these members matters: the chunker's callbacks write to the vectors and it is
    // handed the clock, so all three are built before it and destroyed after it. The callbacks
    // hold the address of the Recorder, which therefore must not be moved or copied.
    VirtualClock clock;
    std::vector<float> levels;
    std::vector<AudioChunk> chunks;
    PcmChunker chunker;
};

// Steps of 7 wrap around at 256 and repeat only after 256 bytes, so a cut that is off by a byte or
// two shows up in a comparison.
QByteArray ramp(qsizetype byteCount)
{
    QByteArray bytes(byteCount, '\0');
    for (qsizetype i = 0; i < byteCount; ++i)
        bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

} // namespace

TEST(PcmChunker, CutsWholeChunksAndKeepsTheRestPending)
{
    Recorder r(1000);
    const QByteArray first = ramp(32000);
    r.chunker.append(first, 16000);
    ASSERT_EQ(r.levels.size(), 1u);
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(r.chunks[0], (AudioChunk{u"mic"_s, first, 16000, 1, 0, 1000, r.clock.wallNowMs(), {}}));

    r.clock.advance(1s);
    // 64002 bytes: two whole chunks and one sample more, so a single append gives one level but
    // two chunks.
    const QByteArray second = ramp(2 * 32000 + 2);
    r.chunker.append(second, 16000);
    EXPECT_EQ(r.levels.size(), 2u);
    ASSERT_EQ(r.chunks.size(), 3u);
    EXPECT_EQ(r.chunks[1].seq, 2);
    EXPECT_EQ(r.chunks[1].startMs, 1000);
    EXPECT_EQ(r.chunks[1].endMs, 2000);
    EXPECT_EQ(r.chunks[2].seq, 3);
    EXPECT_EQ(r.chunks[2].startMs, 2000);
    EXPECT_EQ(r.chunks[2].endMs, 3000);
    EXPECT_EQ(r.chunks[1].pcm16, second.first(32000));
    EXPECT_EQ(r.chunks[2].pcm16, second.sliced(32000, 32000));
    // The capture time is the clock's reading at the append, whereas start and end are counted
    // from the audio itself.
    EXPECT_EQ(r.chunks[2].capturedAtMs, r.clock.wallNowMs());

    // The two pending bytes become the last chunk.
    const auto last = r.chunker.finalize(16000);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->pcm16, second.last(2));
    EXPECT_EQ(last->seq, 4);
    EXPECT_EQ(last->startMs, 3000);
    // One sample lasts 0.0625 ms at 16 kHz; the duration is raised to the minimum of 1 ms.
    EXPECT_EQ(last->endMs, 3001);
    EXPECT_EQ(r.levels.size(), 2u) << "finalize reports no level";
}

TEST(PcmChunker, LevelIsOfTheNewBytesOnly)
{
    Recorder r(20);
    r.chunker.append(QByteArray(100, '\0'), 16000);
    // The 100 zero bytes are still pending, as a 20 ms chunk needs 640. Counting them in would
    // pull this level well below the 0.491 that samples of 1000 give alone.
    r.chunker.append(QByteArray::fromHex("e803e803"), 16000); // two samples of 1000
    ASSERT_EQ(r.levels.size(), 2u);
    EXPECT_EQ(r.levels[0], 0.0f);
    EXPECT_NEAR(r.levels[1], 0.491f, 0.001f);
}

TEST(PcmChunker, ByteBoundariesAndTiling)
{
    Recorder r(20);
    // Feed odd-sized pieces; chunks must still be exactly 640 bytes and tile 20 ms apart.
    for (int i = 0; i < 101; ++i)
        r.chunker.append(ramp(i % 2 ? 333 : 1), 16000);
    // The pieces hold 51 * 1 + 50 * 333 = 16701 bytes, enough for 26 chunks with 61 bytes left
    // pending. Without this check an empty list would pass the loop below untested.
    ASSERT_FALSE(r.chunks.empty());
    for (std::size_t n = 0; n < r.chunks.size(); ++n) {
        EXPECT_EQ(r.chunks[n].pcm16.size(), 640);
        EXPECT_EQ(r.chunks[n].seq, qint64(n + 1));
        EXPECT_EQ(r.chunks[n].startMs, qint64(n) * 20);
        EXPECT_EQ(r.chunks[n].endMs, qint64(n + 1) * 20);
    }
}

TEST(PcmChunker, EmptyAndSingleByteInput)
{
    Recorder r(1000);
    r.chunker.append(QByteArray(), 16000);
    EXPECT_TRUE(r.levels.empty());

    r.chunker.append(QByteArray(1, '\x01'), 16000);
    // A lone byte counts as input and so reports a level, but it makes no sample and reads 0.
    ASSERT_EQ(r.levels.size(), 1u);
    EXPECT_EQ(r.levels[0], 0.0f);
    try {
        r.chunker.finalize(16000);
        FAIL() << "an incomplete sample was flushed";
    } catch (const PcmChunkerError &error) {
        EXPECT_EQ(error, PcmChunkerError::incompleteSample(1));
        EXPECT_EQ(error.description(), u"PCM16 payload ended with an incomplete sample (pending bytes: 1)"_s);
    }
    // The byte stays pending: one more byte completes the sample.
    r.chunker.append(QByteArray(1, '\x02'), 16000);
    const auto flushed = r.chunker.finalize(16000);
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(flushed->pcm16, QByteArray::fromHex("0102"));
}

TEST(PcmChunker, FinalizeAndReset)
{
    Recorder r(1000);
    EXPECT_FALSE(r.chunker.finalize(16000).has_value());

    r.chunker.append(ramp(32000 + 16), 16000); // one chunk and 8 samples
    const auto tail = r.chunker.finalize(16000);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->pcm16.size(), 16);
    EXPECT_EQ(tail->startMs, 1000);
    // 8 samples are 0.5 ms, a tie that rounds to 0 and is raised to 1, hence 1001.
    EXPECT_EQ(tail->endMs, 1001);
    EXPECT_EQ(tail->seq, 2);
    // Nothing pending: numbering and time stay where they were.
    EXPECT_FALSE(r.chunker.finalize(16000).has_value());

    r.chunker.append(QByteArray(1, '\x01'), 16000);
    r.chunker.reset();
    r.chunker.append(ramp(32000), 16000);
    // Two and not three: finalize hands its chunk to the caller and does not report it through the
    // callback.
    ASSERT_EQ(r.chunks.size(), 2u);
    EXPECT_EQ(r.chunks[1].seq, 1);
    EXPECT_EQ(r.chunks[1].startMs, 0);
    EXPECT_EQ(r.chunks[1].pcm16, ramp(32000)) << "reset drops the pending byte";
}

TEST(PcmChunker, ConstructionValidatesTheDuration)
{
    EXPECT_THROW(Recorder(19), AudioMathError);
    EXPECT_THROW(Recorder(1001), AudioMathError);
    EXPECT_NO_THROW(Recorder(20));
    EXPECT_NO_THROW(Recorder(1000));
}

TEST(PcmChunker, RefusesRatesThatCannotFormAChunk)
{
    Recorder r(20);
    // At 1 Hz, 20 ms is 0.02 samples, which gives a chunk size of 0 just as the zero and negative
    // rates do.
    for (qint64 rate : {qint64(0), qint64(-16000), qint64(1)}) {
        r.chunker.append(ramp(640), rate);
        EXPECT_FALSE(r.chunker.finalize(rate).has_value());
    }
    EXPECT_TRUE(r.levels.empty());
    EXPECT_TRUE(r.chunks.empty());
    r.chunker.append(ramp(640), 16000);
    // One chunk shows that the refused appends left nothing pending; had their 1920 bytes been
    // kept, four chunks would come out here.
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(r.chunks[0].seq, 1);
}

TEST(PcmChunker, RateOfTheCurrentCallCutsPendingBytes)
{
    Recorder r(20);
    r.chunker.append(ramp(600), 16000);
    r.chunker.append(ramp(600), 48000); // 48 kHz chunk: 1920 bytes, not yet reached
    EXPECT_TRUE(r.chunks.empty());
    // 600 + 600 + 720 bytes make exactly the 1920 of 20 ms at 48 kHz. The first 600 arrived at 16
    // kHz, yet they are cut, labelled and timed at the rate of the call that completes the chunk.
    r.chunker.append(ramp(720), 48000);
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(r.chunks[0].pcm16.size(), 1920);
    EXPECT_EQ(r.chunks[0].sampleRate, 48000);
    EXPECT_EQ(r.chunks[0].endMs, 20);
}

TEST(MicrophoneMutePolicy, MutedSamplesBecomeSilenceOfTheSameLength)
{
    const QByteArray pcm = QByteArray::fromHex("01020304");
    // The length has to survive muting because the chunker derives its cuts and times from the
    // byte count.
    EXPECT_EQ(MicrophoneMutePolicy::transportPCM16(pcm, true), QByteArray(4, '\0'));
    EXPECT_EQ(MicrophoneMutePolicy::transportPCM16(pcm, false), pcm);
    EXPECT_TRUE(MicrophoneMutePolicy::transportPCM16(QByteArray(), true).isEmpty());

    // Through a chunker, muted audio reads level 0 and keeps its numbering and timing.
    Recorder r(20);
    r.chunker.append(MicrophoneMutePolicy::transportPCM16(ramp(640), true), 16000);
    ASSERT_EQ(r.chunks.size(), 1u);
    EXPECT_EQ(r.levels[0], 0.0f);
    EXPECT_EQ(r.chunks[0].pcm16, QByteArray(640, '\0'));
    EXPECT_EQ(r.chunks[0].endMs, 20);
}
