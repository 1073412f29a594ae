#include "core/upload/AudioDelayEpisodeTracker.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

using Kind = AudioDelayTransition::Kind;

// One acknowledgement: time, capture-to-ack delay, optional send-to-ack delay, queue length,
// with 2 in flight of a window of 4 unless said otherwise.
struct Ack {
    qint64 now;
    qint64 captureToAck;
    std::optional<qint64> sendToAck = std::nullopt;
    qint64 pending = 0;
    qint64 inFlight = 2;
};

AudioDelayTransition feed(AudioDelayEpisodeTracker &t, const Ack &a)
{
    return t.observe(a.now, a.captureToAck, a.sendToAck, a.pending, a.inFlight, 4);
}

// Feeds acknowledgements and returns the kind each produced.
std::vector<Kind> kinds(AudioDelayEpisodeTracker &t, std::initializer_list<Ack> acks)
{
    std::vector<Kind> out;
    for (const Ack &a : acks)
        out.push_back(feed(t, a).kind);
    return out;
}

} // namespace

TEST(AudioDelayEpisodeTracker, StartsAtTheWarningThreshold)
{
    AudioDelayEpisodeTracker t;
    EXPECT_EQ(feed(t, {1000, 1999}), AudioDelayTransition::none());
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(feed(t, {1000, 2000, std::nullopt, 7, 3}),
              AudioDelayTransition::started({0, 1, 1, 2000, std::nullopt, 7, 3}));
    EXPECT_TRUE(t.isActive());
}

// Each row starts an episode at t = 10000 (delay 2500) and then feeds its acknowledgements.
struct EpisodeRow {
    const char *name;
    std::vector<Ack> acks;
    std::vector<Kind> expected;
};

class AudioDelayEpisodes : public ::testing::TestWithParam<EpisodeRow> {};

TEST_P(AudioDelayEpisodes, RecoverAndSampleAsSpecified)
{
    AudioDelayEpisodeTracker t;
    ASSERT_EQ(feed(t, {10000, 2500}).kind, Kind::started);
    std::vector<Kind> got;
    for (const Ack &a : GetParam().acks)
        got.push_back(feed(t, a).kind);
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioDelayEpisodes,
    ::testing::Values(
        // One healthy acknowledgement never ends an episode; a second one 1000 ms later does.
        EpisodeRow{"healthyRunOf999", {{11000, 500}, {11999, 500}}, {Kind::none, Kind::none}},
        EpisodeRow{"healthyRunOf1000", {{11000, 500}, {12000, 500}}, {Kind::none, Kind::recovered}},
        // 1500 ms is neither delayed nor healthy: it breaks the run, which restarts afterwards.
        EpisodeRow{"brokenRun",
                   {{11000, 500}, {11500, 1500}, {12000, 500}, {12999, 500}, {13000, 1000}},
                   {Kind::none, Kind::none, Kind::none, Kind::none, Kind::recovered}},
        // A queue of exactly maxInFlight is healthy; one more is not.
        EpisodeRow{"queueAtWindow",
                   {{11000, 100, std::nullopt, 4}, {12000, 100, std::nullopt, 4}},
                   {Kind::none, Kind::recovered}},
        EpisodeRow{"queueAboveWindow",
                   {{11000, 100, std::nullopt, 4}, {12000, 100, std::nullopt, 5}, {13000, 100}},
                   {Kind::none, Kind::none, Kind::none}},
        // Sampling: first at least 5000 ms after the start, then again 5000 ms after that sample.
        EpisodeRow{"sampling",
                   {{14999, 2500}, {15000, 2500}, {19999, 2500}, {20000, 2500}, {26000, 1500}},
                   {Kind::none, Kind::sampled, Kind::none, Kind::sampled, Kind::sampled}},
        // A recovery that falls due at a sampling time reports only the recovery.
        EpisodeRow{"recoveryBeatsSample", {{14000, 100}, {15000, 100}}, {Kind::none, Kind::recovered}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AudioDelayEpisodeTracker, FoldsPeaksAndCountsIntoTheReports)
{
    AudioDelayEpisodeTracker t;
    ASSERT_EQ(feed(t, {10000, 2100, std::nullopt, 3, 2}).kind, Kind::started);
    EXPECT_EQ(feed(t, {11000, 2600, std::nullopt, 9, 4}), AudioDelayTransition::none());
    // The first send delay counts from 0, not from an absent peak.
    EXPECT_EQ(feed(t, {15000, 1200, 300, 1, 1}), AudioDelayTransition::sampled({5000, 3, 2, 2600, 300, 9, 4}));
    EXPECT_EQ(feed(t, {15500, 800, 200, 0, 1}), AudioDelayTransition::none());
    EXPECT_EQ(feed(t, {16500, 900, std::nullopt, 0, 0}),
              AudioDelayTransition::recovered({6500, 5, 2, 2600, 300, 9, 4}));
    EXPECT_FALSE(t.isActive());
}

TEST(AudioDelayEpisodeTracker, ResetDropsTheEpisodeSilentlyAndTheNextStartsFromZero)
{
    AudioDelayEpisodeTracker t;
    EXPECT_EQ(kinds(t, {{10000, 3000, 900, 8, 4}, {11000, 500}}), (std::vector{Kind::started, Kind::none}));
    t.reset();
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(feed(t, {11500, 500}), AudioDelayTransition::none());
    EXPECT_EQ(feed(t, {20000, 2000}), AudioDelayTransition::started({0, 1, 1, 2000, std::nullopt, 0, 2}));
}
