/*
 * Runs a health answer through a fixed series of demands and returns the chunk duration it asks
 * for. A broken demand leaves as backendNotReady with a text for the user.
 */
#include "app/connection/BackendHealthPolicy.h"

#include "app/connection/BackendHealthError.h"
#include "core/audio/AudioMath.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik::BackendHealthPolicy {

namespace {

bool contains(const std::vector<QString> &values, QLatin1StringView value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

qint64 validate(const HealthResponse &health)
{
    if (!health.ok) {
        QStringList lines;
        for (const EngineHealth *engine : {&health.audio_transport, &health.speech_engine, &health.translation_engine,
                                           &health.diarization_engine, &health.summary_engine}) {
            if (!engine->ready)
                lines << engine->name + u": "_s + (engine->reason.isEmpty() ? u"未就绪"_s : engine->reason);
        }
        // The answer can be refused although every engine listed is ready; the fixed text then
        // keeps the reason from being empty.
        throw BackendHealthError::backendNotReady(lines.isEmpty() ? u"健康检查返回 ok=false"_s : lines.join(u"；"_s));
    }
    if (!contains(health.audio_encodings, "lzma-pcm16"_L1) || !contains(health.audio_encodings, "opus-pcm16"_L1))
        throw BackendHealthError::backendNotReady(u"后端不支持 LZMA/Opus 实时音频传输"_s);
    try {
        health.validateContract();
    } catch (const Error &error) {
        // Wrapped again, so that a contract error reaches the caller with the same kind as the
        // other refusals.
        throw BackendHealthError::backendNotReady(error.description());
    }
    // Both limits are themselves accepted.
    if (health.client_audio_chunk_ms < AudioMath::minimumRealtimeChunkDurationMs
        || health.client_audio_chunk_ms > AudioMath::maximumRealtimeChunkDurationMs)
        throw BackendHealthError::backendNotReady(
            AudioMathError::unsupportedRealtimeChunkDuration(health.client_audio_chunk_ms).description());
    return health.client_audio_chunk_ms;
}

} // namespace tavik::BackendHealthPolicy
