/*
 * Exercises the bookkeeping around audio uploads: how many chunks may be under way, which ones
 * are, and which sources still wait for their last acknowledgement. The policy derives a limit
 * from the chunk duration, the window enforces a limit by key and remembers send times, and the
 * fence keeps the latest recorded number per source. Keys pair a source with a sequence number, so
 * equal numbers from two sources stay distinct. Misuse ends the process instead of returning an
 * error, which the death tests confirm.
 */
#include "core/upload/AudioUploadWindow.h"
#include "core/upload/AudioCaptureFence.h"
#include "core/upload/AudioUploadPolicy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(AudioUploadPolicy, MaxInFlightCoversFourSecondsOfAudio)
{
    // The limit is 4000 ms divided by the chunk duration, rounded up and never below 1. For 300 ms
    // that is 13.3, hence 14, and 4001 ms still permits one chunk.
    const std::pair<qint64, qint64> rows[] = {
        {1000, 4}, {999, 5}, {300, 14}, {80, 50}, {20, 200}, {1, 4000}, {4000, 1}, {4001, 1}, {10000, 1},
    };
    for (auto [durationMs, expected] : rows)
        EXPECT_EQ(AudioUploadPolicy::maxInFlight(durationMs), expected) << durationMs;
}

TEST(AudioUploadWindow, OneSlotOpensAgainOnAcknowledgement)
{
    AudioUploadWindow window(1);
    const AudioUploadKey key(u"mic"_s, 1);
    EXPECT_TRUE(window.canSend());
    window.markSent(key, 1'700'000'000'123);
    EXPECT_FALSE(window.canSend());
    EXPECT_TRUE(window.contains(key));
    EXPECT_FALSE(window.contains(AudioUploadKey(u"system"_s, 1)));

    EXPECT_EQ(window.markAcknowledged(key), 1'700'000'000'123);
    EXPECT_TRUE(window.canSend());
    EXPECT_EQ(window.inFlightCount(), 0);
    // A repeated acknowledgement is not a contract violation: the key is gone, so there is no send
    // time to return and the window is unchanged.
    EXPECT_EQ(window.markAcknowledged(key), std::nullopt);
}

TEST(AudioUploadWindow, UnsentAndResetKeepTheLimit)
{
    AudioUploadWindow window(3);
    window.markSent(AudioUploadKey(u"mic"_s, 1), 10);
    window.markSent(AudioUploadKey(u"system"_s, 1), 20);
    // The copy serves as a snapshot, so the equality check below proves that taking back an
    // unknown key alters nothing.
    const AudioUploadWindow before = window;
    EXPECT_EQ(window.markUnsent(AudioUploadKey(u"mic"_s, 7)), std::nullopt);
    EXPECT_EQ(window, before);

    EXPECT_EQ(window.markUnsent(AudioUploadKey(u"system"_s, 1)), 20);
    EXPECT_EQ(window.inFlightCount(), 1);
    // An unsent chunk may go out again.
    window.markSent(AudioUploadKey(u"system"_s, 1), 30);
    window.reset();
    EXPECT_EQ(window.inFlightCount(), 0);
    EXPECT_EQ(window.maxInFlight(), 3);
}

TEST(AudioCaptureFence, ReportsSourcesWhoseLastChunkIsNotAcknowledged)
{
    AudioCaptureFence fence;
    for (qint64 seq : {1, 2, 3})
        fence.record(AudioUploadKey(u"mic"_s, seq));
    fence.record(AudioUploadKey(u"system"_s, 1));

    using Map = QMap<QString, qint64>;
    // Each pair maps acknowledged numbers to what is still missing. The missing value is the last
    // number recorded, not the first gap: with mic acknowledged to 2, the answer is 3.
    // Acknowledgements beyond the last record, or for a source never recorded, are harmless.
    const std::pair<Map, Map> rows[] = {
        {Map{{u"mic"_s, 3}}, Map{{u"system"_s, 1}}},   {Map{{u"mic"_s, 2}}, Map{{u"mic"_s, 3}, {u"system"_s, 1}}},
        {Map{}, Map{{u"mic"_s, 3}, {u"system"_s, 1}}}, {Map{{u"mic"_s, 3}, {u"system"_s, 1}, {u"other"_s, 9}}, Map{}},
        {Map{{u"mic"_s, 4}, {u"system"_s, 2}}, Map{}},
    };
    for (const auto &[acknowledged, missing] : rows)
        EXPECT_EQ(fence.missingAcknowledgements(acknowledged), missing);

    fence.reset();
    EXPECT_TRUE(fence.missingAcknowledgements({}).isEmpty());
    fence.record(AudioUploadKey(u"mic"_s, 1)); // numbering starts again after a reset
    EXPECT_EQ(fence.sequences().value(u"mic"_s), 1);
}

TEST(UploadBookkeepingDeathTest, BrokenContractsStopTheProcess)
{
    // The threadsafe style runs each death test in a freshly started process, which avoids forking
    // while other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Numbers within a source must follow without gaps, so going from 1 to 3 is a violation.
    EXPECT_DEATH(
        {
            AudioCaptureFence fence;
            fence.record(AudioUploadKey(u"mic"_s, 1));
            fence.record(AudioUploadKey(u"mic"_s, 3));
        },
        "contract violated");
    // The window has room for two here, so it is the repeated key that stops the process and not
    // the limit.
    EXPECT_DEATH(
        {
            AudioUploadWindow window(2);
            window.markSent(AudioUploadKey(u"mic"_s, 1), 0);
            window.markSent(AudioUploadKey(u"mic"_s, 1), 0);
        },
        "contract violated");
    EXPECT_DEATH(
        {
            AudioUploadWindow window(1);
            window.markSent(AudioUploadKey(u"mic"_s, 1), 0);
            window.markSent(AudioUploadKey(u"mic"_s, 2), 0);
        },
        "contract violated");
    EXPECT_DEATH(AudioUploadWindow(0), "contract violated");
}
