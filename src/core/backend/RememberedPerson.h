#pragma once

#include "core/util/Json.h"

#include <vector>

namespace tavik {

// A person in the backend's voice library.
struct RememberedPerson {
    QString id;
    QString display_name;
    qint64 sample_count = 0;

    static RememberedPerson fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const RememberedPerson &) const = default;
};

// The voice library as the speaker editor shows it; built by the client, never decoded.
struct SpeakerMemoryLibrary {
    bool enabled = false;
    std::vector<RememberedPerson> people;

    bool operator==(const SpeakerMemoryLibrary &) const = default;
};

} // namespace tavik
