#include "SyntheticAudio.h"

#include "core/audio/AudioCompression.h"
#include "core/backend/AudioFrame.h"
#include "core/backend/AudioPayload.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>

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

// Framing one 1000 ms Opus chunk with a header as the client writes it.
void BM_AudioFrameEncode(benchmark::State &state)
{
    const EncodedPCM16 encoded = AudioCompression::encodePCM16(test::speechLikePcm16(1000), 16000);
    const AudioPayload header{QStringLiteral("meeting-0123456789abcdef"), QStringLiteral("system"), 16000, 42, 41000,
                              42000, 1'765'000'000'000, 1'765'000'000'015, encoded.encoding,
                              encoded.uncompressedByteCount, qint64(*encoded.opusLeadingFrames),
                              qint64(*encoded.opusTrailingFrames)};
    const QByteArray headerBytes = QJsonDocument(header.toJson()).toJson(QJsonDocument::Compact);
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioFrame::encode(headerBytes, encoded.data));
    state.SetBytesProcessed(state.iterations() * (8 + headerBytes.size() + encoded.data.size()));
}
BENCHMARK(BM_AudioFrameEncode)->Unit(benchmark::kMicrosecond);

} // namespace
