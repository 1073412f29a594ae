/*
 * Turns a cancellation request into an exception at the points where running code checks.
 */
#include "core/async/CancelToken.h"

using namespace Qt::StringLiterals;

namespace tavik {

CancelledError::CancelledError() : Error(u"the operation was cancelled"_s) {}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

} // namespace tavik
