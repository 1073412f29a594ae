#include "core/util/LogText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

// Outside text quoted into a notice or a log line keeps its first characters whole (a character
// of two code units, or a letter with its accent, is never split) and says that it was cut.
TEST(LogText, BoundedQuoteKeepsAtMostItsLimitOfCharacters)
{
    struct Row {
        QString text;
        int limit;
        QString quoted;
    };
    const QString longID = QString(1'000'000, u'a');
    const Row rows[] = {
        {u"meeting-1"_s, 64, u"meeting-1"_s},
        {QString(64, u'x'), 64, QString(64, u'x')},
        {QString(65, u'x'), 64, QString(64, u'x') + u"…"_s},
        {longID, 64, QString(64, u'a') + u"…"_s},
        {u"会议😀e\u0301z"_s, 3, u"会议😀…"_s},
        {u"ae\u0301z"_s, 2, u"ae\u0301…"_s},
        {QString(), 64, QString()},
    };
    for (const Row &row : rows)
        EXPECT_EQ(boundedQuote(row.text, row.limit), row.quoted) << row.text.left(20).toStdString();
}
