#include "core/download/Sha256.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace tavik;

// Consecutive cuts give the digests of the pieces between them, also past the queue's bound (a
// full queue holds up the feeder rather than losing or reordering pieces).
TEST(Sha256Pipe, CutsDigestThePiecesBetweenThem)
{
    QByteArray large(40 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char((i * 31) ^ (i >> 11));
    Sha256Pipe pipe;
    for (qsizetype at = 0; at < large.size(); at += 1 << 20)
        pipe.push(large.mid(at, 1 << 20));
    const auto first = pipe.cut();
    const auto empty = pipe.cut();
    pipe.push("ab");
    pipe.push("c");
    const auto third = pipe.cut();
    EXPECT_EQ(first.get(), Sha256::ofBytes(large));
    EXPECT_EQ(empty.get(), Sha256::ofBytes({}));
    EXPECT_EQ(third.get(), Sha256::ofBytes("abc"));

    // Dropped with more pieces than the queue holds behind a cut: the feeder waited for space
    // rather than growing the queue, the drop neither hangs nor hashes on, and the cut is either
    // answered rightly or abandoned, never with another digest and never left open.
    std::shared_future<QString> pending;
    {
        Sha256Pipe dropped;
        for (qsizetype at = 0; at < large.size(); at += 3 << 20)
            dropped.push(large.mid(at, 3 << 20));
        pending = dropped.cut();
    }
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    try {
        EXPECT_EQ(pending.get(), Sha256::ofBytes(large));
    } catch (const std::future_error &error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}
