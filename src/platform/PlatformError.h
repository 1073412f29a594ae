#pragma once

#include "core/util/Error.h"

namespace tavik {

// Base of the platform layer's own errors. Their texts are English, for logs and developers; the
// application layer words what the user reads.
class PlatformError : public Error {
protected:
    explicit PlatformError(QString description) : Error(std::move(description)) {}
};

} // namespace tavik
