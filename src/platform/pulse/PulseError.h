#pragma once

#include "platform/PlatformError.h"

namespace tavik {

// A failure reported by the sound server or its client library, with the library's own text
// ("Connection refused", "No such entity", …). Capture classes let it pass through unchanged.
class PulseError : public PlatformError {
public:
    // `code` is a PA_ERR_* value; 0 when the failure has no library code.
    PulseError(int code, QString description) : PlatformError(std::move(description)), m_code(code) {}

    static PulseError fromCode(int code);
    static PulseError timedOut(const QString &what);

    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace tavik
