/*
 * Races two producer threads against the test's own thread, which drains the inbox they share. The
 * first test keeps the inbox open and checks that each source's chunks arrive complete and in
 * order. The second stops and closes it midway, so it can only balance the chunks drained against
 * those refused.
 */
#include "core/audio/AudioChunkInbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

constexpr qint64 chunksPerSource = 20000;

void produce(AudioChunkInbox &inbox, const QString &source, std::atomic<qint64> &refused)
{
    // Numbering starts at 1, so that 0 can stand for a source from which nothing has arrived yet.
    for (qint64 seq = 1; seq <= chunksPerSource; ++seq) {
        // A real 10 ms payload, so buffers change hands between threads as they do in capture.
        AudioChunk chunk{source, QByteArray(320, char(seq)), 16000, seq, 0, 0, seq, {}};
        if (!inbox.append(std::move(chunk)))
            refused.fetch_add(1);
    }
}

} // namespace

TEST(AudioChunkInboxConcurrency, TwoProducersAndADrainingMainThreadLoseNothingAndKeepOrder)
{
    AudioChunkInbox inbox;
    inbox.open();
    std::atomic<qint64> refused{0};
    std::thread mic(produce, std::ref(inbox), u"mic"_s, std::ref(refused));
    std::thread system(produce, std::ref(inbox), u"system"_s, std::ref(refused));

    std::map<QString, qint64> lastSeq;
    qint64 received = 0;
    qint64 drains = 0;
    auto take = [&] {
        for (const AudioChunk &c : inbox.drain()) {
            // The map creates a missing entry as 0, which makes 1 the first number expected from
            // each source.
            qint64 &last = lastSeq[c.source];
            ASSERT_EQ(c.seq, last + 1) << c.source.toStdString();
            ASSERT_EQ(c.pcm16, QByteArray(320, char(c.seq)));
            last = c.seq;
            ++received;
        }
        ++drains;
    };
    // A refusal ends the loop too, since the total could then never be reached.
    while (received < 2 * chunksPerSource && refused.load() == 0) {
        take();
        // A failed ASSERT returns only from the lambda, so the loop has to look for it. It breaks
        // instead of returning because both threads must still be joined: destroying a joinable
        // std::thread terminates the program.
        if (::testing::Test::HasFatalFailure())
            break;
    }
    mic.join();
    system.join();
    take();

    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(received, 2 * chunksPerSource);
    EXPECT_EQ(lastSeq[u"mic"_s], chunksPerSource);
    EXPECT_EQ(lastSeq[u"system"_s], chunksPerSource);
    EXPECT_GT(drains, 1);
}

TEST(AudioChunkInboxConcurrency, EveryChunkIsEitherRefusedOrDrainedWhileTheMainThreadStopsAndCloses)
{
    AudioChunkInbox inbox;
    inbox.open();
    std::atomic<qint64> refused{0};
    std::thread mic(produce, std::ref(inbox), u"mic"_s, std::ref(refused));
    std::thread system(produce, std::ref(inbox), u"system"_s, std::ref(refused));

    qint64 received = 0;
    for (int round = 0; round < 200; ++round) {
        received += static_cast<qint64>(inbox.drain().size());
        if (round == 100)
            inbox.requestStop();
    }
    inbox.close();
    mic.join();
    system.join();
    // With both producers joined nothing more can arrive, so this drain collects the last chunks
    // accepted before the close.
    received += static_cast<qint64>(inbox.drain().size());
    EXPECT_EQ(received + refused.load(), 2 * chunksPerSource);
}
