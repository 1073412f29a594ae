/*
 * Checks the two clocks that timed code sleeps on: a virtual one that moves when a test advances
 * it, and the system one. A shared coroutine sleeps, then notes either how long it slept or that
 * it was cancelled, and the tests read those notes. Virtual sleeps finish inside advance(), while
 * cancelling a pending sleep needs the event loop to run before the coroutine resumes.
 */
#include "core/util/Clock.h"

#include "AwaitTask.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace tavik;

namespace {

// The clock, the vector and the flag are held by reference across the suspension, so they must
// outlive the task. A QCoro task starts running when called, which means the sleep is already
// registered when this returns.
QCoro::Task<void> sleeper(Clock &clock, std::chrono::milliseconds duration, CancelToken token,
                          std::vector<qint64> &wokeAtMs, bool &cancelled)
{
    const auto start = clock.monotonicNow();
    try {
        co_await clock.sleep(duration, token);
        wokeAtMs.push_back(clock.elapsedMs(start));
    } catch (const CancelledError &) {
        cancelled = true;
    }
}

} // namespace

TEST(VirtualClock, SleepersWakeInDeadlineOrderAtTheirDeadline)
{
    VirtualClock clock;
    std::vector<qint64> woke;
    bool cancelled = false;
    std::vector<QCoro::Task<void>> tasks;
    tasks.push_back(sleeper(clock, 3000ms, {}, woke, cancelled));
    tasks.push_back(sleeper(clock, 1000ms, {}, woke, cancelled));
    tasks.push_back(sleeper(clock, 2000ms, {}, woke, cancelled));
    EXPECT_EQ(clock.sleeperCount(), 3u);

    clock.advance(999ms);
    EXPECT_TRUE(woke.empty());
    // This one jump passes two deadlines. Each sleeper must see the time of its own deadline, so
    // the notes read 1000 and 2000; if the clock went straight to its target, both would read
    // 2000.
    clock.advance(1001ms); // to 2000
    EXPECT_EQ(woke, (std::vector<qint64>{1000, 2000}));
    // The clock ends at 7000, yet the last sleeper still records 3000.
    clock.advance(5s);
    EXPECT_EQ(woke, (std::vector<qint64>{1000, 2000, 3000}));
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_FALSE(cancelled);
}

TEST(VirtualClock, WallTimeMovesWithMonotonicTime)
{
    VirtualClock clock;
    const qint64 wall = clock.wallNowMs();
    const auto mono = clock.monotonicNow();
    clock.advance(1500ms);
    EXPECT_EQ(clock.wallNowMs(), wall + 1500);
    EXPECT_EQ(clock.elapsedMs(mono), 1500);
    clock.setWallTime(Clock::WallTime(std::chrono::milliseconds(42)));
    EXPECT_EQ(clock.wallNowMs(), 42);
    EXPECT_EQ(clock.elapsedMs(mono), 1500) << "wall-clock jumps do not move monotonic time";
}

TEST(VirtualClock, CancellationWakesTheSleeperOnTheEventLoop)
{
    VirtualClock clock;
    CancelSource source;
    std::vector<qint64> woke;
    bool cancelled = false;
    auto task = sleeper(clock, 10s, source.token(), woke, cancelled);
    source.cancel();
    EXPECT_FALSE(cancelled) << "the continuation must not run inside cancel()";
    // Waiting for the task lets the event loop deliver the cancellation, after which the flag is
    // set and the sleeper is no longer counted.
    test::awaitTask(std::move(task));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // An already cancelled token fails at once.
    bool again = false;
    // A separate flag is needed because the first is already true. It is checked without awaiting
    // the task, so the failure has to arrive during the call itself.
    auto immediate = sleeper(clock, 10s, source.token(), woke, again);
    EXPECT_TRUE(again);
    EXPECT_TRUE(woke.empty());
}

TEST(SystemClock, SleepsAndCancels)
{
    SystemClock clock;
    std::vector<qint64> woke;
    bool cancelled = false;
    test::awaitTask(sleeper(clock, 30ms, {}, woke, cancelled));
    ASSERT_EQ(woke.size(), 1u);
    // One millisecond of slack is allowed below the requested 30.
    EXPECT_GE(woke[0], 29);

    CancelSource source;
    QElapsedTimer elapsed;
    elapsed.start();
    auto task = sleeper(clock, 60s, source.token(), woke, cancelled);
    source.cancel();
    test::awaitTask(std::move(task));
    EXPECT_TRUE(cancelled);
    EXPECT_LT(elapsed.elapsed(), 30'000) << "cancellation did not cut the sleep short";
}

TEST(Clock, WallMillisecondsRoundHalfAwayFromZero)
{
    VirtualClock clock;
    using namespace std::chrono;
    // 1500 microseconds is exactly 1.5 ms and rounds up to 2, while 1499 falls just short and
    // gives 1; truncation would give 1 for both.
    clock.setWallTime(Clock::WallTime(duration_cast<system_clock::duration>(microseconds(1'500))));
    EXPECT_EQ(clock.wallNowMs(), 2);
    clock.setWallTime(Clock::WallTime(duration_cast<system_clock::duration>(microseconds(1'499))));
    EXPECT_EQ(clock.wallNowMs(), 1);
}
