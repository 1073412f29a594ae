#include "SyntheticAudio.h"

#include "core/audio/AudioCompression.h"
#include "core/backend/AudioFrame.h"
#include "core/backend/AudioPayload.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace tavik;

namespace {

// Per-chunk cost of compression: range(0) is the chunk length in ms. Silence stays .xz at every
// length; speech turns to Opus once its .xz result passes the threshold (chunks above ~300 ms).
void BM_EncodePCM16_Silence(benchmark::State &state)
{
    const QByteArray pcm = test::silencePcm16(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioCompression::encodePCM16(pcm, 16000));
    state.SetLabel("lzma-pcm16");
}
BENCHMARK(BM_EncodePCM16_Silence)->Arg(80)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_EncodePCM16_Speech(benchmark::State &state)
{
    const QByteArray pcm = test::speechLikePcm16(state.range(0));
    const QString encoding = AudioCompression::encodePCM16(pcm, 16000).encoding;
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioCompression::encodePCM16(pcm, 16000));
    state.SetLabel(encoding.toStdString());
}
BENCHMARK(BM_EncodePCM16_Speech)->Arg(80)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One second compressed while it is captured, fed a fifth of a second at a time as the capture's
// encoder thread is: the whole work per chunk, and what is left when the chunk is cut. range(0):
// 0 speech, 1 a steady tone (ends as LZMA), 2 silence.
void BM_StreamingPCM16(benchmark::State &state)
{
    QByteArray pcm;
    if (state.range(0) == 0) {
        pcm = test::speechLikePcm16(1000);
    } else if (state.range(0) == 1) {
        pcm = QByteArray(32000, Qt::Uninitialized);
        for (qsizetype i = 0; i < 16000; ++i) {
            const auto sample = qint16(std::lround(0.3 * 32767 * std::sin(2 * M_PI * 440 * double(i) / 16000)));
            pcm[2 * i] = char(quint16(sample) & 0xff);
            pcm[2 * i + 1] = char(quint16(sample) >> 8);
        }
    } else {
        pcm = test::silencePcm16(1000);
    }
    constexpr qsizetype batch = 6400;
    double atCutSeconds = 0;
    QString encoding;
    for (auto _ : state) {
        StreamingPCM16Encoder streaming(16000, pcm.size());
        for (qsizetype at = 0; at < pcm.size(); at += batch)
            streaming.append(QByteArrayView(pcm).sliced(at, std::min(batch, pcm.size() - at)));
        const auto cut = std::chrono::steady_clock::now();
        encoding = streaming.finish(pcm).encoding;
        atCutSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    }
    state.counters["at_cut_us"] = atCutSeconds / double(state.iterations()) * 1e6;
    state.SetLabel(encoding.toStdString());
}
BENCHMARK(BM_StreamingPCM16)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Framing one 1000 ms Opus chunk with a header as the client writes it.
void BM_AudioFrameEncode(benchmark::State &state)
{
    const EncodedPCM16 encoded = AudioCompression::encodePCM16(test::speechLikePcm16(1000), 16000);
    const AudioPayload header{QStringLiteral("meeting-0123456789abcdef"),
                              QStringLiteral("system"),
                              16000,
                              42,
                              41000,
                              42000,
                              1'765'000'000'000,
                              1'765'000'000'015,
                              encoded.encoding,
                              encoded.uncompressedByteCount,
                              qint64(*encoded.opusLeadingFrames),
                              qint64(*encoded.opusTrailingFrames)};
    const QByteArray headerBytes = QJsonDocument(header.toJson()).toJson(QJsonDocument::Compact);
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioFrame::encode(headerBytes, encoded.data));
    state.SetBytesProcessed(state.iterations() * (8 + headerBytes.size() + encoded.data.size()));
}
BENCHMARK(BM_AudioFrameEncode)->Unit(benchmark::kMicrosecond);

} // namespace
