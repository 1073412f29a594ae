// The client's audio upload path, measured from the capture callback to the frame handed to the
// socket, against the stand-in backend in a process of its own on 127.0.0.1, so that the CPU time
// counted here is the client's alone. Two capture threads hand 10 ms buffers of speech to their
// chunkers in real time, as the captures do; their chunks are cut at the same moments.
//
// Counters: p50_ms / p95_ms (from the cut to the frame handed to the socket), cpu_us_per_chunk
// (CPU time per chunk: the chunkers' work on the capture threads, and everything on the others:
// compression while capturing and after, hops, queue, framing, socket, acknowledgement), core_pct
// (that cost for two sources of speech in real time, as a share of one core).
#include "SyntheticAudio.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "core/audio/PcmChunker.h"
#include "core/util/Clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using Steady = std::chrono::steady_clock;

class QuietDelegate final : public MeetingTransportDelegate {
public:
    void transportNotice(const UserNotice &) override {}
    void transportForcedFinish(const QString &) override {}
    void transportReconnectFailed(const QString &) override {}
    void transportAcknowledged(const AudioStatusMessage &) override {}
    void transportSegment(const Segment &) override {}
    void transportPreview(const SubtitlePreview &) override {}
    void transportEvent(const SubtitleEvent &) override {}
    void transportPreviewError(const SubtitlePreviewEvent &) override {}
    void transportBacklogWarning(qint64) override {}
    void transportDelayEpisodeStarted(const std::optional<QString> &) override {}
    void transportDelayEpisodeRecovered() override {}
    void transportBacklogFull(const QString &) override {}
    std::optional<QString> transportForcedFinishMessage() const override { return std::nullopt; }
    void transportChannelFailed(const QString &, const QString &reason) override
    {
        qFatal("upload failed: %s", qPrintable(reason));
    }
    // A live meeting's; its identifier once created.
    MeetingState state = [] {
        MeetingState state;
        state.setPhase(MeetingPhase::live);
        return state;
    }();
};

// The product's channel, noting when each send has been handed to the socket.
class TimedChannel final : public RealtimeChannel {
public:
    explicit TimedChannel(std::unique_ptr<RealtimeChannel> inner) : m_inner(std::move(inner)) {}
    void close(QWebSocketProtocol::CloseCode code) override { m_inner->close(code); }
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override { return m_inner->receiveAudioStatus(); }
    QCoro::Task<SubtitleMessage> receiveSubtitle() override { return m_inner->receiveSubtitle(); }
    QCoro::Task<void> sendAudio(QString meetingID, AudioChunk chunk) override
    {
        const std::pair<QString, qint64> key{chunk.source, chunk.seq};
        auto sending = m_inner->sendAudio(meetingID, std::move(chunk));
        co_await sending;
        sentAt[key] = Steady::now();
    }
    void prepareAudio(const AudioChunk &chunk) override { m_inner->prepareAudio(chunk); }
    std::map<std::pair<QString, qint64>, Steady::time_point> sentAt;

private:
    std::unique_ptr<RealtimeChannel> m_inner;
};

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Sleeps in the event loop between events, as the application does: the timed form of
// processEvents does not wait, and its spinning would be counted as the client's cost.
bool runUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    QTimer heartbeat; // wakes the wait now and then to look at the deadline
    heartbeat.start(100);
    while (!done()) {
        if (Steady::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template<typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<void> { result.emplace(co_await task); };
    auto running = runner();
    if (!runUntil([&] { return result.has_value(); }))
        qFatal("stand-in did not answer");
    return std::move(*result);
}

void BM_UploadPathTwoSources(benchmark::State &state)
{
    const qint64 chunkMs = state.range(0);
    QProcess standin;
    standin.start(QStringLiteral(TAVIK_STANDIN_BACKEND), {u"--port"_s, u"0"_s});
    QString banner;
    if (!runUntil([&] {
            banner += QString::fromUtf8(standin.readAllStandardOutput());
            return banner.contains(u"listening on"_s);
        }))
        qFatal("stand-in did not start");
    const QUrl origin(QRegularExpression(u"(http://127\\.0\\.0\\.1:\\d+)"_s).match(banner).captured(1));

    TavikMeetingBackendClient client(TavikClient(origin, std::nullopt, BackendNetworkRoute::direct));
    QuietDelegate delegate;
    delegate.state.setMeetingID(await(client.createMeeting(u"auto"_s, u"zh"_s, {})));
    auto timed = std::make_unique<TimedChannel>(await(client.openAudioChannel({})));
    TimedChannel *channel = timed.get();
    MeetingTransport transport(delegate, delegate.state, Clock::system());
    transport.adoptChannels(std::move(timed), nullptr);
    transport.configureAudioUploadProtocol(chunkMs);
    transport.inbox().open();
    transport.setAudioUploadEnabled(true);
    transport.listenForAudioStatus();

    // Ten seconds of each source's speech, made before timing starts, played over and over.
    const qint64 chunksPerSource = state.range(1);
    const std::map<QString, QByteArray> speech{{u"mic"_s, test::speechLikePcm16(10000, 16000, 0.0)},
                                               {u"system"_s, test::speechLikePcm16(10000, 16000, 5.3)}};
    constexpr qsizetype bufferBytes = 320; // 10 ms

    std::mutex cutsLock;
    std::map<std::pair<QString, qint64>, Steady::time_point> cutAt;
    std::atomic<double> captureCpuSeconds = 0; // the capture threads' own work, not the chunkers'
    const auto capture = [&](const QString &source, Steady::time_point start) {
        const double threadCpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        double chunkerCpu = 0;
        PcmChunker chunker(source, chunkMs, nullptr, [&](const AudioChunk &chunk) {
            {
                const std::lock_guard hold(cutsLock);
                cutAt[{chunk.source, chunk.seq}] = Steady::now();
            }
            if (transport.offer(chunk))
                transport.scheduleInboxDrain();
        });
        const QByteArray &pcm = speech.at(source);
        const qint64 buffers = chunksPerSource * chunkMs / 10;
        for (qint64 i = 0; i < buffers; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
            const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            chunker.append(QByteArrayView(pcm).sliced((i * bufferBytes) % pcm.size(), bufferBytes), 16000);
            chunkerCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
        }
        captureCpuSeconds = captureCpuSeconds + (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadCpuBefore - chunkerCpu);
    };

    std::vector<double> latenciesMs;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const Steady::time_point start = Steady::now();
        std::thread mic(capture, u"mic"_s, start);
        std::thread system(capture, u"system"_s, start);
        const bool acknowledged = runUntil(
            [&] {
                return transport.lastAcknowledgedSequences().value(u"system"_s) == chunksPerSource
                    && transport.lastAcknowledgedSequences().value(u"mic"_s) == chunksPerSource;
            },
            int(chunksPerSource * chunkMs + 10000));
        mic.join();
        system.join();
        if (!acknowledged)
            qFatal("chunks were not acknowledged");
        const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - captureCpuSeconds;
        for (const auto &[key, cut] : cutAt)
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(channel->sentAt.at(key) - cut).count());
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());

        std::sort(latenciesMs.begin(), latenciesMs.end());
        const auto percentile = [&](double p) {
            return latenciesMs[std::min(latenciesMs.size() - 1, std::size_t(p * double(latenciesMs.size())))];
        };
        const double cpuPerChunk = cpu / double(latenciesMs.size());
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p95_ms"] = percentile(0.95);
        state.counters["cpu_us_per_chunk"] = cpuPerChunk * 1e6;
        state.counters["core_pct"] = cpuPerChunk * 2.0 * (1000.0 / double(chunkMs)) * 100.0;
    }

    auto closing = transport.closeRealtimeConnections(true);
    runUntil([&] { return closing.isReady(); });
    standin.terminate();
    standin.waitForFinished(5000);
}
// Arguments: chunk length (ms), chunks per source.
BENCHMARK(BM_UploadPathTwoSources)
    ->Args({80, 250})
    ->Args({1000, 60})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QLoggingCategory::setFilterRules(u"com.tavik.*.debug=false"_s);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
