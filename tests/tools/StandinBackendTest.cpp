#include "StandinBackend.h"

#include <QTcpSocket>
#include <QThread>

#include <QScopeGuard>

#include <gtest/gtest.h>

using tavik::standin::StandinBackend;

namespace {

// Sends raw bytes and returns whatever comes back before the stand-in answers or closes.
QByteArray exchange(quint16 port, const QByteArray &raw)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(2000));
    socket.write(raw);
    QByteArray answer;
    // An answer may come in pieces, so reading goes on until both the header end and a closing
    // brace have arrived.
    while (socket.waitForReadyRead(1000)) {
        answer += socket.readAll();
        if (answer.contains("\r\n\r\n") && answer.contains('}'))
            break;
    }
    return answer;
}

} // namespace

TEST(StandinBackend, MalformedRequestsGet400)
{
    // The stand-in serves from its own thread, so that this one may block on the socket.
    QThread thread;
    thread.start();
    auto *served = new StandinBackend;
    served->moveToThread(&thread);
    quint16 port = 0;
    // The call blocks until the lambda has run on the other thread, so port is written before it
    // is read here. It stays 0 when listening fails.
    QMetaObject::invokeMethod(
        served, [&] { port = served->listen(0) ? served->port() : 0; }, Qt::BlockingQueuedConnection);
    ASSERT_NE(port, 0);
    const auto stop = qScopeGuard([&] {
        // Deletion runs on the object's own thread and must precede quit(), since a stopped event
        // loop would leave this blocking call waiting forever.
        QMetaObject::invokeMethod(
            served, [served] { delete served; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    });
    const std::pair<QByteArray, QByteArray> rows[] = {
        {"BROKEN\r\n\r\n", "HTTP/1.1 400"},
        {"GET /health HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
        {"POST /meetings HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400"},
        {"POST /meetings HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 5\r\n\r\n[1,2]", "HTTP/1.1 400"},
        {"POST /meetings HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n\xff\xfe",
         "HTTP/1.1 400"},
        {"GET /meetings/nope/segments HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"GET /meetings/x/summary-metrics?days=abc HTTP/1.1\r\n\r\n", "HTTP/1.1 404"},
        {"PATCH /segments/abc/speaker HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto &[raw, status] : rows) {
        SCOPED_TRACE(raw.toStdString());
        const QByteArray answer = exchange(port, raw);
        EXPECT_TRUE(answer.startsWith(status)) << answer.toStdString();
        EXPECT_TRUE(answer.contains(R"({"detail":)")) << "a JSON error body";
    }
    EXPECT_TRUE(exchange(port, "GET /health HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200")) << "still serving";
}
