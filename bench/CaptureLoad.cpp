// Runs the microphone capture and the application capture together on the running sound server for
// a while and prints the share of one CPU core that this process used. The compression of chunks
// that their chunkers begin while capturing belongs to the upload path: its threads are counted
// apart. Needs a server with a playing client: scripts/bench.sh starts the test services and a
// client for it.
//   tavik_capture_load <application pid> [seconds]
#include "app/capture/MicCapture.h"
#include "app/capture/SystemAudioCapture.h"
#include "core/audio/ChunkEncoding.h"

#include <QDir>
#include <QFile>

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>

using namespace tavik;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of this process's threads of that name so far, from the scheduler's own count.
double threadsCpuSeconds(const char *name)
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !schedstat.open(QIODevice::ReadOnly))
            continue;
        seconds += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return seconds;
}

QCoro::Task<int> run(qint32 pid, int seconds)
{
    std::atomic<qint64> micChunks = 0, systemChunks = 0, errors = 0;
    // When the latest chunk of each arrived: whole seconds of audio between two arrivals, over the
    // time between them, is the audio delivered per second (below one where the captures read a
    // server too slowly).
    using Steady = std::chrono::steady_clock;
    std::atomic<Steady::rep> micLastAt = 0, systemLastAt = 0;
    MicCapture mic;
    SystemAudioCapture system;
    mic.start(
        {}, 1000, [](float) {},
        [&](const AudioChunk &) {
            micLastAt = Steady::now().time_since_epoch().count();
            ++micChunks;
        },
        [&](const QString &) { ++errors; });
    // Named first: g++ 12 destroys the temporaries of a co_await operand twice.
    auto starting = system.start(
        pid, 1000, [](float) {},
        [&](const AudioChunk &) {
            systemLastAt = Steady::now().time_since_epoch().count();
            ++systemChunks;
        },
        [](const auto &) {}, [&](const QString &) { ++errors; });
    co_await starting;
    // The servers' start-up (an idle null sink may hold the first audio back) is not measured.
    QTimer poll;
    poll.start(50);
    for (int i = 0; i < 200 && (micChunks == 0 || systemChunks == 0); ++i)
        co_await qCoro(poll).waitForTimeout();
    poll.stop();
    const auto arrivals = [](const std::atomic<qint64> &count, const std::atomic<Steady::rep> &at) {
        return std::pair{count.load(), at.load()};
    };
    const auto micFrom = arrivals(micChunks, micLastAt), systemFrom = arrivals(systemChunks, systemLastAt);

    const double cpuStart = cpuSeconds();
    const double encodingStart = threadsCpuSeconds(CaptureChunkEncoder::threadName);
    const auto wallStart = std::chrono::steady_clock::now();
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(seconds * 1000);
    co_await qCoro(timer).waitForTimeout();
    const double encoding = threadsCpuSeconds(CaptureChunkEncoder::threadName) - encodingStart;
    const double cpu = cpuSeconds() - cpuStart - encoding;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const auto perSecond = [](std::pair<qint64, Steady::rep> from, std::pair<qint64, Steady::rep> to) {
        const double seconds = std::chrono::duration<double>(Steady::duration(to.second - from.second)).count();
        return seconds > 0 ? double(to.first - from.first) / seconds : 0.0;
    };
    const double micRate = perSecond(micFrom, arrivals(micChunks, micLastAt));
    const double systemRate = perSecond(systemFrom, arrivals(systemChunks, systemLastAt));

    mic.stop(false);
    co_await system.stop(false);
    std::printf("both captures for %.1f s: cpu %.3f s = %.2f %% of one core (and %.2f %% compressing their chunks "
                "for the upload); chunks mic=%lld system=%lld errors=%lld\n",
                wall, cpu, 100.0 * cpu / wall, 100.0 * encoding / wall, static_cast<long long>(micChunks.load()),
                static_cast<long long>(systemChunks.load()), static_cast<long long>(errors.load()));
    std::printf("audio captured per second: mic %.3f s/s, system %.3f s/s\n", micRate, systemRate);
    co_return errors.load() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavik_capture_load <application pid> [seconds]\n");
        return 2;
    }
    const qint32 pid = QString::fromLocal8Bit(argv[1]).toInt();
    const int seconds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 60;
    int result = 1;
    auto task = [&]() -> QCoro::Task<void> {
        try {
            result = co_await run(pid, seconds);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "capture failed: %s\n", error.what());
        }
        app.quit();
    }();
    app.exec();
    return result;
}
