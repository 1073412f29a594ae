#pragma once

#include "core/async/CancelToken.h"

#include <exception>

namespace tavik {

// Tells a cancellation from a failure: the token was tripped (whatever the error), the error is
// CancelledError, or it is the network layer's cancellation (-999).
bool isCancellation(const std::exception_ptr &error, const CancelToken &token = {});

} // namespace tavik
