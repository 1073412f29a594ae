/*
 * Feeds final segments and live previews to a projection in order of arrival and checks what its
 * two lines show, the source text and the translation. The projection keeps captions per source,
 * mic and system, and picks the latest candidate for each line separately, so the two lines can
 * belong to different captions. Most tests are tables whose rows start from a fresh projection;
 * the display tokens tell which message won. Order of arrival matters, since a message can
 * replace, remove or be refused because of an earlier one.
 */
#include "Segments.h"

#include "core/session/LiveCaptionProjection.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <variant>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Gives a preview that the projection accepts as long as the source is mic or system, the revision
// is positive, the text is not blank and the end is after the start. Rows break one of these at a
// time. An absent translationSourceText means that the message does not say which text was
// translated.
SubtitlePreview preview(const QString &source, qint64 revision, qint64 startMs, qint64 endMs, const QString &text,
                        const QString &translation = {}, std::optional<QString> translationSourceText = {})
{
    SubtitlePreview value;
    value.type = u"preview"_s;
    value.meeting_id = u"m-1"_s;
    value.source = source;
    value.seq = 40 + revision; // never part of the token
    value.revision = revision;
    // The same for all previews, while the expected tokens follow revision. A token built from
    // this field would end in 7 and fail.
    value.provider_revision = 7;
    value.text = text;
    value.translation = translation;
    value.translation_source_text = std::move(translationSourceText);
    value.start_ms = startMs;
    value.end_ms = endMs;
    value.final = false;
    return value;
}

using Message = std::variant<Segment, SubtitlePreview>;

// Applies the messages in list order, which stands for order of arrival. std::visit picks the
// apply overload for a segment or a preview, so one list can mix both.
LiveCaptionProjection fed(std::initializer_list<Message> messages)
{
    LiveCaptionProjection projection;
    for (const Message &message : messages)
        std::visit([&](const auto &value) { projection.apply(value); }, message);
    return projection;
}

// What the live window reads.
struct Shown {
    // Empty both for a preview and for an empty line, because only final segments have an ID. The
    // token tells the two cases apart.
    std::optional<qint64> sourceID;
    QString sourceToken;
    QString speaker;
    QString source;
    // Separate from sourceID, since the translation line may come from another caption or be empty
    // while the source line is filled.
    std::optional<qint64> translationID;
    QString translationToken;
    QString translation;

    // Compares all seven fields, so a single expectation also notices a change on the line that a
    // case is not mainly about.
    bool operator==(const Shown &) const = default;
};

// The values are matched to Shown's fields by position. Five of them are strings, so swapping two
// would still compile and would only show up as odd failures.
Shown shown(const LiveCaptionProjection &p)
{
    return {p.sourceSegmentID(),      p.sourceDisplayToken(),      p.speaker(),    p.source(),
            p.translationSegmentID(), p.translationDisplayToken(), p.translation()};
}

// GoogleTest finds this function through the namespace of Shown and uses it in failure messages.
// It has to stay in that namespace; otherwise a failure prints raw bytes instead of the two lines.
void PrintTo(const Shown &s, std::ostream *os)
{
    *os << "{" << (s.sourceID ? std::to_string(*s.sourceID) : "none") << ", " << s.sourceToken.toStdString() << ", "
        << s.speaker.toStdString() << ", " << s.source.toStdString() << " | "
        << (s.translationID ? std::to_string(*s.translationID) : "none") << ", " << s.translationToken.toStdString()
        << ", " << s.translation.toStdString() << "}";
}

// An empty line still has a token, and the two lines use different ones.
const Shown nothing{std::nullopt, u"empty-source"_s, {}, {}, std::nullopt, u"empty-translation"_s, {}};

} // namespace

TEST(LiveCaptionProjection, EmptyProjectionShowsNothing)
{
    EXPECT_EQ(shown(LiveCaptionProjection()), nothing);
    // Later tests compare whole projections to show that a message changed nothing, so two equal
    // histories must compare equal.
    EXPECT_EQ(LiveCaptionProjection(), LiveCaptionProjection());
}

TEST(LiveCaptionProjection, MalformedPreviewsChangeNothing)
{
    SubtitlePreview wrongType = preview(u"mic"_s, 1, 0, 1000, u"hello"_s);
    wrongType.type = u"preview_error"_s;
    struct Row {
        SubtitlePreview preview;
        const char *why;
    };
    // Each row spoils one property of an otherwise valid preview. Some also carry a translation,
    // because a refused preview must not leave its translation behind either. The end must be
    // strictly after the start: 1000 to 1000 is refused just like 2000 to 1000.
    const Row rows[] = {
        {preview(u"mic"_s, 0, 0, 1000, u"hello"_s, u"你好"_s), "revision 0"},
        {preview(u"mic"_s, -1, 0, 1000, u"hello"_s), "negative revision"},
        {preview(u"mic"_s, 1, 1000, 1000, u"hello"_s), "empty span"},
        {preview(u"mic"_s, 1, 2000, 1000, u"hello"_s), "reversed span"},
        {preview(u"mic"_s, 1, 0, 1000, u" \n\t "_s, u"你好"_s), "blank text"},
        {preview(u"mic"_s, 1, 0, 1000, u""_s), "empty text"},
        {preview(u"speaker"_s, 1, 0, 1000, u"hello"_s), "unknown source"},
        {preview(u"Mic"_s, 1, 0, 1000, u"hello"_s), "source is case-sensitive"},
        {wrongType, "type other than preview"},
    };
    // Holds a caption and a translation, so a refused preview that wiped existing content would be
    // noticed. An empty projection alone could not show that.
    const LiveCaptionProjection withSegment = fed({test::segment(
        {.id = 1, .source = u"system"_s, .text = u"earlier"_s, .translation = u"更早"_s, .end_ms = 500})});
    for (const Row &row : rows) {
        // The loop variable is a copy on purpose: apply changes it, and withSegment must reach the
        // next row untouched.
        for (LiveCaptionProjection projection : {LiveCaptionProjection(), withSegment}) {
            const LiveCaptionProjection before = projection;
            projection.apply(row.preview);
            EXPECT_EQ(projection, before) << row.why;
        }
    }
}

TEST(LiveCaptionProjection, PreviewSpeakerAndTokenComeFromSourceAndRevision)
{
    // A preview has no speaker of its own, so a fixed name is derived from the source: "我" for mic
    // and "会议" for system. The token is made of the source and the revision, and both lines share
    // it when the preview has a translation. The text is shown with its surrounding white space;
    // trimming serves comparisons only.
    EXPECT_EQ(
        shown(fed({preview(u"mic"_s, 3, 0, 1000, u"hello"_s, u"你好"_s)})),
        (Shown{std::nullopt, u"preview:mic:3"_s, u"我"_s, u"hello"_s, std::nullopt, u"preview:mic:3"_s, u"你好"_s}));
    EXPECT_EQ(shown(fed({preview(u"system"_s, 12, 0, 1000, u" agenda \n"_s)})),
              (Shown{std::nullopt,
                     u"preview:system:12"_s,
                     u"会议"_s,
                     u" agenda \n"_s,
                     std::nullopt,
                     u"empty-translation"_s,
                     {}}));
}

TEST(LiveCaptionProjection, PreviewRevisionsOfOneSource)
{
    const SubtitlePreview first = preview(u"mic"_s, 2, 0, 1000, u"hello"_s);
    const SubtitlePreview sameWithTranslation = preview(u"mic"_s, 2, 0, 1000, u"hello"_s, u"你好"_s);
    struct Row {
        SubtitlePreview next;
        QString token;
        QString source;
        QString translation;
        const char *why;
    };
    // Against a held revision 2, revision 1 is dropped and revision 3 replaces it. Revision 2
    // again is taken only when text and times are unchanged, which lets a translation be added
    // later. With "hallo" for "hello", or an end of 1100 for 1000, the whole message is refused,
    // its translation included.
    const Row rows[] = {
        {preview(u"mic"_s, 1, 0, 1200, u"hello there"_s, u"你好呀"_s),
         u"preview:mic:2"_s,
         u"hello"_s,
         {},
         "lower revision"},
        {sameWithTranslation, u"preview:mic:2"_s, u"hello"_s, u"你好"_s, "same revision, translation arrives later"},
        {preview(u"mic"_s, 2, 0, 1000, u"hallo"_s, u"你好"_s),
         u"preview:mic:2"_s,
         u"hello"_s,
         {},
         "same revision, other text"},
        {preview(u"mic"_s, 2, 0, 1100, u"hello"_s, u"你好"_s),
         u"preview:mic:2"_s,
         u"hello"_s,
         {},
         "same revision, other end"},
        {preview(u"mic"_s, 3, 0, 1400, u"hello world"_s), u"preview:mic:3"_s, u"hello world"_s, {}, "higher revision"},
    };
    for (const Row &row : rows) {
        // Starts over from the first preview for each row, because an accepted higher revision
        // would make the following rows stale.
        const LiveCaptionProjection projection = fed({first, row.next});
        EXPECT_EQ(projection.sourceDisplayToken(), row.token) << row.why;
        EXPECT_EQ(projection.source(), row.source) << row.why;
        EXPECT_EQ(projection.translation(), row.translation) << row.why;
    }
    // A later, higher revision without translation keeps the earlier translation of that source.
    EXPECT_EQ(fed({sameWithTranslation, preview(u"mic"_s, 3, 0, 1400, u"hello world"_s)}).translationDisplayToken(),
              u"preview:mic:2"_s);
}

TEST(LiveCaptionProjection, PreviewTranslationMustDifferFromWhatItTranslates)
{
    struct Row {
        SubtitlePreview preview;
        QString translationToken;
        const char *why;
    };
    // The translation is compared, trimmed, with the preview's text and also with the text it was
    // made from. In the second row "hello" differs from "hello there" but equals the trimmed "
    // hello ", so it is an echo and is not shown. In the third row "你好" differs from both and is
    // shown, although it translates an earlier, shorter text.
    const Row rows[] = {
        {preview(u"mic"_s, 1, 0, 1000, u"OK"_s, u" OK\n"_s), u"empty-translation"_s, "echo of the text"},
        {preview(u"mic"_s, 1, 0, 1000, u"hello there"_s, u"hello"_s, u" hello "_s), u"empty-translation"_s,
         "echo of the text it was made from"},
        {preview(u"mic"_s, 1, 0, 1000, u"hello there"_s, u"你好"_s, u"hello"_s), u"preview:mic:1"_s,
         "translation of an earlier text"},
        {preview(u"mic"_s, 1, 0, 1000, u"hello"_s, u"   "_s), u"empty-translation"_s, "blank translation"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(fed({row.preview}).translationDisplayToken(), row.translationToken) << row.why;
}

TEST(LiveCaptionProjection, FinalSegmentReplacesThePreviewItCovers)
{
    // Runs from 1000 to 3000. A final mic segment removes it when the segment ends at 3000 or
    // later, wherever it starts; one ending at 2000 leaves it in place.
    const SubtitlePreview live = preview(u"mic"_s, 1, 1000, 3000, u"hello wor"_s);
    struct Row {
        Segment segment;
        Shown expected;
        const char *why;
    };
    const Row rows[] = {
        // Starts earlier than the preview: shown only because the preview is gone.
        {test::segment({.id = 5,
                        .source = u"mic"_s,
                        .text = u"hello world"_s,
                        .translation = u"你好世界"_s,
                        .start_ms = 500,
                        .end_ms = 3000}),
         {5, u"segment:5"_s, u"A"_s, u"hello world"_s, 5, u"segment:5"_s, u"你好世界"_s},
         "ends with the preview"},
        {test::segment({.id = 5, .source = u"mic"_s, .text = u"hello world"_s, .end_ms = 3600}),
         {5, u"segment:5"_s, u"A"_s, u"hello world"_s, std::nullopt, u"empty-translation"_s, {}},
         "ends after it"},
        // Ends earlier: the preview stays, and it starts later than the segment, so it is shown.
        {test::segment({.id = 4, .source = u"mic"_s, .text = u"earlier"_s, .end_ms = 2000}),
         {std::nullopt, u"preview:mic:1"_s, u"我"_s, u"hello wor"_s, std::nullopt, u"empty-translation"_s, {}},
         "ends before it"},
        // A segment of the other source never removes this preview.
        {test::segment({.id = 6, .source = u"system"_s, .text = u"other"_s, .start_ms = 500, .end_ms = 5000}),
         {std::nullopt, u"preview:mic:1"_s, u"我"_s, u"hello wor"_s, std::nullopt, u"empty-translation"_s, {}},
         "other source"},
    };
    // The preview goes in first, since the rule under test is what a segment does to a preview
    // that is already held.
    for (const Row &row : rows)
        EXPECT_EQ(shown(fed({live, row.segment})), row.expected) << row.why;

    // Removed for good: once the covering segment is in, the preview does not come back when a
    // later segment of the other source is applied.
    const auto projection = fed(
        {live, test::segment({.id = 5, .source = u"mic"_s, .text = u"hello world"_s, .start_ms = 1000, .end_ms = 3000}),
         test::segment({.id = 6, .source = u"system"_s, .text = u"x"_s, .end_ms = 500})});
    EXPECT_EQ(projection.sourceDisplayToken(), u"segment:5"_s);
}

TEST(LiveCaptionProjection, PreviewNotLaterThanTheFinalCaptionOfItsSourceIsIgnored)
{
    // The final caption has no translation, so a translation line shows that a preview got in.
    const Segment final =
        test::segment({.id = 8, .source = u"mic"_s, .text = u"done"_s, .start_ms = 1000, .end_ms = 2000});
    struct Row {
        SubtitlePreview preview;
        QString token;
        QString translationToken;
        const char *why;
    };
    // Times are compared by start and then by end. Against the final caption at 1000 to 2000, a
    // preview at 1000 to 2500 is later and gets in, while 500 to 1500 and the equal span do not.
    // The revision plays no part: 99 loses at equal times. The last row shows the two lines
    // choosing separately, with the final caption above and the preview's translation below.
    const Row rows[] = {
        {preview(u"mic"_s, 99, 1000, 2000, u"done?"_s, u"完成？"_s), u"segment:8"_s, u"empty-translation"_s,
         "same times: the final caption wins"},
        {preview(u"mic"_s, 1, 500, 1500, u"old"_s, u"旧"_s), u"segment:8"_s, u"empty-translation"_s, "starts earlier"},
        {preview(u"mic"_s, 1, 1000, 2500, u"more"_s, u"更多"_s), u"preview:mic:1"_s, u"preview:mic:1"_s,
         "same start, ends later"},
        {preview(u"mic"_s, 1, 2000, 2500, u"next"_s), u"preview:mic:1"_s, u"empty-translation"_s, "starts later"},
        // Another source's preview is not held back by this final caption, but loses to it on screen.
        {preview(u"system"_s, 99, 1000, 2000, u"same span"_s, u"同一段"_s), u"segment:8"_s, u"preview:system:99"_s,
         "other source, same times"},
    };
    for (const Row &row : rows) {
        const auto projection = fed({final, row.preview});
        EXPECT_EQ(projection.sourceDisplayToken(), row.token) << row.why;
        EXPECT_EQ(projection.translationDisplayToken(), row.translationToken) << row.why;
    }
}

// A preview's text and its translation are held apart. A covering segment removes the text, but
// the translation stays until the same source delivers a real translation that is not older.
TEST(LiveCaptionProjection, SegmentTextAndTranslationRules)
{
    // No text: the translation stands on the source line and is not repeated below it.
    EXPECT_EQ(shown(fed({test::segment(
                  {.id = 3, .source = u"system"_s, .text = u""_s, .translation = u"仅有译文"_s, .end_ms = 900})})),
              (Shown{3, u"segment:3"_s, u"A"_s, u"仅有译文"_s, std::nullopt, u"empty-translation"_s, {}}));

    // A translation equal to the text once trimmed adds nothing and keeps the preview translation.
    const SubtitlePreview translated = preview(u"mic"_s, 1, 1000, 2000, u"hello"_s, u"你好"_s);
    // The segment ends with the preview at 2000 and so takes over the source line. Its own
    // translation trims to "OK", the same as its text, so it is no candidate and "你好" stays below.
    EXPECT_EQ(fed({translated,
                   test::segment({.id = 9,
                                  .source = u"mic"_s,
                                  .text = u"OK"_s,
                                  .translation = u"  OK\n"_s,
                                  .start_ms = 1000,
                                  .end_ms = 2000})})
                  .translationDisplayToken(),
              u"preview:mic:1"_s);
    // A real translation that is not older clears the preview translation of its source.
    EXPECT_EQ(fed({translated,
                   test::segment({.id = 10,
                                  .source = u"mic"_s,
                                  .text = u"hello"_s,
                                  .translation = u"你好啊"_s,
                                  .start_ms = 1000,
                                  .end_ms = 2000})})
                  .translationDisplayToken(),
              u"segment:10"_s);
    // An older one keeps it (were it removed, the older segment's translation would show).
    EXPECT_EQ(
        fed({translated,
             test::segment({.id = 11, .source = u"mic"_s, .text = u"hi"_s, .translation = u"嗨"_s, .end_ms = 500})})
            .translationDisplayToken(),
        u"preview:mic:1"_s);

    // Translation arriving later for the same segment: untranslated first, then the same id again.
    const auto later = fed(
        {test::segment({.id = 7, .source = u"mic"_s, .text = u"hello"_s, .end_ms = 900}),
         test::segment({.id = 7, .source = u"mic"_s, .text = u"hello"_s, .translation = u"你好"_s, .end_ms = 900})});
    // The second message has the same times as the first and is accepted because it has the same
    // ID. Without that exception a late translation could never reach its own caption.
    EXPECT_EQ(shown(later), (Shown{7, u"segment:7"_s, u"A"_s, u"hello"_s, 7, u"segment:7"_s, u"你好"_s}));
    // The untranslated text of the translation line is kept as sent, only compared trimmed.
    EXPECT_EQ(
        fed({test::segment({.id = 2, .source = u"mic"_s, .text = u"a"_s, .translation = u" 甲 "_s, .end_ms = 900})})
            .translation(),
        u" 甲 "_s);
}

TEST(LiveCaptionProjection, SameSegmentReplacesItselfOthersNeedALaterOrder)
{
    // The same id with earlier times replaces its own caption.
    auto projection = fed({test::segment({.id = 1,
                                          .source = u"mic"_s,
                                          .text = u"first"_s,
                                          .translation = u"一"_s,
                                          .start_ms = 5000,
                                          .end_ms = 6000}),
                           test::segment({.id = 1,
                                          .source = u"mic"_s,
                                          .text = u"first, corrected"_s,
                                          .translation = u"一改"_s,
                                          .start_ms = 4000,
                                          .end_ms = 4500})});
    // The correction moves the caption from 5000 back to 4000. Judged by time alone it would be
    // refused as older; the equal ID lets it through on both lines.
    EXPECT_EQ(shown(projection),
              (Shown{1, u"segment:1"_s, u"A"_s, u"first, corrected"_s, 1, u"segment:1"_s, u"一改"_s}));
    // Another segment of the same source that starts earlier does not replace it...
    projection.apply(test::segment(
        {.id = 2, .source = u"mic"_s, .text = u"older"_s, .translation = u"旧"_s, .start_ms = 3000, .end_ms = 3500}));
    // Segment 2 starts at 3000, before the corrected start of 4000, so it is refused. The
    // comparison uses the corrected times, not the first ones.
    EXPECT_EQ(projection.sourceDisplayToken(), u"segment:1"_s);
    EXPECT_EQ(projection.translationDisplayToken(), u"segment:1"_s);
    // ...and a repeat of a message already applied changes nothing.
    const LiveCaptionProjection before = projection;
    projection.apply(test::segment({.id = 1,
                                    .source = u"mic"_s,
                                    .text = u"first, corrected"_s,
                                    .translation = u"一改"_s,
                                    .start_ms = 4000,
                                    .end_ms = 4500}));
    // Compares the whole state rather than the visible lines, so a change hidden behind the
    // current caption would fail as well.
    EXPECT_EQ(projection, before);
    // A later segment of the source does replace it; without a translation it leaves that line alone.
    projection.apply(test::segment({.id = 3, .source = u"mic"_s, .text = u"next"_s, .start_ms = 4000, .end_ms = 4600}));
    // Both captions start at 4000, so the end decides: 4600 against 4500.
    EXPECT_EQ(projection.sourceDisplayToken(), u"segment:3"_s);
    // From here the two lines belong to different captions of one source, 3 above and 1 below.
    EXPECT_EQ(projection.translationDisplayToken(), u"segment:1"_s);
}

TEST(LiveCaptionProjection, LatestStartWinsAcrossSources)
{
    struct Row {
        // An initializer_list only points at its elements. They live as long as the rows array
        // here; a Row kept after the test returns would point at messages that are gone.
        std::initializer_list<Message> messages;
        QString sourceToken;
        QString speaker;
        const char *why;
    };
    // The later start wins, even against a later end: 5000 to 6000 beats 4000 to 7000. With equal
    // starts the later end wins. With equal times a final caption beats a preview whatever its
    // revision, and between two finals the higher ID wins, so mic with 9 beats system with 4. Only
    // when nothing else differs does system go before mic.
    const Row rows[] = {
        {{test::segment(
              {.id = 1, .source = u"mic"_s, .speaker = u"我"_s, .text = u"mine"_s, .start_ms = 5000, .end_ms = 6000}),
          test::segment({.id = 2,
                         .source = u"system"_s,
                         .speaker = u"李四"_s,
                         .text = u"theirs"_s,
                         .start_ms = 4000,
                         .end_ms = 7000})},
         u"segment:1"_s,
         u"我"_s,
         "mic starts later"},
        {{test::segment(
              {.id = 1, .source = u"mic"_s, .speaker = u"我"_s, .text = u"mine"_s, .start_ms = 4000, .end_ms = 7000}),
          test::segment({.id = 2,
                         .source = u"system"_s,
                         .speaker = u"李四"_s,
                         .text = u"theirs"_s,
                         .start_ms = 5000,
                         .end_ms = 6000})},
         u"segment:2"_s,
         u"李四"_s,
         "system starts later"},
        {{test::segment({.id = 2, .source = u"system"_s, .text = u"theirs"_s, .start_ms = 1000, .end_ms = 3000}),
          test::segment({.id = 1, .source = u"mic"_s, .text = u"mine"_s, .start_ms = 1000, .end_ms = 2000})},
         u"segment:2"_s,
         u"A"_s,
         "same start: the later end"},
        {{test::segment({.id = 9, .source = u"mic"_s, .text = u"mine"_s, .start_ms = 1000, .end_ms = 2000}),
          test::segment({.id = 4, .source = u"system"_s, .text = u"theirs"_s, .start_ms = 1000, .end_ms = 2000})},
         u"segment:9"_s,
         u"A"_s,
         "same times: the higher id"},
        {{preview(u"system"_s, 2, 1000, 2000, u"theirs"_s), preview(u"mic"_s, 2, 1000, 2000, u"mine"_s)},
         u"preview:system:2"_s,
         u"会议"_s,
         "all else equal: system over mic"},
        {{preview(u"system"_s, 50, 1000, 2000, u"theirs"_s),
          test::segment({.id = 1, .source = u"mic"_s, .text = u"mine"_s, .start_ms = 1000, .end_ms = 2000})},
         u"segment:1"_s,
         u"A"_s,
         "same times: final over preview"},
        {{test::segment({.id = 1, .source = u"mic"_s, .text = u"mine"_s, .start_ms = 1000, .end_ms = 2000}),
          preview(u"system"_s, 1, 1500, 1600, u"theirs"_s)},
         u"preview:system:1"_s,
         u"会议"_s,
         "a later preview of the other source"},
    };
    for (const Row &row : rows) {
        // A fresh projection for each row; otherwise captions of earlier rows would compete with
        // the next ones.
        LiveCaptionProjection projection;
        for (const Message &message : row.messages)
            std::visit([&](const auto &value) { projection.apply(value); }, message);
        EXPECT_EQ(projection.sourceDisplayToken(), row.sourceToken) << row.why;
        EXPECT_EQ(projection.speaker(), row.speaker) << row.why;
    }
}

TEST(LiveCaptionProjection, TranslationLineFollowsItsOwnLatestCandidate)
{
    // The source line shows the system caption that starts later; the translation line keeps the
    // newest translation, which belongs to the microphone.
    const auto projection = fed({test::segment({.id = 1,
                                                .source = u"mic"_s,
                                                .speaker = u"我"_s,
                                                .text = u"hello"_s,
                                                .translation = u"你好"_s,
                                                .start_ms = 1000,
                                                .end_ms = 2000}),
                                 test::segment({.id = 2,
                                                .source = u"system"_s,
                                                .speaker = u"李四"_s,
                                                .text = u"OK"_s,
                                                .translation = u"OK"_s,
                                                .start_ms = 3000,
                                                .end_ms = 4000})});
    // System starts at 3000 and takes the source line from mic at 1000. Its translation equals its
    // text and is no candidate, so the mic translation stays even though it does not belong to the
    // text above it.
    EXPECT_EQ(shown(projection), (Shown{2, u"segment:2"_s, u"李四"_s, u"OK"_s, 1, u"segment:1"_s, u"你好"_s}));
}

TEST(LiveCaptionProjection, OutOfOrderStreamOfBothSources)
{
    // One projection lives through all steps, so each expectation depends on the steps before it
    // and a new step may change the results after it.
    LiveCaptionProjection projection;
    struct Step {
        Message message;
        QString sourceToken;
        QString translationToken;
    };
    // In the third step system's revision 2 ends later than the mic preview, 1500 against 900, but
    // starts at 0 against 500 and so shows on neither line. Segment 21 ends at 900 and cannot
    // remove mic revision 2, which ends at 2600; it only clears the older mic translation, which
    // has the same times. Segment 22 ends at 2700, covers that preview and takes both lines.
    const Step steps[] = {
        {preview(u"system"_s, 1, 0, 800, u"good"_s), u"preview:system:1"_s, u"empty-translation"_s},
        {preview(u"mic"_s, 1, 500, 900, u"hi"_s, u"嗨"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        {preview(u"system"_s, 2, 0, 1500, u"good morning"_s, u"早上好"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        // A stale revision of system arrives late: ignored.
        {preview(u"system"_s, 1, 0, 800, u"good"_s, u"好"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        // The final of system's utterance, then the mic final, arriving after a newer mic preview.
        {test::segment({.id = 20,
                        .source = u"system"_s,
                        .text = u"Good morning."_s,
                        .translation = u"早上好。"_s,
                        .end_ms = 1500}),
         u"preview:mic:1"_s, u"preview:mic:1"_s},
        {preview(u"mic"_s, 2, 2000, 2600, u"next one"_s), u"preview:mic:2"_s, u"preview:mic:1"_s},
        // Its translation clears the mic preview translation and is now the latest one.
        {test::segment({.id = 21,
                        .source = u"mic"_s,
                        .text = u"Hi."_s,
                        .translation = u"嗨。"_s,
                        .start_ms = 500,
                        .end_ms = 900}),
         u"preview:mic:2"_s, u"segment:21"_s},
        {test::segment({.id = 22,
                        .source = u"mic"_s,
                        .text = u"Next one."_s,
                        .translation = u"下一个。"_s,
                        .start_ms = 2000,
                        .end_ms = 2700}),
         u"segment:22"_s, u"segment:22"_s},
        // A repeat of an older final changes nothing on screen.
        {test::segment({.id = 20,
                        .source = u"system"_s,
                        .text = u"Good morning."_s,
                        .translation = u"早上好。"_s,
                        .end_ms = 1500}),
         u"segment:22"_s, u"segment:22"_s},
    };
    // Counts from 0 and names the failing step in the messages, since the steps have no
    // description of their own.
    int index = 0;
    for (const Step &step : steps) {
        std::visit([&](const auto &value) { projection.apply(value); }, step.message);
        // Checked after every step and not just at the end, because a wrong state in between could
        // be covered up by a later final caption.
        EXPECT_EQ(projection.sourceDisplayToken(), step.sourceToken) << "step " << index;
        EXPECT_EQ(projection.translationDisplayToken(), step.translationToken) << "step " << index;
        ++index;
    }
}
