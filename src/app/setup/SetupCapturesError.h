#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the start screen's captures throw: a missing permission, or no capturable application
// chosen; the description is the Chinese text a notice shows after its context phrase.
class SetupCapturesError : public Error {
public:
    enum class Case {
        microphonePermissionDenied,
        screenCapturePermissionDenied,
        systemApplicationSelectionRequired,
        selectedSystemAppUnavailable,
    };

    static SetupCapturesError microphonePermissionDenied();
    static SetupCapturesError screenCapturePermissionDenied();
    static SetupCapturesError systemApplicationSelectionRequired();
    static SetupCapturesError selectedSystemAppUnavailable();

    Case kind() const { return m_kind; }

    bool operator==(const SetupCapturesError &other) const { return m_kind == other.m_kind; }

private:
    SetupCapturesError(Case kind, QString description);
    Case m_kind;
};

} // namespace tavik
