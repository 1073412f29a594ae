#pragma once

#include "core/util/Json.h"

#include <optional>
#include <vector>

namespace tavik {

// One processing engine as the backend describes it.
struct EngineHealth {
    QString name;
    bool ready = false;
    QString reason;
    std::optional<QString> model;
    std::optional<std::vector<QString>> supported_source_langs;

    static EngineHealth fromJson(const JsonObjectReader &reader);
    bool operator==(const EngineHealth &) const = default;
};

// How the backend cuts audio into utterances; durations in ms.
struct UtteranceAssemblyHealth {
    QString mode;
    qint64 frame_ms = 0;
    qint64 min_chunk_ms = 0;
    qint64 max_chunk_ms = 0;
    qint64 silence_ms = 0;
    std::optional<qint64> soft_chunk_ms;
    std::optional<qint64> soft_silence_ms;
    std::optional<double> soft_silence_rms_ratio;
    QString frame_energy_metric;
    double mic_frame_rms_threshold = 0;
    double system_frame_rms_threshold = 0;
    qint64 mic_min_voiced_ms = 0;
    qint64 system_min_voiced_ms = 0;
    double min_voiced_ratio = 0;
    double chunk_peak_threshold = 0;

    static UtteranceAssemblyHealth fromJson(const JsonObjectReader &reader);
    bool operator==(const UtteranceAssemblyHealth &) const = default;
};

// The engine of fast partial transcripts.
struct StreamingPreviewHealth {
    QString name;
    bool enabled = false;
    bool ready = false;
    QString reason;
    QString model;
    qint64 chunk_ms = 0;
    std::vector<QString> supported_source_langs;

    static StreamingPreviewHealth fromJson(const JsonObjectReader &reader);
    bool operator==(const StreamingPreviewHealth &) const = default;
};

// The backend's self-description (GET /health). A backend is trusted with a meeting only after
// validateContract() has passed.
struct HealthResponse {
    bool ok = false;
    qint64 health_contract_version = 0;
    QString deployment_revision;
    QString deployment_revision_source;
    QString config_profile;
    QString config_profile_source;
    QString engine_mode;
    bool degraded = false;
    std::vector<QString> development_fallbacks;
    std::vector<QString> audio_encodings;
    qint64 client_audio_chunk_ms = 0;
    UtteranceAssemblyHealth utterance_assembly;
    std::optional<StreamingPreviewHealth> streaming_preview;
    EngineHealth audio_transport;
    EngineHealth speech_engine;
    EngineHealth translation_engine;
    EngineHealth diarization_engine;
    EngineHealth summary_engine;

    static HealthResponse fromJson(const JsonObjectReader &reader);
    bool operator==(const HealthResponse &) const = default;

    // Throws the first failing check as HealthContractError, or AudioMathError for a chunk
    // duration outside 20...1000 ms.
    void validateContract() const;
    // Throws HealthContractError::unsupportedSourceLanguage.
    void validateSourceLanguage(const QString &language) const;

private:
    void validateUtteranceAssembly() const;
    void validateStreamingPreview() const;
};

} // namespace tavik
