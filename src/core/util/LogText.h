#pragma once

#include <QString>
#include <QUrl>

#include <exception>

// Small texts that log lines and notices share.
namespace tavik {

// The exact description of our own errors, what() of any other exception.
QString describeError(const std::exception &error);
// The same for a stored exception; "unknown error" for one that is not a std::exception.
QString describeError(const std::exception_ptr &error);
// For log lines: the description, then our error's technical detail in parentheses when it has one.
QString describeErrorForLog(const std::exception &error);
QString describeErrorForLog(const std::exception_ptr &error);

// The first `limit` user-perceived characters (extended grapheme clusters) of `text`.
QString leadingCharacters(const QString &text, int limit);
// How many user-perceived characters (extended grapheme clusters) `text` has.
qint64 characterCount(const QString &text);
// Outside text quoted into a notice or a log line: at most `limit` characters, then "…" when cut.
QString boundedQuote(const QString &text, int limit = 64);

// Text given as a URL (typed, or held by a setting), told without its user info: what someone
// typed may hold a password, with "/", "?", "#", "@" or ":" in it. A text that parses as an
// address with a single "@" at most, that of its user info, is shown whole but for the user info
// (fully encoded); any other only as its scheme and host, where a host can be told that is no part
// of a password, or else as unreadableURLText.
QString urlTextWithoutUserInfo(const QString &text);
// The same for an address already read.
QString urlTextWithoutUserInfo(const QUrl &url);
// What stands for an address that cannot be told safely.
QString unreadableURLText();

// "true" / "false", as the log lines print flags.
QString boolText(bool value);

// A size or an amount of data as the user reads it, in the interface's language with decimal
// multiples, as file managers show sizes: "27 字节", "1.5 MB".
QString byteSizeText(qint64 bytes);

// A sample rate as the shortest decimal that reads back the same; whole numbers get ".0".
QString rateText(double rate);

} // namespace tavik
