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

// An address someone typed is told without its password whatever the password holds: whole but
// for the user info when it reads one way only, else as its scheme and a host that is no part of
// a password, else as a plain "cannot be read".
TEST(LogText, AnAddressIsToldWithoutAnyPartOfItsPassword)
{
    const QString unreadable = u"地址无法解析"_s;
    struct Row {
        QString typed;
        QString told;
    };
    const Row rows[] = {
        {u"https://someone:hun/ter2@dl.example/m.json"_s, u"https://dl.example"_s},
        {u"https://someone:hunter#2@dl.example/m.json"_s, u"https://dl.example"_s},
        {u"https://someone:hunter?2@dl.example/m.json"_s, u"https://dl.example"_s},
        {u"https://someone:hun ter2@dl.example/m.json"_s, u"https://dl.example"_s},
        {u"https://someone:hunter2@dl.example/m json"_s, u"https://dl.example"_s},
        {u"https://someone:hunter@2@dl.example/m.json"_s, u"https://dl.example"_s},
        {u"https://some@one.example:hunter2@dl.example:8443/m.json"_s, u"https://dl.example"_s},
        {u"https://some@one.example:hun/ter2@dl.example/m.json"_s, u"https://dl.example"_s},
        {u"https://someone:hunter2@[::1]:8443/m json"_s, u"https://[::1]"_s},
        // Read by a URL parser as host "ss", then a path: neither side of it can be told.
        {u"https://someone:hunter@ss/word@dl.example/m.json"_s, unreadable},
        // A port and a path to a parser; only what stands before the first ":" is sure to be no
        // part of a password.
        {u"https://someone:123/ter2@dl.example/m.json"_s, u"https://someone"_s},
        // Read one way only: shown whole without the user info.
        {u"https://someone:hun:ter2@dl.example/m.json"_s, u"https://dl.example/m.json"_s},
        {u" https://someone:hunter2@dl.example/m.json?v=2 "_s, u"https://dl.example/m.json?v=2"_s},
        {u"https://dl.example/models/m.json"_s, u"https://dl.example/models/m.json"_s},
        {u"http://[::1]:8080/m.json"_s, u"http://[::1]:8080/m.json"_s},
        {u"file:///home/someone/m.json"_s, u"file:///home/someone/m.json"_s},
        {u"https://dl.example/@scope/m.json"_s, u"https://dl.example"_s},
        // No scheme and host to tell.
        {u"someone:hunter2"_s, unreadable},
        {u"someone:hunter2@dl.example"_s, unreadable},
        {u"::me:secret@not a url"_s, unreadable},
        {u"http://me:secret@a b/m.json"_s, unreadable},
        {QString(), unreadable},
    };
    for (const Row &row : rows)
        EXPECT_EQ(urlTextWithoutUserInfo(row.typed).toStdString(), row.told.toStdString()) << row.typed.toStdString();

    // An address already read: a user info set as such is escaped and goes; a password typed into
    // the text was read as the text was, and is told as the text is.
    QUrl set(u"https://dl.example/m.json"_s);
    set.setUserName(u"someone"_s);
    set.setPassword(u"hun/ter@#?: 2"_s, QUrl::DecodedMode);
    EXPECT_EQ(urlTextWithoutUserInfo(set), u"https://dl.example/m.json"_s);
    EXPECT_EQ(urlTextWithoutUserInfo(QUrl(u"https://someone:123/ter2@dl.example/m.json"_s)), u"https://someone"_s);
    EXPECT_EQ(urlTextWithoutUserInfo(QUrl(u"https://someone:hunter2@dl.example:8443/m.json"_s)),
              u"https://dl.example:8443/m.json"_s);
}
