/*
 * Tells cancellations from failures by rethrowing the stored exception and matching its type.
 */
#include "core/download/Cancellation.h"

#include "core/backend/NetworkError.h"

namespace tavik {

bool isCancellation(const std::exception_ptr &error, const CancelToken &token)
{
    if (token.isCancelled())
        return true;
    // Must come before the rethrow: std::rethrow_exception on a null pointer is undefined
    // behaviour.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (const NetworkError &network) {
        return network.domain() == NetworkError::urlDomain && network.code() == NetworkError::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace tavik
