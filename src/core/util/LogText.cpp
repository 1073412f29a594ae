#include "core/util/LogText.h"

#include "core/util/Error.h"

#include <QLocale>
#include <QTextBoundaryFinder>

using namespace Qt::StringLiterals;

namespace tavik {

QString describeError(const std::exception &error)
{
    if (const auto *described = dynamic_cast<const Error *>(&error))
        return described->description();
    return QString::fromUtf8(error.what());
}

namespace {

QString describeStored(const std::exception_ptr &error, QString (*describe)(const std::exception &))
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
        return u"unknown error"_s;
    }
}

} // namespace

QString describeError(const std::exception_ptr &error)
{
    return describeStored(error, describeError);
}

QString describeErrorForLog(const std::exception &error)
{
    const auto *described = dynamic_cast<const Error *>(&error);
    if (!described || described->detail().isEmpty())
        return describeError(error);
    return described->description() + u" ("_s + described->detail() + u')';
}

QString describeErrorForLog(const std::exception_ptr &error)
{
    return describeStored(error, describeErrorForLog);
}

QString leadingCharacters(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++count;
    }
    return text.left(end);
}

qint64 characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString boundedQuote(const QString &text, int limit)
{
    QString cut = leadingCharacters(text, limit);
    if (cut.size() < text.size())
        cut += u"…"_s;
    return cut;
}

QString urlTextWithoutUserInfo(const QString &text)
{
    const qsizetype slashes = text.indexOf(u"//"_s);
    const qsizetype start = slashes < 0 ? 0 : slashes + 2;
    qsizetype end = start;
    while (end < text.size() && text.at(end) != u'/' && text.at(end) != u'?' && text.at(end) != u'#')
        ++end;
    const qsizetype at = end > start ? text.lastIndexOf(u'@', end - 1) : -1;
    if (at < start)
        return text;
    return text.left(start) + text.mid(at + 1);
}

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

QString byteSizeText(qint64 bytes)
{
    static const QLocale chinese(QLocale::Chinese, QLocale::China);
    return chinese.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString rateText(double rate)
{
    QString text = QString::number(rate, 'f', QLocale::FloatingPointShortest);
    // "nan" and "inf" stay as they are.
    if (!text.contains(u'.') && !text.contains(u'n') && !text.contains(u'i'))
        text += u".0"_s;
    return text;
}

} // namespace tavik
