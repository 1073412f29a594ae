#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpServer;

namespace tavik::standin {

// One request as it arrived.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QString path; // decoded path
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body; // by Content-Length
};

// A request being answered. The handler answers at once with respond(), or keeps the exchange
// and streams the body through socket() (write the head with writeHead() first). Every answer
// closes the connection afterwards, so clients open one per request.
class HttpExchange : public QObject {
public:
    HttpExchange(QTcpSocket *socket, HttpRequest request, QObject *parent);

    const HttpRequest &request() const { return m_request; }
    // Absent once the client went away.
    QTcpSocket *socket() const { return m_socket; }

    void respond(int status, const QByteArray &body, const QByteArray &contentType = "text/plain",
                 const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    // The status line and headers; a Content-Length is added only when given.
    void writeHead(int status, std::optional<qint64> contentLength,
                   const QList<std::pair<QByteArray, QByteArray>> &headers = {});
    // Closes after what was written has gone out.
    void finish();
    // Drops the connection at once.
    void abort();

private:
    QPointer<QTcpSocket> m_socket;
    HttpRequest m_request;
};

// An HTTP/1.1 server on 127.0.0.1, plain or TLS with a test authority's certificate. Small on
// purpose: stand-ins build their routes on top of it.
class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<void(HttpExchange *)>;

    explicit LoopbackHttpServer(Handler handler, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // `certificates` given: TLS with its server certificate. Port 0 picks a free one.
    bool listen(quint16 port = 0, const std::optional<TestCertificates> &certificates = std::nullopt);
    quint16 port() const;
    bool isTls() const { return m_tls; }
    // "http://127.0.0.1:<port>" or "https://…"
    QUrl origin() const;

    static QByteArray reasonPhrase(int status);

private:
    void serve(QTcpSocket *socket);

    Handler m_handler;
    QTcpServer *m_server = nullptr;
    bool m_tls = false;
};

} // namespace tavik::standin
