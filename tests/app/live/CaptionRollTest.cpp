/*
 * Checks when a live caption replaces the one on screen. Captions are offered with a key, a text
 * and a payload, and the roll emits the payload once it is due, with a flag telling whether it
 * rolls in or changes in place. A table checks the rule that decides between the two, and the
 * fixture then drives whole sequences on a virtual clock, recording each emission in a list.
 */
#include "app/live/CaptionRoll.h"
#include "core/util/Clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// Keys are written as "id|speaker". A preview id holds its source and revision, as in
// "preview:mic:2", and a final one is "segment:" with a number.
struct ContinuesCase {
    const char *name;
    QString shown;
    QString next;
    bool continues;
};

class CaptionContinuesTable : public ::testing::TestWithParam<ContinuesCase> {};

TEST_P(CaptionContinuesTable, OnlyARefinementOfAPreviewOfTheSameSpeakerStaysInPlace)
{
    const ContinuesCase &row = GetParam();
    EXPECT_EQ(CaptionRoll::continues(row.shown, row.next), row.continues);
}

// From "preview:mic:2|我", revision 3 continues but a step from 4 back to 1 does not, since a lower
// revision means a new utterance. A final continues a preview only when both carry the same
// speaker label; without labels nothing ties the two together. The case names become test names,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Captions, CaptionContinuesTable,
    ::testing::Values(ContinuesCase{"next_revision", u"preview:mic:2|我"_s, u"preview:mic:3|我"_s, true},
                      ContinuesCase{"final_of_the_preview", u"preview:mic:2|我"_s, u"segment:7|我"_s, true},
                      ContinuesCase{"other_speaker", u"preview:mic:2|我"_s, u"preview:system:3|会议"_s, false},
                      ContinuesCase{"other_source_same_label", u"preview:mic:2|"_s, u"preview:system:3|"_s, false},
                      ContinuesCase{"new_utterance_restarts_revisions", u"preview:mic:4|我"_s, u"preview:mic:1|我"_s,
                                    false},
                      ContinuesCase{"after_a_final", u"segment:7|我"_s, u"preview:mic:1|我"_s, false},
                      ContinuesCase{"next_final", u"segment:7|我"_s, u"segment:8|我"_s, false},
                      ContinuesCase{"translation_final_has_no_speaker", u"preview:mic:2"_s, u"segment:7"_s, false},
                      ContinuesCase{"translation_revision", u"preview:mic:2"_s, u"preview:mic:3"_s, true},
                      ContinuesCase{"placeholder", u"empty-source|"_s, u"preview:mic:1|"_s, false}),
    [](const auto &info) { return std::string(info.param.name); });

class CaptionRollTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&roll, &CaptionRoll::presented, [this](const QVariant &payload, bool rolls) {
            shown.append({payload.toString(), rolls});
        });
    }

    // Declared before the roll, which keeps using it, so that it is destroyed after it.
    VirtualClock clock;
    CaptionRoll roll{clock};
    QList<std::pair<QString, bool>> shown;
};

TEST_F(CaptionRollTest, AnotherCaptionWaitsUntilTheShownOneIsRevealedAndRead)
{
    // Ten characters: revealed in 180 ms, then read.
    roll.offer(u"segment:1|我"_s, u"0123456789"_s, u"first"_s);
    // Held back, then replaced by the third caption 50 ms later; it is never shown.
    roll.offer(u"segment:2|会议"_s, u"abc"_s, u"second"_s);
    clock.advance(50ms);
    roll.offer(u"segment:3|会议"_s, u"abcd"_s, u"third"_s);
    EXPECT_EQ(shown, (QList<std::pair<QString, bool>>{{u"first"_s, true}}));

    // The first caption is due to go at 180 ms plus the reading time. With the 50 ms already
    // passed this stops 1 ms short of that.
    clock.advance(180ms + CaptionRoll::readingTime - 51ms);
    EXPECT_EQ(shown.size(), 1);
    clock.advance(1ms);
    // The latest of those waiting.
    EXPECT_EQ(shown.constLast(), std::pair(u"third"_s, true));
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // Long after: at once.
    clock.advance(10s);
    roll.offer(u"empty-source|"_s, u""_s, u"placeholder"_s);
    // Shown in the same instant as the placeholder, so an empty text asks for no reading time of
    // its own.
    roll.offer(u"segment:4|我"_s, u"x"_s, u"fourth"_s);
    EXPECT_EQ(shown.mid(2), (QList<std::pair<QString, bool>>{{u"placeholder"_s, true}, {u"fourth"_s, true}}))
        << "a placeholder is never held";
}

TEST_F(CaptionRollTest, ARefinementChangesTheShownCaptionInPlaceAndKeepsItLonger)
{
    roll.offer(u"preview:mic:1|我"_s, u"hello"_s, u"r1"_s);
    roll.offer(u"preview:system:1|会议"_s, u"other"_s, u"other"_s);
    clock.advance(1000ms);
    // Six new characters after the kept "hello".
    roll.offer(u"preview:mic:2|我"_s, u"hello world"_s, u"r2"_s);
    // The same text again adds no characters, so it leaves the time to wait as the refinement set
    // it.
    roll.offer(u"segment:5|我"_s, u"hello world"_s, u"final"_s);
    EXPECT_EQ(shown, (QList<std::pair<QString, bool>>{{u"r1"_s, true}, {u"r2"_s, false}, {u"final"_s, false}}));

    // The wait starts over at the refinement, at 1000 ms: six characters at 18 ms each are 108 ms,
    // then the reading time. The other speaker's caption, waiting since 0 ms, survives both
    // refinements and comes next.
    clock.advance(6 * 18ms + CaptionRoll::readingTime - 1ms);
    EXPECT_EQ(shown.size(), 3) << "the refinement is read too";
    clock.advance(1ms);
    EXPECT_EQ(shown.constLast(), std::pair(u"other"_s, true));
}

} // namespace
