#include "core/download/Sha256.h"

#include <gtest/gtest.h>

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

    // Dropped with pieces still waiting: it ends without hashing them.
    Sha256Pipe dropped;
    for (int i = 0; i < 16; ++i)
        dropped.push(large.left(1 << 20));
}
