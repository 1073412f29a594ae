/*
 * Tests a mixer that sums several float streams into one track paced by a clock. Audio and stream
 * events go in, and a pump hands the mix out in pieces to a callback, whose return value says
 * whether to go on. Short step scripts in a table check which pieces the pumps give. MixerFeed
 * then plays longer scenes, pumping after each delivery and tick, and compares the track as runs
 * of equal values. The clock is virtual and moves only when a test advances it, so the expected
 * times are exact.
 */
#include "core/audio/StreamMixer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace tavik;
using namespace std::chrono_literals;

namespace {

// 16 frames per millisecond at the transport's rate.
constexpr qsizetype framesOf(qint64 ms)
{
    return qsizetype(ms * 16);
}

// One instruction of a scripted case. Fields that a kind does not use keep their zero defaults, as
// in {K::pump}.
struct Step {
    enum class Kind { add, end, append, appendLost, advance, pump, drain, pumpWithoutSilence, pumpRefusingMore };
    Kind kind;
    quint32 stream = 0;
    qint64 amount = 0; // frames, or milliseconds for advance
    float value = 0;
};

// What one callback received, reduced to its length and its two end samples. The scripts feed
// constant values, so a change of level inside a piece shows as `first` and `last` being
// different.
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
    // Builds the callback for a pump. `more` is the answer it gives after each piece: false tells
    // the pump to stop there, even if more is due.
    const auto take = [&](bool more) {
        return [&pieces, more](const std::vector<float> &mix) {
            // front() and back() rely on the pump never handing over an empty mix.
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
            // This buffer is gone at the end of the step while the pump comes in a later one, so
            // append may not hold on to the pointer.
            const std::vector<float> samples(std::size_t(step.amount), step.value);
            mixer.append(step.stream, samples.data(), qsizetype(samples.size()));
            break;
        }
        case K::appendLost:
            // A null pointer with a frame count reports audio that was lost: there are no samples,
            // but the stream's time still moves on by that many frames.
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
            // The last argument forbids filling in silence. After 300 ms with one 50 ms piece
            // taken, 150 ms of silence are still due, and this pump must not give them.
            mixer.pump(false, take(true), false);
            break;
        case K::pumpRefusingMore:
            mixer.pump(false, take(false));
            break;
        }
    }
    const std::vector<Piece> &expected = GetParam().expected;
    // Fatal, because the loop indexes both lists by the same position.
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].frames, expected[i].frames) << i;
        EXPECT_FLOAT_EQ(pieces[i].first, expected[i].first) << i;
        EXPECT_FLOAT_EQ(pieces[i].last, expected[i].last) << i;
    }
}

// Silence comes in pieces of 800 frames, or 50 ms, and stays 100 ms behind the clock: at 149 ms
// only 49 are due and nothing comes, at 150 the first piece, at 200 the second. In the late-limit
// case stream 2 is still waited for at 2010 ms; at 2011 the remaining 10 ms of stream 1 come out
// alone. A new stream is waited for at 1999 ms but not at 2000. In the last case the drain owes
// 100 - 10 = 90 ms, given as 800 and 640 frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMixerTable,
    ::testing::Values(
        MixerCase{"TwoStreamsMixAsFarAsBothDelivered",
                  {add(1), add(2), append(1, framesOf(20), 0.25f), append(2, framesOf(10), 0.5f), pump(),
                   append(2, framesOf(10), 0.5f), pump()},
                  {{framesOf(10), 0.75f, 0.75f}, {framesOf(10), 0.75f, 0.75f}}},
        MixerCase{"AStreamQuietForTheLateLimitIsNoLongerWaitedFor",
                  {add(1), add(2), append(1, framesOf(20), 0.25f), append(2, framesOf(10), 0.5f), pump(), advance(2010),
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
            "AStopWithNothingPlayingGivesTheSilenceUpToNow", {advance(30), drain()}, {{framesOf(30), 0.0f, 0.0f}}},
        MixerCase{"AStopBehindALateStreamEndsAtRealTime",
                  {add(1), append(1, framesOf(10), 0.25f), pump(), advance(100), drain()},
                  {{framesOf(10), 0.25f, 0.25f}, {800, 0.0f, 0.0f}, {framesOf(90) - 800, 0.0f, 0.0f}}}),
    [](const ::testing::TestParamInfo<MixerCase> &info) { return std::string(info.param.name); });

// Feeds the mixer as the capture does: every delivery is pumped at once, and a tick pumps every
// 50 ms meanwhile. Each delivery carries a value of its own, so that the track shows which audio
// survived, and where.
class MixerFeed {
public:
    MixerFeed() { mixer.start(); }

    void deliver(quint32 id, qint64 ms, float value)
    {
        const std::vector<float> samples(std::size_t(framesOf(ms)), value);
        mixer.append(id, samples.data(), qsizetype(samples.size()));
        pump();
    }
    // `ms` of real time in ticks; `alongside` delivers a tenth of a second of its value every
    // 100 ms meanwhile (another stream that keeps playing).
    void pass(qint64 ms, std::optional<std::pair<quint32, float>> alongside = std::nullopt)
    {
        // Only whole ticks pass, so `ms` should be a multiple of 50; a remainder would be left
        // out.
        for (qint64 t = 50; t <= ms; t += 50) {
            clock.advance(50ms);
            // Falls on every second tick, after the clock has moved, so a delivery holds the 100
            // ms that have just gone by.
            if (alongside && t % 100 == 0)
                deliver(alongside->first, 100, alongside->second);
            pump();
        }
    }
    void pump()
    {
        mixer.pump(false, [this](const std::vector<float> &mix) {
            track.insert(track.end(), mix.begin(), mix.end());
            return true;
        });
    }
    // The track as runs of one value: {value, milliseconds}.
    std::vector<std::pair<float, qint64>> runs() const
    {
        // Neighbouring pieces of one value merge into one run, however many callbacks brought
        // them. Samples are compared exactly, so two stretches meant to be told apart need
        // different values.
        std::vector<std::pair<float, qint64>> result;
        for (const float sample : track) {
            if (result.empty() || result.back().first != sample)
                result.emplace_back(sample, 0);
            result.back().second += 1;
        }
        // Converted only after counting: 1600 samples become 100 ms. A run of fewer than 16
        // samples would show as 0 ms, but still as a run of its own.
        for (auto &run : result)
            run.second /= 16;
        return result;
    }
    qint64 trackMs() const { return qint64(track.size()) / 16; }
    qint64 realMs() const { return clock.elapsedMs(startedAt); }

    // The clock comes first because the two members after it are initialised from it. `startedAt`
    // is read before the constructor's body starts the mixer, with no time passing in between.
    VirtualClock clock;
    const Clock::MonotonicTime startedAt = clock.monotonicNow();
    StreamMixer mixer{clock};
    std::vector<float> track;
};

using Runs = std::vector<std::pair<float, qint64>>;

// A wrong number of runs ends only this helper, not the test that called it, so the caller's later
// checks still run.
void expectRuns(const Runs &runs, const Runs &expected)
{
    ASSERT_EQ(runs.size(), expected.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_FLOAT_EQ(runs[i].first, expected[i].first) << "run " << i;
        EXPECT_EQ(runs[i].second, expected[i].second) << "run " << i;
    }
}

// A stream that falls quiet after 100 ms of audio and then hands over what it played meanwhile in
// tenths of a second, each of its own value: all of it is there, in order, where it was played.
TEST(StreamMixer, AudioHandedOverLateIsKeptWholeInItsPlace)
{
    struct Case {
        const char *name;
        qint64 lateMs; // quiet this long: its oldest audio comes a tenth of a second less late
        bool besideAnother; // a second stream plays 0.5 throughout
    } cases[] = {{"a second late", 1100, false},
                 {"two seconds late", 2100, false},
                 {"a second late beside another stream", 1100, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MixerFeed feed;
        feed.mixer.addStream(1);
        if (c.besideAnother)
            feed.mixer.addStream(2);
        const auto other = c.besideAnother ? std::optional(std::pair<quint32, float>(2, 0.5f)) : std::nullopt;
        feed.clock.advance(100ms);
        if (c.besideAnother)
            feed.deliver(2, 100, 0.5f);
        feed.deliver(1, 100, 0.01f);
        feed.pass(c.lateMs, other);
        // For 1100 ms of quiet, 11 pieces valued 0.02 to 0.12 catch up without the clock moving.
        // With the first and the last delivery this makes 13 runs of 100 ms, or 1300 ms, which is
        // also what the clock has passed.
        const qint64 pieces = c.lateMs / 100;
        for (qint64 i = 1; i <= pieces; ++i)
            feed.deliver(1, 100, 0.01f * float(i + 1));
        feed.pass(100, other);
        feed.deliver(1, 100, 0.5f);

        // The second stream lies under the whole track, so with it the first run is expected at
        // 0.51 and the last at 1.0.
        const float base = c.besideAnother ? 0.5f : 0.0f;
        Runs expected;
        for (qint64 i = 0; i <= pieces + 1; ++i)
            expected.emplace_back(base + (i <= pieces ? 0.01f * float(i + 1) : 0.5f), 100);
        expectRuns(feed.runs(), expected);
        // Held back while the stream was late, the track is back at real time.
        EXPECT_EQ(feed.trackMs(), feed.realMs());
    }
}

// A stream that plays 100 ms, pauses for three seconds and resumes: silence stands in for the
// pause, and what it plays after it is all there, however late the server hands it over.
TEST(StreamMixer, APausedStreamLosesNothingWhenItResumes)
{
    // The corked kinds tell the mixer about the pause through pauseStream. With `quiet` the stream
    // just stops delivering, and the mixer has to find out from the time that passes.
    enum class Pause { corked, quietThenCorked, corkedResumptionReportedLate, quiet };
    struct Case {
        const char *name;
        Pause pause;
        qint64 firstMs; // its first delivery after the pause, this late
        qint64 renderedAheadMs; // then a delivery rendered this far ahead of real time
        // While a stream counts as corked, silence goes out up to 100 ms behind the clock. If its
        // resumption is reported only after its first audio, 400 ms late, 300 ms of silence join
        // the 3000 of the pause, and the track ends 300 ms ahead of real time.
        qint64 silenceMs; // expected
        qint64 trackAheadMs; // expected at the end
    } cases[] = {
        {"corked, its first audio handed over 400 ms late", Pause::corked, 400, 0, 3000, 0},
        {"corked after a quiet spell, its first audio 1.5 s late", Pause::quietThenCorked, 1500, 0, 6000, 0},
        // Until the news comes, the mix goes on without it.
        {"corked, resumption reported after its first audio", Pause::corkedResumptionReportedLate, 400, 0, 3300, 300},
        {"quiet beyond the late limit, later rendered ahead", Pause::quiet, 100, 500, 3000, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MixerFeed feed;
        feed.mixer.addStream(1);
        feed.clock.advance(100ms);
        feed.deliver(1, 100, 0.25f);
        // Three seconds without news come before the cork here, and three more follow it, which is
        // why this case expects 6000 ms of silence.
        if (c.pause == Pause::quietThenCorked)
            feed.pass(3000);
        if (c.pause != Pause::quiet)
            feed.mixer.pauseStream(1, true);
        feed.pass(3000);
        // Told before any audio arrives, the mixer waits for the stream again. That keeps the
        // silence at 3000 ms although the first audio comes 400 ms later.
        if (c.pause != Pause::quiet && c.pause != Pause::corkedResumptionReportedLate)
            feed.mixer.pauseStream(1, false);
        feed.pass(c.firstMs);
        feed.deliver(1, c.firstMs, 0.5f);
        if (c.pause == Pause::corkedResumptionReportedLate)
            feed.mixer.pauseStream(1, false);
        // Five punctual deliveries of the same value join the first one into a single run of
        // `firstMs` + 500 ms.
        for (int i = 0; i < 5; ++i) {
            feed.pass(100);
            feed.deliver(1, 100, 0.5f);
        }
        // The clock does not move for this delivery, so the track ends ahead of real time by its
        // whole length.
        if (c.renderedAheadMs > 0)
            feed.deliver(1, c.renderedAheadMs, 0.75f);

        Runs expected{{0.25f, 100}, {0.0f, c.silenceMs}, {0.5f, c.firstMs + 500}};
        if (c.renderedAheadMs > 0)
            expected.emplace_back(0.75f, c.renderedAheadMs);
        expectRuns(feed.runs(), expected);
        EXPECT_EQ(feed.trackMs(), feed.realMs() + c.trackAheadMs);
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
    // Both streams have ended, but stream 1 still has 160 frames queued, so only stream 2 may go.
    // Forgetting stream 1 now would lose those 10 ms.
    mixer.dropEndedStreams();
    EXPECT_EQ(mixer.streamCount(), 1u);
    mixer.pump(false, [](const std::vector<float> &) { return true; });
    mixer.dropEndedStreams();
    EXPECT_EQ(mixer.streamCount(), 0u);
    // The clock has not moved since the start, so no silence is due and the count is just the
    // queued audio.
    EXPECT_EQ(mixer.emittedFrames(), 160);
}

} // namespace
