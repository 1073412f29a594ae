// The client's audio upload path, measured from the capture callback (the chunk cut) to the frame
// handed to the socket, against the stand-in backend in a process of its own on 127.0.0.1, so
// that the CPU time counted here is the client's alone. Two sources, one chunk of each per round;
// each round waits for both acknowledgements, as a live meeting's pace leaves the window free.
//
// Counters: p50_ms / p95_ms (cut to sent), cpu_us_per_chunk (process CPU time per chunk: hop,
// queue, compression, framing, socket, acknowledgement), core_pct (that cost for two sources of
// speech in real time, as a share of one core).
#include "SyntheticAudio.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "core/util/Clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>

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
    QString transportMeetingID() const override { return meetingID; }
    MeetingPhase transportPhase() const override { return MeetingPhase::live; }
    std::optional<UserNotice> transportOperationNotice() const override { return std::nullopt; }
    void transportWithdrawNotice(const QString &) override {}
    void transportBacklogFull(const QString &) override {}
    std::optional<QString> transportForcedFinishMessage() const override { return std::nullopt; }
    void transportChannelFailed(const QString &, const QString &reason) override
    {
        qFatal("upload failed: %s", qPrintable(reason));
    }
    QString meetingID;
};

// The product's channel, noting when each send has been handed to the socket.
class TimedChannel final : public RealtimeChannel {
public:
    explicit TimedChannel(std::unique_ptr<RealtimeChannel> inner) : m_inner(std::move(inner)) {}
    void close(QWebSocketProtocol::CloseCode code) override { m_inner->close(code); }
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override { return m_inner->receiveAudioStatus(); }
    QCoro::Task<SubtitleMessage> receiveSubtitle() override { return m_inner->receiveSubtitle(); }
    QCoro::Task<void> sendAudio(QString meetingID, QString source, QByteArray pcm16, qint64 sampleRate, qint64 seq,
                                qint64 startMs, qint64 endMs, qint64 capturedAtMs) override
    {
        auto sending = m_inner->sendAudio(meetingID, source, pcm16, sampleRate, seq, startMs, endMs, capturedAtMs);
        co_await sending;
        sentAt[{source, seq}] = Steady::now();
    }
    void prepareAudio(const QString &source, qint64 seq, const QByteArray &pcm16, qint64 sampleRate) override
    {
        m_inner->prepareAudio(source, seq, pcm16, sampleRate);
    }
    std::map<std::pair<QString, qint64>, Steady::time_point> sentAt;

private:
    std::unique_ptr<RealtimeChannel> m_inner;
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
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
    delegate.meetingID = await(client.createMeeting(u"auto"_s, u"zh"_s, {}));
    auto timed = std::make_unique<TimedChannel>(await(client.openAudioChannel({})));
    TimedChannel *channel = timed.get();
    MeetingTransport transport(delegate, Clock::system());
    transport.adoptChannels(std::move(timed), nullptr);
    transport.configureAudioUploadProtocol(chunkMs);
    transport.inbox().open();
    transport.setAudioUploadEnabled(true);
    transport.listenForAudioStatus();

    // Speech that moves on from chunk to chunk, made before timing starts.
    std::vector<QByteArray> speech;
    for (int i = 0; i < 16; ++i)
        speech.push_back(test::speechLikePcm16(chunkMs, 16000, double(i) * double(chunkMs) / 1000.0));

    std::vector<double> latenciesMs;
    qint64 seq = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        ++seq;
        const double cpuBefore = processCpuSeconds();
        const Steady::time_point cut = Steady::now();
        for (const QString &source : {u"mic"_s, u"system"_s}) {
            AudioChunk chunk;
            chunk.source = source;
            chunk.seq = seq;
            chunk.pcm16 = speech[std::size_t(seq % 16 + (source == u"system"_s ? 5 : 0)) % 16];
            chunk.sampleRate = 16000;
            chunk.startMs = (seq - 1) * chunkMs;
            chunk.endMs = seq * chunkMs;
            chunk.capturedAtMs = Clock::system().wallNowMs();
            // What the capture callback does on its thread.
            if (transport.offer(chunk))
                transport.scheduleInboxDrain();
        }
        if (!runUntil([&] {
                return transport.lastAcknowledgedSequences().value(u"system"_s) == seq
                       && transport.lastAcknowledgedSequences().value(u"mic"_s) == seq;
            }))
            qFatal("chunks were not acknowledged");
        cpuSeconds += processCpuSeconds() - cpuBefore;
        for (const QString &source : {u"mic"_s, u"system"_s}) {
            const Steady::time_point sent = channel->sentAt.at({source, seq});
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(sent - cut).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - cut).count());
    }

    std::sort(latenciesMs.begin(), latenciesMs.end());
    const auto percentile = [&](double p) {
        return latenciesMs[std::min(latenciesMs.size() - 1, std::size_t(p * double(latenciesMs.size())))];
    };
    const double chunks = double(latenciesMs.size());
    const double cpuPerChunk = cpuSeconds / chunks;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p95_ms"] = percentile(0.95);
    state.counters["cpu_us_per_chunk"] = cpuPerChunk * 1e6;
    state.counters["core_pct"] = cpuPerChunk * 2.0 * (1000.0 / double(chunkMs)) * 100.0;

    auto closing = transport.closeRealtimeConnections(true);
    runUntil([&] { return closing.isReady(); });
    standin.terminate();
    standin.waitForFinished(5000);
}
BENCHMARK(BM_UploadPathTwoSources)->Arg(80)->Arg(1000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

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
