/*
 * Serves HTTP or HTTPS on the loopback address, one request per connection, and leaves the answer
 * to a handler supplied by the owner. Each socket's bytes are collected until head and body are
 * complete, then wrapped in an HttpExchange. The handler answers through that object, either in
 * one call or by writing the head itself, and ends it with a finish or an abort.
 */
#include "LoopbackHttpServer.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// Applies only while the end of the head has not been found; the body has no limit here.
constexpr qsizetype maximumHeadBytes = 64 * 1024;

// A QTcpServer whose connections are QSslSockets, so the rest of the code can treat them as plain
// QTcpSockets and read decrypted bytes. Clients are not asked for a certificate.
class TlsServer : public QTcpServer {
public:
    TlsServer(const TestCertificates &certificates, QObject *parent) : QTcpServer(parent)
    {
        m_configuration = QSslConfiguration::defaultConfiguration();
        m_configuration.setLocalCertificate(certificates.server);
        m_configuration.setPrivateKey(certificates.serverKey);
        m_configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_configuration);
        // A client that refuses the certificate just goes away.
        connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
        // Only starts the handshake. The socket is queued as pending at once, and its readyRead
        // follows when decrypted data arrives.
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslConfiguration m_configuration;
};

// Expects the head without its closing blank line. Lines are split at the line feed and trimmed of
// the carriage return. Header names are lowercased, which lets serve look up "content-length"
// however the client wrote it.
std::optional<HttpRequest> parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3)
        return std::nullopt;
    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.path = QUrl::fromEncoded(request.target).path();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or with nothing before it; they do not make the request fail.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return request;
}

} // namespace

HttpExchange::HttpExchange(QTcpSocket *socket, HttpRequest request, QObject *parent)
    : QObject(parent), m_socket(socket), m_request(std::move(request))
{
}

// Without a content length the header is left out, and the client can tell the end of the body
// only by the connection closing.
void HttpExchange::writeHead(int status, std::optional<qint64> contentLength,
                             const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    if (!m_socket)
        return;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + LoopbackHttpServer::reasonPhrase(status) + "\r\n";
    if (contentLength)
        head += "Content-Length: " + QByteArray::number(*contentLength) + "\r\n";
    for (const auto &[name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
}

void HttpExchange::respond(int status, const QByteArray &body, const QByteArray &contentType,
                           const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // Works on a copy so that Content-Type can go first, ahead of the caller's headers.
    auto all = headers;
    all.prepend(std::pair<QByteArray, QByteArray>("Content-Type", contentType));
    writeHead(status, body.size(), all);
    if (m_socket)
        m_socket->write(body);
    finish();
}

// Ends the exchange after a normal answer: bytes already written are still sent before the socket
// closes. The object deletes itself, so the handler must not keep using it.
void HttpExchange::finish()
{
    if (m_socket)
        m_socket->disconnectFromHost();
    deleteLater();
}

// Drops the connection at once and discards unsent bytes, so the client sees a broken transfer
// rather than a finished one.
void HttpExchange::abort()
{
    if (m_socket)
        m_socket->abort();
    deleteLater();
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::listen(quint16 port, const std::optional<TestCertificates> &certificates)
{
    // Listening again replaces the earlier server. Its sockets are its children, so connections
    // still open go with it.
    delete m_server;
    m_tls = certificates.has_value();
    m_server = m_tls ? new TlsServer(*certificates, this) : new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 LoopbackHttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

// Uses the port actually bound, so it is meaningful only after a successful listen; before that
// the port reads 0.
QUrl LoopbackHttpServer::origin() const
{
    return QUrl((m_tls ? u"https://127.0.0.1:"_s : u"http://127.0.0.1:"_s) + QString::number(port()));
}

void LoopbackHttpServer::serve(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The buffer and the flag are shared with the handler below because they must outlive this
    // call and last as long as the connection.
    auto buffer = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, handled] {
        // One request was already passed on, so whatever else the client sends is read and
        // dropped.
        if (*handled) {
            socket->readAll();
            return;
        }
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer->size() > maximumHeadBytes)
                socket->abort();
            return;
        }
        std::optional<HttpRequest> request = parseHead(buffer->left(end));
        if (!request) {
            socket->abort();
            return;
        }
        // A missing header counts as length 0. With the head ending at 100 and a length of 10, the
        // request is complete at 114 bytes.
        const qint64 length = request->headers.value("content-length", "0").toLongLong();
        if (buffer->size() - (end + 4) < length)
            return;
        // Bytes beyond the announced length are left out. The flag is set before the handler runs,
        // so data arriving meanwhile cannot start a second exchange.
        request->body = buffer->mid(end + 4, length);
        *handled = true;
        // The exchange is a child of the socket, so it is deleted with the socket even if the
        // handler never ends it.
        m_handler(new HttpExchange(socket, std::move(*request), socket));
    });
}

QByteArray LoopbackHttpServer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // A scripted or unusual code still gets a phrase, which keeps the status line in its usual
        // three parts.
        return "Status";
    }
}

} // namespace tavik::standin
