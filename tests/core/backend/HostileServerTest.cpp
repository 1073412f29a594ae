// The client against a raw server that answers with odd statuses, redirects and dropped sockets.
#include "HostileServer.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include "core/backend/NetworkError.h"
#include "core/backend/TavikClient.h"
#include "core/backend/TavikClientError.h"
#include "core/backend/WebSocketHandshakeError.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::awaitTask;
using tavik::test::errorOf;
using tavik::test::HostileServer;
using tavik::test::RawRequest;

namespace {

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    TavikClient client(std::optional<QString> key = std::nullopt) const
    {
        return TavikClient(server.origin(), std::move(key), BackendNetworkRoute::direct);
    }

    HostileServer server;
};

} // namespace

TEST_F(HostileServerTest, EveryFailureStatusThatArrivesIsAnHttpStatusWithItsBody)
{
    int status = 0;
    server.setHandler([&](const RawRequest &, QTcpSocket &socket) {
        socket.write(HostileServer::answer(status, "body of " + QByteArray::number(status)));
    });
    const TavikClient c = client();
    for (status = 400; status <= 599; ++status) {
        SCOPED_TRACE(status);
        const auto error = errorOf<TavikClientError>(c.discardMeeting(u"m1"_s));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, TavikClientError::httpStatus(status, u"body of "_s + QString::number(status)));
    }
}

TEST_F(HostileServerTest, EmptyIdentifiersAreRefusedBeforeAnyRequest)
{
    const TavikClient c = client();
    const auto refused = [](auto task) {
        const auto error = errorOf<NetworkError>(std::move(task));
        return error && error->code() == NetworkError::badURL;
    };
    EXPECT_TRUE(refused(c.discardMeeting(u""_s)));
    EXPECT_TRUE(refused(c.forgetPerson(u""_s)));
    EXPECT_TRUE(refused(c.renameRememberedPerson(u""_s, u"Ann"_s)));
    EXPECT_TRUE(refused(c.listSegments(u""_s)));
    EXPECT_TRUE(refused(c.finishMeeting(u""_s, {}, false)));
    EXPECT_TRUE(refused(c.subtitleSocket(u""_s)));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HostileServerTest, RedirectChainsAreFollowedAndLoopsEndAsTooManyRedirects)
{
    server.setHandler([&](const RawRequest &request, QTcpSocket &socket) {
        const auto to = [&](const QByteArray &target) {
            socket.write(HostileServer::answer(307, {}, {{"location", target}}));
        };
        if (request.target == "/meetings/a")
            to("/hop");
        else if (request.target == "/hop")
            to(server.origin().toEncoded() + "/landed");
        else if (request.target == "/meetings/loop")
            to("/back");
        else if (request.target == "/back")
            to("/meetings/loop");
        else if (request.target.startsWith("/meetings/endless"))
            to("/meetings/endless" + QByteArray::number(request.target.size()));
        else
            socket.write(HostileServer::answer(200, "{}"));
    });
    const TavikClient c = client(u"tk-secret0123456789abcdef"_s);

    awaitTask(c.discardMeeting(u"a"_s));
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests().back().target, "/landed");
    EXPECT_EQ(server.requests().back().method, "DELETE");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer tk-secret0123456789abcdef");

    for (const QString &id : {u"loop"_s, u"endless"_s}) {
        SCOPED_TRACE(id.toStdString());
        const auto error = errorOf<NetworkError>(c.discardMeeting(id));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NetworkError::httpTooManyRedirects);
    }
}

TEST_F(HostileServerTest, ADroppedChannelEndsAbnormally)
{
    QPointer<QTcpSocket> upgraded;
    server.setHandler([&](const RawRequest &request, QTcpSocket &socket) {
        socket.write(HostileServer::switchingProtocols(request));
        upgraded = &socket;
    });
    const TavikClient c = client();
    std::unique_ptr<WebSocketChannel> channel = awaitTask(c.audioSocket());
    ASSERT_TRUE(test::waitUntil([&] { return !upgraded.isNull(); }));
    upgraded->abort(); // no close frame

    const auto error = errorOf<NetworkError>(channel->receive());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NetworkError::networkConnectionLost);
    EXPECT_EQ(channel->closeCode(), QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    EXPECT_EQ(error->description(), u"网络连接已中断。"_s);
    EXPECT_TRUE(error->detail().contains(u"code=1006"_s)) << error->detail().toStdString();
}

TEST_F(HostileServerTest, RefusedAndOversizedHandshakesAreNotTimeOuts)
{
    QByteArray answer;
    server.setHandler([&](const RawRequest &, QTcpSocket &socket) { socket.write(answer); });
    const TavikClient c = client();

    struct Row {
        const char *name;
        QByteArray answer;
        std::optional<int> status;
    };
    const Row rows[] = {
        {"header fields too large", HostileServer::answer(431, "request header too large"), 431},
        {"oversized answer header",
         "HTTP/1.1 101 Switching Protocols\r\nx-filler: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        answer = row.answer;
        QElapsedTimer elapsed;
        elapsed.start();
        const auto error = errorOf<WebSocketHandshakeError>(c.audioSocket());
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->timedOut());
        EXPECT_LT(elapsed.elapsed(), 7000);
        if (row.status)
            EXPECT_EQ(error->statusCode(), row.status);
    }
}

TEST_F(HostileServerTest, DroppingTheLastClientClosesItsChannels)
{
    QByteArray received;
    server.setHandler([&](const RawRequest &request, QTcpSocket &socket) {
        socket.write(HostileServer::switchingProtocols(request));
        // From here on the test reads the frames itself.
        QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [&received, s = &socket] { received += s->readAll(); });
    });
    std::optional<TavikClient> c = client();
    std::unique_ptr<WebSocketChannel> channel = awaitTask(c->audioSocket());
    ASSERT_TRUE(channel->isOpen());
    c.reset();
    EXPECT_TRUE(channel->isCancelled());
    // A close frame (opcode 8) carrying 1001, going away.
    ASSERT_TRUE(test::waitUntil([&] { return received.size() >= 4; }));
    EXPECT_EQ(quint8(received[0]), 0x88);
    const QByteArray masked = received.mid(2);
    ASSERT_GE(masked.size(), 6);
    const int code = ((quint8(masked[4]) ^ quint8(masked[0])) << 8) | (quint8(masked[5]) ^ quint8(masked[1]));
    EXPECT_EQ(code, 1001);
}

// Qt 6.4 sends a request once more, on a new connection, when the first connection of a client
// drops before an answer; it does so whatever the method (also a POST) and offers no switch to
// turn it off. What reaches the caller is still one connection-lost failure, never a success.
TEST_F(HostileServerTest, ADroppedRequestIsSentAtMostOnceMoreAndEndsAsConnectionLost)
{
    server.setHandler([](const RawRequest &, QTcpSocket &socket) { socket.abort(); });
    struct Row {
        QByteArray method;
        QByteArray target;
        std::function<std::optional<NetworkError>(const TavikClient &)> call;
    };
    const Row rows[] = {
        {"GET", "/health", [](const TavikClient &c) { return errorOf<NetworkError>(c.health()); }},
        {"POST", "/meetings",
         [](const TavikClient &c) { return errorOf<NetworkError>(c.createMeeting(u"zh"_s, u"en"_s)); }},
        {"DELETE", "/meetings/m1",
         [](const TavikClient &c) { return errorOf<NetworkError>(c.discardMeeting(u"m1"_s)); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.method.toStdString());
        const size_t before = server.requests().size();
        const auto error = row.call(client()); // a new client: its first connection
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NetworkError::networkConnectionLost);
        const size_t sent = server.requests().size() - before;
        EXPECT_EQ(sent, 2u) << "once more: a 1 here means Qt no longer re-sends, and this note can go";
        for (size_t i = before; i < server.requests().size(); ++i) {
            EXPECT_EQ(server.requests()[i].method, row.method);
            EXPECT_EQ(server.requests()[i].target, row.target);
        }
    }
}

// An answer or a realtime message far larger than any of the backend's is refused with a clear
// error before anything tries to decode it.
TEST_F(HostileServerTest, AnswersAndMessagesOverFourMebibytesAreRefusedUndecoded)
{
    const QByteArray huge(TavikClientError::maximumMessageBytes + 1, ' ');
    const TavikClientError refusedAnswer =
        TavikClientError::messageTooLarge(u"an HTTP answer"_s, TavikClientError::maximumMessageBytes);
    EXPECT_EQ(refusedAnswer.description(), u"服务器发来的消息过大，未读取。"_s);
    EXPECT_EQ(refusedAnswer.detail(), u"server sent an HTTP answer larger than 4194304 bytes; it was not read"_s);

    server.setHandler([&](const RawRequest &, QTcpSocket &socket) { socket.write(HostileServer::answer(200, huge)); });
    const auto answer = errorOf<TavikClientError>(client().health());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, refusedAnswer);

    // One unmasked binary frame from the server, with a 64-bit length.
    QByteArray frame;
    frame.append(char(0x82)).append(char(127));
    for (int shift = 56; shift >= 0; shift -= 8)
        frame.append(char((quint64(huge.size()) >> shift) & 0xff));
    frame.append(huge);
    server.setHandler([&](const RawRequest &request, QTcpSocket &socket) {
        socket.write(HostileServer::switchingProtocols(request));
        socket.write(frame);
    });
    const TavikClient c = client();
    std::unique_ptr<WebSocketChannel> channel = awaitTask(c.audioSocket());
    const auto message = errorOf<TavikClientError>(TavikClient::receiveAudioStatus(*channel));
    ASSERT_TRUE(message);
    EXPECT_EQ(*message,
              TavikClientError::messageTooLarge(u"a realtime message"_s, TavikClientError::maximumMessageBytes));
}

namespace {

enum class Oversize { exactlyTheLimit, oneByteOver, hugeHeaderTrickling };

struct LimitCase {
    const char *name;
    bool subtitles;
    Oversize size;
};

// One unmasked text frame header from the server, with a 64-bit length.
QByteArray textFrameHeader(quint64 length)
{
    QByteArray header;
    header.append(char(0x81)).append(char(127));
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((length >> shift) & 0xff));
    return header;
}

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealtimeLimitTest : public HostileServerTest, public ::testing::WithParamInterface<LimitCase> {};

} // namespace

// Every realtime channel refuses a message over 4 MiB as its header arrives, with the client's
// clear error and close code 1009, while one of exactly 4 MiB is read.
TEST_P(RealtimeLimitTest, AMessageOverTheLimitIsRefusedAsItsHeaderArrives)
{
    const LimitCase c = GetParam();
    const qint64 limit = TavikClientError::maximumMessageBytes;
    const QByteArray json = c.subtitles ? QByteArray(R"({"type":"heartbeat"})")
                                        : QByteArray(R"({"type":"archived","source":"mic","seq":7})");
    QByteArray sent;
    qint64 announced = 0;
    switch (c.size) {
    case Oversize::exactlyTheLimit:
        announced = limit;
        sent = textFrameHeader(announced) + json + QByteArray(limit - json.size(), ' ');
        break;
    case Oversize::oneByteOver:
        announced = limit + 1;
        sent = textFrameHeader(announced) + json + QByteArray(limit + 1 - json.size(), ' ');
        break;
    case Oversize::hugeHeaderTrickling:
        announced = 100 * 1000 * 1000;
        sent = textFrameHeader(announced) + json;
        break;
    }
    QPointer<QTcpSocket> upgraded;
    qint64 trickled = 0;
    QTimer trickle;
    trickle.setInterval(10);
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (upgraded && upgraded->state() == QAbstractSocket::ConnectedState) {
            upgraded->write(QByteArray(1024, ' '));
            trickled += 1024;
        }
    });
    server.setHandler([&](const RawRequest &request, QTcpSocket &socket) {
        socket.write(HostileServer::switchingProtocols(request));
        socket.write(sent);
        upgraded = &socket;
        if (c.size == Oversize::hugeHeaderTrickling)
            trickle.start();
    });
    const TavikClient tc = client();
    std::unique_ptr<WebSocketChannel> channel = awaitTask(c.subtitles ? tc.subtitleSocket(u"m1"_s) : tc.audioSocket());

    if (c.size == Oversize::exactlyTheLimit) {
        if (c.subtitles) {
            const SubtitleMessage message = awaitTask(TavikClient::receiveSubtitle(*channel));
            EXPECT_TRUE(std::holds_alternative<SubtitleHeartbeat>(message));
        } else {
            const AudioStatusMessage status = awaitTask(TavikClient::receiveAudioStatus(*channel));
            EXPECT_EQ(status.seq, 7);
        }
        EXPECT_TRUE(channel->isOpen());
        return;
    }
    std::optional<TavikClientError> error = c.subtitles
        ? errorOf<TavikClientError>(TavikClient::receiveSubtitle(*channel))
        : errorOf<TavikClientError>(TavikClient::receiveAudioStatus(*channel));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, TavikClientError::messageTooLarge(u"a realtime message"_s, limit));
    EXPECT_EQ(error->description(), u"服务器发来的消息过大，未读取。"_s);
    EXPECT_EQ(channel->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // Refused long before the announced payload could have arrived.
    EXPECT_LT(trickled, announced / 2);
}

INSTANTIATE_TEST_SUITE_P(Channels, RealtimeLimitTest,
                         ::testing::Values(LimitCase{"audioExactlyTheLimit", false, Oversize::exactlyTheLimit},
                                           LimitCase{"audioOneByteOver", false, Oversize::oneByteOver},
                                           LimitCase{"audioHugeHeaderTrickling", false, Oversize::hugeHeaderTrickling},
                                           LimitCase{"subtitlesExactlyTheLimit", true, Oversize::exactlyTheLimit},
                                           LimitCase{"subtitlesOneByteOver", true, Oversize::oneByteOver},
                                           LimitCase{"subtitlesHugeHeaderTrickling", true,
                                                     Oversize::hugeHeaderTrickling}),
                         [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });
