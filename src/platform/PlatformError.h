#pragma once

#include "core/util/Error.h"

namespace tavik {

// Base of the platform layer's own errors. Their texts are English, for logs and developers; the
// application layer words what the user reads. Errors that reach the user as they are (the sound
// server's) carry the user's text and keep the English as their detail.
class PlatformError : public Error {
protected:
    explicit PlatformError(QString description, QString detail = {}) : Error(std::move(description), std::move(detail))
    {
    }
};

} // namespace tavik
