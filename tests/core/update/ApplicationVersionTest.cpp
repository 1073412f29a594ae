/*
 * Covers turning dotted version text into a list of integers, refusing malformed text, and
 * comparing two versions. Parsing happens in the constructor, which throws an
 * ApplicationVersionError holding the rejected text. Comparison treats missing trailing components
 * as zero, yet the parsed list itself is kept as written.
 */
#include "core/update/ApplicationVersion.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tavik::ApplicationVersion;
using tavik::ApplicationVersionError;

TEST(ApplicationVersionTest, ParsesDottedDigitRuns)
{
    // Leading zeros vanish because each run becomes a number, so "007.02" is 7 and 2, whereas a
    // trailing ".0" stays as a component. The last row is the largest value a qint64 can hold.
    const std::vector<std::pair<QString, QList<qint64>>> rows = {
        {u"1.2.3"_s, {1, 2, 3}},
        {u"10.0.1.3"_s, {10, 0, 1, 3}},
        {u"7"_s, {7}},
        {u"0"_s, {0}},
        {u"1.2.0"_s, {1, 2, 0}},
        {u"007.02"_s, {7, 2}},
        {u"9223372036854775807"_s, {9223372036854775807LL}},
    };
    for (const auto &[text, components] : rows)
        EXPECT_EQ(ApplicationVersion(text).components(), components) << text.toStdString();
}

TEST(ApplicationVersionTest, RefusesAnythingElseCarryingTheWholeInput)
{
    // Empty runs, spaces, signs and suffixes are refused, and so are digits outside ASCII such as
    // the full-width and Arabic-Indic ones, which a Unicode-aware digit test would let through.
    // 9223372036854775808 is one past the qint64 maximum and must fail, not wrap.
    const QStringList rows = {u""_s,     u"."_s,    u"1."_s,         u".1"_s,   u"1..2"_s,
                              u" 1.2"_s, u"1.2 "_s, u"1.2.3-beta"_s, u"v1.2"_s, u"+1.2"_s,
                              u"1,2"_s,  u"1.２"_s, u"١.2"_s,        u"½"_s,    u"9223372036854775808"_s,
                              u"-1"_s};
    for (const QString &text : rows) {
        try {
            ApplicationVersion version(text);
            ADD_FAILURE() << "parsed: " << text.toStdString();
        } catch (const ApplicationVersionError &error) {
            EXPECT_EQ(error.text(), text);
            EXPECT_EQ(error.description(), u"应用版本无效："_s + text);
            EXPECT_EQ(error, ApplicationVersionError::invalid(text));
        }
    }
}

TEST(ApplicationVersionTest, OrdersNumericallyIgnoringTrailingZeros)
{
    enum Relation { less, equal, greater };
    const std::vector<std::tuple<QString, QString, Relation>> rows = {
        {u"1.2"_s, u"1.2.0"_s, equal},  {u"1.2"_s, u"1.2.0.0"_s, equal}, {u"0"_s, u"0.0"_s, equal},
        {u"01.2"_s, u"1.2"_s, equal},   {u"1.0.2"_s, u"1.2"_s, less},    {u"1.2"_s, u"1.2.1"_s, less},
        {u"1.10"_s, u"1.9"_s, greater}, {u"2"_s, u"1.99.99"_s, greater}, {u"1.4.2"_s, u"1.4.2.1"_s, less},
    };
    // Components compare as numbers from the left: 1.10 is above 1.9 because 10 > 9, and 1.0.2 is
    // below 1.2 because 0 < 2. Checking five operators per pair keeps them consistent with one
    // another.
    for (const auto &[a, b, relation] : rows) {
        const ApplicationVersion left(a), right(b);
        const std::string label = a.toStdString() + " vs " + b.toStdString();
        EXPECT_EQ(left == right, relation == equal) << label;
        EXPECT_EQ(left < right, relation == less) << label;
        EXPECT_EQ(right < left, relation == greater) << label;
        EXPECT_EQ(left <= right, relation != greater) << label;
        EXPECT_EQ(left >= right, relation != less) << label;
    }
    EXPECT_EQ(ApplicationVersion(u"1.2.0"_s).components().size(), 3) << "equal to 1.2 but keeps its zero";
}
