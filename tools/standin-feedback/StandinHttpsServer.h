#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <optional>

class QSslServer;
class QSslSocket;

namespace tavik::standin {

// One HTTP/1.1 request as it arrived.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query, as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// What the server does with a request.
struct HttpAnswer {
    enum class Kind { respond, stall, closeWithoutAnswer };
    Kind kind = Kind::respond;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain; charset=utf-8";
    QList<std::pair<QByteArray, QByteArray>> headers;

    static HttpAnswer respond(int status, QByteArray body = {})
    {
        HttpAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
    static HttpAnswer stall() { return of(Kind::stall); }
    static HttpAnswer close() { return of(Kind::closeWithoutAnswer); }

private:
    static HttpAnswer of(Kind kind)
    {
        HttpAnswer answer;
        answer.kind = kind;
        return answer;
    }
};

// A small HTTPS server on 127.0.0.1 for stand-ins: one request per connection, the body read by
// its Content-Length, then answered by the handler and closed. Bodies over `maximumBodyBytes` are
// read and dropped and answered with 413 without reaching the handler.
class StandinHttpsServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<HttpAnswer(const HttpRequest &)>;

    StandinHttpsServer(QSslConfiguration tls, Handler handler, qint64 maximumBodyBytes, QObject *parent = nullptr);
    ~StandinHttpsServer() override;

    // The certificate chain (PEM, leaf first) and its private key; nothing and an error text on failure.
    static std::optional<QSslConfiguration> loadTls(const QString &certificatePath, const QString &keyPath,
                                                    QString *error);
    static QByteArray reasonPhrase(int status);

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl origin() const;
    // Connections accepted so far, answered or not.
    int connectionCount() const { return m_connections; }

private:
    struct Connection;
    void accept();
    void readFrom(QSslSocket *socket);
    void answer(QSslSocket *socket, const HttpRequest &request);

    QSslServer *m_server;
    Handler m_handler;
    qint64 m_maximumBodyBytes;
    QMap<QSslSocket *, Connection *> m_open;
    int m_connections = 0;
};

} // namespace tavik::standin
