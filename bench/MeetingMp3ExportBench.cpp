// Exports a generated 60-minute two-track meeting to MP3 and, in the same run, times the Debian
// `lame` command encoding the same mixed audio with the same settings (constant 48 kbit/s, LAME
// quality 5, mono, 16 kHz in and out). The closing note gives both times and their ratio.

#include "app/export/MeetingMP3Exporter.h"
#include "platform/audio/SoundFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

constexpr int kSampleRate = 16000;
constexpr int kMinutes = 60;

// Both benchmarks store their best time here and main reads them at the end. Infinity serves as
// "not measured": std::min replaces it with the first real time, and a benchmark that was filtered
// out or skipped leaves it in place for main to detect.
struct Fixture {
    QTemporaryDir dir;
    QString microphone;
    QString system;
    QString mixedWav;
    double tavikSeconds = std::numeric_limits<double>::infinity();
    double lameSeconds = std::numeric_limits<double>::infinity();
};

// Speech-like material: a few harmonics under a syllable-rate envelope, pauses and some noise, so
// that the encoder works as hard as it does on a real meeting.
void writeGeneratedTrack(const QString &path, double pitch, quint32 seed, qint64 frames)
{
    SoundFile file =
        SoundFile::openForWriting(path, SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, kSampleRate, 1);
    // A fixed seed per track repeats the same noise sequence in every run, and different seeds
    // keep the two tracks from sharing it.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<qint16> block(kSampleRate);
    // The track is written in blocks of one second, so a length that is not a whole number of
    // seconds would be rounded up. Both callers pass whole seconds: 57,600,000 frames make 3,600
    // blocks, and the shorter track makes 3,597.
    for (qint64 written = 0; written < frames; written += kSampleRate) {
        for (int i = 0; i < kSampleRate; ++i) {
            const double t = double(written + i) / kSampleRate;
            const double syllables = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
            // Each 7-second cycle has 5 seconds at full level and 2 seconds at 5 percent, which
            // form the pauses.
            const double phrase = std::fmod(t, 7.0) < 5.0 ? 1.0 : 0.05;
            const double f = pitch * (1.0 + 0.1 * std::sin(2 * M_PI * 0.3 * t));
            double v = 0;
            for (int h = 1; h <= 5; ++h)
                v += std::sin(2 * M_PI * f * h * t) / h;
            // The five harmonics add up to at most 1 + 1/2 + 1/3 + 1/4 + 1/5, about 2.28, so a
            // quarter of that stays below 0.58 and leaves room for the noise. The noise is added
            // after the envelope, so even the pauses are not digital silence. The clamp keeps a
            // rare outlier from overflowing the 16-bit sample.
            v = 0.25 * v * syllables * phrase + noise(random);
            block[static_cast<size_t>(i)] = static_cast<qint16>(std::clamp(v, -1.0, 1.0) * 32767);
        }
        file.writeShort(block.data(), kSampleRate);
    }
    file.close();
}

// The tracks are generated on the first call, before that benchmark starts its clock, and later
// calls get the same object. The temporary folder therefore lasts until the program exits.
Fixture &fixture()
{
    static Fixture f = [] {
        Fixture made;
        const qint64 frames = qint64(kMinutes) * 60 * kSampleRate;
        made.microphone = made.dir.path() + u"/microphone.caf"_s;
        made.system = made.dir.path() + u"/meeting.caf"_s;
        made.mixedWav = made.dir.path() + u"/mixed.wav"_s;
        writeGeneratedTrack(made.microphone, 140, 1, frames);
        // This track ends 3 seconds before the other, so the mix covers unequal lengths; it is
        // made for the longer one.
        writeGeneratedTrack(made.system, 210, 2, frames - 3 * kSampleRate);
        // The same mix the export makes, as the command's input.
        SoundFile microphone = SoundFile::openForReading(made.microphone);
        SoundFile system = SoundFile::openForReading(made.system);
        MeetingMP3Exporter::writeMixedPCM(microphone, system, frames, made.mixedWav);
        return made;
    }();
    return f;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TavikExport(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString destination = f.dir.path() + u"/tavik.mp3"_s;
    for (auto _ : state) {
        // Removed before the clock starts, so no round includes deleting or overwriting the
        // previous result.
        QFile::remove(destination);
        const auto start = std::chrono::steady_clock::now();
        // The timed call starts from the two separate tracks, whereas the lame command gets a mix
        // that was prepared outside its time.
        MeetingMP3Exporter::exportTracksBlocking(f.microphone, f.system, destination);
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        f.tavikSeconds = std::min(f.tavikSeconds, seconds);
    }
    state.counters["mp3_bytes"] = double(QFile(destination).size());
}

void BM_LameCommand(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString lame = QStandardPaths::findExecutable(u"lame"_s);
    if (lame.isEmpty()) {
        state.SkipWithError("the lame command is not installed");
        return;
    }
    const QString destination = f.dir.path() + u"/lame.mp3"_s;
    for (auto _ : state) {
        QFile::remove(destination);
        QProcess process;
        // The clock starts before the process does, so launching the command counts towards its
        // time.
        const auto start = std::chrono::steady_clock::now();
        process.start(lame,
                      {u"--quiet"_s, u"--cbr"_s, u"-b"_s, u"48"_s, u"-q"_s, u"5"_s, u"-m"_s, u"m"_s, u"--resample"_s,
                       u"16"_s, f.mixedWav, destination});
        // The -1 lifts the default limit of 30 seconds, which a slow encode could exceed. The wait
        // also returns false when the process could not be started.
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("the lame command failed");
            return;
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        f.lameSeconds = std::min(f.lameSeconds, seconds);
    }
    state.counters["mp3_bytes"] = double(QFile(destination).size());
}

BENCHMARK(BM_TavikExport)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LameCommand)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Fixture &f = fixture();
    // Without a finished round of both benchmarks there is no ratio to give, for instance when
    // lame is not installed or a filter selected only one of them.
    if (std::isfinite(f.tavikSeconds) && std::isfinite(f.lameSeconds)) {
        std::printf("\n%d-minute two-track meeting to MP3 (best of each): tavik %.2f s, lame command %.2f s, "
                    "ratio %.3f (goal: at most 1.1)\n",
                    kMinutes, f.tavikSeconds, f.lameSeconds, f.tavikSeconds / f.lameSeconds);
    }
    return 0;
}
