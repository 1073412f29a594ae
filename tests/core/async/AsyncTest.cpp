/*
 * Exercises the coroutine helpers: cancellation tokens, a handle that holds one running task,
 * tasks nobody holds, and work moved to another thread. Tests whose bodies sleep use a
 * VirtualClock, so a suspended body resumes when the test calls advance and no real time passes.
 * Bodies mostly capture the test's locals by reference, so a test has to bring its task to an end
 * before those locals go. test::awaitTask turns a coroutine's result or exception into one that
 * plain test code can check.
 */
#include "AwaitTask.h"
#include "core/async/Concurrent.h"
#include "core/async/Detached.h"
#include "core/async/StoredTask.h"
#include "core/util/Clock.h"
#include "core/util/Error.h"
#include "LogCapture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace tavik;

namespace {

// A type of its own lets a test tell this very error from others, and its text is what the logging
// test looks for.
class TestError : public Error {
public:
    TestError() : Error(QStringLiteral("test failure")) {}
};

} // namespace

TEST(CancelToken, DefaultTokenIsNeverCancelled)
{
    // No source stands behind a default token, so nothing can ever cancel it.
    const CancelToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());

    CancelSource source;
    // The token is taken before the cancel, so the checks below show that it follows its source
    // rather than keeping the state it was made with.
    const CancelToken observed = source.token();
    source.cancel();
    EXPECT_TRUE(observed.isCancelled());
    EXPECT_THROW(observed.throwIfCancelled(), CancelledError);
}

TEST(StoredTask, CancelAndWaitEndsTheRunningBodyQuietly)
{
    VirtualClock clock;
    StoredTask task;
    int iterations = 0;
    bool finishedNormally = false;
    // A lambda coroutine reads its captures through the closure object. This temporary closure is
    // gone after the statement, so start must keep one alive for as long as the body can resume.
    task.start([&](CancelToken token) -> QCoro::Task<void> {
        while (true) {
            co_await clock.sleep(2s, token);
            ++iterations;
        }
        finishedNormally = true;
    });
    EXPECT_TRUE(task.isRunning());
    // The sleeps end at 2 s and 4 s, and the third would end at 6 s, so 5 s gives two iterations.
    // One advance has to serve sleeps that begin while it is under way.
    clock.advance(5s);
    EXPECT_EQ(iterations, 2);

    test::awaitTask(task.cancelAndWait());
    EXPECT_FALSE(task.isRunning());
    EXPECT_FALSE(finishedNormally);
    // Moves the clock from 5 s to 15 s, past the 6 s at which the cancelled sleep would have
    // ended, to show that the body is not resumed.
    clock.advance(10s);
    EXPECT_EQ(iterations, 2);
}

TEST(StoredTask, ReplaceAwaitsTheOldTaskBeforeStartingTheNew)
{
    VirtualClock clock;
    StoredTask task;
    std::vector<QString> events;
    task.start([&](CancelToken token) -> QCoro::Task<void> {
        try {
            // The hour never passes: only a cancellation can end this sleep, so the event recorded
            // in the handler proves that replace cancelled the old body.
            co_await clock.sleep(1h, token);
        } catch (const CancelledError &) {
            events.push_back(QStringLiteral("old ended"));
            throw;
        }
    });
    // The new body ends without suspending, so nothing is left running once replace has completed.
    test::awaitTask(task.replace([&](CancelToken) -> QCoro::Task<void> {
        events.push_back(QStringLiteral("new started"));
        co_return;
    }));
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("old ended"), QStringLiteral("new started")}));
    EXPECT_FALSE(task.isRunning());
    // Waiting on a finished or empty handle returns at once.
    test::awaitTask(task.wait());
    test::awaitTask(StoredTask().wait());
}

TEST(StoredTask, StartAfterPreviousRunsEachBodyOnceItsPredecessorEnded)
{
    VirtualClock clock;
    StoredTask task;
    std::vector<QString> events;
    // A body that ignores its token, as a capture's stop does: it ends only when its wait ends.
    task.start([&](CancelToken) -> QCoro::Task<void> {
        // No token is passed, so superseding this body cannot cut the sleep short, and its
        // successors have to wait until the clock reaches 1 s.
        co_await clock.sleep(1s);
        events.push_back(QStringLiteral("first ended"));
    });
    task.startAfterPrevious([&](CancelToken) -> QCoro::Task<void> {
        events.push_back(QStringLiteral("second ran"));
        co_return;
    });
    task.startAfterPrevious([&](CancelToken token) -> QCoro::Task<void> {
        events.push_back(QStringLiteral("third started"));
        co_await clock.sleep(1s, token);
        events.push_back(QStringLiteral("third ended"));
    });
    EXPECT_TRUE(events.empty());
    // The second was superseded while it waited, so it never runs; the third starts after the
    // first, and waiting on the handle waits for the whole chain.
    auto waiting = task.wait();
    // At 1 s the first body ends and the third begins its own sleep, which lasts until 2 s. That
    // is why a second advance is needed before the wait can complete.
    clock.advance(1s);
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("first ended"), QStringLiteral("third started")}));
    clock.advance(1s);
    test::awaitTask(std::move(waiting));
    EXPECT_EQ(events.back(), QStringLiteral("third ended"));
    EXPECT_FALSE(task.isRunning());
}

TEST(StoredTask, DestroyingTheHandleCancelsTheTask)
{
    VirtualClock clock;
    // Declared outside the handle's scope because the body still writes it while, or after, the
    // handle is destroyed.
    bool cancelled = false;
    {
        StoredTask task;
        task.start([&](CancelToken token) -> QCoro::Task<void> {
            try {
                co_await clock.sleep(1h, token);
            } catch (const CancelledError &) {
                cancelled = true;
            }
        });
    }
    // Runs events already queued, so a cancellation that arrives through the event loop is counted
    // too.
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled);
}

// Before its first suspension a body may drop its own handle, or start its successor in it.
TEST(StoredTask, ABodyMayReplaceOrDestroyItsHandleBeforeItFirstWaits)
{
    auto handle = std::make_unique<StoredTask>();
    bool ran = false;
    // The body runs inside start until it first suspends, so reset destroys the handle while its
    // start is still on the stack. After running the body, start may not touch the handle's
    // members, and the closure must survive too, since ran is written through it.
    handle->start([&](CancelToken) -> QCoro::Task<void> {
        handle.reset();
        ran = true;
        co_return;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(handle, nullptr);

    VirtualClock clock;
    StoredTask task;
    task.start([&](CancelToken) -> QCoro::Task<void> {
        // The inner start completes before the outer body returns. The end of the outer body must
        // therefore not clear the handle, which by then holds the successor.
        task.start([&](CancelToken token) -> QCoro::Task<void> { co_await clock.sleep(1h, token); });
        co_return;
    });
    EXPECT_TRUE(task.isRunning()) << "the successor is the task held";
    test::awaitTask(task.cancelAndWait());
}

TEST(StoredTask, AnEscapingErrorIsContainedAndTheTaskEnds)
{
    StoredTask task;
    // The unreachable co_return is what makes this lambda a coroutine. Without it the throw would
    // leave the call itself instead of being stored in the task.
    task.start([](CancelToken) -> QCoro::Task<void> {
        throw TestError();
        co_return;
    });
    EXPECT_FALSE(task.isRunning());
}

TEST(RunDetached, TheTaskRunsToItsEndWithNobodyHoldingIt)
{
    VirtualClock clock;
    bool finished = false;
    // The clock and the flag are parameters, not captures: parameters live in the coroutine's
    // frame, whereas this closure dies at the end of the statement, long before the sleep ends.
    runDetached([](VirtualClock &clock, bool &finished) -> QCoro::Task<int> {
        co_await clock.sleep(1s, {});
        finished = true;
        co_return 1;
    }(clock, finished));
    EXPECT_FALSE(finished);
    clock.advance(1s);
    EXPECT_TRUE(finished);
}

TEST(RunDetached, AnEscapingErrorIsLoggedAndACancellationIsNot)
{
    const test::LogCapture log;
    runDetached([]() -> QCoro::Task<void> {
        throw TestError();
        co_return;
    }());
    runDetached([]() -> QCoro::Task<void> {
        throw CancelledError();
        co_return;
    }());
    // Two tasks ended by an exception but one line is expected, since the cancelled one must leave
    // none.
    EXPECT_EQ(log.countLines(QStringLiteral("detached task failed")), 1) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("test failure")));
}

TEST(RunConcurrently, ReturnsOnTheCallersThreadWithTheResult)
{
    QThread *const caller = QThread::currentThread();
    QThread *worker = nullptr;
    const int value = test::awaitTask(runConcurrently([&] {
        worker = QThread::currentThread();
        return 42;
    }));
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, caller);

    // Looks at the thread after the co_await, which shows where the coroutine is resumed and not
    // just where the test goes on.
    auto check = [&]() -> QCoro::Task<QThread *> {
        co_await runConcurrently([] {});
        co_return QThread::currentThread();
    };
    EXPECT_EQ(test::awaitTask(check()), caller);
}

TEST(RunConcurrently, WorkThatOwnsDataIsDestroyedOnce)
{
    // Built at run time so that its data is reference counted, unlike a QStringLiteral's.
    // Destroying a captured copy twice would release the data under this string, which the last
    // check would then read.
    const QString owned = QString::fromLatin1("owned by the work");
    auto run = [](QString text) -> QCoro::Task<qsizetype> {
        auto task = runConcurrently([text] { return text.size(); });
        co_return co_await task;
    };
    EXPECT_EQ(test::awaitTask(run(owned)), owned.size());
    EXPECT_EQ(owned, QString::fromLatin1("owned by the work"));
}

// A job may end before its caller starts waiting or long after; either way it reports once.
TEST(RunConcurrently, EveryJobReportsOnceWhetherItEndsBeforeOrAfterTheWait)
{
    auto many = []() -> QCoro::Task<int> {
        int sum = 0;
        for (int i = 0; i < 200; ++i) {
            // Odd jobs are slow and every third caller is late. Job 0 can end before the wait
            // starts, while job 1 is likely to end after it.
            auto task = runConcurrently([i] {
                if (i % 2)
                    QThread::usleep(300);
                return i;
            });
            if (i % 3 == 0)
                QThread::usleep(300);
            sum += co_await task;
        }
        co_return sum;
    };
    // The sum of 0 to 199 is 19900; a result that is lost or mixed up would change it.
    EXPECT_EQ(test::awaitTask(many()), 199 * 200 / 2);
}

TEST(RunConcurrently, ErrorsArriveUnchanged)
{
    // The explicit int covers work that returns a value; the lambda on the next line deduces void
    // and covers work that returns nothing.
    EXPECT_THROW(test::awaitTask(runConcurrently([]() -> int { throw TestError(); })), TestError);
    EXPECT_THROW(test::awaitTask(runConcurrently([] { throw std::out_of_range("x"); })), std::out_of_range);
}

namespace {

// Copies die on the pool's thread and on the caller's at once, so the count is atomic.
struct Counted {
    static inline std::atomic<int> alive = 0;
    Counted() { ++alive; }
    // Declaring the copy constructor suppresses the implicit move, so moves come through here as
    // well and every new object is counted.
    Counted(const Counted &) { ++alive; }
    ~Counted() { --alive; }
};

QCoro::Task<int> aliveInsideTheJob(Counted held)
{
    auto task = runConcurrently([held] { return Counted::alive.load(); });
    co_return co_await task;
}

} // namespace

// g++ 12 destroys a lambda holding copies twice when it is built inside a co_await operand
// (`co_await runConcurrently([copy] { ... })`, refused by scripts/check-co-await.sh); the named
// task keeps every copy's life balanced.
TEST(RunConcurrently, ANamedTaskDestroysItsCapturedCopiesOnce)
{
    {
        const Counted held;
        const int value = test::awaitTask(aliveInsideTheJob(held));
        // The test's own object and the job's captured copy are both alive while the job counts.
        // Further copies may exist on the way, so only a lower bound is checked.
        EXPECT_GE(value, 2);
        // Only held is left: a higher count would mean a leaked copy, a lower one a copy destroyed
        // twice.
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}
