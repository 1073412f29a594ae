#pragma once

#include "core/util/Clock.h"
#include "core/util/Error.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace tavik {

// The dictation service rewrote text that had already been pasted.
class DictationDeliveryError : public Error {
public:
    enum class Case { revisedCommittedText };

    static DictationDeliveryError revisedCommittedText();
    Case kind() const { return Case::revisedCommittedText; }

private:
    explicit DictationDeliveryError(QString description) : Error(std::move(description)) {}
};

// How long pasting waits after the last draft, so that the target receives whole segments rather
// than every draft.
namespace DictationDeliveryTiming {

inline constexpr std::chrono::milliseconds quietPeriod{1500};

// What is left of the quiet period that began with the last draft; zero once it has passed.
std::chrono::milliseconds remaining(Clock::MonotonicTime lastDraftAt, Clock::MonotonicTime now);

} // namespace DictationDeliveryTiming

// Which prefix of a dictation's polished text has already been handed to a paste. Comparisons are
// of UTF-8 bytes, so that a cut always falls between whole encoded characters of the prefix.
class DictationDeliveryLedger {
public:
    const QString &issuedPrefix() const { return m_issuedPrefix; }

    // Throws revisedCommittedText unless `next` extends both `current` and the issued prefix.
    void validateNext(const QString &current, const QString &next) const;
    // The part of `committed` after the issued prefix; throws revisedCommittedText when
    // `committed` does not begin with it.
    QString pending(const QString &committed) const;
    // Records `committed` as pasted; it must extend the issued prefix.
    void markIssued(const QString &committed);

    bool operator==(const DictationDeliveryLedger &) const = default;

private:
    QString m_issuedPrefix;
};

} // namespace tavik
