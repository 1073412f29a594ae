/*
 * Pins down the small stateless rules behind a session: which modes exist and what they default
 * to, which language codes and event names are recognised, how much of a caption stays visible,
 * and how a latency is worded. Nearly all of it is table driven, with a row per input and a loop
 * that compares the function's answer. The names are matched exactly, so the tables mix valid
 * strings with near misses in case, spacing or length. A changed default, spelling or threshold
 * therefore shows up here as a failing row.
 */
#include "core/session/ApplicationRefreshPolicy.h"
#include "core/session/CaptionRevealPolicy.h"
#include "core/session/LiveNoticePolicy.h"
#include "core/session/MeetingExperienceMode.h"
#include "core/session/SegmentLatencyDisplay.h"
#include "core/session/SetupExperience.h"
#include "core/session/SourceLanguagePolicy.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tavik;

TEST(SetupExperience, CasesTitlesAndRawValues)
{
    struct Row {
        SetupExperience experience;
        QString raw;
        QString title;
    };
    const Row rows[] = {
        {SetupExperience::captions, u"captions"_s, u"字幕模式"_s},
        {SetupExperience::meeting, u"meeting"_s, u"会议模式"_s},
        {SetupExperience::dictation, u"dictation"_s, u"听写模式"_s},
    };
    const auto all = SetupExperiences::allCases();
    // This has to be a fatal check: the loop below indexes the returned list up to 2, so a shorter
    // list must end the test first. The loop also fixes the order of the cases, not just their
    // presence.
    ASSERT_EQ(all.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Row &row = rows[i];
        EXPECT_EQ(all[i], row.experience);
        EXPECT_EQ(SetupExperiences::rawValue(row.experience), row.raw);
        EXPECT_EQ(SetupExperiences::id(row.experience), row.raw);
        EXPECT_EQ(SetupExperiences::title(row.experience), row.title);
        EXPECT_EQ(SetupExperiences::fromRawValue(row.raw), row.experience);
    }
    // Raw values are case-sensitive, and an unknown or empty string gives an empty optional
    // instead of falling back to some default case.
    EXPECT_FALSE(SetupExperiences::fromRawValue(u"Meeting"_s).has_value());
    EXPECT_FALSE(SetupExperiences::fromRawValue(u""_s).has_value());
}

TEST(MeetingExperienceMode, DefaultsPerMode)
{
    namespace M = MeetingExperienceModes;
    EXPECT_EQ(M::defaultSessionMode, MeetingExperienceMode::meeting);
    EXPECT_EQ(M::allCases(),
              (QList<MeetingExperienceMode>{MeetingExperienceMode::captions, MeetingExperienceMode::meeting}));

    struct Row {
        MeetingExperienceMode mode;
        QString raw;
        double opacity;
        bool speaker, muted, pins, autoScroll;
        int history;
    };
    // The two modes differ in opacity, speaker display, auto-scroll and history length (1 against
    // 5), while both start with the microphone muted and the live window pinned.
    const Row rows[] = {
        {MeetingExperienceMode::captions, u"captions"_s, 0.0, false, true, true, false, 1},
        {MeetingExperienceMode::meeting, u"meeting"_s, 0.3, true, true, true, true, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.raw.toStdString());
        EXPECT_EQ(M::rawValue(row.mode), row.raw);
        EXPECT_EQ(M::fromRawValue(row.raw), row.mode);
        EXPECT_DOUBLE_EQ(M::defaultBackgroundOpacity(row.mode), row.opacity);
        EXPECT_EQ(M::defaultShowsSpeaker(row.mode), row.speaker);
        EXPECT_EQ(M::defaultMicrophoneMuted(row.mode), row.muted);
        EXPECT_EQ(M::defaultPinsLiveWindow(row.mode), row.pins);
        EXPECT_EQ(M::defaultAutoScrollsMeetingHistory(row.mode), row.autoScroll);
        EXPECT_EQ(M::liveHistoryLimit(row.mode), row.history);
    }
    // "dictation" is a valid raw value for SetupExperience but has no counterpart among these
    // modes, so a string from one enum cannot be assumed to parse as the other.
    EXPECT_FALSE(M::fromRawValue(u"dictation"_s).has_value());
}

TEST(SourceLanguagePolicy, AcceptsExactlyTheThreeCodes)
{
    struct Row {
        QString code;
        bool accepted;
    };
    // Codes are compared as they stand, without trimming, case folding or reduction of a region
    // tag: "zh" passes while "zh-CN" does not, and " en" fails on its leading space.
    const Row rows[] = {
        {u"auto"_s, true}, {u"en"_s, true},     {u"zh"_s, true},   {u"EN"_s, false}, {u"Auto"_s, false},
        {u"ja"_s, false},  {u"zh-CN"_s, false}, {u" en"_s, false}, {u""_s, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SourceLanguagePolicy::accepts(row.code), row.accepted) << row.code.toStdString();
    EXPECT_EQ(SourceLanguagePolicy::supportedLanguages().size(), 3);
}

TEST(CaptionRevealPolicy, VisiblePrefixByGraphemeCluster)
{
    EXPECT_EQ(CaptionRevealPolicy::characterDelayNanoseconds, 18'000'000u);
    const QString eAcute = u"e\u0301"_s; // e + combining acute: one character on screen
    struct Row {
        QString current, target, expected;
        const char *why;
    };
    // The expected text is the longest run of whole grapheme clusters that both strings start
    // with. "hello worle" against "hello world" keeps "hello worl", and a shorter target simply
    // cuts the text down to itself. Comparing UTF-16 units instead would break the rows with
    // combining marks: "cafe" is a unit-wise prefix of "cafe" plus an accent, yet only "caf" may
    // stay. Likewise the two thumbs share a code point but not a cluster, so nothing is kept.
    const Row rows[] = {
        {u""_s, u"你好世界"_s, u""_s, "nothing shown yet"},
        {u"你好"_s, u"你好世界"_s, u"你好"_s, "growing caption keeps its shown part"},
        {u"你好世界"_s, u"你好"_s, u"你好"_s, "shorter target that the shown text begins with"},
        {u"hello worle"_s, u"hello world"_s, u"hello worl"_s, "differs in the last character"},
        {u"abc"_s, u"xbc"_s, u""_s, "differs at the start"},
        {u"caf"_s + eAcute, u"caf"_s + eAcute + u"s"_s, u"caf"_s + eAcute, "combining mark inside the shared part"},
        {u"cafe"_s, u"caf"_s + eAcute, u"caf"_s, "a base letter that gained a mark is a different character"},
        {u"caf"_s + eAcute, u"cafe"_s, u"caf"_s, "and the other way round"},
        {u"👍🏽好"_s, u"👍🏽好的"_s, u"👍🏽好"_s, "emoji with modifier is one cluster"},
        {u"👍好"_s, u"👍🏽好"_s, u""_s, "modifier added to the first cluster"},
        {u"same"_s, u"same"_s, u"same"_s, "identical"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(CaptionRevealPolicy::visiblePrefix(row.current, row.target), row.expected) << row.why;
}

TEST(LiveNoticePolicy, TransientEventsAndTimings)
{
    EXPECT_EQ(LiveNoticePolicy::transientDisplayNanoseconds, 3'000'000'000u);
    EXPECT_DOUBLE_EQ(LiveNoticePolicy::fadeDurationSeconds, 0.3);
    struct Row {
        QString type;
        bool transient;
    };
    // The event type has to match in full and in case; "preview" is rejected although
    // "preview_error" begins with it.
    const Row rows[] = {
        {u"translation_delayed"_s, true},
        {u"translation_error"_s, true},
        {u"preview_error"_s, true},
        {u"speaker_changed"_s, false},
        {u"Translation_Error"_s, false},
        {u"preview"_s, false},
        {u""_s, false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LiveNoticePolicy::isTransientSubtitleEvent(row.type), row.transient) << row.type.toStdString();
}

TEST(ApplicationRefreshPolicy, RefreshesOnlyForApplicationChanges)
{
    namespace R = ApplicationRefreshPolicy;
    for (const QLatin1StringView name :
         {R::applicationLaunched, R::applicationTerminated, R::applicationHidden, R::applicationUnhidden})
        EXPECT_TRUE(R::shouldRefresh(QString(name))) << name.data();
    EXPECT_EQ(R::relevantNotificationNames().size(), 4);
    // These include other kinds of change and a valid name with a trailing space, which shows that
    // the match is exact and not by prefix.
    for (const QString &other : {u"device-changed"_s, u"level-changed"_s, u"application-launched "_s, u""_s})
        EXPECT_FALSE(R::shouldRefresh(other)) << other.toStdString();
}

TEST(SegmentLatencyDisplay, Labels)
{
    using U = std::optional<std::uint64_t>;
    struct Row {
        U ms;
        QString label;
    };
    // The unit is chosen from the unrounded value: below 1000 in milliseconds, below 10000 in
    // seconds with one decimal, and from there in whole seconds. That is why 9960 rounds to "10.0
    // s" while 10000 reads "10 s". Whole seconds round half up, so 10499 gives 10 and 10500 gives
    // 11.
    const Row rows[] = {
        {std::nullopt, u"-- ms"_s},
        {0u, u"0 ms"_s},
        {842u, u"842 ms"_s},
        {999u, u"999 ms"_s},
        {1000u, u"1.0 s"_s},
        {2500u, u"2.5 s"_s},
        {9960u, u"10.0 s"_s},
        {9999u, u"10.0 s"_s},
        {10000u, u"10 s"_s},
        {10499u, u"10 s"_s},
        {10500u, u"11 s"_s},
        // Beyond 2^53 a double would no longer round to the right second.
        {std::numeric_limits<std::uint64_t>::max(), u"18446744073709552 s"_s},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SegmentLatencyDisplay::text(row.ms), row.label) << row.label.toStdString();

    using S = std::optional<qint64>;
    // The signed overload agrees with the unsigned one for ordinary values and shows a negative
    // latency like an absent one, where a plain conversion to unsigned would produce an enormous
    // number.
    EXPECT_EQ(SegmentLatencyDisplay::text(S{10500}), u"11 s"_s);
    EXPECT_EQ(SegmentLatencyDisplay::text(S{}), u"-- ms"_s);
    EXPECT_EQ(SegmentLatencyDisplay::text(S{-1}), u"-- ms"_s);
}
