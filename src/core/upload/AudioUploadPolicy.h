#pragma once

#include "core/util/Contract.h"

#include <algorithm>

namespace tavik {

// How much audio may be on the wire unacknowledged at once.
namespace AudioUploadPolicy {

inline constexpr qint64 inFlightAudioBudgetMs = 4000;

// max(1, ⌈4000 ÷ chunkDurationMs⌉); `chunkDurationMs` must be at least 1.
inline qint64 maxInFlight(qint64 chunkDurationMs)
{
    TAVIK_REQUIRE(chunkDurationMs >= 1, "chunk duration below 1 ms");
    return std::max<qint64>(1, (chunkDurationMs + inFlightAudioBudgetMs - 1) / chunkDurationMs);
}

} // namespace AudioUploadPolicy

} // namespace tavik
