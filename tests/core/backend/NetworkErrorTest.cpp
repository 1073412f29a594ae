/*
 * Checks how network failures are worded for two audiences: a Chinese sentence for the window and
 * the English technical detail for the log. The first test runs a table of errors through one set
 * of checks, from Qt reply errors, socket errors, the NetworkError codes and the two size-limit
 * error types. The second builds a handshake error out of a socket error and checks that the split
 * survives the wrapping. No sockets are opened; each error is built directly from its factory or
 * constructor.
 */
#include "core/backend/NetworkError.h"
#include "core/backend/HttpExchange.h"
#include "core/backend/TavikClientError.h"
#include "core/backend/WebSocketHandshakeError.h"
#include "core/util/LogText.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// One error and the two texts expected of it. The error is kept as a factory and not as a value,
// so it is built inside the loop, where SCOPED_TRACE already names the row if building it fails.
struct NetworkWordingRow {
    const char *name;
    std::function<Error()> make;
    QString userText;
    QString detail; // what the log adds; empty: nothing
};

// The window speaks Chinese: Latin letters in a network error's user text are Qt's or the
// channel's English leaking through.
bool hasLatinLetters(const QString &text)
{
    // Static, so the pattern is compiled once and shared by all rows.
    static const QRegularExpression latin(u"[A-Za-z]"_s);
    return text.contains(latin);
}

// Several sources must agree on one wording: a refused connection reads the same whether it came
// from a QNetworkReply or a QAbstractSocket code, and a lost connection the same from fromQt and
// urlError. An error made without a detail, such as the idle time-out, has an empty detail and not
// a substitute text.
TEST(NetworkErrorWordingTest, EachKindReadsInChineseAndKeepsItsDetailForTheLog)
{
    using E = QNetworkReply::NetworkError;
    using S = QAbstractSocket::SocketError;
    // The limit rows show which numbers reach the log. tooLarge(1024, 200) writes the 1024 into
    // its detail but not the 200, while tooManyMessages(4096, 16384) writes both of its numbers. A
    // new error kind with its own user text needs a row here to be held to the no-Latin rule.
    const NetworkWordingRow rows[] = {
        {"dropped connection",
         [] {
             return NetworkError::urlError(NetworkError::networkConnectionLost,
                                           u"WebSocket closed code=1006: The remote host closed the connection"_s);
         },
         u"网络连接已中断。"_s, u"WebSocket closed code=1006: The remote host closed the connection"_s},
        {"remote host closed", [] { return NetworkError::fromQt(E::RemoteHostClosedError, u"Connection closed"_s); },
         u"网络连接已中断。"_s, u"Connection closed"_s},
        {"time-out", [] { return NetworkError::fromQt(E::TimeoutError, u"Operation timed out"_s); }, u"请求超时。"_s,
         u"Operation timed out"_s},
        {"idle time-out", [] { return NetworkError::urlError(NetworkError::timedOut); }, u"请求超时。"_s, {}},
        {"refused", [] { return NetworkError::fromQt(E::ConnectionRefusedError, u"Connection refused"_s); },
         u"无法连接到服务器。"_s, u"Connection refused"_s},
        {"socket refused",
         [] { return NetworkError::fromSocketError(S::ConnectionRefusedError, u"Connection refused"_s); },
         u"无法连接到服务器。"_s, u"Connection refused"_s},
        {"host not found",
         [] { return NetworkError::fromQt(E::HostNotFoundError, u"Host nowhere.invalid not found"_s); },
         u"找不到使用指定主机名的服务器。"_s, u"Host nowhere.invalid not found"_s},
        {"TLS",
         [] {
             return NetworkError::fromQt(E::SslHandshakeFailedError, u"SSL handshake failed: certificate expired"_s);
         },
         u"无法建立安全连接。"_s, u"SSL handshake failed: certificate expired"_s},
        {"socket TLS",
         [] { return NetworkError::fromSocketError(S::SslHandshakeFailedError, u"SSL handshake failed"_s); },
         u"无法建立安全连接。"_s, u"SSL handshake failed"_s},
        {"cancelled", [] { return NetworkError::fromQt(E::OperationCanceledError, u"Operation canceled"_s); },
         u"请求已取消。"_s, u"Operation canceled"_s},
        {"too many redirects",
         [] { return NetworkError::urlError(NetworkError::httpTooManyRedirects); },
         u"重定向次数过多。"_s,
         {}},
        {"offline", [] { return NetworkError::fromQt(E::TemporaryNetworkFailureError, u"Network unreachable"_s); },
         u"网络似乎已断开。"_s, u"Network unreachable"_s},
        {"proxy credentials",
         [] { return NetworkError::fromQt(E::ProxyAuthenticationRequiredError, u"Proxy says no"_s); },
         u"代理服务器要求身份验证。"_s, u"Proxy says no"_s},
        {"bad answer",
         [] { return NetworkError::urlError(NetworkError::badServerResponse, u"HTTP 503 Service Unavailable"_s); },
         u"服务器的应答无效。"_s, u"HTTP 503 Service Unavailable"_s},
        {"bad URL", [] { return NetworkError::urlError(NetworkError::badURL, u"/meetings/.."_s); }, u"网址无效。"_s,
         u"/meetings/.."_s},
        {"anything else", [] { return NetworkError::fromQt(E::UnknownNetworkError, u"Something odd"_s); },
         u"网络错误。"_s, u"Something odd"_s},
        {"too large answer", [] { return HttpExchangeError::tooLarge(1024, 200); }, u"服务器的应答过大，未读取。"_s,
         u"HTTP answer larger than 1024 bytes; it was not read"_s},
        {"too large message", [] { return TavikClientError::messageTooLarge(u"a realtime message"_s, 4096); },
         u"服务器发来的消息过大，未读取。"_s,
         u"server sent a realtime message larger than 4096 bytes; it was not read"_s},
        {"too many messages", [] { return TavikClientError::tooManyMessages(4096, 16384); },
         u"服务器发来的消息过多，未读取。"_s,
         u"server sent more than 4096 realtime messages, or over 16384 bytes of them, faster than they were read; "
         u"they were not read"_s},
    };
    for (const NetworkWordingRow &row : rows) {
        SCOPED_TRACE(row.name);
        const Error error = row.make();
        EXPECT_EQ(error.description(), row.userText);
        // what() must carry the same text as description(), encoded as UTF-8, so code that catches
        // a plain std::exception still gets the Chinese sentence.
        EXPECT_EQ(QString::fromUtf8(error.what()), row.userText);
        // The description is checked apart from the table, so an English word copied by mistake
        // into both the code and userText still fails.
        EXPECT_FALSE(hasLatinLetters(error.description())) << error.description().toStdString();
        EXPECT_EQ(error.detail(), row.detail);
        EXPECT_EQ(describeError(error), row.userText);
        // The log form is the user text, a space and the detail in ASCII parentheses, for example
        // 请求超时。 (Operation timed out). With an empty detail the parentheses must go too, leaving
        // the bare user text.
        EXPECT_EQ(describeErrorForLog(error),
                  row.detail.isEmpty() ? row.userText : row.userText + u" ("_s + row.detail + u')');
    }
}

// A failed handshake names its channel in Chinese; the underlying failure's detail goes with it to the log.
TEST(NetworkErrorWordingTest, AHandshakeErrorKeepsTheUnderlyingDetailOutOfItsDescription)
{
    const NetworkError underlying = NetworkError::fromSocketError(QAbstractSocket::RemoteHostClosedError,
                                                                  u"The remote host closed the connection"_s);
    // The wrapper gets the underlying failure in pieces. The domain, code and Chinese description
    // go into Details, while the English detail is passed as a separate constructor argument,
    // which is what keeps it out of the description.
    WebSocketHandshakeError::Details details;
    details.channel = u"audio"_s;
    details.errorDomain = underlying.domain();
    details.errorCode = underlying.code();
    details.underlyingMessage = underlying.description();
    const WebSocketHandshakeError error(details, underlying.detail());
    // The underlying Chinese sentence is expected at the very end, after a full-width colon, so
    // text added behind it would fail here.
    EXPECT_TRUE(error.description().endsWith(u"：网络连接已中断。"_s)) << error.description().toStdString();
    EXPECT_FALSE(error.description().contains(u"remote host"_s));
    // Only the ending is compared, because the part before the parentheses is the handshake
    // error's own description.
    EXPECT_TRUE(describeErrorForLog(error).endsWith(u"(The remote host closed the connection)"_s));
}

} // namespace
