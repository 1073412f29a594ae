#pragma once

namespace tavik {

class Clock;

// The clock of the live views that QML makes (the caption reveal and the caption roll), read when
// each is made: the process's real clock unless a test puts a virtual one in place. Main thread only.
Clock &liveViewClock();
// Null puts the real clock back.
void setLiveViewClock(Clock *clock);

} // namespace tavik
