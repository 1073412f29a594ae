#pragma once

#include "core/build/DictationIntegrityValues.h"

#include <QString>

namespace tavik {

// The model revisions and digest that a dictation service must announce to be used; the
// client checks them and the stand-in service announces them. Tests pass others.
struct DictationIntegrity {
    QString asrRevision;
    QString polishRevision;
    QString polishSHA256;

    static DictationIntegrity compiledIn()
    {
        return {QString::fromLatin1(dictation_integrity_values::asrRevision),
                QString::fromLatin1(dictation_integrity_values::polishRevision),
                QString::fromLatin1(dictation_integrity_values::polishSHA256)};
    }

    bool operator==(const DictationIntegrity &) const = default;
};

} // namespace tavik
