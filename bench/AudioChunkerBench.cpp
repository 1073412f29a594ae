#include "core/audio/AudioMath.h"
#include "core/audio/PcmChunker.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cmath>

using namespace tavik;

namespace {

// 10 ms of a 440 Hz tone at 16 kHz: what a capture thread hands over for every buffer.
QByteArray tenMilliseconds()
{
    QByteArray bytes(320, '\0');
    for (int i = 0; i < 160; ++i) {
        const auto sample = static_cast<qint16>(8000 * std::sin(2 * 3.14159265 * 440 * i / 16000.0));
        bytes[2 * i] = static_cast<char>(sample & 0xff);
        bytes[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return bytes;
}

// The capture path per buffer: the chunker (level and cutting) plus the level the preview meters read.
void BM_ChunkerAppendAndMeter(benchmark::State &state)
{
    const QByteArray buffer = tenMilliseconds();
    qint64 chunks = 0;
    float levels = 0;
    PcmChunker chunker(
        QStringLiteral("mic"), state.range(0), [&](float level) { levels += level; },
        [&](const AudioChunk &chunk) { chunks += chunk.seq > 0; });
    for (auto _ : state) {
        chunker.append(buffer, AudioMath::sampleRate);
        benchmark::DoNotOptimize(AudioMath::meterLevel(buffer));
    }
    benchmark::DoNotOptimize(levels);
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ChunkerAppendAndMeter)->Arg(20)->Arg(200)->Arg(1000);

void BM_MeterLevel(benchmark::State &state)
{
    const QByteArray buffer = tenMilliseconds();
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioMath::meterLevel(buffer));
}
BENCHMARK(BM_MeterLevel);

} // namespace
