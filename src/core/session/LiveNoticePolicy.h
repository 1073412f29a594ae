#pragma once

#include <QString>

#include <cstdint>

// How long passing notices stay and which subtitle events are passing.
namespace tavik::LiveNoticePolicy {

inline constexpr std::uint64_t transientDisplayNanoseconds = 3'000'000'000;
// The ease-out with which the live stage shows and hides its transient notice.
inline constexpr double fadeDurationSeconds = 0.3;

// "translation_delayed", "translation_error" and "preview_error" pass; every other event stays.
bool isTransientSubtitleEvent(const QString &type);

} // namespace tavik::LiveNoticePolicy
