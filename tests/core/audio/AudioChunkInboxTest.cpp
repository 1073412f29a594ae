/*
 * Checks on a single thread when an AudioChunkInbox takes chunks and what a drain returns. A new
 * inbox refuses until it is opened; after requestStop or close it refuses again until the next
 * open, yet keeps the chunks it holds. removeAll drops those chunks without changing whether more
 * are accepted. One test follows the plain life cycle, and a parameterised one starts every table
 * row from the same state and compares one more append and the drain after it.
 */
#include "core/audio/AudioChunkInbox.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Everything but the source follows from seq, so two calls with the same arguments give equal
// chunks and a drained one can be compared whole. The 320 bytes are 160 samples, 10 ms at 16000
// Hz; for seq 3 the two values after it are 20 and 30.
AudioChunk chunk(qint64 seq, QString source = u"mic"_s)
{
    return AudioChunk{std::move(source), QByteArray(320, char(seq)), 16000, seq, (seq - 1) * 10,
                      seq * 10,          1'700'000'000'000 + seq,    {}};
}

// Keeps the order and any duplicates, so one comparison checks count, order and identity together.
std::vector<qint64> seqs(const std::vector<AudioChunk> &chunks)
{
    std::vector<qint64> out;
    for (const auto &c : chunks)
        out.push_back(c.seq);
    return out;
}

} // namespace

TEST(AudioChunkInbox, RefusesUntilOpenedThenDrainsInAppendOrderOnce)
{
    AudioChunkInbox inbox;
    EXPECT_FALSE(inbox.append(chunk(1)));
    // The refused chunk must not have been stored either.
    EXPECT_TRUE(inbox.drain().empty());

    inbox.open();
    for (qint64 seq : {1, 2, 3})
        EXPECT_TRUE(inbox.append(chunk(seq)));
    const auto drained = inbox.drain();
    // Asserted, since drained[0] is read next.
    ASSERT_EQ(drained.size(), 3u);
    EXPECT_EQ(drained[0], chunk(1));
    EXPECT_EQ(seqs(drained), (std::vector<qint64>{1, 2, 3}));
    EXPECT_TRUE(inbox.drain().empty());
    // Draining leaves the inbox accepting.
    EXPECT_TRUE(inbox.append(chunk(4)));
    // Only chunk 4 comes out: the three drained earlier must not turn up again.
    EXPECT_EQ(seqs(inbox.drain()), (std::vector<qint64>{4}));
}

// Each row drives an open inbox holding chunk 1 through some operations and says whether a
// further append is taken and what a drain then hands out.
struct InboxRow {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char *name;
    std::function<void(AudioChunkInbox &)> operations;
    bool acceptsAfter;
    // Includes chunk 2 when the further append is taken: {1, 2} means that chunk 1 was kept and
    // chunk 2 accepted.
    std::vector<qint64> drainedAfter;
};

class AudioChunkInboxStates : public ::testing::TestWithParam<InboxRow> {};

TEST_P(AudioChunkInboxStates, FollowTheTransitionTable)
{
    const InboxRow &row = GetParam();
    AudioChunkInbox inbox;
    inbox.open();
    ASSERT_TRUE(inbox.append(chunk(1)));
    row.operations(inbox);
    // Appending before the drain lets the drain confirm the answer: a refused chunk 2 must be
    // missing from it, an accepted one must come last.
    EXPECT_EQ(inbox.append(chunk(2)), row.acceptsAfter);
    EXPECT_EQ(seqs(inbox.drain()), row.drainedAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, AudioChunkInboxStates,
                         ::testing::Values(
                             // Chunks stored before the stop are still handed out.
                             InboxRow{"requestStop", [](AudioChunkInbox &i) { i.requestStop(); }, false, {1}},
                             InboxRow{"requestStopTwice",
                                      [](AudioChunkInbox &i) {
                                          i.requestStop();
                                          i.requestStop();
                                      },
                                      false,
                                      {1}},
                             InboxRow{"close", [](AudioChunkInbox &i) { i.close(); }, false, {1}},
                             InboxRow{"openAfterRequestStop",
                                      [](AudioChunkInbox &i) {
                                          i.requestStop();
                                          // Opening again lifts the stop but does not start
                                          // afresh: chunk 1 is still there, and chunk 2 joins it.
                                          i.open();
                                      },
                                      true,
                                      {1, 2}},
                             InboxRow{"openAfterClose",
                                      [](AudioChunkInbox &i) {
                                          i.close();
                                          i.open();
                                      },
                                      true,
                                      {1, 2}},
                             // A backlog stop arriving after capture was closed must not reopen anything.
                             InboxRow{"requestStopWhenClosed",
                                      [](AudioChunkInbox &i) {
                                          i.close();
                                          i.requestStop();
                                      },
                                      false,
                                      {1}},
                             InboxRow{"closeAfterRequestStop",
                                      [](AudioChunkInbox &i) {
                                          i.requestStop();
                                          i.close();
                                      },
                                      false,
                                      {1}},
                             InboxRow{"removeAllKeepsAccepting", [](AudioChunkInbox &i) { i.removeAll(); }, true, {2}},
                             InboxRow{"removeAllKeepsStopRequested",
                                      [](AudioChunkInbox &i) {
                                          i.requestStop();
                                          // Chunk 1 is removed and chunk 2 refused, so nothing is
                                          // left to drain.
                                          i.removeAll();
                                      },
                                      false,
                                      {}},
                             InboxRow{"drainKeepsStopRequested",
                                      [](AudioChunkInbox &i) {
                                          // The drain that follows takes chunk 1 and discards it.
                                          // The test's own drain then finds nothing, which also
                                          // shows that the stop outlasts a drain.
                                          i.requestStop();
                                          (void)i.drain();
                                      },
                                      false,
                                      {}}),
                         [](const auto &info) { return std::string(info.param.name); });
