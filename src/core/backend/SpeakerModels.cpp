/*
 * Holds the JSON conversions for the voice library, the speaker diagnosis, and the bodies for
 * translation retries, speaker changes and voice enrolment. Nested types are decoded from the
 * outside in: a diagnosis asks for its decisions, which ask for their candidates. Most types
 * convert both ways with the same keys, but the two capability types are only decoded here. Apart
 * from the conversions, reasonText() turns a decision's stored code into display text.
 */
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SpeakerRequests.h"

using namespace Qt::StringLiterals;

namespace tavik {

RememberedPerson RememberedPerson::fromJson(const JsonObjectReader &reader)
{
    // Filled by position, so the order must follow the declaration in RememberedPerson; id and
    // display_name are both strings, and the compiler wouldn't notice them swapped.
    return RememberedPerson{
        reader.required<QString>(u"id"),
        reader.required<QString>(u"display_name"),
        reader.required<qint64>(u"sample_count"),
    };
}

QJsonObject RememberedPerson::toJson() const
{
    return JsonObjectWriter()
        .set(u"id"_s, id)
        .set(u"display_name"_s, display_name)
        .set(u"sample_count"_s, sample_count)
        .object();
}

SpeakerMemoryDiagnosis::Candidate SpeakerMemoryDiagnosis::Candidate::fromJson(const JsonObjectReader &reader)
{
    return Candidate{reader.required<QString>(u"display_name"), reader.required<double>(u"score")};
}

QJsonObject SpeakerMemoryDiagnosis::Candidate::toJson() const
{
    return JsonObjectWriter().set(u"display_name"_s, display_name).set(u"score"_s, score).object();
}

SpeakerMemoryDiagnosis::Decision SpeakerMemoryDiagnosis::Decision::fromJson(const JsonObjectReader &reader)
{
    // The candidates are decoded as a list of their own type, so an empty array is a valid
    // decision without candidates.
    return Decision{
        reader.required<QString>(u"reason"),
        reader.required<qint64>(u"library_revision"),
        reader.required<std::vector<Candidate>>(u"candidates"),
    };
}

QJsonObject SpeakerMemoryDiagnosis::Decision::toJson() const
{
    return JsonObjectWriter()
        .set(u"reason"_s, reason)
        .set(u"library_revision"_s, library_revision)
        .set(u"candidates"_s, candidates)
        .object();
}

QString SpeakerMemoryDiagnosis::Decision::reasonText() const
{
    // Built once, on the first call, and then shared by later calls. The left side must match the
    // backend's code exactly, including case; the right side is what the user sees.
    static const std::pair<QString, QString> texts[] = {
        {u"matched"_s, u"已匹配确认声纹"_s},
        {u"insufficient_audio_quality"_s, u"语音过短、静音过多或削波"_s},
        {u"below_threshold"_s, u"相似度不足"_s},
        {u"ambiguous_candidates"_s, u"多个候选声音接近"_s},
        {u"native_identity_conflict"_s, u"与同一句中的不同说话人证据冲突"_s},
        {u"prior_manual_rejection"_s, u"此类声音曾被人工纠正"_s},
        {u"empty_or_incompatible_library"_s, u"没有兼容的已确认声纹"_s},
    };
    // A linear search is enough for so few entries, and the first match wins.
    for (const auto &[code, text] : texts) {
        if (code == reason)
            return text;
    }
    // An unlisted code is shown instead of being dropped, so a reason "expired" reads
    // "未知匹配状态：expired". An empty reason leaves the prefix alone.
    return u"未知匹配状态："_s + reason;
}

SpeakerMemoryDiagnosis SpeakerMemoryDiagnosis::fromJson(const JsonObjectReader &reader)
{
    // A single bad candidate deep in the list makes the whole diagnosis fail to decode; no partial
    // result is returned.
    return SpeakerMemoryDiagnosis{
        reader.required<QString>(u"current_speaker"),
        reader.required<bool>(u"manual"),
        reader.required<std::vector<Decision>>(u"decisions"),
    };
}

QJsonObject SpeakerMemoryDiagnosis::toJson() const
{
    return JsonObjectWriter()
        .set(u"current_speaker"_s, current_speaker)
        .set(u"manual"_s, manual)
        .set(u"decisions"_s, decisions)
        .object();
}

TranslationRetryResponse TranslationRetryResponse::fromJson(const JsonObjectReader &reader)
{
    // The whole segment comes back together with the flag, and it passes through
    // Segment::fromJson, including the check on negative timings.
    return TranslationRetryResponse{reader.required<Segment>(u"segment"), reader.required<bool>(u"retried")};
}

QJsonObject TranslationRetryResponse::toJson() const
{
    return JsonObjectWriter().set(u"segment"_s, segment).set(u"retried"_s, retried).object();
}

SpeakerMappingRequest SpeakerMappingRequest::fromJson(const JsonObjectReader &reader)
{
    // The member names are themselves the data, so they can't be read by fixed keys: {"S1":
    // "Anna", "S2": "Ben"} gives two entries, from S1 to Anna and from S2 to Ben.
    const QJsonObject object = reader.required<QJsonObject>(u"mapping");
    // Reading through a nested reader keeps the mapping member in the path given for a value that
    // isn't a string.
    const JsonObjectReader members(object, reader.pathOf(u"mapping"));
    SpeakerMappingRequest request;
    // A QJsonObject holds a key once, so emplace() never meets a duplicate and drops nothing.
    for (auto it = object.begin(); it != object.end(); ++it)
        request.mapping.emplace(it.key(), members.required<QString>(it.key()));
    return request;
}

QJsonObject SpeakerMappingRequest::toJson() const
{
    // Rebuilt as an object and not as a list of pairs, mirroring fromJson; an empty mapping is
    // still written, as {}.
    QJsonObject object;
    for (const auto &[from, to] : mapping)
        object.insert(from, to);
    return JsonObjectWriter().set(u"mapping"_s, object).object();
}

SpeakerUpdateRequest SpeakerUpdateRequest::fromJson(const JsonObjectReader &reader)
{
    return SpeakerUpdateRequest{reader.required<QString>(u"speaker")};
}

QJsonObject SpeakerUpdateRequest::toJson() const
{
    return JsonObjectWriter().set(u"speaker"_s, speaker).object();
}

SpeakerUpdateResponse SpeakerUpdateResponse::fromJson(const JsonObjectReader &reader)
{
    return SpeakerUpdateResponse{reader.required<Segment>(u"segment")};
}

QJsonObject SpeakerUpdateResponse::toJson() const
{
    return JsonObjectWriter().set(u"segment"_s, segment).object();
}

RememberedPeopleResponse RememberedPeopleResponse::fromJson(const JsonObjectReader &reader)
{
    return RememberedPeopleResponse{reader.required<std::vector<RememberedPerson>>(u"people")};
}

QJsonObject RememberedPeopleResponse::toJson() const
{
    return JsonObjectWriter().set(u"people"_s, people).object();
}

VoiceEnrollmentRequest VoiceEnrollmentRequest::fromJson(const JsonObjectReader &reader)
{
    // Only the display name is required. person_id stays an optional, which keeps "not given"
    // distinct from an empty string.
    return VoiceEnrollmentRequest{reader.required<QString>(u"display_name"), reader.optional<QString>(u"person_id")};
}

QJsonObject VoiceEnrollmentRequest::toJson() const
{
    return JsonObjectWriter().set(u"display_name"_s, display_name).set(u"person_id"_s, person_id).object();
}

VoiceEnrollmentResponse VoiceEnrollmentResponse::fromJson(const JsonObjectReader &reader)
{
    // Three strings in a row are filled by position: person, sample, then name. Keep this order in
    // step with the struct, since a mix-up of the two ids would compile.
    return VoiceEnrollmentResponse{
        reader.required<QString>(u"person_id"),
        reader.required<QString>(u"sample_id"),
        reader.required<QString>(u"display_name"),
    };
}

QJsonObject VoiceEnrollmentResponse::toJson() const
{
    return JsonObjectWriter()
        .set(u"person_id"_s, person_id)
        .set(u"sample_id"_s, sample_id)
        .set(u"display_name"_s, display_name)
        .object();
}

SpeakerMemoryCapability SpeakerMemoryCapability::fromJson(const JsonObjectReader &reader)
{
    // enabled must be present even when no profile is named.
    return SpeakerMemoryCapability{reader.required<bool>(u"enabled"), reader.optional<QString>(u"profile")};
}

SpeakerCorrectionCapability SpeakerCorrectionCapability::fromJson(const JsonObjectReader &reader)
{
    // Both members are optional, so an answer that mentions neither still decodes, and the caller
    // can tell an unstated capability from one stated as false. Once speaker_memory is present,
    // its own enabled flag becomes required.
    return SpeakerCorrectionCapability{
        reader.optional<bool>(u"manual_speaker_corrections"),
        reader.optional<SpeakerMemoryCapability>(u"speaker_memory"),
    };
}

} // namespace tavik
