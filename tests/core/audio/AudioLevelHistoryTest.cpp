/*
 * Checks a fixed-length window of audio levels from filling it, through pushing new levels in at
 * the right, to clearing and comparing. The newest level is the last element, and unused slots on
 * the left read 0.
 */
#include "core/audio/AudioLevelHistory.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavik;

TEST(AudioLevelHistory, InitialValuesAreClampedAndRightAligned)
{
    struct Row {
        qint64 capacity;
        QList<float> initial;
        QList<float> expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {4, {0.5f, 2.0f, -1.0f}, {0.0f, 0.5f, 1.0f, 0.0f}},
        {4, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.2f, 0.3f, 0.4f, 0.5f}},
        {3, {}, {0.0f, 0.0f, 0.0f}},
        {24, {}, QList<float>(24, 0.0f)},
        // Out of contract: capacity raised to 2, non-finite levels count as 0.
        {0, {0.7f}, {0.0f, 0.7f}},
        {2, {nan, std::numeric_limits<float>::infinity()}, {0.0f, 0.0f}},
    };
    for (const Row &row : rows) {
        const AudioLevelHistory history(row.capacity, row.initial);
        EXPECT_EQ(history.values(), row.expected) << "capacity " << row.capacity;
        // The length of the expected list doubles as the expected capacity, so the row that asks
        // for 0 also checks that the capacity became 2.
        EXPECT_EQ(history.capacity(), row.expected.size());
    }
}

TEST(AudioLevelHistory, AppendResetAndEquality)
{
    AudioLevelHistory history(4, {0.5f, 2.0f, -1.0f});
    history.append(0.25f);
    EXPECT_EQ(history.values(), (QList<float>{0.5f, 1.0f, 0.0f, 0.25f}));
    EXPECT_EQ(history.currentLevel(), 0.25f);

    history.append(7.0f);
    EXPECT_EQ(history.currentLevel(), 1.0f);
    // The 7.0 before this had already pushed out 0.5 and entered as 1.0; ignoring NaN means that
    // no slot moves after that.
    history.append(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(history.values(), (QList<float>{1.0f, 0.0f, 0.25f, 1.0f})) << "NaN is ignored";

    EXPECT_NE(history, AudioLevelHistory(4));
    history.reset();
    EXPECT_EQ(history, AudioLevelHistory(4));
    // Both hold nothing but zeros, so it is the capacity that makes them differ.
    EXPECT_NE(AudioLevelHistory(4), AudioLevelHistory(5));
}
