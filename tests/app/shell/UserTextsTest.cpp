// Every text the program can show is a literal in its sources (error tables, notices, button
// titles, the views' strings). The desktop here is not the one those words name.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The literals of one source file, comment and preprocessor lines left out.
QStringList literalsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Group 1 takes double quotes, group 2 single ones. A backslash and the character after it
    // count as a pair, so an escaped quote does not end the literal.
    static const QRegularExpression literal(uR"re("((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')re"_s);
    QStringList literals;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        const QString code = line.trimmed();
        if (code.startsWith(u"//"_s) || code.startsWith(u'*') || code.startsWith(u'#'))
            continue;
        for (const auto &match : literal.globalMatch(line)) {
            // A group that took no part in the match is null, while one that matched "" is only
            // empty, so isNull tells the two kinds of quotes apart. Empty literals are then
            // dropped.
            const QString text = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
            if (!text.isEmpty())
                literals << text;
        }
    }
    return literals;
}

TEST(UserTextsTest, NoTextNamesAnotherDesktopsPlaces)
{
    const QStringList foreignWords{u"macOS"_s, u"Keychain"_s, u"钥匙串"_s, u"系统设置"_s, u"Finder"_s, u"访达"_s};
    QStringList found;
    int files = 0;
    QDirIterator it(QStringLiteral(TAVIK_SOURCE_ROOT), {u"*.cpp"_s, u"*.h"_s, u"*.qml"_s, u"*.js"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        for (const QString &text : literalsOf(path)) {
            for (const QString &word : foreignWords) {
                // A plain, case-sensitive search for the word anywhere in the literal. Each find
                // is listed with its path below the source root.
                if (text.contains(word))
                    found << path.mid(QStringLiteral(TAVIK_SOURCE_ROOT).size()) + u": "_s + text;
            }
        }
    }
    // With no files scanned, `found` would be empty and the check below would pass, so the number
    // of files is checked too.
    EXPECT_GT(files, 100) << "the sources were not found at " TAVIK_SOURCE_ROOT;
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(UserTextsTest, TheScanFindsTheWordsInLiteralsOnly)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // A comment, an include and an identifier with Finder in it must yield nothing; the last line
    // yields one literal of each kind of quotes.
    file.write("// \"打开系统设置\" in a comment\n"
               "#include \"platform/keystore/KeychainCredentialStore.h\"\n"
               "QTextBoundaryFinder finder;\n"
               "return u\"打开系统设置\"_s; text: '需要 macOS 13'\n");
    // Closing writes the buffered text out before literalsOf opens the file by its name. The file
    // itself lasts as long as the QTemporaryFile.
    file.close();
    EXPECT_EQ(literalsOf(file.fileName()), (QStringList{u"打开系统设置"_s, u"需要 macOS 13"_s}));
}

} // namespace
