#include "LogCapture.h"
#include "WaitUntil.h"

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
}

INSTANTIATE_TEST_SUITE_P(Floods, WebSocketChannelInboxTest,
                         ::testing::Values(FloodRow{"emptyMessages", 500, 0,
                                                    u"websocket closed: over 100 messages waiting"_s},
                                           FloodRow{"largeMessages", 20, 8 * 1024,
                                                    u"websocket closed: messages waiting over 65536 bytes"_s}),
                         [](const ::testing::TestParamInfo<FloodRow> &info) { return std::string(info.param.name); });

} // namespace
