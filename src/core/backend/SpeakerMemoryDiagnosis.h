/*
 * Models a speaker judgement as a tree: a diagnosis holds decisions, and a decision holds its
 * scored candidates. Decoding, encoding and comparison follow that nesting.
 */
#pragma once

#include "core/util/Json.h"

#include <vector>

namespace tavik {

// How the voice memory judged one segment.
struct SpeakerMemoryDiagnosis {
    struct Candidate {
        QString display_name;
        double score = 0;

        static Candidate fromJson(const JsonObjectReader &reader);
        QJsonObject toJson() const;
        // Scores are compared as exact doubles, so a rounding difference makes two candidates, and
        // the diagnoses holding them, unequal.
        bool operator==(const Candidate &) const = default;
    };

    struct Decision {
        // Kept as the raw code, so one that reasonText() doesn't list survives decoding and
        // encoding.
        QString reason;
        qint64 library_revision = 0;
        std::vector<Candidate> candidates;

        static Decision fromJson(const JsonObjectReader &reader);
        QJsonObject toJson() const;
        bool operator==(const Decision &) const = default;

        // The reason as the speaker editor shows it.
        QString reasonText() const;
    };

    QString current_speaker;
    bool manual = false;
    std::vector<Decision> decisions;

    static SpeakerMemoryDiagnosis fromJson(const JsonObjectReader &reader);
    QJsonObject toJson() const;
    bool operator==(const SpeakerMemoryDiagnosis &) const = default;
};

} // namespace tavik
