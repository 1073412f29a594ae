#include "core/session/LiveCaptionProjection.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <variant>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

Segment segment(qint64 id, const QString &source, qint64 startMs, qint64 endMs, const QString &text,
                const QString &translation = {}, const QString &speaker = u"张三"_s)
{
    Segment value;
    value.id = id;
    value.meeting_id = u"m-1"_s;
    value.source = source;
    value.speaker = speaker;
    value.text = text;
    value.translation = translation;
    value.start_ms = startMs;
    value.end_ms = endMs;
    value.confidence = 0.9;
    return value;
}

SubtitlePreview preview(const QString &source, qint64 revision, qint64 startMs, qint64 endMs, const QString &text,
                        const QString &translation = {}, std::optional<QString> translationSourceText = {})
{
    SubtitlePreview value;
    value.type = u"preview"_s;
    value.meeting_id = u"m-1"_s;
    value.source = source;
    value.seq = 40 + revision; // never part of the token
    value.revision = revision;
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

LiveCaptionProjection fed(std::initializer_list<Message> messages)
{
    LiveCaptionProjection projection;
    for (const Message &message : messages)
        std::visit([&](const auto &value) { projection.apply(value); }, message);
    return projection;
}

// What the live window reads.
struct Shown {
    std::optional<qint64> sourceID;
    QString sourceToken;
    QString speaker;
    QString source;
    std::optional<qint64> translationID;
    QString translationToken;
    QString translation;

    bool operator==(const Shown &) const = default;
};

Shown shown(const LiveCaptionProjection &p)
{
    return {p.sourceSegmentID(),      p.sourceDisplayToken(),      p.speaker(),    p.source(),
            p.translationSegmentID(), p.translationDisplayToken(), p.translation()};
}

void PrintTo(const Shown &s, std::ostream *os)
{
    *os << "{" << (s.sourceID ? std::to_string(*s.sourceID) : "none") << ", " << s.sourceToken.toStdString() << ", "
        << s.speaker.toStdString() << ", " << s.source.toStdString() << " | "
        << (s.translationID ? std::to_string(*s.translationID) : "none") << ", " << s.translationToken.toStdString()
        << ", " << s.translation.toStdString() << "}";
}

const Shown nothing{std::nullopt, u"empty-source"_s, {}, {}, std::nullopt, u"empty-translation"_s, {}};

} // namespace

TEST(LiveCaptionProjection, EmptyProjectionShowsNothing)
{
    EXPECT_EQ(shown(LiveCaptionProjection()), nothing);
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
    const LiveCaptionProjection withSegment = fed({segment(1, u"system"_s, 0, 500, u"earlier"_s, u"更早"_s)});
    for (const Row &row : rows) {
        for (LiveCaptionProjection projection : {LiveCaptionProjection(), withSegment}) {
            const LiveCaptionProjection before = projection;
            projection.apply(row.preview);
            EXPECT_EQ(projection, before) << row.why;
        }
    }
}

TEST(LiveCaptionProjection, PreviewSpeakerAndTokenComeFromSourceAndRevision)
{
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
    const SubtitlePreview live = preview(u"mic"_s, 1, 1000, 3000, u"hello wor"_s);
    struct Row {
        Segment segment;
        Shown expected;
        const char *why;
    };
    const Row rows[] = {
        // Starts earlier than the preview: shown only because the preview is gone.
        {segment(5, u"mic"_s, 500, 3000, u"hello world"_s, u"你好世界"_s),
         {5, u"segment:5"_s, u"张三"_s, u"hello world"_s, 5, u"segment:5"_s, u"你好世界"_s},
         "ends with the preview"},
        {segment(5, u"mic"_s, 0, 3600, u"hello world"_s),
         {5, u"segment:5"_s, u"张三"_s, u"hello world"_s, std::nullopt, u"empty-translation"_s, {}},
         "ends after it"},
        // Ends earlier: the preview stays, and it starts later than the segment, so it is shown.
        {segment(4, u"mic"_s, 0, 2000, u"earlier"_s),
         {std::nullopt, u"preview:mic:1"_s, u"我"_s, u"hello wor"_s, std::nullopt, u"empty-translation"_s, {}},
         "ends before it"},
        // A segment of the other source never removes this preview.
        {segment(6, u"system"_s, 500, 5000, u"other"_s),
         {std::nullopt, u"preview:mic:1"_s, u"我"_s, u"hello wor"_s, std::nullopt, u"empty-translation"_s, {}},
         "other source"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(shown(fed({live, row.segment})), row.expected) << row.why;

    // Removed for good: once the covering segment is in, the preview does not come back when a
    // later segment of the other source is applied.
    const auto projection =
        fed({live, segment(5, u"mic"_s, 1000, 3000, u"hello world"_s), segment(6, u"system"_s, 0, 500, u"x"_s)});
    EXPECT_EQ(projection.sourceDisplayToken(), u"segment:5"_s);
}

TEST(LiveCaptionProjection, PreviewNotLaterThanTheFinalCaptionOfItsSourceIsIgnored)
{
    // The final caption has no translation, so a translation line shows that a preview got in.
    const Segment final = segment(8, u"mic"_s, 1000, 2000, u"done"_s);
    struct Row {
        SubtitlePreview preview;
        QString token;
        QString translationToken;
        const char *why;
    };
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

TEST(LiveCaptionProjection, SegmentTextAndTranslationRules)
{
    // No text: the translation stands on the source line and is not repeated below it.
    EXPECT_EQ(shown(fed({segment(3, u"system"_s, 0, 900, u""_s, u"仅有译文"_s)})),
              (Shown{3, u"segment:3"_s, u"张三"_s, u"仅有译文"_s, std::nullopt, u"empty-translation"_s, {}}));

    // A translation equal to the text once trimmed adds nothing and keeps the preview translation.
    const SubtitlePreview translated = preview(u"mic"_s, 1, 1000, 2000, u"hello"_s, u"你好"_s);
    EXPECT_EQ(fed({translated, segment(9, u"mic"_s, 1000, 2000, u"OK"_s, u"  OK\n"_s)}).translationDisplayToken(),
              u"preview:mic:1"_s);
    // A real translation that is not older clears the preview translation of its source.
    EXPECT_EQ(fed({translated, segment(10, u"mic"_s, 1000, 2000, u"hello"_s, u"你好啊"_s)}).translationDisplayToken(),
              u"segment:10"_s);
    // An older one keeps it (were it removed, the older segment's translation would show).
    EXPECT_EQ(fed({translated, segment(11, u"mic"_s, 0, 500, u"hi"_s, u"嗨"_s)}).translationDisplayToken(),
              u"preview:mic:1"_s);

    // Translation arriving later for the same segment: untranslated first, then the same id again.
    const auto later =
        fed({segment(7, u"mic"_s, 0, 900, u"hello"_s), segment(7, u"mic"_s, 0, 900, u"hello"_s, u"你好"_s)});
    EXPECT_EQ(shown(later), (Shown{7, u"segment:7"_s, u"张三"_s, u"hello"_s, 7, u"segment:7"_s, u"你好"_s}));
    // The untranslated text of the translation line is kept as sent, only compared trimmed.
    EXPECT_EQ(fed({segment(2, u"mic"_s, 0, 900, u"a"_s, u" 甲 "_s)}).translation(), u" 甲 "_s);
}

TEST(LiveCaptionProjection, SameSegmentReplacesItselfOthersNeedALaterOrder)
{
    // The same id with earlier times replaces its own caption.
    auto projection = fed({segment(1, u"mic"_s, 5000, 6000, u"first"_s, u"一"_s),
                           segment(1, u"mic"_s, 4000, 4500, u"first, corrected"_s, u"一改"_s)});
    EXPECT_EQ(shown(projection),
              (Shown{1, u"segment:1"_s, u"张三"_s, u"first, corrected"_s, 1, u"segment:1"_s, u"一改"_s}));
    // Another segment of the same source that starts earlier does not replace it...
    projection.apply(segment(2, u"mic"_s, 3000, 3500, u"older"_s, u"旧"_s));
    EXPECT_EQ(projection.sourceDisplayToken(), u"segment:1"_s);
    EXPECT_EQ(projection.translationDisplayToken(), u"segment:1"_s);
    // ...and a repeat of a message already applied changes nothing.
    const LiveCaptionProjection before = projection;
    projection.apply(segment(1, u"mic"_s, 4000, 4500, u"first, corrected"_s, u"一改"_s));
    EXPECT_EQ(projection, before);
    // A later segment of the source does replace it; without a translation it leaves that line alone.
    projection.apply(segment(3, u"mic"_s, 4000, 4600, u"next"_s));
    EXPECT_EQ(projection.sourceDisplayToken(), u"segment:3"_s);
    EXPECT_EQ(projection.translationDisplayToken(), u"segment:1"_s);
}

TEST(LiveCaptionProjection, LatestStartWinsAcrossSources)
{
    struct Row {
        std::initializer_list<Message> messages;
        QString sourceToken;
        QString speaker;
        const char *why;
    };
    const Row rows[] = {
        {{segment(1, u"mic"_s, 5000, 6000, u"mine"_s, {}, u"我"_s),
          segment(2, u"system"_s, 4000, 7000, u"theirs"_s, {}, u"李四"_s)},
         u"segment:1"_s,
         u"我"_s,
         "mic starts later"},
        {{segment(1, u"mic"_s, 4000, 7000, u"mine"_s, {}, u"我"_s),
          segment(2, u"system"_s, 5000, 6000, u"theirs"_s, {}, u"李四"_s)},
         u"segment:2"_s,
         u"李四"_s,
         "system starts later"},
        {{segment(2, u"system"_s, 1000, 3000, u"theirs"_s), segment(1, u"mic"_s, 1000, 2000, u"mine"_s)},
         u"segment:2"_s,
         u"张三"_s,
         "same start: the later end"},
        {{segment(9, u"mic"_s, 1000, 2000, u"mine"_s), segment(4, u"system"_s, 1000, 2000, u"theirs"_s)},
         u"segment:9"_s,
         u"张三"_s,
         "same times: the higher id"},
        {{preview(u"system"_s, 2, 1000, 2000, u"theirs"_s), preview(u"mic"_s, 2, 1000, 2000, u"mine"_s)},
         u"preview:system:2"_s,
         u"会议"_s,
         "all else equal: system over mic"},
        {{preview(u"system"_s, 50, 1000, 2000, u"theirs"_s), segment(1, u"mic"_s, 1000, 2000, u"mine"_s)},
         u"segment:1"_s,
         u"张三"_s,
         "same times: final over preview"},
        {{segment(1, u"mic"_s, 1000, 2000, u"mine"_s), preview(u"system"_s, 1, 1500, 1600, u"theirs"_s)},
         u"preview:system:1"_s,
         u"会议"_s,
         "a later preview of the other source"},
    };
    for (const Row &row : rows) {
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
    const auto projection = fed({segment(1, u"mic"_s, 1000, 2000, u"hello"_s, u"你好"_s, u"我"_s),
                                 segment(2, u"system"_s, 3000, 4000, u"OK"_s, u"OK"_s, u"李四"_s)});
    EXPECT_EQ(shown(projection), (Shown{2, u"segment:2"_s, u"李四"_s, u"OK"_s, 1, u"segment:1"_s, u"你好"_s}));
}

TEST(LiveCaptionProjection, OutOfOrderStreamOfBothSources)
{
    LiveCaptionProjection projection;
    struct Step {
        Message message;
        QString sourceToken;
        QString translationToken;
    };
    const Step steps[] = {
        {preview(u"system"_s, 1, 0, 800, u"good"_s), u"preview:system:1"_s, u"empty-translation"_s},
        {preview(u"mic"_s, 1, 500, 900, u"hi"_s, u"嗨"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        {preview(u"system"_s, 2, 0, 1500, u"good morning"_s, u"早上好"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        // A stale revision of system arrives late: ignored.
        {preview(u"system"_s, 1, 0, 800, u"good"_s, u"好"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        // The final of system's utterance, then the mic final, arriving after a newer mic preview.
        {segment(20, u"system"_s, 0, 1500, u"Good morning."_s, u"早上好。"_s), u"preview:mic:1"_s, u"preview:mic:1"_s},
        {preview(u"mic"_s, 2, 2000, 2600, u"next one"_s), u"preview:mic:2"_s, u"preview:mic:1"_s},
        // Its translation clears the mic preview translation and is now the latest one.
        {segment(21, u"mic"_s, 500, 900, u"Hi."_s, u"嗨。"_s), u"preview:mic:2"_s, u"segment:21"_s},
        {segment(22, u"mic"_s, 2000, 2700, u"Next one."_s, u"下一个。"_s), u"segment:22"_s, u"segment:22"_s},
        // A repeat of an older final changes nothing on screen.
        {segment(20, u"system"_s, 0, 1500, u"Good morning."_s, u"早上好。"_s), u"segment:22"_s, u"segment:22"_s},
    };
    int index = 0;
    for (const Step &step : steps) {
        std::visit([&](const auto &value) { projection.apply(value); }, step.message);
        EXPECT_EQ(projection.sourceDisplayToken(), step.sourceToken) << "step " << index;
        EXPECT_EQ(projection.translationDisplayToken(), step.translationToken) << "step " << index;
        ++index;
    }
}
