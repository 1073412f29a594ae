/*
 * Checks the rules for speaker names against fixed inputs: when a typed name may be saved, how
 * white space is cut, which fields of a batch edit count as changes or become renames, in what
 * order labels are shown after a rename, and the texts of the name chip and the voice diagnosis.
 * The functions under test get their whole input as arguments, so the tests share no state and can
 * run in any order. Validity is a parameterized suite with one named instance per case, while the
 * place cases run as a table in a loop that prints the row's name on failure.
 */
#include "app/speakers/SpeakerNamePolicy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Repeats whole pieces, so the length in scalars is that of the piece times the count: a flag of
// two scalars repeated 17 times gives 34, over the limit of 32.
QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct NameCase {
    // Becomes part of the gtest test name, so it must be unique in the suite and free of spaces
    // and punctuation.
    const char *name;
    QString draft;
    QString current;
    // When true, a draft equal to the current name is still valid, as there is the voice to save.
    // An empty draft stays invalid either way.
    bool rememberVoice;
    bool valid;
};

class SpeakerNameValidityTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SpeakerNameValidityTest, Decides)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(SpeakerNamePolicy::isValidName(c.draft, c.current, c.rememberVoice), c.valid);
}

// The length limit is tried on both sides, 32 scalars passing and 33 failing, and it applies after
// trimming: 2 spaces, 32 letters and 2 spaces still pass. Inside a name, tab, line break and
// U+001F are refused, while U+007F and U+0085 are let through.
INSTANTIATE_TEST_SUITE_P(
    SpeakerNames, SpeakerNameValidityTest,
    ::testing::Values(NameCase{"newName", u"王明"_s, u"对话人1"_s, false, true},
                      NameCase{"empty", u""_s, u"对话人1"_s, true, false},
                      NameCase{"spacesOnly", u" \t\u3000 "_s, u"对话人1"_s, true, false},
                      NameCase{"unchanged", u"对话人1"_s, u"对话人1"_s, false, false},
                      NameCase{"unchangedAfterTrimming", u"  对话人1\n"_s, u"对话人1"_s, false, false},
                      NameCase{"unchangedToRememberTheVoice", u" 对话人1 "_s, u"对话人1"_s, true, true},
                      NameCase{"thirtyTwoCJK", repeated(u"王"_s, 32), u"A"_s, false, true},
                      NameCase{"thirtyThreeCJK", repeated(u"王"_s, 33), u"A"_s, false, false},
                      // Scalars above U+FFFF are two UTF-16 units but one scalar each.
                      NameCase{"thirtyTwoAstral", repeated(u"\U0001F600"_s, 32), u"A"_s, false, true},
                      // A flag is one character of two scalars: 17 of them are 34 scalars.
                      NameCase{"scalarsNotCharacters", repeated(u"\U0001F1E8\U0001F1F3"_s, 17), u"A"_s, false, false},
                      NameCase{"surroundingSpacesDoNotCount", u"  "_s + repeated(u"a"_s, 32) + u"  "_s, u"A"_s, false,
                               true},
                      NameCase{"innerTab", u"王\t明"_s, u"A"_s, false, false},
                      NameCase{"innerLineBreak", u"王\n明"_s, u"A"_s, false, false},
                      NameCase{"innerUnitSeparator", u"王\u001F明"_s, u"A"_s, false, false},
                      NameCase{"deleteAndAboveAllowed", u"王\u007F明\u0085x"_s, u"A"_s, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpeakerNamePolicyTest, TrimsWhiteSpaceAndLineBreaksOfEveryKind)
{
    // The ideographic space U+3000 and the line separator U+2028 go from the ends, but the space
    // between the two characters stays.
    EXPECT_EQ(SpeakerNamePolicy::trimmed(u"\u3000 \t王 明\r\n\u2028"_s), u"王 明"_s);
}

TEST(SpeakerNamePolicyTest, BatchEditsAreChangesAfterTrimmingIncludingEmptiedFields)
{
    const QStringList speakers{u"A"_s, u"B"_s};
    EXPECT_FALSE(SpeakerNamePolicy::hasBatchEdits(speakers, {{u"A"_s, u"A"_s}, {u"B"_s, u"B"_s}}));
    EXPECT_FALSE(SpeakerNamePolicy::hasBatchEdits(speakers, {{u"A"_s, u"  A "_s}, {u"B"_s, u"B\n"_s}}));
    EXPECT_FALSE(SpeakerNamePolicy::hasBatchEdits({}, {}));
    // A speaker without a field counts as unchanged.
    EXPECT_FALSE(SpeakerNamePolicy::hasBatchEdits(speakers, {{u"A"_s, u"A"_s}}));
    // An emptied field is an edit here, although batchRenames leaves it out, so there can be edits
    // without a single rename.
    EXPECT_TRUE(SpeakerNamePolicy::hasBatchEdits(speakers, {{u"A"_s, u"A"_s}, {u"B"_s, u""_s}}));
    EXPECT_TRUE(SpeakerNamePolicy::hasBatchEdits(speakers, {{u"A"_s, u"王明"_s}, {u"B"_s, u"B"_s}}));
}

TEST(SpeakerNamePolicyTest, BatchRenamesCarryTrimmedNewNamesOnly)
{
    const QStringList speakers{u"A"_s, u"B"_s, u"C"_s};
    using Renames = std::map<QString, QString>;
    EXPECT_EQ(SpeakerNamePolicy::batchRenames(speakers, {{u"A"_s, u"  王明  "_s}, {u"B"_s, u"B"_s}, {u"C"_s, u"C"_s}}),
              (Renames{{u"A"_s, u"王明"_s}}));
    EXPECT_EQ(SpeakerNamePolicy::batchRenames(speakers, {{u"A"_s, u"王明"_s}, {u"B"_s, u" "_s}, {u"C"_s, u"李雷"_s}}),
              (Renames{{u"A"_s, u"王明"_s}, {u"C"_s, u"李雷"_s}}));
    // A is emptied, B is unchanged and C has no field at all: none of the three gives a rename.
    EXPECT_EQ(SpeakerNamePolicy::batchRenames(speakers, {{u"A"_s, u""_s}, {u"B"_s, u"B"_s}}), Renames{});
}

TEST(SpeakerNamePolicyTest, RenamedSpeakersKeepTheirFieldsPlaces)
{
    using Renames = std::map<QString, QString>;
    // The old order is in shown, the labels that exist now are in current, and places is the
    // expected order of those. When A has gone and one unknown label has come, that label takes
    // A's place; when nothing has gone, a new label is put at the end.
    const struct {
        const char *name;
        QStringList shown;
        Renames renames;
        QStringList current;
        QStringList places;
    } cases[] = {
        // The labels come sorted: 张三 sorts after 说话人 2, yet stays where 说话人 1 was.
        {"batch rename",
         {u"说话人 1"_s, u"说话人 2"_s},
         {{u"说话人 1"_s, u"张三"_s}},
         {u"说话人 2"_s, u"张三"_s},
         {u"张三"_s, u"说话人 2"_s}},
        {"rename elsewhere: the one new label",
         {u"A"_s, u"B"_s, u"C"_s},
         {},
         {u"B"_s, u"C"_s, u"王明"_s},
         {u"王明"_s, u"B"_s, u"C"_s}},
        {"every field renamed",
         {u"A"_s, u"B"_s},
         {{u"A"_s, u"王明"_s}, {u"B"_s, u"李雷"_s}},
         {u"李雷"_s, u"王明"_s},
         {u"王明"_s, u"李雷"_s}},
        // Merged into a speaker that is shown: that one keeps its own place.
        {"merge", {u"A"_s, u"B"_s, u"C"_s}, {{u"A"_s, u"C"_s}}, {u"B"_s, u"C"_s}, {u"B"_s, u"C"_s}},
        {"first labels", {}, {}, {u"A"_s, u"B"_s}, {u"A"_s, u"B"_s}},
        {"a new speaker joins at the end", {u"B"_s}, {}, {u"A"_s, u"B"_s}, {u"B"_s, u"A"_s}},
        {"all gone", {u"A"_s}, {}, {}, {}},
        // A rename to a name the backend did not keep falls back to the new labels' order.
        {"rename not applied as typed", {u"A"_s, u"B"_s}, {{u"A"_s, u"X"_s}}, {u"B"_s, u"Y"_s}, {u"Y"_s, u"B"_s}},
    };
    for (const auto &row : cases)
        EXPECT_EQ(SpeakerNamePolicy::keepPlaces(row.shown, row.renames, row.current), row.places) << row.name;
}

TEST(SpeakerNamePolicyTest, ChipFallsBackForAnEmptySpeaker)
{
    EXPECT_EQ(SpeakerNamePolicy::chipText(u""_s), u"对话人"_s);
    EXPECT_EQ(SpeakerNamePolicy::chipText(u"王明"_s), u"王明"_s);
}

TEST(SpeakerNamePolicyTest, DiagnosisShowsTheLastDecisionWithThreeDigitScores)
{
    EXPECT_EQ(SpeakerNamePolicy::diagnosisLines({u"A"_s, false, {}}), QStringList{u"此句尚无声纹匹配记录"_s});

    SpeakerMemoryDiagnosis diagnosis{u"A"_s, true, {}};
    diagnosis.decisions.push_back({u"below_threshold"_s, 3, {{u"Old"_s, 0.5}}});
    // The earlier decision must leave no trace in the lines. Scores are rounded to three digits,
    // 0.87349 to 0.873, and padded, 1.0 to 1.000.
    diagnosis.decisions.push_back({u"matched"_s, 12, {{u"Alice"_s, 0.87349}, {u"Bob"_s, 1.0}, {u"Zoe"_s, 0.0}}});
    EXPECT_EQ(SpeakerNamePolicy::diagnosisLines(diagnosis),
              (QStringList{u"已匹配确认声纹"_s, u"样本版本 12"_s, u"Alice：相似度 0.873"_s, u"Bob：相似度 1.000"_s,
                           u"Zoe：相似度 0.000"_s, u"当前归属由人工修正保护"_s}));

    diagnosis.manual = false;
    // A code without a text of its own is shown as it is. With manual off the closing line about
    // manual correction disappears, and without candidates there are no similarity lines.
    diagnosis.decisions = {{u"new_code"_s, 0, {}}};
    EXPECT_EQ(SpeakerNamePolicy::diagnosisLines(diagnosis),
              (QStringList{u"未知匹配状态：new_code"_s, u"样本版本 0"_s}));
}

} // namespace
