#include "core/audio/StreamMixer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tavik;
using namespace std::chrono_literals;

namespace {

// 16 frames per millisecond at the transport's rate.
constexpr qsizetype framesOf(qint64 ms)
{
    return qsizetype(ms * 16);
}

struct Step {
    enum class Kind { add, end, append, appendLost, advance, pump, drain, pumpWithoutSilence, pumpRefusingMore };
    Kind kind;
    quint32 stream = 0;
    qint64 amount = 0; // frames, or milliseconds for advance
    float value = 0;
};

struct Piece {
    qsizetype frames;
    float first;
    float last;
};

struct MixerCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<Piece> expected;
};

using K = Step::Kind;

Step add(quint32 id)
{
    return {K::add, id};
}
Step end(quint32 id)
{
    return {K::end, id};
}
Step append(quint32 id, qint64 frames, float value)
{
    return {K::append, id, frames, value};
}
Step lost(quint32 id, qint64 frames)
{
    return {K::appendLost, id, frames};
}
Step advance(qint64 ms)
{
    return {K::advance, 0, ms};
}
Step pump()
{
    return {K::pump};
}
Step drain()
{
    return {K::drain};
}

class StreamMixerTable : public ::testing::TestWithParam<MixerCase> {};

TEST_P(StreamMixerTable, MixesAsRealTimeAllows)
{
    VirtualClock clock;
    StreamMixer mixer(clock);
    mixer.start();
    std::vector<Piece> pieces;
    const auto take = [&](bool more) {
        return [&pieces, more](const std::vector<float> &mix) {
            pieces.push_back({qsizetype(mix.size()), mix.front(), mix.back()});
            return more;
        };
    };
    for (const Step &step : GetParam().steps) {
        switch (step.kind) {
        case K::add:
            mixer.addStream(step.stream);
            break;
        case K::end:
            mixer.endStream(step.stream);
            break;
        case K::append: {
            const std::vector<float> samples(std::size_t(step.amount), step.value);
            mixer.append(step.stream, samples.data(), qsizetype(samples.size()));
            break;
        }
        case K::appendLost:
            mixer.append(step.stream, nullptr, step.amount);
            break;
        case K::advance:
            clock.advance(std::chrono::milliseconds(step.amount));
            break;
        case K::pump:
            mixer.pump(false, take(true));
            break;
        case K::drain:
            mixer.pump(true, take(true));
            break;
        case K::pumpWithoutSilence:
            mixer.pump(false, take(true), false);
            break;
        case K::pumpRefusingMore:
            mixer.pump(false, take(false));
            break;
        }
    }
    const std::vector<Piece> &expected = GetParam().expected;
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].frames, expected[i].frames) << i;
        EXPECT_FLOAT_EQ(pieces[i].first, expected[i].first) << i;
        EXPECT_FLOAT_EQ(pieces[i].last, expected[i].last) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMixerTable,
    ::testing::Values(
        MixerCase{"TwoStreamsMixAsFarAsBothDelivered",
                  {add(1), add(2), append(1, framesOf(20), 0.25f), append(2, framesOf(10), 0.5f), pump(),
                   append(2, framesOf(10), 0.5f), pump()},
                  {{framesOf(10), 0.75f, 0.75f}, {framesOf(10), 0.75f, 0.75f}}},
        MixerCase{"AStreamQuietForTheStallTimeIsNoLongerWaitedFor",
                  {add(1), add(2), append(1, framesOf(20), 0.25f), append(2, framesOf(10), 0.5f), pump(), advance(499),
                   pump(), advance(1), pump()},
                  {{framesOf(10), 0.75f, 0.75f}, {framesOf(10), 0.25f, 0.25f}}},
        MixerCase{"ANewStreamIsWaitedForDuringItsGrace",
                  {add(1), add(2), append(1, framesOf(10), 0.25f), pump(), advance(1999), pump(), advance(1), pump()},
                  {{framesOf(10), 0.25f, 0.25f}}},
        MixerCase{"ANewStreamAfterSilenceHoldsUpNoSilenceUntilItDelivers",
                  {advance(150), pump(), add(1), advance(50), pump(), append(1, framesOf(10), 0.25f), pump()},
                  {{800, 0.0f, 0.0f}, {800, 0.0f, 0.0f}, {framesOf(10), 0.25f, 0.25f}}},
        MixerCase{"AnEndedStreamsQueueIsStillMixed",
                  {add(1), append(1, framesOf(10), 0.25f), end(1), pump()},
                  {{framesOf(10), 0.25f, 0.25f}}},
        MixerCase{"LostAudioKeepsTheStreamsTimelineAsSilence",
                  {add(1), lost(1, framesOf(10)), append(1, framesOf(10), 0.25f), pump()},
                  {{framesOf(20), 0.0f, 0.25f}}},
        MixerCase{"NothingPlayingGivesSilenceATenthOfASecondBehind",
                  {advance(149), pump(), advance(1), pump(), pump(), advance(50), pump()},
                  {{800, 0.0f, 0.0f}, {800, 0.0f, 0.0f}}},
        MixerCase{"SilenceStopsWhenTheCaptureTakesNoMore",
                  {advance(300), {K::pumpRefusingMore}, {K::pumpWithoutSilence}},
                  {{800, 0.0f, 0.0f}}},
        MixerCase{"AStopDrainsEverythingPaddingTheShorterStreams",
                  {add(1), add(2), append(1, framesOf(20), 0.25f), append(2, framesOf(10), 0.5f), drain()},
                  {{framesOf(20), 0.75f, 0.25f}}},
        MixerCase{
            "AStopWithNothingPlayingGivesTheSilenceUpToNow", {advance(30), drain()}, {{framesOf(30), 0.0f, 0.0f}}}),
    [](const ::testing::TestParamInfo<MixerCase> &info) { return std::string(info.param.name); });

// A stream quiet for a second after 100 ms of audio: silence stands in for it up to a tenth of a
// second behind real time, then the stream delivers again.
TEST(StreamMixer, AStreamThatWasOnlyLateKeepsTheTrackToRealTimeAndAPausedOneLosesNothing)
{
    struct Case {
        const char *name;
        qint64 deliveredMs; // all at once after the quiet second
        qint64 expectedMs; // the whole track
    } cases[] = {
        // Its backlog: beyond the silence it keeps no more than the server may render ahead.
        {"late", 1000, 1100 + StreamMixer::renderAheadFrames / 16},
        {"paused and resumed", 100, 1100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        StreamMixer mixer(clock);
        mixer.start();
        float last = -1;
        const auto take = [&last](const std::vector<float> &mix) {
            last = mix.back();
            return true;
        };
        mixer.addStream(1);
        clock.advance(100ms);
        const std::vector<float> before(framesOf(100), 0.25f), after(framesOf(c.deliveredMs), 0.5f);
        mixer.append(1, before.data(), qsizetype(before.size()));
        mixer.pump(false, take);
        clock.advance(1000ms);
        mixer.pump(false, take);
        ASSERT_EQ(mixer.emittedFrames(), framesOf(1000));
        EXPECT_FLOAT_EQ(last, 0.0f);
        mixer.append(1, after.data(), qsizetype(after.size()));
        mixer.pump(false, take);
        EXPECT_EQ(mixer.emittedFrames(), framesOf(c.expectedMs));
        EXPECT_FLOAT_EQ(last, 0.5f); // the newest audio is never what goes
    }
}

TEST(StreamMixer, ForgetsEndedStreamsOnlyOnceTheirQueueIsMixed)
{
    VirtualClock clock;
    StreamMixer mixer(clock);
    mixer.start();
    mixer.addStream(1);
    mixer.addStream(2);
    const std::vector<float> samples(160, 0.5f);
    mixer.append(1, samples.data(), 160);
    mixer.endStream(1);
    mixer.endStream(2);
    mixer.dropEndedStreams();
    EXPECT_EQ(mixer.streamCount(), 1u);
    mixer.pump(false, [](const std::vector<float> &) { return true; });
    mixer.dropEndedStreams();
    EXPECT_EQ(mixer.streamCount(), 0u);
    EXPECT_EQ(mixer.emittedFrames(), 160);
}

} // namespace
