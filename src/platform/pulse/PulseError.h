#pragma once

#include "platform/PlatformError.h"

namespace tavik {

// A failure reported by the sound server or its client library. Its description is the user's
// text, one per kind of failure, in Chinese; the library's own text ("Connection refused", "No such
// entity", …) or ours is the detail, for the log. Capture classes let it pass through unchanged.
class PulseError : public PlatformError {
public:
    // `code` is a PA_ERR_* value; 0 when the failure has no library code.
    PulseError(int code, QString detail) : PlatformError(userText(code), std::move(detail)), m_code(code) {}

    // The one wording of a sound server's failure, as the user reads it.
    static QString userText(int code);

    static PulseError fromCode(int code);
    static PulseError timedOut(const QString &what);

    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace tavik
