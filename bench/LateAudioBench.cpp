// The application capture's mixer fed ten minutes of a meeting application's audio on a virtual
// clock: one stream that the server hands over late twenty times (0.3 to 2 s) and that pauses five
// times (corked for 5 to 20 s), alone and beside a second stream that plays throughout. Deliveries
// come in tenths of a second, as the capture asks the server for them, and a tick pumps every
// 50 ms. Prints the audio lost, where the track stands against real time, and how long the second
// stream's audio was held in the mix beyond its delivery (the delay its captions gain).
// Arguments are ignored (scripts/bench.sh passes its own to every bench program).

#include "core/audio/StreamMixer.h"
#include "core/util/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <vector>

using namespace tavik;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMeetingMs = 600'000;
constexpr qint64 kStepMs = 10;
constexpr qint64 kFragmentMs = 100;
constexpr qint64 kFramesPerMs = 16;

struct Episode {
    qint64 startMs;
    qint64 lengthMs;
};

// Five pauses, and twenty late episodes spread over the meeting; one that would fall into a pause
// begins as the stream resumes (its first audio after the pause comes late).
std::vector<Episode> pauses()
{
    return {{90'000, 5'000}, {210'000, 10'000}, {330'000, 20'000}, {450'000, 8'000}, {552'000, 15'000}};
}

std::vector<Episode> lateEpisodes()
{
    std::vector<Episode> late;
    for (int i = 0; i < 20; ++i) {
        Episode episode{15'000 + i * 28'000, 300 + 1700 * i / 19};
        for (const Episode &pause : pauses()) {
            if (episode.startMs >= pause.startMs && episode.startMs < pause.startMs + pause.lengthMs)
                episode.startMs = pause.startMs + pause.lengthMs;
        }
        late.push_back(episode);
    }
    return late;
}

struct Fragment {
    qint64 availableMs;
    std::vector<float> samples;
};

struct Result {
    qint64 renderedFrames = 0;
    qint64 keptFrames = 0;
    qint64 endOffsetMs = 0; // the track against real time after the stop
    qint64 mostAheadMs = 0;
    qint64 mostBehindMs = 0;
    std::vector<qint64> otherDelaysMs; // per delivery of the second stream
};

Result run(bool beside)
{
    VirtualClock clock;
    StreamMixer mixer(clock);
    mixer.start();
    const auto startedAt = clock.monotonicNow();
    constexpr quint32 late = 1, other = 2;
    mixer.addStream(late);
    if (beside)
        mixer.addStream(other);

    Result result;
    std::vector<float> track;
    std::vector<std::pair<qint64, qint64>> emissions; // frames emitted so far, at ms
    const auto take = [&](const std::vector<float> &mix) {
        track.insert(track.end(), mix.begin(), mix.end());
        emissions.emplace_back(qint64(track.size()), clock.elapsedMs(startedAt));
        return true;
    };

    const std::vector<Episode> pauseList = pauses(), lateList = lateEpisodes();
    std::deque<Fragment> inFlight;
    std::vector<qint64> otherDeliveredMs;
    qint64 tag = 0;
    bool paused = false;
    for (qint64 now = kStepMs; now <= kMeetingMs; now += kStepMs) {
        clock.advance(std::chrono::milliseconds(kStepMs));
        const auto pausedAt = [&pauseList](qint64 ms) {
            return std::any_of(pauseList.begin(), pauseList.end(),
                               [ms](const Episode &p) { return ms >= p.startMs && ms < p.startMs + p.lengthMs; });
        };
        const bool pausedNow = pausedAt(now);
        // The stream renders a tenth of a second whenever one has played; a late episode holds
        // back what it renders until the episode ends.
        if (now % kFragmentMs == 0 && !pausedAt(now - kFragmentMs)) {
            qint64 available = now;
            for (const Episode &e : lateList) {
                if (now >= e.startMs && now < e.startMs + e.lengthMs)
                    available = e.startMs + e.lengthMs;
            }
            Fragment fragment{available, std::vector<float>(std::size_t(kFragmentMs * kFramesPerMs))};
            for (float &sample : fragment.samples)
                sample = float(tag++ % (1 << 22) + 1); // nonzero and in order: what survives is countable
            result.renderedFrames += qint64(fragment.samples.size());
            inFlight.push_back(std::move(fragment));
        }
        while (!inFlight.empty() && inFlight.front().availableMs <= now) {
            mixer.append(late, inFlight.front().samples.data(), qsizetype(inFlight.front().samples.size()));
            inFlight.pop_front();
            mixer.pump(false, take);
        }
        if (pausedNow != paused) {
            paused = pausedNow;
            mixer.pauseStream(late, paused);
        }
        if (beside && now % kFragmentMs == 0) {
            const std::vector<float> silence(std::size_t(kFragmentMs * kFramesPerMs), 0.0f);
            mixer.append(other, silence.data(), qsizetype(silence.size()));
            otherDeliveredMs.push_back(now);
            mixer.pump(false, take);
        }
        if (now % 50 == 0)
            mixer.pump(false, take);
        const qint64 offsetMs = qint64(track.size()) / kFramesPerMs - now;
        result.mostAheadMs = std::max(result.mostAheadMs, offsetMs);
        result.mostBehindMs = std::max(result.mostBehindMs, -offsetMs);
    }
    mixer.pump(true, take);
    result.endOffsetMs = qint64(track.size()) / kFramesPerMs - kMeetingMs;
    result.keptFrames = std::count_if(track.begin(), track.end(), [](float sample) { return sample != 0.0f; });

    // The second stream plays throughout and is never cut, so its n-th frame is the track's n-th.
    std::size_t emission = 0;
    for (std::size_t i = 0; i < otherDeliveredMs.size(); ++i) {
        const qint64 lastFrame = qint64(i + 1) * kFragmentMs * kFramesPerMs;
        while (emission < emissions.size() && emissions[emission].first < lastFrame)
            ++emission;
        if (emission == emissions.size())
            break;
        result.otherDelaysMs.push_back(emissions[emission].second - otherDeliveredMs[i]);
    }
    return result;
}

qint64 percentile(std::vector<qint64> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

} // namespace

int main()
{
    qint64 lateTotal = 0;
    for (const Episode &e : lateEpisodes())
        lateTotal += e.lengthMs;
    std::printf("late application audio: 10 min, 20 late episodes (0.3-2 s, %.1f s in all), 5 pauses (58 s)\n",
                double(lateTotal) / 1000);
    for (const bool beside : {false, true}) {
        const Result r = run(beside);
        const qint64 lost = r.renderedFrames - r.keptFrames;
        std::printf("  %-28s audio lost %7.3f s (%lld ms)  track vs real time: at the end %+lld ms, "
                    "most ahead %lld ms, most behind %lld ms\n",
                    beside ? "beside another stream:" : "alone:", double(lost) / 16000, lost / 16, r.endOffsetMs,
                    r.mostAheadMs, r.mostBehindMs);
        if (beside) {
            qint64 held = 0;
            for (const qint64 delay : r.otherDelaysMs)
                held += delay;
            std::printf("  the other stream's added caption delay: mean %.1f ms, p50 %lld ms, p99 %lld ms, "
                        "max %lld ms, deliveries held over 0.5 s %td of %zu\n",
                        double(held) / double(std::max<std::size_t>(1, r.otherDelaysMs.size())),
                        percentile(r.otherDelaysMs, 0.5), percentile(r.otherDelaysMs, 0.99),
                        percentile(r.otherDelaysMs, 1.0),
                        std::count_if(r.otherDelaysMs.begin(), r.otherDelaysMs.end(), [](qint64 d) { return d > 500; }),
                        r.otherDelaysMs.size());
        }
    }
    return 0;
}
