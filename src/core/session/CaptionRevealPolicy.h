#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

// How a new caption is revealed: one user-perceived character at a time, keeping what is shown.
namespace tavik::CaptionRevealPolicy {

inline constexpr std::uint64_t characterDelayNanoseconds = 18'000'000;
inline constexpr auto characterDelay =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(characterDelayNanoseconds));

// The longest run of leading grapheme clusters that `current` and `target` share, taken from
// `target`: a caption that grows keeps its shown part, a revised one restarts at the first change.
QString visiblePrefix(const QString &current, const QString &target);

} // namespace tavik::CaptionRevealPolicy
