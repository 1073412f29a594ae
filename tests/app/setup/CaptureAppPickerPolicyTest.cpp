/*
 * Checks the rules by which the application picker filters its list, chooses what to show in its
 * place and words each entry. One fixed list of applications feeds the parameterized tests, which
 * run once per named row. Matching is checked per category, and the overall result is then checked
 * against the search text, the switch for system applications and a running refresh. The policy
 * functions get all their input as arguments, so the rows are independent.
 */
#include "app/setup/CaptureAppPickerPolicy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using Category = CaptureApplicationCategory;
using Results = CaptureAppPickerPolicy::Results;

namespace {

// Expected identifiers follow the order of this list within each category. mpv and pipewire have
// no bundle identifier, so a search can find them by name alone.
const std::vector<CaptureApp> apps{
    {1001, u"腾讯会议"_s, u"com.tencent.meeting"_s, Category::recommended},
    {1002, u"Zoom"_s, u"us.zoom.xos"_s, Category::recommended},
    {1004, u"Google Chrome"_s, u"com.google.Chrome"_s, Category::recommended},
    {1005, u"notion"_s, u"notion.id"_s, Category::other},
    {1008, u"mpv"_s, QString(), Category::other},
    {1006, u"iBar"_s, u"com.better365.iBar"_s, Category::system},
    {1007, u"ThemeWidgetControlViewService"_s, u"com.apple.ViewService"_s, Category::system},
    {1009, u"pipewire"_s, QString(), Category::system},
};

// Reduces applications to their identifiers, in order, so that comparing two vectors checks both
// membership and order.
std::vector<qint32> ids(const std::vector<CaptureApp> &list)
{
    std::vector<qint32> result;
    for (const CaptureApp &app : list)
        result.push_back(app.id);
    return result;
}

struct MatchCase {
    const char *name;
    QString search;
    std::vector<qint32> recommended;
    std::vector<qint32> other;
    std::vector<qint32> system;
};

class MatchingTest : public ::testing::TestWithParam<MatchCase> {};

// One search runs against all three categories, so a match that turns up in the wrong category
// fails as surely as a missing one.
TEST_P(MatchingTest, KeepsOrderAndCategory)
{
    const MatchCase &row = GetParam();
    EXPECT_EQ(ids(CaptureAppPickerPolicy::matchingApps(apps, Category::recommended, row.search)), row.recommended);
    EXPECT_EQ(ids(CaptureAppPickerPolicy::matchingApps(apps, Category::other, row.search)), row.other);
    EXPECT_EQ(ids(CaptureAppPickerPolicy::matchingApps(apps, Category::system, row.search)), row.system);
}

// The search is a case-insensitive substring test on name or identifier, without trimming. A
// single space therefore finds just "Google Chrome", and "zoom " finds nothing. "com." finds 1001,
// 1004, 1006 and 1007 by identifier but not us.zoom.xos. The row name becomes part of the test
// name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Picker, MatchingTest,
    ::testing::Values(MatchCase{"empty_search_keeps_all", u""_s, {1001, 1002, 1004}, {1005, 1008}, {1006, 1007, 1009}},
                      MatchCase{"name", u"Zoom"_s, {1002}, {}, {}},
                      MatchCase{"capitals_find_lower_case", u"NOTION"_s, {}, {1005}, {}},
                      MatchCase{"identifier_only", u"tencent"_s, {1001}, {}, {}},
                      MatchCase{"chinese_name", u"会议"_s, {1001}, {}, {}},
                      MatchCase{"one_space_is_a_search", u" "_s, {1004}, {}, {}},
                      MatchCase{"untrimmed_space_misses", u"zoom "_s, {}, {}, {}},
                      MatchCase{"only_system", u"ViewService"_s, {}, {}, {1007}},
                      MatchCase{"shared_substring", u"com."_s, {1001, 1004}, {}, {1006, 1007}},
                      MatchCase{"nothing", u"xyz"_s, {}, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ResultsCase {
    const char *name;
    std::vector<CaptureApp> apps;
    QString search;
    bool showsSystem;
    bool refreshing;
    Results expected;
};

class ResultsTest : public ::testing::TestWithParam<ResultsCase> {};

// The expected value is used twice: hasVisibleResults must be true exactly when the result is the
// list, which keeps the two functions in agreement.
TEST_P(ResultsTest, FirstCaseThatApplies)
{
    const ResultsCase &row = GetParam();
    EXPECT_EQ(CaptureAppPickerPolicy::results(row.apps, row.search, row.showsSystem, row.refreshing), row.expected);
    EXPECT_EQ(CaptureAppPickerPolicy::hasVisibleResults(row.apps, row.search, row.showsSystem),
              row.expected == Results::list);
}

const std::vector<CaptureApp> onlySystem{{7, u"pipewire"_s, QString(), Category::system}};

// A refresh matters just while there are no applications; with some present the list stays up.
// When the only matches are hidden system applications the result is onlySystem, not nothingFound,
// and turning the switch on makes the same search show the list.
INSTANTIATE_TEST_SUITE_P(
    Picker, ResultsTest,
    ::testing::Values(ResultsCase{"refreshing_empty", {}, u""_s, false, true, Results::searching},
                      ResultsCase{"empty", {}, u""_s, false, false, Results::nothingFound},
                      ResultsCase{"refreshing_with_apps", apps, u""_s, false, true, Results::list},
                      ResultsCase{"search_without_match", apps, u"xyz"_s, false, false, Results::nothingFound},
                      ResultsCase{"hidden_system_match", apps, u"ViewService"_s, false, false, Results::onlySystem},
                      ResultsCase{"shown_system_match", apps, u"ViewService"_s, true, false, Results::list},
                      ResultsCase{"only_system_hidden", onlySystem, u""_s, false, false, Results::onlySystem},
                      ResultsCase{"only_system_shown", onlySystem, u""_s, true, false, Results::list}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureAppPickerPolicyTest, NothingFoundMessageFollowsTheSearch)
{
    EXPECT_EQ(CaptureAppPickerPolicy::nothingFoundMessage(u""_s), u"未找到可捕获应用"_s);
    // A single space is not trimmed away, so it counts as a search and gets the message about
    // matches.
    EXPECT_EQ(CaptureAppPickerPolicy::nothingFoundMessage(u" "_s), u"没有匹配的应用"_s);
}

TEST(CaptureAppPickerPolicyTest, DetailTextByIdentifierAndCategory)
{
    // The process number appears when there is no identifier or the application is a system one.
    // With neither condition the identifier stands alone, and a system application that has an
    // identifier shows both.
    EXPECT_EQ(CaptureAppPickerPolicy::detailText({9, u"mpv"_s, QString(), Category::other}), u"PID 9"_s);
    EXPECT_EQ(CaptureAppPickerPolicy::detailText({9, u"pipewire"_s, QString(), Category::system}), u"PID 9"_s);
    EXPECT_EQ(CaptureAppPickerPolicy::detailText({1006, u"iBar"_s, u"com.better365.iBar"_s, Category::system}),
              u"com.better365.iBar · PID 1006"_s);
    EXPECT_EQ(CaptureAppPickerPolicy::detailText({1002, u"Zoom"_s, u"us.zoom.xos"_s, Category::recommended}),
              u"us.zoom.xos"_s);
}

TEST(CaptureAppPickerPolicyTest, SelectedAppIsTheFirstWithThatIdentifier)
{
    std::vector<CaptureApp> twice = apps;
    // Repeats an identifier already in the list, so the lookup has two candidates and must return
    // the earlier one.
    twice.push_back({1002, u"Zoom again"_s, QString(), Category::other});
    EXPECT_EQ(CaptureAppPickerPolicy::selectedApp(twice, 1002)->name, u"Zoom"_s);
    EXPECT_FALSE(CaptureAppPickerPolicy::selectedApp(twice, 4242));
    EXPECT_FALSE(CaptureAppPickerPolicy::selectedApp(twice, std::nullopt));
}

} // namespace
