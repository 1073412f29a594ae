/*
 * Drives a capture shutdown through the four combinations of a stop and a cleanup that succeed or
 * fail. The stop is a coroutine awaited to its end, and the cleanup then runs once whatever the
 * stop did. The result is either the cleanup's value or a single CaptureShutdownError that carries
 * the text of what failed.
 */
#include "core/audio/CaptureShutdown.h"

#include "AwaitTask.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

class StepError : public Error {
public:
    explicit StepError(QString description) : Error(std::move(description)) {}
};

struct Row {
    const char *name;
    bool stopThrows;
    bool cleanupThrows;
    std::optional<CaptureShutdownError> expected; // absent: the cleanup's value comes back
};

class CaptureShutdownOutcomes : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(CaptureShutdownOutcomes, RunCleanupOnceAfterTheStopAndFoldBothFailures)
{
    const Row &row = GetParam();
    bool stopFinished = false;
    int cleanups = 0;
    auto stop = [&]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(5ms); // really suspends, so cleanup must wait for it
        // Set before the throw, so that the check in the cleanup also holds for a stop that fails.
        stopFinished = true;
        if (row.stopThrows)
            throw StepError(u"流已失效"_s);
    };
    auto cleanup = [&]() -> int {
        EXPECT_TRUE(stopFinished);
        ++cleanups;
        // A plain standard exception, unlike the stop's StepError: the shutdown has to take its
        // text from either kind.
        if (row.cleanupThrows)
            throw std::runtime_error("file still open");
        return 42;
    };

    try {
        const int value = test::awaitTask(CaptureShutdown::run(stop, cleanup));
        // Getting here means nothing was thrown, which is right only for a row without an expected
        // error.
        EXPECT_FALSE(row.expected);
        EXPECT_EQ(value, 42);
    } catch (const CaptureShutdownError &error) {
        // Fatal, because the next lines dereference the optional.
        ASSERT_TRUE(row.expected);
        EXPECT_EQ(error, *row.expected);
        EXPECT_EQ(error.description(), row.expected->description());
    }
    // Stands after the try block so that it is checked on the throwing path too.
    EXPECT_EQ(cleanups, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureShutdownOutcomes,
    ::testing::Values(Row{"bothSucceed", false, false, std::nullopt},
                      Row{"cleanupThrows", false, true, CaptureShutdownError::cleanupFailed(u"file still open"_s)},
                      Row{"stopThrows", true, false, CaptureShutdownError::stopFailed(u"流已失效"_s)},
                      Row{"bothThrow", true, true,
                          CaptureShutdownError::stopAndCleanupFailed(u"流已失效"_s, u"file still open"_s)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureShutdownError, Descriptions)
{
    EXPECT_EQ(CaptureShutdownError::stopFailed(u"a"_s).description(), u"capture stop failed: a"_s);
    EXPECT_EQ(CaptureShutdownError::cleanupFailed(u"b"_s).description(), u"capture cleanup failed: b"_s);
    EXPECT_EQ(CaptureShutdownError::stopAndCleanupFailed(u"a"_s, u"b"_s).description(),
              u"capture stop failed: a; cleanup also failed: b"_s);
}

TEST(CaptureShutdown, VoidCleanupCompletes)
{
    bool cleaned = false;
    // This stop never suspends and the cleanup returns nothing, so run must also work without a
    // value to pass on.
    test::awaitTask(CaptureShutdown::run([]() -> QCoro::Task<void> { co_return; }, [&] { cleaned = true; }));
    EXPECT_TRUE(cleaned);
}
