/*
 * Accepts TLS connections on the loopback address and collects the bytes of each socket in a
 * Connection record, kept in m_open, until one request is complete. accept registers a socket and
 * passes it to readFrom, which parses the header once, gathers the body by its declared length and
 * then calls answer. answer asks the handler, or uses a fixed 413, and writes the reply. The work
 * is driven by socket signals, so readFrom has to pick up from any point at which the input was
 * split.
 */
#include "StandinHttpsServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {
constexpr qsizetype maximumHeaderBytes = 64 * 1024;
}

// State of one socket between calls of readFrom. While request is empty, buffer holds header
// bytes; afterwards it holds body bytes alone. Once done is set, further input is ignored, which
// keeps it to one answer per connection.
struct StandinHttpsServer::Connection {
    QByteArray buffer;
    std::optional<HttpRequest> request; // once the header is in
    qint64 length = 0;
    qint64 dropped = 0; // body bytes read past when over the limit
    bool tooLarge = false;
    bool done = false;
};

StandinHttpsServer::StandinHttpsServer(QSslConfiguration tls, Handler handler, qint64 maximumBodyBytes, QObject *parent)
    : QObject(parent), m_server(new QSslServer(this)), m_handler(std::move(handler)),
      m_maximumBodyBytes(maximumBodyBytes)
{
    m_server->setSslConfiguration(tls);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &StandinHttpsServer::accept);
    // Counted when the handshake starts, so a client that rejects the certificate is counted
    // although accept never gets its socket.
    connect(m_server, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_connections; });
}

StandinHttpsServer::~StandinHttpsServer()
{
    // Frees the records only. The sockets are children of this object and are deleted with it.
    qDeleteAll(m_open);
}

// Every failing path writes to *error, so error must point to a string.
std::optional<QSslConfiguration> StandinHttpsServer::loadTls(const QString &certificatePath, const QString &keyPath,
                                                             QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificatePath, QSsl::Pem);
    QFile keyFile(keyPath);
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
        *error = u"cannot read the certificate %1 or the key %2"_s.arg(certificatePath, keyPath);
        return std::nullopt;
    }
    // QSslKey has to be told the algorithm, so EC is tried first and RSA second. The first attempt
    // has read the file to its end, hence the seek back to the start before the second.
    QSslKey key(&keyFile, QSsl::Ec);
    if (key.isNull()) {
        keyFile.seek(0);
        key = QSslKey(&keyFile, QSsl::Rsa);
    }
    if (key.isNull()) {
        *error = u"cannot read the private key %1"_s.arg(keyPath);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

bool StandinHttpsServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 StandinHttpsServer::port() const
{
    return m_server->serverPort();
}

QUrl StandinHttpsServer::origin() const
{
    return QUrl(u"https://127.0.0.1:%1"_s.arg(port()));
}

void StandinHttpsServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is drained until it
    // yields null.
    while (auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection())) {
        socket->setParent(this);
        m_open.insert(socket, new Connection);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // take removes the record from the map first, so a later readFrom finds none and
            // returns. The socket is still emitting this signal, so its deletion has to wait for
            // the event loop.
            delete m_open.take(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        readFrom(socket);
    }
}

void StandinHttpsServer::readFrom(QSslSocket *socket)
{
    Connection *connection = m_open.value(socket);
    if (!connection || connection->done)
        return;
    // Over the limit, bytes are only counted, and the 413 waits until the declared length has gone
    // by. A client that sends its whole body before reading can thus still receive the answer.
    if (connection->tooLarge) {
        connection->dropped += socket->skip(socket->bytesAvailable());
        if (connection->dropped >= connection->length) {
            connection->done = true;
            // The copy stays valid even if answering closes the socket and the disconnected
            // handler deletes the record.
            HttpRequest request = *connection->request;
            answer(socket, request);
        }
        return;
    }
    connection->buffer += socket->readAll();
    if (!connection->request) {
        const qsizetype headerEnd = connection->buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            // Bounds the memory a client can use by never ending its header.
            if (connection->buffer.size() > maximumHeaderBytes) {
                connection->done = true;
                socket->abort();
            }
            return;
        }
        HttpRequest request;
        const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
        // A request line without exactly three fields leaves method and target empty, and the
        // request still goes on to the handler.
        if (requestLine.size() == 3) {
            request.method = requestLine[0];
            request.target = requestLine[1];
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a name before the colon are skipped. For a repeated header the last
            // value wins, because insert replaces.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        bool ok = true;
        // A missing, malformed or negative length, or a Transfer-Encoding header, makes the
        // request count as having no body.
        connection->length = request.headers.value("content-length", "0").toLongLong(&ok);
        if (!ok || connection->length < 0 || request.headers.contains("transfer-encoding"))
            connection->length = 0;
        connection->buffer.remove(0, headerEnd + 4);
        connection->request = std::move(request);
        if (connection->length > m_maximumBodyBytes) {
            connection->tooLarge = true;
            // Body bytes that came along with the header count as dropped too. The call below then
            // enters the tooLarge branch at once, which matters when the whole body is already
            // here and no new signal follows.
            connection->dropped = connection->buffer.size();
            connection->buffer.clear();
            readFrom(socket);
            return;
        }
    }
    if (connection->buffer.size() < connection->length)
        return;
    connection->done = true;
    HttpRequest request = *connection->request;
    // Bytes past the declared length are discarded, as a connection serves one request.
    request.body = connection->buffer.left(connection->length);
    connection->buffer.clear();
    answer(socket, request);
}

void StandinHttpsServer::answer(QSslSocket *socket, const HttpRequest &request)
{
    const Connection *connection = m_open.value(socket);
    const HttpAnswer reply = connection && connection->tooLarge ? HttpAnswer::respond(413, "request body too large\n")
                                                                : m_handler(request);
    switch (reply.kind) {
    // The socket stays open and silent until the client gives up; done is already set, so more
    // input changes nothing.
    case HttpAnswer::Kind::stall:
        return;
    case HttpAnswer::Kind::closeWithoutAnswer:
        socket->abort();
        return;
    case HttpAnswer::Kind::respond:
        break;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + reply.body);
    // Closes only after the pending bytes have been written, unlike abort above, which drops the
    // connection at once.
    socket->disconnectFromHost();
}

QByteArray StandinHttpsServer::reasonPhrase(int status)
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
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // Keeps the status line complete for scripted codes outside the list: 418 is sent as "418
    // Status".
    default:
        return "Status";
    }
}

} // namespace tavik::standin
