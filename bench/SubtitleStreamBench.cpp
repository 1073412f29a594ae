// One subtitle message from the bytes the channel received to the published live caption: the
// decode, the transport's receive loop, the view-model's handling (transcript, latency, sets,
// notices) and the projection, in a meeting that already holds N segments. The meeting is started
// as the model's tests start one, on a scripted backend whose subtitle channel has no socket: the
// benchmark decodes the bytes and hands the message to the waiting loop, so the loopback socket
// itself is not measured. Log lines keep their product levels and are formatted, but written
// nowhere.
#include "ScriptedMeeting.h"

#include "app/meeting/RealtimeChannel.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

const QString meeting = u"m-bench"_s;

Segment segment(qint64 id, qint64 clientSentAtMs)
{
    Segment value;
    value.id = id;
    value.meeting_id = meeting;
    value.source = id % 2 == 0 ? u"mic"_s : u"system"_s;
    value.speaker = id % 2 == 0 ? u"我"_s : u"发言人 2"_s;
    value.text = u"the quarterly numbers look better than we expected this time"_s;
    value.translation = u"这次季度数据比我们预期的要好"_s;
    value.start_ms = id * 1500;
    value.end_ms = id * 1500 + 1400;
    value.timing = SegmentTiming{180, 90, clientSentAtMs, 240};
    return value;
}

QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A live meeting of N segments with its subtitle loop waiting on its channel.
struct LiveMeeting {
    explicit LiveMeeting(qint64 segmentCount)
    {
        scripted.client->meetingToCreate = meeting;
        scripted.meeting.reach(MeetingPhase::live);
        for (qint64 id = 1; id <= segmentCount; ++id)
            scripted.meeting.deliver(segment(id, now() - 600));
        channel = scripted.client->subtitles.back();
    }
    // Resumes the waiting loop at once, which handles the message and waits again before this
    // returns.
    void push(const QByteArray &bytes)
    {
        channel->subtitles.push_back(decodeSubtitleMessage(bytes));
        if (channel->waiting)
            channel->waiting->wake();
    }
    qint64 now() const { return scripted.fixture.clock.wallNowMs(); }
    const AppModel &model() const { return scripted.model; }

    test::ScriptedModel scripted;
    std::shared_ptr<test::FakeRealtimeChannel::State> channel;
};

// The stream of a live meeting: three growing previews, then the final segment, which revises one
// of the N segments already held, so that the meeting keeps its size.
void BM_SubtitleMessageToPublishedCaption(benchmark::State &state)
{
    const qint64 segmentCount = state.range(0);
    LiveMeeting live(segmentCount);
    std::vector<QByteArray> messages;
    for (qint64 i = 0; i < 64; ++i) {
        const qint64 id = segmentCount - 63 + i;
        for (qint64 revision = 1; revision <= 3; ++revision) {
            SubtitlePreview preview{u"preview"_s,
                                    meeting,
                                    id % 2 == 0 ? u"mic"_s : u"system"_s,
                                    id,
                                    revision,
                                    revision,
                                    u"the quarterly numbers"_s.left(7 * revision),
                                    revision == 3 ? u"季度数据"_s : QString(),
                                    std::nullopt,
                                    id * 1500,
                                    id * 1500 + 400 * revision,
                                    false};
            messages.push_back(bytes(preview.toJson()));
        }
        messages.push_back(bytes(segment(id, live.now() - 600).toJson()));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        live.push(messages[next]);
        next = (next + 1) % messages.size();
    }
    state.counters["segments"] = double(live.model().segments().size());
    benchmark::DoNotOptimize(live.model().liveCaption().source());
}
BENCHMARK(BM_SubtitleMessageToPublishedCaption)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Every message a new final segment: the append path, growing from N by one per message.
constexpr qint64 appendedMessages = 20000;

void BM_NewSegmentToPublishedCaption(benchmark::State &state)
{
    LiveMeeting live(state.range(0));
    std::vector<QByteArray> messages;
    messages.reserve(appendedMessages);
    for (qint64 i = 1; i <= appendedMessages; ++i)
        messages.push_back(bytes(segment(state.range(0) + i, live.now() - 600).toJson()));
    std::size_t next = 0;
    for (auto _ : state)
        live.push(messages[next++]);
    state.counters["segments"] = double(live.model().segments().size());
}
BENCHMARK(BM_NewSegmentToPublishedCaption)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(appendedMessages)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
