#include "core/util/LogText.h"

#include "core/util/Error.h"

#include <QLocale>
#include <QRegularExpression>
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

namespace {

// Where an authority ends: at the first "/", "?" or "#".
qsizetype authorityEnd(QStringView rest)
{
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest.at(i);
        if (c == u'/' || c == u'?' || c == u'#')
            return i;
    }
    return rest.size();
}

// The host of "host", "host:port" or "[v6]:port".
QString hostOf(QStringView hostAndPort)
{
    if (hostAndPort.startsWith(u'[')) {
        const qsizetype close = hostAndPort.indexOf(u']');
        return close < 0 ? QString() : hostAndPort.first(close + 1).toString();
    }
    const qsizetype colon = hostAndPort.indexOf(u':');
    return (colon < 0 ? hostAndPort : hostAndPort.first(colon)).toString();
}

} // namespace

QString unreadableURLText()
{
    return u"地址无法解析"_s;
}

QString urlTextWithoutUserInfo(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (url.isValid() && trimmed.count(u'@') <= 1 && (!url.host().isEmpty() || url.isLocalFile())) {
        const QString shown = url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
        // An "@" still there after the user info went: a password with "/", "?" or "#" in it may
        // have been read as a host, a port and a path.
        if (!shown.contains(u'@'))
            return shown;
    }

    static const QRegularExpression schemePattern(u"^([A-Za-z][A-Za-z0-9+.-]*)://"_s);
    const QRegularExpressionMatch scheme = schemePattern.match(trimmed);
    if (!scheme.hasMatch())
        return unreadableURLText();
    const QStringView rest = QStringView(trimmed).sliced(scheme.capturedLength());
    const QStringView authority = rest.first(authorityEnd(rest));
    // A password starts after the first ":" of the user info and ends at one of the "@" that
    // follow. So a plain "host" or "host:port" up to the first "/", "?" or "#" holds none,
    // whatever comes later, and no password reaches past the last "@".
    static const QRegularExpression plainAuthority(
        u"^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9._~%!$&'()*+,;=-]*)(:[0-9]*)?$"_s);
    const qsizetype lastAt = rest.lastIndexOf(u'@');
    QStringView hostAndPort = authority;
    if (lastAt >= 0 && !plainAuthority.match(authority.toString()).hasMatch()) {
        // "user:p@ss/word@host" reads as an address with the host "ss" too: that host may be part
        // of the password, and what follows the last "@" may be part of a path.
        if (authority.contains(u'@') && lastAt >= authority.size() && QUrl(trimmed, QUrl::TolerantMode).isValid())
            return unreadableURLText();
        const QStringView afterUserInfo = rest.sliced(lastAt + 1);
        hostAndPort = afterUserInfo.first(authorityEnd(afterUserInfo));
    }
    QUrl shown;
    shown.setScheme(scheme.captured(1).toLower());
    shown.setHost(hostOf(hostAndPort), QUrl::StrictMode);
    if (!shown.isValid() || shown.host().isEmpty())
        return unreadableURLText();
    return shown.toString(QUrl::FullyEncoded);
}

QString urlTextWithoutUserInfo(const QUrl &url)
{
    // Encoded, a user info set as such keeps its "@", "/", "?" and "#" escaped; a password typed
    // into the text has them as they were, and is read as the text is.
    return urlTextWithoutUserInfo(url.toString(QUrl::FullyEncoded));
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
