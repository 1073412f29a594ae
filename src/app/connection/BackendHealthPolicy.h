#pragma once

#include "core/backend/HealthResponse.h"

namespace tavik::BackendHealthPolicy {

// What the client demands of a health answer before a meeting may use the backend, in this
// order: ok (else the engines that are not ready, in a fixed order), both realtime encodings,
// the answer's own contract, a chunk duration the upload supports. Returns that chunk duration;
// throws BackendHealthError::backendNotReady naming the first rule broken.
qint64 validate(const HealthResponse &health);

} // namespace tavik::BackendHealthPolicy
