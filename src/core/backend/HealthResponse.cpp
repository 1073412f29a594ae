/*
 * Reads the backend's health report from JSON and decides whether its contents meet the contract
 * this client supports. Parsing only fills the structs; validateContract() then checks version,
 * identity, mode, engines and audio settings in that order and throws at the first failure.
 * Whether a particular source language can be used is a separate question, answered by
 * validateSourceLanguage() from the same parsed lists. The checks change nothing, so they can be
 * repeated.
 */
#include "core/backend/HealthResponse.h"

#include "core/audio/AudioMath.h"
#include "core/backend/HealthContractError.h"

#include <algorithm>
#include <set>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// Zero is excluded and one is allowed; NaN fails both comparisons and is rejected as well.
bool isFraction(double value)
{
    return value > 0 && value <= 1;
}

QStringList toStringList(const std::vector<QString> &values)
{
    return QStringList(values.begin(), values.end());
}

bool contains(const std::vector<QString> &values, const QString &value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

// The values fill the struct by position, so their order must follow the member order in the
// header; two swapped strings would still compile. The model may be absent here, yet
// validateContract() demands it of the four processing engines.
EngineHealth EngineHealth::fromJson(const JsonObjectReader &reader)
{
    return EngineHealth{
        reader.required<QString>(u"name"),
        reader.required<bool>(u"ready"),
        reader.required<QString>(u"reason"),
        reader.optional<QString>(u"model"),
        reader.optional<std::vector<QString>>(u"supported_source_langs"),
    };
}

UtteranceAssemblyHealth UtteranceAssemblyHealth::fromJson(const JsonObjectReader &reader)
{
    // Neighbouring members mostly share a type, so a reordered line would put a duration or
    // threshold in the wrong field without a compile error.
    return UtteranceAssemblyHealth{
        reader.required<QString>(u"mode"),
        reader.required<qint64>(u"frame_ms"),
        reader.required<qint64>(u"min_chunk_ms"),
        reader.required<qint64>(u"max_chunk_ms"),
        reader.required<qint64>(u"silence_ms"),
        reader.optional<qint64>(u"soft_chunk_ms"),
        reader.optional<qint64>(u"soft_silence_ms"),
        reader.optional<double>(u"soft_silence_rms_ratio"),
        reader.required<QString>(u"frame_energy_metric"),
        reader.required<double>(u"mic_frame_rms_threshold"),
        reader.required<double>(u"system_frame_rms_threshold"),
        reader.required<qint64>(u"mic_min_voiced_ms"),
        reader.required<qint64>(u"system_min_voiced_ms"),
        reader.required<double>(u"min_voiced_ratio"),
        reader.required<double>(u"chunk_peak_threshold"),
    };
}

StreamingPreviewHealth StreamingPreviewHealth::fromJson(const JsonObjectReader &reader)
{
    return StreamingPreviewHealth{
        reader.required<QString>(u"name"),
        reader.required<bool>(u"enabled"),
        reader.required<bool>(u"ready"),
        reader.required<QString>(u"reason"),
        reader.required<QString>(u"model"),
        reader.required<qint64>(u"chunk_ms"),
        reader.required<std::vector<QString>>(u"supported_source_langs"),
    };
}

HealthResponse HealthResponse::fromJson(const JsonObjectReader &reader)
{
    return HealthResponse{
        reader.required<bool>(u"ok"),
        reader.required<qint64>(u"health_contract_version"),
        reader.required<QString>(u"deployment_revision"),
        reader.required<QString>(u"deployment_revision_source"),
        reader.required<QString>(u"config_profile"),
        reader.required<QString>(u"config_profile_source"),
        reader.required<QString>(u"engine_mode"),
        reader.required<bool>(u"degraded"),
        reader.required<std::vector<QString>>(u"development_fallbacks"),
        reader.required<std::vector<QString>>(u"audio_encodings"),
        reader.required<qint64>(u"client_audio_chunk_ms"),
        reader.required<UtteranceAssemblyHealth>(u"utterance_assembly"),
        reader.optional<StreamingPreviewHealth>(u"streaming_preview"),
        reader.required<EngineHealth>(u"audio_transport"),
        reader.required<EngineHealth>(u"speech_engine"),
        reader.required<EngineHealth>(u"translation_engine"),
        reader.required<EngineHealth>(u"diarization_engine"),
        reader.required<EngineHealth>(u"summary_engine"),
    };
}

// Passing means the description is acceptable, not that the engines are up: ok and the engines'
// ready flags are not examined here.
void HealthResponse::validateContract() const
{
    // Comes first so that another contract version is reported as such, not as whichever later
    // check it happens to break.
    if (health_contract_version != 2)
        throw HealthContractError::unsupportedVersion(health_contract_version);

    // Pointers avoid copying the strings; the array order decides which field is named when
    // several are blank.
    const std::pair<const QString *, QString> identity[] = {
        {&deployment_revision, u"deployment_revision"_s},
        {&deployment_revision_source, u"deployment_revision_source"_s},
        {&config_profile, u"config_profile"_s},
        {&config_profile_source, u"config_profile_source"_s},
    };
    for (const auto &[value, key] : identity) {
        if (isBlank(*value))
            throw HealthContractError::emptyField(key);
    }

    // The match is exact and case-sensitive, so "Strict" is refused.
    if (engine_mode != u"strict"_s && engine_mode != u"development"_s)
        throw HealthContractError::unsupportedEngineMode(engine_mode);
    if (engine_mode == u"strict"_s) {
        if (degraded || !development_fallbacks.empty())
            throw HealthContractError::strictModeIsDegraded();
        // In strict mode this placeholder counts as having no revision, hence emptyField although
        // the text is not blank. Development mode accepts it.
        if (deployment_revision == u"development-unversioned"_s)
            throw HealthContractError::emptyField(u"deployment_revision"_s);
    }

    const std::pair<const EngineHealth *, QString> engines[] = {
        {&speech_engine, u"speech"_s},
        {&translation_engine, u"translation"_s},
        {&diarization_engine, u"diarization"_s},
        {&summary_engine, u"summary"_s},
    };
    for (const auto &[engine, label] : engines) {
        if (isBlank(engine->name))
            throw HealthContractError::emptyField(label + u"_engine.name"_s);
        // The optional is tested before it is dereferenced; a missing model and a blank one give
        // the same error.
        if (!engine->model || isBlank(*engine->model))
            throw HealthContractError::emptyField(label + u"_engine.model"_s);
    }
    // The transport needs only a name, which is why it is not in the engine list above.
    if (isBlank(audio_transport.name))
        throw HealthContractError::emptyField(u"audio_transport.name"_s);

    // Called for its exception alone. A chunk of 10 ms therefore ends in AudioMathError before the
    // assembly profile is looked at.
    AudioMath::validatedRealtimeChunkDurationMs(client_audio_chunk_ms);
    validateUtteranceAssembly();
    validateStreamingPreview();
}

void HealthResponse::validateUtteranceAssembly() const
{
    const UtteranceAssemblyHealth &u = utterance_assembly;
    // Basic limits for both modes, with thresholds and ratios in (0, 1]. Equal minimum and maximum
    // chunk lengths are allowed.
    const bool general = u.frame_ms >= 1 && u.min_chunk_ms >= 1 && u.max_chunk_ms >= u.min_chunk_ms && u.silence_ms >= 1
        && u.frame_energy_metric == u"rms"_s && isFraction(u.mic_frame_rms_threshold)
        && isFraction(u.system_frame_rms_threshold) && u.mic_min_voiced_ms >= 1 && u.system_min_voiced_ms >= 1
        && isFraction(u.min_voiced_ratio) && isFraction(u.chunk_peak_threshold);
    if (!general)
        throw HealthContractError::invalidUtteranceAssembly();

    if (u.mode == u"fixed"_s) {
        // Fixed mode ties the client to chunks of 1000 ms; beyond that only the general limits
        // apply, and the soft-cut fields are ignored.
        if (client_audio_chunk_ms != 1000)
            throw HealthContractError::invalidUtteranceAssembly();
        return;
    }
    if (u.mode != u"vad"_s)
        throw HealthContractError::invalidUtteranceAssembly();

    // The VAD profile is pinned value for value; the doubles compare exactly because the
    // backend's decimal text parses to these same doubles.
    const bool pinned = client_audio_chunk_ms == 80 && u.frame_ms == 80 && u.min_chunk_ms == 1000
        && u.mic_frame_rms_threshold == 0.01 && u.system_frame_rms_threshold == 0.004 && u.mic_min_voiced_ms == 560
        && u.system_min_voiced_ms == 240 && u.min_voiced_ratio == 0.1 && u.chunk_peak_threshold == 0.005;
    if (!pinned)
        throw HealthContractError::invalidUtteranceAssembly();

    const bool longProfile = u.max_chunk_ms == 15000 && u.silence_ms == 800;
    const bool shortProfile = u.max_chunk_ms == 4000 && u.silence_ms == 400;
    const bool noSoft = !u.soft_chunk_ms && !u.soft_silence_ms && !u.soft_silence_rms_ratio;
    // An empty optional never equals 0, so both soft durations must be present. Durations of 0 and
    // 0 with a ratio of 0.75 pass; the same zeros without a ratio match neither this nor noSoft.
    const bool zeroSoft = u.soft_chunk_ms == 0 && u.soft_silence_ms == 0 && u.soft_silence_rms_ratio
        && isFraction(*u.soft_silence_rms_ratio);
    const bool softTriple = u.soft_chunk_ms == 4000 && u.soft_silence_ms == 160 && u.soft_silence_rms_ratio == 0.75;
    // The soft triple goes with the long profile only: 15000/800 with 4000/160/0.75 passes, while
    // 4000/400 with that triple fails. Both profiles accept soft cutting that is absent or zeroed.
    const bool matches = ((longProfile || shortProfile) && (noSoft || zeroSoft)) || (longProfile && softTriple);
    if (!matches)
        throw HealthContractError::invalidUtteranceAssembly();
}

// A report without a preview is valid; one that is present must be consistent with its enabled
// flag.
void HealthResponse::validateStreamingPreview() const
{
    if (!streaming_preview)
        return;
    const StreamingPreviewHealth &p = *streaming_preview;
    if (isBlank(p.name) || isBlank(p.model) || p.chunk_ms < 0)
        throw HealthContractError::invalidStreamingPreview();
    if (p.enabled) {
        // Comparing sets ignores order and duplicates: zh, en, auto, en passes, but a missing or
        // additional language fails.
        const std::set<QString> languages(p.supported_source_langs.begin(), p.supported_source_langs.end());
        const std::set<QString> expected{u"auto"_s, u"en"_s, u"zh"_s};
        // Unlike the processing engines, an enabled preview must also be ready for the contract to
        // pass.
        if (p.chunk_ms == 0 || !p.ready || languages != expected)
            throw HealthContractError::invalidStreamingPreview();
    } else if (p.name != u"disabled"_s || p.model != u"disabled"_s || p.chunk_ms != 0) {
        // A disabled preview must say so in both name and model and have a zero chunk; its ready
        // flag and language list are not checked.
        throw HealthContractError::invalidStreamingPreview();
    }
}

void HealthResponse::validateSourceLanguage(const QString &language) const
{
    // An absent list is treated as empty, so every language is then refused. The comparison is
    // exact, and "auto" too must be listed to be accepted.
    const std::vector<QString> speech = speech_engine.supported_source_langs.value_or(std::vector<QString>{});
    if (!contains(speech, language))
        throw HealthContractError::unsupportedSourceLanguage(u"speech engine"_s, language, toStringList(speech));
    // The preview restricts the choice only while enabled. Since the speech engine is checked
    // first, a language that both lack is reported against the speech engine.
    if (streaming_preview && streaming_preview->enabled
        && !contains(streaming_preview->supported_source_langs, language))
        throw HealthContractError::unsupportedSourceLanguage(u"streaming preview"_s, language,
                                                             toStringList(streaming_preview->supported_source_langs));
}

} // namespace tavik
