/*
 * Holds one replaceable clock pointer without owning it; a substitute must outlive its use.
 */
#include "app/live/LiveViewClock.h"

#include "core/util/Clock.h"

namespace tavik {

namespace {
Clock *g_clock = nullptr;
}

Clock &liveViewClock()
{
    return g_clock ? *g_clock : Clock::system();
}

void setLiveViewClock(Clock *clock)
{
    g_clock = clock;
}

} // namespace tavik
