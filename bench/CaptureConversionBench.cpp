/*
 * Benchmarks the CPU cost of turning captured Float32 audio into PCM16 chunks, with a synthetic
 * second of sound in place of a sound server. The two path benchmarks walk that second in 20 ms
 * buffers, reusing one PCM buffer, and pass each converted buffer on to a chunker that lives
 * across iterations. The last benchmark runs the conversion alone, as a baseline for the other
 * two.
 */
#include "core/audio/AudioMath.h"
#include "core/audio/MicrophoneMutePolicy.h"
#include "core/audio/PcmChunker.h"
#include "core/audio/PcmConversion.h"
#include "core/audio/SystemCaptureSignalMonitor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace tavik;

namespace {

// One second of what the sound server hands a capture: 50 buffers of 20 ms Float32 at 16 kHz.
constexpr int kFramesPerBuffer = 320;
// 50 buffers of 320 samples are 16000 samples, one second at 16 kHz; changing either constant
// alone breaks the "1 s of audio" label.
constexpr int kBuffersPerSecond = 50;

// Both tones complete whole cycles in one second, so replaying the samples joins without a jump.
// The peak stays within 0.3 + 0.1 = 0.4, and two copies added together stay within 0.8, below full
// scale.
std::vector<float> oneSecondOfSpeechLikeAudio()
{
    std::vector<float> samples(kFramesPerBuffer * kBuffersPerSecond);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(2 * M_PI * 220 * double(i) / 16000.0))
            + 0.1f * float(std::sin(2 * M_PI * 1900 * double(i) / 16000.0));
    return samples;
}

// The microphone's path per second of audio: Float32 to PCM16, the level, the mute gate and the
// chunker (levels and chunks of state.range(0) ms).
void BM_MicrophoneConversionAndChunkingPerSecond(benchmark::State &state)
{
    const std::vector<float> audio = oneSecondOfSpeechLikeAudio();
    qint64 chunks = 0;
    float levels = 0;
    PcmChunker chunker(
        QStringLiteral("mic"), state.range(0), [&](float level) { levels += level; },
        [&](const AudioChunk &) { ++chunks; });
    QByteArray pcm;
    for (auto _ : state) {
        for (int b = 0; b < kBuffersPerSecond; ++b) {
            // Emptied but not freed, so later buffers can reuse the allocation and the loop does
            // not time a new one each time.
            pcm.resize(0);
            PcmConversion::appendPcm16(pcm, audio.data() + b * kFramesPerBuffer, kFramesPerBuffer);
            benchmark::DoNotOptimize(AudioMath::meterLevel(pcm));
            chunker.append(MicrophoneMutePolicy::transportPCM16(pcm, false), AudioMath::sampleRate);
        }
    }
    benchmark::DoNotOptimize(levels);
    // A total over all iterations, not a rate, so it grows with the iteration count.
    state.counters["chunks"] = double(chunks);
    state.SetLabel("one iteration = 1 s of audio");
}
BENCHMARK(BM_MicrophoneConversionAndChunkingPerSecond)->Arg(200)->Arg(1000);

// The application capture's path per second: two streams mixed, checked for non-finite samples,
// converted, observed by the signal monitor and chunked.
void BM_ApplicationMixConversionAndChunkingPerSecond(benchmark::State &state)
{
    const std::vector<float> first = oneSecondOfSpeechLikeAudio();
    const std::vector<float> second = oneSecondOfSpeechLikeAudio();
    qint64 chunks = 0;
    PcmChunker chunker(
        QStringLiteral("system"), state.range(0), [](float) {}, [&](const AudioChunk &) { ++chunks; });
    SystemCaptureSignalMonitor monitor(5000, 1000);
    std::vector<float> mix(kFramesPerBuffer);
    QByteArray pcm;
    for (auto _ : state) {
        for (int b = 0; b < kBuffersPerSecond; ++b) {
            bool finite = true;
            for (int i = 0; i < kFramesPerBuffer; ++i) {
                // The last index is 49 * 320 + 319 = 15999, the final sample of the second.
                const float a = first[std::size_t(b * kFramesPerBuffer + i)];
                const float c = second[std::size_t(b * kFramesPerBuffer + i)];
                finite = finite && std::isfinite(a) && std::isfinite(c);
                mix[std::size_t(i)] = a + c;
            }
            // Nothing else reads the flag; without this the compiler could drop the finiteness
            // checks from the timing.
            benchmark::DoNotOptimize(finite);
            pcm.resize(0);
            PcmConversion::appendPcm16(pcm, mix.data(), kFramesPerBuffer);
            benchmark::DoNotOptimize(monitor.observe(pcm, AudioMath::sampleRate));
            chunker.append(pcm, AudioMath::sampleRate);
        }
    }
    state.counters["chunks"] = double(chunks);
    state.SetLabel("one iteration = 1 s of audio");
}
BENCHMARK(BM_ApplicationMixConversionAndChunkingPerSecond)->Arg(1000);

void BM_Float32ToPcm16PerSecond(benchmark::State &state)
{
    const std::vector<float> audio = oneSecondOfSpeechLikeAudio();
    QByteArray pcm;
    for (auto _ : state) {
        pcm.resize(0);
        // All 16000 samples go in one call, so the cost of 50 separate calls is left out.
        PcmConversion::appendPcm16(pcm, audio.data(), qsizetype(audio.size()));
        benchmark::DoNotOptimize(pcm.data());
    }
}
BENCHMARK(BM_Float32ToPcm16PerSecond);

} // namespace
