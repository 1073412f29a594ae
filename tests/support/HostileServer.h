/*
 * Accepts connections on a free local port, cuts the incoming bytes into HTTP requests and passes
 * each to a handler that writes the reply itself. Bytes gather in one buffer per connection until
 * a head and its body are complete; the request is then recorded, and only after that handled.
 * Call listen() before port() or origin(), and set the handler before a client sends, because a
 * request that arrives without one is recorded but gets no reply. The static helpers only build
 * reply bytes; the handler has to write them.
 */
#pragma once

#include <QCryptographicHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <map>
#include <vector>

namespace tavik::test {

// One HTTP request as it arrived on the wire.
struct RawRequest {
    QByteArray method;
    QByteArray target;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    int connection = 0; // 1 for the first connection the server accepted

    // Pass the name in lower case, as the keys are stored that way. A missing header and an empty
    // one both give an empty array.
    QByteArray header(const QByteArray &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// A raw HTTP server on 127.0.0.1 that answers whatever a test tells it to, byte for byte: odd
// statuses and bodies, redirects, dropped connections, refused or half-done WebSocket upgrades.
// The handler writes to the socket and may close or abort it. Main thread.
class HostileServer : public QObject {
public:
    using Handler = std::function<void(const RawRequest &, QTcpSocket &)>;

    HostileServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                const int number = ++m_connections;
                // The socket belongs to m_server and may be deleted earlier, so a QPointer is
                // kept, which turns null when that happens.
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket, number] { onReadable(*socket, number); });
            }
        });
    }

    // Drops the connections while the buffers and the handler still exist; m_server, which owns
    // the sockets, is destroyed after them.
    ~HostileServer() override
    {
        for (const QPointer<QTcpSocket> &socket : m_sockets) {
            if (socket)
                socket->abort();
        }
    }

    // Port 0 lets the system pick a free port, so servers in parallel tests do not collide.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    QUrl origin() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const std::vector<RawRequest> &requests() const { return m_requests; }
    int connections() const { return m_connections; }

    // A whole answer with a length, so that the connection could be reused.
    static QByteArray answer(int status, const QByteArray &body = {},
                             const std::vector<std::pair<QByteArray, QByteArray>> &headers = {})
    {
        QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + " Whatever\r\n";
        for (const auto &[name, value] : headers)
            text += name + ": " + value + "\r\n";
        text += "content-length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return text;
    }

    // The upgrade answer that accepts a WebSocket handshake.
    static QByteArray switchingProtocols(const RawRequest &request)
    {
        // RFC 6455 defines the accept value as the Base64 of the SHA-1 over the client's key
        // followed by this fixed GUID; a client refuses the upgrade if it differs.
        const QByteArray key = request.header("sec-websocket-key") + QByteArray("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
        const QByteArray accept = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toBase64();
        return "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: Upgrade\r\n"
               "sec-websocket-accept: "
            + accept + "\r\n\r\n";
    }

private:
    // A read may bring part of a request or several at once. The loop takes out each complete one
    // and leaves the rest in the buffer for the next readyRead.
    void onReadable(QTcpSocket &socket, int number)
    {
        QByteArray &buffer = m_buffers[number];
        buffer += socket.readAll();
        while (true) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            RawRequest request;
            request.connection = number;
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes.
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // Lines without a name before the colon are skipped, and a repeated header keeps
                // its last value.
                if (colon > 0)
                    request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            // Without a content-length this is 0, and the request ends at its blank line. Chunked
            // bodies are not decoded.
            const qsizetype length = request.header("content-length").toLongLong();
            // With headEnd at 100 and a length of 20, the request needs 124 bytes, 4 of them for
            // the blank line; with fewer, the head is parsed again on the next read.
            if (buffer.size() < headEnd + 4 + length)
                return;
            request.body = buffer.mid(headEnd + 4, length);
            buffer.remove(0, headEnd + 4 + length);
            m_requests.push_back(request);
            // The handler gets a reference into m_requests, which a later request may move, so it
            // must copy what it keeps after returning.
            if (m_handler)
                m_handler(m_requests.back(), socket);
            // After the handler closes or aborts the socket, requests still in the buffer are not
            // handled.
            if (socket.state() != QAbstractSocket::ConnectedState)
                return;
        }
    }

    QTcpServer m_server;
    Handler m_handler;
    std::vector<RawRequest> m_requests;
    std::vector<QPointer<QTcpSocket>> m_sockets;
    std::map<int, QByteArray> m_buffers;
    int m_connections = 0;
};

} // namespace tavik::test
