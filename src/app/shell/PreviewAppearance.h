#pragma once

#include <optional>

namespace tavik {

// The appearance a demo launch may force on every window, whatever the desktop uses.
enum class PreviewAppearance { light, dark };

// Sets the application palette for a forced appearance; none leaves the desktop's own.
void applyPreviewAppearance(std::optional<PreviewAppearance> appearance);

} // namespace tavik
