#include "core/session/LiveCaptionProjection.h"

#include <benchmark/benchmark.h>

#include <variant>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using Message = std::variant<Segment, SubtitlePreview>;

// A meeting's subtitle stream: utterances alternate between the two sources, each growing through
// three previews (the last one translated) before its final segment arrives.
std::vector<Message> meetingStream(int segmentCount)
{
    std::vector<Message> messages;
    messages.reserve(static_cast<std::size_t>(segmentCount) * 4);
    const QString words = u"the quarterly numbers look better than we expected this time"_s;
    for (int i = 0; i < segmentCount; ++i) {
        const QString source = i % 2 == 0 ? u"mic"_s : u"system"_s;
        const qint64 startMs = i * 1500LL;
        for (qint64 revision = 1; revision <= 3; ++revision) {
            SubtitlePreview preview;
            preview.type = u"preview"_s;
            preview.meeting_id = u"m-bench"_s;
            preview.source = source;
            preview.seq = i;
            preview.revision = revision;
            preview.provider_revision = revision;
            preview.text = words.left(static_cast<qsizetype>(20 * revision));
            preview.translation = revision == 3 ? u"季度数据比我们预期的要好"_s : QString();
            preview.start_ms = startMs;
            preview.end_ms = startMs + 400 * revision;
            messages.emplace_back(std::move(preview));
        }
        Segment segment;
        segment.id = i + 1;
        segment.meeting_id = u"m-bench"_s;
        segment.source = source;
        segment.speaker = i % 2 == 0 ? u"我"_s : u"发言人 2"_s;
        segment.text = words;
        segment.translation = u"这次季度数据比我们预期的要好"_s;
        segment.start_ms = startMs;
        segment.end_ms = startMs + 1400;
        messages.emplace_back(std::move(segment));
    }
    return messages;
}

// The whole stream of 2,000 segments and their previews; the counter is the cost per message.
void BM_ProjectionMeetingStream(benchmark::State &state)
{
    const std::vector<Message> messages = meetingStream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LiveCaptionProjection projection;
        for (const Message &message : messages)
            std::visit([&](const auto &value) { projection.apply(value); }, message);
        benchmark::DoNotOptimize(projection.sourceDisplayToken().size());
    }
    state.counters["per_message"] =
        benchmark::Counter(static_cast<double>(messages.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProjectionMeetingStream)->Arg(2000)->Unit(benchmark::kMillisecond);

// One message at the end of a meeting: the projection has already taken 2,000 segments with their
// previews, and the following utterances arrive. The tail is long so that restarting it is rare.
void BM_ProjectionMessageAfter2000Segments(benchmark::State &state)
{
    const std::vector<Message> messages = meetingStream(2000 + 50000);
    LiveCaptionProjection warm;
    for (std::size_t i = 0; i < 2000 * 4; ++i)
        std::visit([&](const auto &value) { warm.apply(value); }, messages[i]);
    std::size_t next = 2000 * 4;
    LiveCaptionProjection projection = warm;
    for (auto _ : state) {
        std::visit([&](const auto &value) { projection.apply(value); }, messages[next]);
        if (++next == messages.size()) {
            state.PauseTiming();
            next = 2000 * 4;
            projection = warm;
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(projection.translation().size());
}
BENCHMARK(BM_ProjectionMessageAfter2000Segments);

} // namespace
