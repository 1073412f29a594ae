#include "platform/pulse/PulseError.h"

#include <pulse/def.h>
#include <pulse/error.h>

using namespace Qt::StringLiterals;

namespace tavik {

PulseError PulseError::fromCode(int code)
{
    return PulseError(code, QString::fromUtf8(pa_strerror(code)));
}

PulseError PulseError::timedOut(const QString &what)
{
    return PulseError(PA_ERR_TIMEOUT, what + u" timed out"_s);
}

} // namespace tavik
