// The live caption on its own, over a transcript the test fills: no view-model, no channels.
#include "Segments.h"

#include "app/live/LiveCaption.h"
#include "app/meeting/SegmentListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <array>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Only the text varies; the other fields are fixed and given in the order of the struct, so a
// change to that order must be followed here.
SubtitlePreview preview(const QString &text)
{
    return SubtitlePreview{u"preview"_s, u"m1"_s, u"mic"_s, 1, 1, 1, text, {}, std::nullopt, 5000, 5600, false};
}

// The transcript comes first because the caption is built on it and must be destroyed before it.
class LiveCaptionTest : public ::testing::Test {
protected:
    SegmentListModel transcript;
    LiveCaption caption{transcript};
};

TEST_F(LiveCaptionTest, ARebuildShowsTheLastFinalCaptionsAndNoPreview)
{
    // A preview fills the line but is no transcript segment, so there is nothing behind it to
    // return.
    caption.present(preview(u"still talking"_s));
    ASSERT_EQ(caption.source(), u"still talking"_s);
    EXPECT_EQ(caption.sourceSegment(), std::nullopt);
    EXPECT_FALSE(caption.sourceSegmentVariant().isValid());

    // Only the first segment has a translation. The two lines are therefore filled from different
    // segments: the source from 2, the latest, and the translation from 1, the latest that has
    // one.
    transcript.reset({test::segment({.id = 1, .text = u"earlier"_s, .translation = u"更早"_s}),
                      test::segment({.id = 2, .text = u"later"_s, .start_ms = 1000})});
    caption.refreshFromTranscript();

    EXPECT_EQ(caption.source(), u"later"_s);
    EXPECT_EQ(caption.translation(), u"更早"_s);
    EXPECT_EQ(caption.sourceSegment(), test::segment({.id = 2, .text = u"later"_s, .start_ms = 1000}));
    EXPECT_EQ(caption.sourceSegmentVariant().toMap().value(u"text"_s), u"later"_s);
    EXPECT_EQ(caption.translationSegment(), test::segment({.id = 1, .text = u"earlier"_s, .translation = u"更早"_s}));
    // Pending refers to the segment behind the source line, number 2, although the translation
    // line shows a text.
    EXPECT_TRUE(caption.isSourceTranslationPending());
}

TEST_F(LiveCaptionTest, ALineHasASegmentBehindItOnlyWhileTheTranscriptHoldsIt)
{
    const Segment shown = test::segment({.id = 4, .text = u"hello"_s});
    caption.present(shown);
    EXPECT_EQ(caption.sourceSegment(), std::nullopt) << "the transcript does not hold it";
    EXPECT_FALSE(caption.isSourceTranslationPending());

    // The caption is not presented again: the segment is looked up in the transcript when asked
    // for, so adding it there is enough.
    transcript.upsert(shown);
    EXPECT_EQ(caption.sourceSegment(), shown);
    EXPECT_TRUE(caption.isSourceTranslationPending());
}

TEST_F(LiveCaptionTest, AResetEmptiesEveryLineAndEachOfThemNotifies)
{
    transcript.reset({test::segment({.id = 1, .text = u"one"_s, .translation = u"一"_s})});
    caption.refreshFromTranscript();
    // Makes sure the lines are filled first; otherwise finding them empty after the reset would
    // prove nothing.
    ASSERT_EQ(caption.speaker(), u"A"_s);
    const QString token = caption.sourceDisplayToken();
    // The spies are made after the lines are filled, so they count only what the reset emits.
    QSignalSpy speaker(&caption, &LiveCaption::speakerChanged);
    QSignalSpy source(&caption, &LiveCaption::sourceChanged);
    QSignalSpy translation(&caption, &LiveCaption::translationChanged);

    caption.reset();

    EXPECT_TRUE(caption.speaker().isEmpty());
    EXPECT_TRUE(caption.source().isEmpty());
    EXPECT_TRUE(caption.translation().isEmpty());
    // The token changes even though the line becomes empty, so a view comparing tokens sees the
    // reset as a new caption.
    EXPECT_NE(caption.sourceDisplayToken(), token);
    EXPECT_EQ(caption.sourceSegment(), std::nullopt);
    EXPECT_EQ((std::array{speaker.count(), source.count(), translation.count()}), (std::array<qsizetype, 3>{1, 1, 1}));
}

} // namespace
