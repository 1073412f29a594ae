// Measures a dictation's start, from start(deviceID:) to the running record stream, against the
// stand-in dictation service (reached through the stand-in backend's gateway, served in this
// process) with the real microphone capture, and prints p50 and p95 of the whole and of its three
// parts: the health request, the streaming handshake (open and "ready") and the capture start.
// Then, for dictations of about two seconds each, what the service heard of the time between the
// two presses (start and stop): its share, and how long after the press the first sample heard
// was captured (the time between the presses less the audio heard, as the audio runs up to the
// stop). Needs a sound server with a microphone: scripts/bench.sh starts the test services for it.
//   tavik_dictation_start [runs] [hearing runs]
#include "app/capture/CapturePermissions.h"
#include "app/capture/PulseCaptureSources.h"
#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"
#include "FakeCredentialStore.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tavik;
using namespace Qt::StringLiterals;

namespace {

struct Timings {
    std::vector<double> total, health, handshake, capture;
};

double nowMs(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The real network, with the health request and the handshake timed.
class TimedSocket final : public DictationSocket {
public:
    TimedSocket(std::unique_ptr<DictationSocket> inner, Timings &timings, const QElapsedTimer &clock)
        : m_inner(std::move(inner)), m_timings(timings), m_clock(clock)
    {
    }
    QCoro::Task<void> open(std::chrono::milliseconds timeout, CancelToken token) override
    {
        m_openedAt = nowMs(m_clock);
        auto opening = m_inner->open(timeout, token);
        co_await opening;
    }
    QCoro::Task<WebSocketMessage> receive() override
    {
        auto receiving = m_inner->receive();
        WebSocketMessage message = co_await receiving;
        if (m_openedAt >= 0) {
            m_timings.handshake.push_back(nowMs(m_clock) - m_openedAt);
            m_openedAt = -1;
        }
        co_return message;
    }
    QCoro::Task<void> sendText(QByteArray utf8) override { return m_inner->sendText(std::move(utf8)); }
    void close() override { m_inner->close(); }

private:
    std::unique_ptr<DictationSocket> m_inner;
    Timings &m_timings;
    const QElapsedTimer &m_clock;
    double m_openedAt = -1;
};

class TimedTransport final : public DictationTransport {
public:
    TimedTransport(BackendNetworkRoute route, Timings &timings, const QElapsedTimer &clock)
        : m_inner(makeNetworkDictationTransport(route)), m_timings(timings), m_clock(clock)
    {
    }
    QCoro::Task<HttpAnswer> get(QNetworkRequest request, CancelToken token) override
    {
        const double started = nowMs(m_clock);
        auto getting = m_inner->get(std::move(request), token);
        HttpAnswer answer = co_await getting;
        m_timings.health.push_back(nowMs(m_clock) - started);
        co_return answer;
    }
    std::unique_ptr<DictationSocket> socket(QNetworkRequest request) override
    {
        return std::make_unique<TimedSocket>(m_inner->socket(std::move(request)), m_timings, m_clock);
    }

private:
    std::unique_ptr<DictationTransport> m_inner;
    Timings &m_timings;
    const QElapsedTimer &m_clock;
};

class TimedMicrophone final : public MicCaptureSource {
public:
    TimedMicrophone(Timings &timings, const QElapsedTimer &clock)
        : m_inner(QString(), CapturePermissions::system(), Clock::system()), m_timings(timings), m_clock(clock)
    {
    }
    QCoro::Task<bool> requestAccess() override { return m_inner.requestAccess(); }
    std::vector<MicDevice> inputDevices() override { return m_inner.inputDevices(); }
    void start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
               ErrorCallback onError, bool startMuted, SoundServerCallback onSoundServer) override
    {
        const double started = nowMs(m_clock);
        m_inner.start(deviceID, chunkDurationMs, std::move(onLevel), std::move(onChunk), std::move(onError), startMuted,
                      std::move(onSoundServer));
        m_timings.capture.push_back(nowMs(m_clock) - started);
    }
    std::optional<AudioChunk> stop(bool flushPendingAudio) override { return m_inner.stop(flushPendingAudio); }
    void setMuted(bool muted) override { m_inner.setMuted(muted); }

private:
    PulseMicCaptureSource m_inner;
    Timings &m_timings;
    const QElapsedTimer &m_clock;
};

// Runs the event loop until `task` has ended.
void runToEnd(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await task;
        } catch (const std::exception &error) {
            std::fprintf(stderr, "tavik_dictation_start: %s\n", error.what());
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Runs the event loop for `ms`, or until `done` holds.
void runFor(double ms, const std::function<bool()> &done = {})
{
    QElapsedTimer waited;
    waited.start();
    while (double(waited.nsecsElapsed()) / 1e6 < ms && !(done && done())) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void print(const char *name, const std::vector<double> &values)
{
    std::printf("dictation start %-10s p50 %7.2f ms  p95 %7.2f ms  (%zu runs)\n", name, percentile(values, 0.5),
                percentile(values, 0.95), values.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(0, QString::fromLocal8Bit(argv[1]).toInt()) : 50;
    const int hearingRuns = argc > 2 ? std::max(0, QString::fromLocal8Bit(argv[2]).toInt()) : 20;

    standin::StandinBackend backend;
    standin::StandinDictation dictation;
    standin::mountDictationGateway(backend, dictation);
    if (!backend.listen()) {
        std::fprintf(stderr, "tavik_dictation_start: the stand-in cannot listen\n");
        return 1;
    }
    QTemporaryDir dir;
    test::FakeVault vault;
    BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                             BackendSettings::Storage::persistent);
    runToEnd(settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct));

    Timings timings;
    QElapsedTimer clock;
    clock.start();
    DictationControllerParts parts;
    parts.microphone = std::make_unique<TimedMicrophone>(timings, clock);
    parts.transport = [&](BackendNetworkRoute route) {
        return std::make_unique<TimedTransport>(route, timings, clock);
    };
    parts.preferencesPath = dir.filePath(u"tavik.conf"_s);
    // No X server here: the window to paste into is measured with the hot key, on one.
    parts.delivery = std::make_unique<NoDictationDelivery>();
    DictationController controller(settings, std::move(parts));

    for (int run = 0; run < runs; ++run) {
        const double started = nowMs(clock);
        runToEnd(controller.start(QString()));
        if (controller.phase() != DictationController::Phase::recording) {
            std::fprintf(stderr, "tavik_dictation_start: run %d did not record: %s\n", run + 1,
                         qPrintable(controller.errorMessageText()));
            return 1;
        }
        timings.total.push_back(nowMs(clock) - started);
        controller.cancel();
        // Let the closed connection go before the next run.
        QEventLoop settle;
        QTimer::singleShot(50, &settle, &QEventLoop::quit);
        settle.exec();
    }
    if (runs > 0) {
        print("total", timings.total);
        print("health", timings.health);
        print("handshake", timings.handshake);
        print("capture", timings.capture);
    }

    // A user who speaks from the press: two seconds after it the stop, as soon as the dictation
    // takes it, then the wait for the final.
    std::vector<double> share, firstSample;
    for (int run = 0; run < hearingRuns; ++run) {
        const double pressed = nowMs(clock);
        auto starting = controller.start(QString());
        runFor(2000);
        runToEnd(std::move(starting));
        if (controller.phase() != DictationController::Phase::recording) {
            std::fprintf(stderr, "tavik_dictation_start: hearing run %d did not record: %s\n", run + 1,
                         qPrintable(controller.errorMessageText()));
            return 1;
        }
        const double stopped = nowMs(clock);
        runToEnd(controller.stop());
        runFor(15000, [&] {
            return controller.phase() == DictationController::Phase::ready
                || controller.phase() == DictationController::Phase::failed;
        });
        if (controller.phase() != DictationController::Phase::ready || dictation.streams().empty()) {
            std::fprintf(stderr, "tavik_dictation_start: hearing run %d did not end ready: %s\n", run + 1,
                         qPrintable(controller.errorMessageText()));
            return 1;
        }
        const double heard = dictation.streams().back()->seconds() * 1000;
        const double between = stopped - pressed;
        share.push_back(heard / between);
        firstSample.push_back(between - heard);
        runFor(50);
    }
    if (hearingRuns > 0) {
        std::printf("dictation heard share       p50 %7.3f     p5  %7.3f     min %.3f  (%zu runs)\n",
                    percentile(share, 0.5), percentile(share, 0.05), *std::min_element(share.begin(), share.end()),
                    share.size());
        std::printf("dictation press to first sample p50 %7.1f ms  p95 %7.1f ms  max %.1f ms\n",
                    percentile(firstSample, 0.5), percentile(firstSample, 0.95),
                    *std::max_element(firstSample.begin(), firstSample.end()));
    }
    return 0;
}
