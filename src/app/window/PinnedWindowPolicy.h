#pragma once

#include <QtGlobal>

namespace tavik::PinnedWindowPolicy {

// A pinned panel marks its QWindow with these dynamic properties so that the quit rule can see
// what X11 does not report back: the floating level and the sticky, out-of-cycle behaviour.
inline constexpr char levelProperty[] = "tavikWindowLevel";
inline constexpr char collectionBehaviorProperty[] = "tavikCollectionBehavior";

// The floating level.
inline constexpr int pinnedLevel = 3;
// On every desktop, stationary, out of the window cycle, beside full-screen windows, above every
// application.
inline constexpr quint64 pinnedCollectionBehavior = 0x40151;

} // namespace tavik::PinnedWindowPolicy
