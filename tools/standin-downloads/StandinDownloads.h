#pragma once

#include "LoopbackHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tavik::standin {

// How the stand-in misbehaves on one path. Unset fields change nothing.
struct RouteScript {
    std::optional<QByteArray> body; // served instead of the folder's file
    qint64 dripBytesPerSecond = 0; // 0: as fast as the socket takes it
    std::optional<qint64> stallAfter; // send this many body bytes, then nothing, connection kept
    std::optional<qint64> closeAfter; // send this many body bytes, then drop the connection
    qint64 lengthDelta = 0; // announce the body's length plus this (+: the body ends short)
    bool noLength = false; // chunked, without a Content-Length
    std::optional<qint64> flipByteAt; // this body byte goes out inverted
    int failStatus = 0; // answer this status with `failBody`…
    int failTimes = -1; // …this many times (-1: always), then serve normally
    QByteArray failBody = "scripted failure";
    std::optional<QString> redirectTo; // 302 to this URL or path (another origin, https → http…)
    int redirectStatus = 302;

    static std::optional<RouteScript> fromJson(const QJsonObject &object, QString *error);
};

struct RecordedRequest {
    QByteArray method;
    QString path;
    QMap<QByteArray, QByteArray> headers;
};

// A download service on 127.0.0.1: serves the files of a folder by path, answers scripted
// routes, and records every request.
class StandinDownloads : public QObject {
public:
    explicit StandinDownloads(QString folder = {}, QObject *parent = nullptr);

    bool listen(quint16 port = 0, const std::optional<TestCertificates> &certificates = std::nullopt);
    QUrl origin() const { return m_server.origin(); }
    QUrl url(const QString &path) const;

    void setRoute(const QString &path, RouteScript script) { m_routes.insert(path, std::move(script)); }
    // {"<path>": {route fields}, …}; nothing changes on an error.
    std::optional<QString> applyScript(const QJsonObject &routes);
    const QList<RecordedRequest> &requests() const { return m_requests; }
    int requestCount(const QString &path) const;

    // Publishes the models under <folder>/models as the model catalog manifest at
    // <folder>/tavik/localmodel/manifest.json: a folder <id>/ as a list of its files, a file
    // <id>.zip as a package, every URL on `origin`. Returns an error text, or nothing.
    static std::optional<QString> writeModelCatalog(const QString &folder, const QUrl &origin);

private:
    void handle(HttpExchange *exchange);

    QString m_folder;
    LoopbackHttpServer m_server;
    QMap<QString, RouteScript> m_routes;
    QList<RecordedRequest> m_requests;
};

} // namespace tavik::standin
