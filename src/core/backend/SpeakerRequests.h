#pragma once

#include "core/backend/RememberedPerson.h"
#include "core/backend/Segment.h"

#include <map>
#include <optional>

// Request and response bodies of the speaker and voice-memory endpoints.
namespace tavik {

struct TranslationRetryResponse {
    Segment segment;
    bool retried = false;

    static TranslationRetryResponse fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

// Old speaker name → new name.
struct SpeakerMappingRequest {
    std::map<QString, QString> mapping;

    static SpeakerMappingRequest fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct SpeakerUpdateRequest {
    QString speaker;

    static SpeakerUpdateRequest fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct SpeakerUpdateResponse {
    Segment segment;

    static SpeakerUpdateResponse fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct RememberedPeopleResponse {
    std::vector<RememberedPerson> people;

    static RememberedPeopleResponse fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

// `person_id` is left out entirely when there is none.
struct VoiceEnrollmentRequest {
    QString display_name;
    std::optional<QString> person_id;

    static VoiceEnrollmentRequest fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct VoiceEnrollmentResponse {
    QString person_id;
    QString sample_id;
    QString display_name;

    static VoiceEnrollmentResponse fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
};

struct SpeakerMemoryCapability {
    bool enabled = false;
    std::optional<QString> profile;

    static SpeakerMemoryCapability fromJson(const JsonObjectReader &reader);
};

// The speaker members of the health answer; every other member is ignored here.
struct SpeakerCorrectionCapability {
    std::optional<bool> manual_speaker_corrections;
    std::optional<SpeakerMemoryCapability> speaker_memory;

    static SpeakerCorrectionCapability fromJson(const JsonObjectReader &reader);
};

} // namespace tavik
