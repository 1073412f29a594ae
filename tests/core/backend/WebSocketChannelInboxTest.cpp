#include "LogCapture.h"
#include "WaitUntil.h"

#include "AwaitTask.h"

#include "core/backend/NetworkError.h"
#include "core/backend/TavikClient.h"
#include "core/backend/TavikClientError.h"
#include "core/backend/WebSocketChannel.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// A peer that sends `count` messages of `bytes` bytes each as soon as a client is in, and
// nothing takes them on the client's side.
struct FloodingServer {
    FloodingServer(int count, qsizetype bytes)
    {
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this, count, bytes] {
            QWebSocket *peer = server.nextPendingConnection();
            peer->setParent(&server);
            for (int i = 0; i < count; ++i)
                peer->sendTextMessage(QString(bytes, u'a'));
        });
    }
    QNetworkRequest request() { return QNetworkRequest(QUrl(u"ws://127.0.0.1:%1/flood"_s.arg(server.serverPort()))); }

    QWebSocketServer server{u"flood"_s, QWebSocketServer::NonSecureMode};
};

struct FloodRow {
    const char *name;
    int count;
    qsizetype bytes;
    QString logged;
    WebSocketLimits::Kind limit;
};

class WebSocketChannelInboxTest : public ::testing::TestWithParam<FloodRow> {};

// Messages nobody takes close the channel with "too much data" once either their bytes or their
// number pass the limit: empty messages are no way around it.
TEST_P(WebSocketChannelInboxTest, MessagesNotTakenAreBoundedInBytesAndInNumber)
{
    const FloodRow &row = GetParam();
    FloodingServer flood(row.count, row.bytes);
    ASSERT_TRUE(flood.server.listen(QHostAddress::LocalHost));
    LogCapture log;
    WebSocketChannel channel(flood.request(), BackendNetworkRoute::direct, WebSocketLimits{16 * 1024, 64 * 1024, 100});
    channel.resume();
    ASSERT_TRUE(waitUntil([&] { return channel.closeCode().has_value(); }, 10000));
    EXPECT_EQ(channel.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(log.contains(row.logged)) << log.lines().join(u"\n"_s).toStdString();
    EXPECT_EQ(channel.exceededLimit(), row.limit);
    // What waited when the limit was passed is dropped, not handed on one by one.
    EXPECT_THROW(awaitTask(channel.receive()), NetworkError);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, WebSocketChannelInboxTest,
    ::testing::Values(FloodRow{"emptyMessages", 500, 0, u"websocket closed: over 100 messages waiting"_s,
                               WebSocketLimits::Kind::inboxMessages},
                      FloodRow{"largeMessages", 20, 8 * 1024, u"websocket closed: messages waiting over 65536 bytes"_s,
                               WebSocketLimits::Kind::inboxBytes}),
    [](const ::testing::TestParamInfo<FloodRow> &info) { return std::string(info.param.name); });

// 10,000 empty messages on a subtitle channel: the client says there were too many, not that one
// was too large, and decodes none of those that waited.
TEST(RealtimeInboxLimitTest, AFloodOfEmptyMessagesIsRefusedAsTooManyWithoutDecodingAny)
{
    FloodingServer flood(10000, 0);
    ASSERT_TRUE(flood.server.listen(QHostAddress::LocalHost));
    const TavikClient client(QUrl(u"http://127.0.0.1:%1"_s.arg(flood.server.serverPort())), std::nullopt,
                             BackendNetworkRoute::direct);
    std::unique_ptr<WebSocketChannel> channel = awaitTask(client.subtitleSocket(u"m1"_s));
    ASSERT_TRUE(waitUntil([&] { return channel->closeCode().has_value(); }, 20000));

    LogCapture log;
    std::optional<TavikClientError> error;
    try {
        awaitTask(TavikClient::receiveSubtitle(*channel));
    } catch (const TavikClientError &thrown) {
        error = thrown;
    }
    ASSERT_TRUE(error) << log.lines().join(u"\n"_s).toStdString();
    EXPECT_EQ(error->kind(), TavikClientError::Case::tooManyMessages);
    EXPECT_EQ(error->description(), u"服务器发来的消息过多，未读取。"_s);
    EXPECT_FALSE(log.contains(u"decode failed"_s)) << log.lines().join(u"\n"_s).toStdString();
}

} // namespace
