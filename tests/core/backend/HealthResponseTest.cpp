/*
 * Checks the decoding of a backend health report and the rules applied to it afterwards. Each case
 * starts from one valid JSON body, changes single members through dotted paths, turns the result
 * into JSON text and decodes that into a HealthResponse. Decoding settles whether members are
 * present and have the right type; validateContract then judges their values, and
 * validateSourceLanguage judges one language against the speech engine and the preview. A fault
 * therefore shows either as a JsonDecodingError from decodeWith or as a contract or audio error
 * from a later call.
 */
#include "core/backend/HealthResponse.h"
#include "core/audio/AudioMath.h"
#include "core/backend/HealthContractError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// A body that passes every rule: the long VAD profile and an enabled preview.
QJsonObject validBody()
{
    return QJsonDocument::fromJson(R"({
      "ok": true, "health_contract_version": 2,
      "deployment_revision": "r1", "deployment_revision_source": "env",
      "config_profile": "default", "config_profile_source": "file",
      "engine_mode": "strict", "degraded": false, "development_fallbacks": [],
      "audio_encodings": ["lzma-pcm16", "opus-pcm16"], "client_audio_chunk_ms": 80,
      "utterance_assembly": {"mode": "vad", "frame_ms": 80, "min_chunk_ms": 1000, "max_chunk_ms": 15000,
        "silence_ms": 800, "frame_energy_metric": "rms", "mic_frame_rms_threshold": 0.010,
        "system_frame_rms_threshold": 0.004, "mic_min_voiced_ms": 560, "system_min_voiced_ms": 240,
        "min_voiced_ratio": 0.10, "chunk_peak_threshold": 0.005},
      "streaming_preview": {"name": "p", "enabled": true, "ready": true, "reason": "", "model": "m",
        "chunk_ms": 2000, "supported_source_langs": ["zh", "en", "auto", "en"]},
      "audio_transport": {"name": "ws", "ready": true, "reason": ""},
      "speech_engine": {"name": "asr", "ready": true, "reason": "", "model": "a",
        "supported_source_langs": ["auto", "zh", "en"]},
      "translation_engine": {"name": "mt", "ready": true, "reason": "", "model": "t"},
      "diarization_engine": {"name": "dia", "ready": true, "reason": "", "model": "d"},
      "summary_engine": {"name": "sum", "ready": true, "reason": "", "model": "s"},
      "speaker_memory": {"enabled": true}
    })")
        .object();
}

// Sets (or, for an undefined value, removes) the member at a dotted path.
void setAt(QJsonObject &object, QStringView path, const QJsonValue &value)
{
    // Only the first dot is split off, and the recursion handles the rest: for speech_engine.name
    // the child speech_engine is fetched and then edited at name.
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0) {
        if (value.isUndefined())
            object.remove(path.toString());
        else
            object.insert(path.toString(), value);
        return;
    }
    const QString key = path.left(dot).toString();
    // This is a copy, so the edited child must be inserted again below or the change would be
    // lost. If the key is missing, toObject() gives an empty object and the path is created.
    QJsonObject child = object.value(key).toObject();
    setAt(child, path.mid(dot + 1), value);
    object.insert(key, child);
}

using Edits = std::vector<std::pair<QString, QJsonValue>>;
// Undefined stands for a missing member, while a default QJsonValue() is a JSON null. The decoder
// reports the two differently, so they must not be swapped in the tables.
const QJsonValue removed = QJsonValue(QJsonValue::Undefined);

// Edits are applied in order to a fresh body, so cases cannot affect each other. A row that
// replaces a whole object must do so before it edits a member in it; the other way round, the
// replacement would wipe out the edit.
HealthResponse decodeWith(const Edits &edits)
{
    QJsonObject body = validBody();
    for (const auto &[path, value] : edits)
        setAt(body, path, value);
    return json::decode<HealthResponse>(QJsonDocument(body).toJson());
}

QJsonArray strings(std::initializer_list<const char16_t *> values)
{
    QJsonArray array;
    for (const char16_t *value : values)
        array.append(QString::fromUtf16(value));
    return array;
}

using Expected = std::variant<std::monostate, HealthContractError, AudioMathError>;

// An empty expected value selects std::monostate and means that validation must succeed.
struct Row {
    const char *name;
    Edits edits;
    Expected expected;
};

// Passes only together with a client_audio_chunk_ms of 1000, which is why the rows using it set
// that as well; with the 80 of the valid body it is refused. Its thresholds and durations differ
// from the VAD values on purpose of the comparison: fixed mode accepts 0.5, 1.0 and a voiced
// minimum of 1, but not 0.
const QJsonObject fixedProfile{{u"mode"_s, u"fixed"_s},
                               {u"frame_ms"_s, 30},
                               {u"min_chunk_ms"_s, 500},
                               {u"max_chunk_ms"_s, 20000},
                               {u"silence_ms"_s, 300},
                               {u"frame_energy_metric"_s, u"rms"_s},
                               {u"mic_frame_rms_threshold"_s, 0.5},
                               {u"system_frame_rms_threshold"_s, 1.0},
                               {u"mic_min_voiced_ms"_s, 1},
                               {u"system_min_voiced_ms"_s, 1},
                               {u"min_voiced_ratio"_s, 0.2},
                               {u"chunk_peak_threshold"_s, 0.2}};

// A disabled preview has to look exactly disabled: changing only the name to "off" or only the
// chunk to 500 makes the contract fail.
const QJsonObject disabledPreview{{u"name"_s, u"disabled"_s},
                                  {u"enabled"_s, false},
                                  {u"ready"_s, false},
                                  {u"reason"_s, u"off"_s},
                                  {u"model"_s, u"disabled"_s},
                                  {u"chunk_ms"_s, 0},
                                  {u"supported_source_langs"_s, QJsonArray()}};

} // namespace

// Besides single faults, some rows combine two to fix the order of the checks: the version comes
// before the profile fields, the speech engine name before the summary model, and the client chunk
// range before the utterance profile.
TEST(HealthResponse, ValidateContractTable)
{
    using E = HealthContractError;
    // Any fault within the utterance or preview block gives the same error, which does not name
    // the member, so these two values serve many rows.
    const E utterance = E::invalidUtteranceAssembly();
    const E preview = E::invalidStreamingPreview();
    // Client chunks of 19 and 1001 ms raise an AudioMathError, while 20 passes that range check
    // and fails only in the profile. VAD accepts the pairs 15000/800 and 4000/400 for maximum
    // chunk and silence, but no mix. The soft settings may be absent, or 4000/160/0.75 with the
    // long maximum, or zeros with a ratio such as 0.5. Preview languages are compared as a set of
    // auto, en and zh, so the repeated en in the valid body is accepted.
    const Row rows[] = {
        {"valid body", {}, {}},
        {"version 1 wins over other faults",
         {{u"health_contract_version"_s, 1}, {u"config_profile"_s, u""_s}},
         E::unsupportedVersion(1)},
        {"version 3", {{u"health_contract_version"_s, 3}}, E::unsupportedVersion(3)},
        {"blank revision", {{u"deployment_revision"_s, u"   "_s}}, E::emptyField(u"deployment_revision"_s)},
        {"blank profile source", {{u"config_profile_source"_s, u"\n"_s}}, E::emptyField(u"config_profile_source"_s)},
        {"unversioned in strict",
         {{u"deployment_revision"_s, u"development-unversioned"_s}},
         E::emptyField(u"deployment_revision"_s)},
        {"unversioned in development",
         {{u"deployment_revision"_s, u"development-unversioned"_s}, {u"engine_mode"_s, u"development"_s}},
         {}},
        {"unversioned with a leading blank", {{u"deployment_revision"_s, u" development-unversioned"_s}}, {}},
        {"capital Strict", {{u"engine_mode"_s, u"Strict"_s}}, E::unsupportedEngineMode(u"Strict"_s)},
        {"strict with a fallback", {{u"development_fallbacks"_s, strings({u"cpu"})}}, E::strictModeIsDegraded()},
        {"strict degraded", {{u"degraded"_s, true}}, E::strictModeIsDegraded()},
        {"development with a fallback",
         {{u"development_fallbacks"_s, strings({u"cpu"})}, {u"engine_mode"_s, u"development"_s}, {u"degraded"_s, true}},
         {}},
        {"translation without model",
         {{u"translation_engine.model"_s, removed}},
         E::emptyField(u"translation_engine.model"_s)},
        {"speech name before summary model",
         {{u"speech_engine.name"_s, u" "_s}, {u"summary_engine.model"_s, u""_s}},
         E::emptyField(u"speech_engine.name"_s)},
        {"blank audio transport", {{u"audio_transport.name"_s, u""_s}}, E::emptyField(u"audio_transport.name"_s)},
        {"chunk 19", {{u"client_audio_chunk_ms"_s, 19}}, AudioMathError::unsupportedRealtimeChunkDuration(19)},
        {"chunk 1001 before the profile",
         {{u"client_audio_chunk_ms"_s, 1001}, {u"utterance_assembly.mode"_s, u"x"_s}},
         AudioMathError::unsupportedRealtimeChunkDuration(1001)},
        {"chunk 20 fails the profile", {{u"client_audio_chunk_ms"_s, 20}}, utterance},
        {"fixed 1000", {{u"utterance_assembly"_s, fixedProfile}, {u"client_audio_chunk_ms"_s, 1000}}, {}},
        {"fixed 80", {{u"utterance_assembly"_s, fixedProfile}}, utterance},
        {"fixed, no voiced ms",
         {{u"utterance_assembly"_s, fixedProfile},
          {u"client_audio_chunk_ms"_s, 1000},
          {u"utterance_assembly.mic_min_voiced_ms"_s, 0}},
         utterance},
        {"fixed, threshold 0",
         {{u"utterance_assembly"_s, fixedProfile},
          {u"client_audio_chunk_ms"_s, 1000},
          {u"utterance_assembly.system_frame_rms_threshold"_s, 0}},
         utterance},
        {"other metric", {{u"utterance_assembly.frame_energy_metric"_s, u"peak"_s}}, utterance},
        {"other mode", {{u"utterance_assembly.mode"_s, u"VAD"_s}}, utterance},
        {"vad mic threshold 0.011", {{u"utterance_assembly.mic_frame_rms_threshold"_s, 0.011}}, utterance},
        {"vad short profile",
         {{u"utterance_assembly.max_chunk_ms"_s, 4000}, {u"utterance_assembly.silence_ms"_s, 400}},
         {}},
        {"vad long/short mix", {{u"utterance_assembly.max_chunk_ms"_s, 4000}}, utterance},
        {"vad soft triple",
         {{u"utterance_assembly.soft_chunk_ms"_s, 4000},
          {u"utterance_assembly.soft_silence_ms"_s, 160},
          {u"utterance_assembly.soft_silence_rms_ratio"_s, 0.75}},
         {}},
        {"vad soft triple with short max",
         {{u"utterance_assembly.soft_chunk_ms"_s, 4000},
          {u"utterance_assembly.soft_silence_ms"_s, 160},
          {u"utterance_assembly.soft_silence_rms_ratio"_s, 0.75},
          {u"utterance_assembly.max_chunk_ms"_s, 4000},
          {u"utterance_assembly.silence_ms"_s, 400}},
         utterance},
        {"vad zero soft, ratio 0.5",
         {{u"utterance_assembly.soft_chunk_ms"_s, 0},
          {u"utterance_assembly.soft_silence_ms"_s, 0},
          {u"utterance_assembly.soft_silence_rms_ratio"_s, 0.5}},
         {}},
        {"vad zero soft, short profile",
         {{u"utterance_assembly.soft_chunk_ms"_s, 0},
          {u"utterance_assembly.soft_silence_ms"_s, 0},
          {u"utterance_assembly.soft_silence_rms_ratio"_s, 0.5},
          {u"utterance_assembly.max_chunk_ms"_s, 4000},
          {u"utterance_assembly.silence_ms"_s, 400}},
         {}},
        {"vad zero soft, ratio 1.5",
         {{u"utterance_assembly.soft_chunk_ms"_s, 0},
          {u"utterance_assembly.soft_silence_ms"_s, 0},
          {u"utterance_assembly.soft_silence_rms_ratio"_s, 1.5}},
         utterance},
        {"vad zero soft, no ratio",
         {{u"utterance_assembly.soft_chunk_ms"_s, 0},
          {u"utterance_assembly.soft_silence_ms"_s, 0},
          {u"utterance_assembly.soft_silence_rms_ratio"_s, QJsonValue()}},
         utterance},
        {"vad soft silence alone", {{u"utterance_assembly.soft_silence_ms"_s, 160}}, utterance},
        {"preview two languages",
         {{u"streaming_preview.supported_source_langs"_s, strings({u"auto", u"en"})}},
         preview},
        {"preview extra language",
         {{u"streaming_preview.supported_source_langs"_s, strings({u"auto", u"en", u"zh", u"ja"})}},
         preview},
        {"preview not ready", {{u"streaming_preview.ready"_s, false}}, preview},
        {"preview chunk 0", {{u"streaming_preview.chunk_ms"_s, 0}}, preview},
        {"preview blank model", {{u"streaming_preview.model"_s, u" "_s}}, preview},
        {"disabled preview", {{u"streaming_preview"_s, disabledPreview}}, {}},
        {"disabled preview with a chunk",
         {{u"streaming_preview"_s, disabledPreview}, {u"streaming_preview.chunk_ms"_s, 500}},
         preview},
        {"disabled preview with another name",
         {{u"streaming_preview"_s, disabledPreview}, {u"streaming_preview.name"_s, u"off"_s}},
         preview},
        {"no preview", {{u"streaming_preview"_s, removed}}, {}},
        {"null preview", {{u"streaming_preview"_s, QJsonValue()}}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must decode; a decoding error here is not caught and would end the whole table.
        const HealthResponse health = decodeWith(row.edits);
        if (std::holds_alternative<std::monostate>(row.expected)) {
            // A row without an expected error proves that its edits are allowed, not only that
            // they decode.
            EXPECT_NO_THROW(health.validateContract());
        } else if (const auto *expected = std::get_if<HealthContractError>(&row.expected)) {
            try {
                health.validateContract();
                // Recorded without leaving the loop, so the remaining rows still run.
                ADD_FAILURE() << "no error";
            } catch (const HealthContractError &error) {
                EXPECT_EQ(error, *expected) << error.what();
            }
        } else {
            // The inner handler compares the error value, which EXPECT_THROW cannot do, as that
            // macro checks only the type.
            EXPECT_THROW(
                try { health.validateContract(); } catch (const AudioMathError &error) {
                    EXPECT_EQ(error, std::get<AudioMathError>(row.expected));
                    // Rethrown so that EXPECT_THROW still sees the exception; swallowed here, it
                    // would count as nothing thrown.
                    throw;
                },
                AudioMathError);
        }
    }
}

TEST(HealthResponse, ErrorTexts)
{
    EXPECT_EQ(HealthContractError::unsupportedVersion(3).description(),
              u"unsupported backend health contract version 3; expected 2"_s);
    EXPECT_EQ(HealthContractError::emptyField(u"speech_engine.model"_s).description(),
              u"backend health contract field speech_engine.model must be non-empty"_s);
    EXPECT_EQ(HealthContractError::unsupportedEngineMode(u"Strict"_s).description(),
              u"unsupported backend engine mode Strict"_s);
}

TEST(HealthResponse, ValidateSourceLanguage)
{
    // The speech engine now offers ja while the preview does not, so the refusal below can come
    // only from the preview.
    const HealthResponse health =
        decodeWith({{u"speech_engine.supported_source_langs"_s, strings({u"zh", u"auto", u"en", u"ja"})}});
    EXPECT_NO_THROW(health.validateSourceLanguage(u"auto"_s));

    try {
        health.validateSourceLanguage(u"ja"_s);
        ADD_FAILURE() << "ja is not a preview language";
    } catch (const HealthContractError &error) {
        EXPECT_EQ(error.capability(), u"streaming preview"_s);
        // The error keeps the list as the backend sent it, including the second en. Sorting
        // happens only for the description, which keeps the duplicate too: auto, en, en, zh.
        EXPECT_EQ(error.supported(), (QStringList{u"zh"_s, u"en"_s, u"auto"_s, u"en"_s})) << "backend order kept";
        EXPECT_EQ(error.description(),
                  u"backend streaming preview does not support source language ja; supported: auto, en, en, zh"_s);
    }

    const HealthResponse disabled = decodeWith({{u"speech_engine.supported_source_langs"_s, strings({u"zh", u"ja"})},
                                                {u"streaming_preview"_s, disabledPreview}});
    EXPECT_NO_THROW(disabled.validateSourceLanguage(u"ja"_s)) << "a disabled preview is ignored";

    // In the unchanged body neither the speech engine nor the preview lists ja, and the error
    // names the speech engine, so that one is checked first.
    const HealthResponse speech = decodeWith({});
    try {
        speech.validateSourceLanguage(u"ja"_s);
        ADD_FAILURE();
    } catch (const HealthContractError &error) {
        EXPECT_EQ(error.description(),
                  u"backend speech engine does not support source language ja; supported: auto, en, zh"_s);
    }

    // The speech engine's list may be missing when decoding, but then no language is accepted, not
    // even auto, and the message ends in an empty list. For the preview a missing list is already
    // a decoding error.
    const HealthResponse noList = decodeWith({{u"speech_engine.supported_source_langs"_s, removed}});
    try {
        noList.validateSourceLanguage(u"auto"_s);
        ADD_FAILURE();
    } catch (const HealthContractError &error) {
        EXPECT_TRUE(error.description().endsWith(u"; supported: "_s)) << error.what();
    }
}

TEST(HealthResponse, DecodingIsStrict)
{
    using C = JsonDecodingError::Case;
    // The kinds follow the sort of fault: a missing member, a null, a wrong type, and a number
    // like 80.5 that does not fit an integer field. A wrong type inside an array, such as 5 among
    // language strings, counts as a type mismatch as well.
    const std::pair<Edits, C> rows[] = {
        {{{u"ok"_s, removed}}, C::keyNotFound},
        {{{u"degraded"_s, QJsonValue()}}, C::valueNotFound},
        {{{u"health_contract_version"_s, u"2"_s}}, C::typeMismatch},
        {{{u"client_audio_chunk_ms"_s, 80.5}}, C::dataCorrupted},
        {{{u"utterance_assembly.mic_frame_rms_threshold"_s, removed}}, C::keyNotFound},
        {{{u"streaming_preview.supported_source_langs"_s, removed}}, C::keyNotFound},
        {{{u"audio_transport.reason"_s, removed}}, C::keyNotFound},
        {{{u"speech_engine.supported_source_langs"_s, QJsonArray{u"zh"_s, 5}}}, C::typeMismatch},
    };
    for (const auto &[edits, kind] : rows) {
        // Every row holds exactly one edit, so the path of the first edit names the case; an empty
        // edit list would make front() invalid.
        SCOPED_TRACE(edits.front().first.toStdString());
        try {
            decodeWith(edits);
            ADD_FAILURE() << "decoded";
        } catch (const JsonDecodingError &error) {
            EXPECT_EQ(error.kind(), kind) << error.what();
        }
    }
    // Unlike the required members above, an engine's model may be null, as here, or absent, as in
    // audio_transport, and both decode to nullopt. The unknown member "extra" is ignored.
    const HealthResponse health = decodeWith({{u"translation_engine.model"_s, QJsonValue()}, {u"extra"_s, 1}});
    EXPECT_EQ(health.translation_engine.model, std::nullopt);
    EXPECT_EQ(health.audio_transport.model, std::nullopt);
}
