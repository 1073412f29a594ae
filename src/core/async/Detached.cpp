/*
 * Sorts an escaped exception by rethrowing it and catching by type, logging everything except a
 * cancellation.
 */
#include "core/async/Detached.h"

#include "core/async/CancelToken.h"
#include "core/util/LogCategories.h"

namespace tavik::detail {

void reportDetachedFailure(std::exception_ptr error)
{
    try {
        // `error` must not be null: std::rethrow_exception does not allow it.
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
    } catch (const std::exception &failure) {
        qCWarning(lcApp).noquote() << "detached task failed error=" << failure.what();
    } catch (...) {
        qCWarning(lcApp).noquote() << "detached task failed error=unknown";
    }
}

} // namespace tavik::detail
