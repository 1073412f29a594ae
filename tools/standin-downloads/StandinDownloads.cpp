/*
 * Answers download requests from a folder or from scripted routes, and can slow, spoil or cut an
 * answer as a route asks. A request goes through handle(), which records it, applies a scripted
 * failure or redirect, opens a body source and writes the head. A BodyWriter then sends the body
 * piece by piece as the socket drains or a timer ticks. Route scripts arrive as JSON and land in
 * m_routes, where handle() also counts failures down. The model catalog is built separately, from
 * the files on disk.
 */
#include "StandinDownloads.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// Limits for one read and for the backlog in the socket. The backlog is tested before a piece is
// written, so it can pass 2 MiB by about one piece, but a large file is not read into memory
// whole.
constexpr qint64 pieceBytes = 256 * 1024;
constexpr qint64 bufferedBytes = 2 * 1024 * 1024;

// Streams one body under a route's script, paced by the socket's progress or by the drip timer.
class BodyWriter : public QObject {
public:
    // The exchange is the parent, so the writer, its source and its timer go when the exchange
    // goes. Nothing is sent until pump() runs.
    BodyWriter(HttpExchange *exchange, std::unique_ptr<QIODevice> source, qint64 size, const RouteScript &script)
        : QObject(exchange), m_exchange(exchange), m_source(std::move(source)), m_size(size), m_script(script)
    {
        QTcpSocket *socket = exchange->socket();
        connect(socket, &QIODevice::bytesWritten, this, [this] { pump(); });
        if (m_script.dripBytesPerSecond > 0) {
            auto *timer = new QTimer(this);
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer, &QTimer::timeout, this, [this] {
                // Each of the twenty ticks a second adds a twentieth of the rate: 1000 bytes per
                // second gives 50 per tick. Below 20 the division yields 0, so the floor of 1
                // keeps the body moving. Unspent allowance carries over.
                m_allowance += std::max<qint64>(1, m_script.dripBytesPerSecond / 20);
                pump();
            });
            timer->start(50);
        }
    }

    // Sends what the limits allow now and returns; the next bytesWritten or timer tick continues
    // from m_sent.
    void pump()
    {
        QTcpSocket *socket = m_exchange->socket();
        if (!socket || m_ended)
            return;
        while (m_sent < m_size && socket->bytesToWrite() < bufferedBytes) {
            // The smallest limit wins, which makes m_sent land exactly on a stall or close point:
            // with close_after 300000 in a larger file, the pieces are 262144 and 37856 bytes.
            qint64 want = std::min(pieceBytes, m_size - m_sent);
            if (m_script.dripBytesPerSecond > 0)
                want = std::min(want, m_allowance);
            if (m_script.stallAfter)
                want = std::min(want, *m_script.stallAfter - m_sent);
            if (m_script.closeAfter)
                want = std::min(want, *m_script.closeAfter - m_sent);
            if (want <= 0)
                break;
            QByteArray piece = m_source->read(want);
            if (piece.isEmpty())
                break;
            // The position counts from the start of the body, so byte 262150 is index 6 of a piece
            // starting at 262144. Inverting keeps the length right, so a checksum notices it and a
            // size check does not.
            if (m_script.flipByteAt && *m_script.flipByteAt >= m_sent && *m_script.flipByteAt < m_sent + piece.size())
                piece[*m_script.flipByteAt - m_sent] = char(~piece[*m_script.flipByteAt - m_sent]);
            // A chunked body cut short ends inside a chunk that announced more, so that no client
            // can take the cut for the body's end.
            const bool cutHere = m_script.closeAfter && m_sent + piece.size() >= *m_script.closeAfter;
            // Has to be worked out before m_sent moves on. A body of 1000 bytes cut at 400
            // announces 1000 (3e8) and carries 400; cut at 1000, it announces 1001.
            const qint64 announced = cutHere ? std::max(m_size - m_sent, qint64(piece.size()) + 1) : piece.size();
            m_sent += piece.size();
            if (m_script.dripBytesPerSecond > 0)
                m_allowance -= piece.size();
            if (m_script.noLength)
                socket->write(QByteArray::number(announced, 16) + "\r\n" + piece
                              + (cutHere ? QByteArray() : QByteArray("\r\n")));
            else
                socket->write(piece);
        }
        // Tested before the normal end, so a close point equal to the body's size still drops the
        // connection.
        if (m_script.closeAfter && m_sent >= *m_script.closeAfter) {
            // Set before flush(), which can emit bytesWritten and re-enter pump(); the abort would
            // then be scheduled twice.
            m_ended = true;
            socket->flush();
            // abort() drops the connection at once, so written bytes get 50 ms to leave first.
            // With the exchange as context, the call is not made once the exchange is gone.
            QTimer::singleShot(50, m_exchange, [exchange = m_exchange] { exchange->abort(); });
            return;
        }
        if (m_script.stallAfter && m_sent >= *m_script.stallAfter)
            return; // hold the connection open, silent
        if (m_sent >= m_size) {
            m_ended = true;
            if (m_script.noLength)
                socket->write("0\r\n\r\n");
            m_exchange->finish();
        }
    }

private:
    HttpExchange *m_exchange;
    std::unique_ptr<QIODevice> m_source;
    qint64 m_size;
    RouteScript m_script;
    qint64 m_sent = 0;
    qint64 m_allowance = 0;
    bool m_ended = false;
};

// An absent key or a value that is no number gives nullopt, which keeps 0 apart from unset:
// stall_after 0 sends the head and no body byte.
std::optional<qint64> optionalInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional(value.toInteger()) : std::nullopt;
}

} // namespace

std::optional<RouteScript> RouteScript::fromJson(const QJsonObject &object, QString *error)
{
    // A new field has to be added here as well as to the reads below, or scripts using it are
    // rejected. The list turns a misspelt name into an error instead of a route that quietly
    // behaves normally.
    static const QStringList known{u"body"_s,         u"drip_bytes_per_second"_s, u"stall_after"_s,
                                   u"close_after"_s,  u"length_delta"_s,          u"no_length"_s,
                                   u"flip_byte_at"_s, u"fail_status"_s,           u"fail_times"_s,
                                   u"fail_body"_s,    u"redirect_to"_s,           u"redirect_status"_s};
    for (const QString &key : object.keys()) {
        if (!known.contains(key)) {
            *error = u"unknown route field "_s + key;
            return std::nullopt;
        }
    }
    RouteScript script;
    if (object.contains(u"body"_s))
        script.body = object.value(u"body"_s).toString().toUtf8();
    script.dripBytesPerSecond = object.value(u"drip_bytes_per_second"_s).toInteger();
    script.stallAfter = optionalInteger(object, u"stall_after"_s);
    script.closeAfter = optionalInteger(object, u"close_after"_s);
    script.lengthDelta = object.value(u"length_delta"_s).toInteger();
    script.noLength = object.value(u"no_length"_s).toBool();
    script.flipByteAt = optionalInteger(object, u"flip_byte_at"_s);
    script.failStatus = int(object.value(u"fail_status"_s).toInteger());
    // With the default of -1, fail_status alone fails every time; an explicit 0 turns the failure
    // off.
    script.failTimes = int(object.value(u"fail_times"_s).toInteger(-1));
    if (object.contains(u"fail_body"_s))
        script.failBody = object.value(u"fail_body"_s).toString().toUtf8();
    if (object.contains(u"redirect_to"_s))
        script.redirectTo = object.value(u"redirect_to"_s).toString();
    script.redirectStatus = int(object.value(u"redirect_status"_s).toInteger(302));
    return script;
}

StandinDownloads::StandinDownloads(QString folder, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_server([this](HttpExchange *exchange) { handle(exchange); })
{
}

bool StandinDownloads::listen(quint16 port, const std::optional<TestCertificates> &certificates)
{
    return m_server.listen(port, certificates);
}

QUrl StandinDownloads::url(const QString &path) const
{
    QUrl url = origin();
    url.setPath(path);
    return url;
}

std::optional<QString> StandinDownloads::applyScript(const QJsonObject &routes)
{
    // Parsing into a separate map first keeps m_routes untouched when a later entry fails. The
    // insert then replaces a route of the same path whole, failure count included, and leaves
    // other paths alone.
    QMap<QString, RouteScript> parsed;
    for (auto it = routes.begin(); it != routes.end(); ++it) {
        QString error;
        const std::optional<RouteScript> script = RouteScript::fromJson(it.value().toObject(), &error);
        if (!script)
            return it.key() + u": "_s + error;
        parsed.insert(it.key(), *script);
    }
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        m_routes.insert(it.key(), it.value());
    return std::nullopt;
}

// Counts all methods, and also requests that were refused or failed by script, since handle()
// records before it decides.
int StandinDownloads::requestCount(const QString &path) const
{
    return int(
        std::count_if(m_requests.begin(), m_requests.end(), [&](const RecordedRequest &r) { return r.path == path; }));
}

// The order decides which rule wins: failure, method, redirect, body. A scripted failure therefore
// answers a POST too, while a redirect applies to GET and HEAD only.
void StandinDownloads::handle(HttpExchange *exchange)
{
    const HttpRequest &request = exchange->request();
    m_requests.append({request.method, request.path, request.headers});
    RouteScript script;
    if (auto it = m_routes.find(request.path); it != m_routes.end()) {
        // The iterator points into m_routes, so the countdown lasts across requests. With status
        // 503 and fail_times 2, two requests get 503 and the third is served normally; -1 is not
        // counted down.
        if (it->failStatus != 0 && it->failTimes != 0) {
            if (it->failTimes > 0)
                --it->failTimes;
            exchange->respond(it->failStatus, it->failBody);
            return;
        }
        // A copy, because closeAfter may be changed below for this one answer.
        script = *it;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        exchange->respond(405, "method not allowed");
        return;
    }
    if (script.redirectTo) {
        // A path such as /b.zip becomes a URL on this server, while a full URL keeps its own
        // scheme and host.
        const QUrl target = origin().resolved(QUrl(*script.redirectTo));
        exchange->respond(script.redirectStatus, "moved", "text/plain", {{"Location", target.toEncoded()}});
        return;
    }

    std::unique_ptr<QIODevice> source;
    qint64 size = 0;
    if (script.body) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(*script.body);
        buffer->open(QIODevice::ReadOnly);
        size = script.body->size();
        source = std::move(buffer);
    } else {
        const QString relative = QDir::cleanPath(request.path);
        const QString path = QDir::cleanPath(m_folder + u'/' + relative);
        // Without a folder only scripted routes can answer. A ".." left after cleaning gives 404,
        // also when it is part of a file name such as a..b.
        if (m_folder.isEmpty() || relative.contains(u".."_s) || !QFileInfo(path).isFile()) {
            exchange->respond(404, "not found");
            return;
        }
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::ReadOnly)) {
            exchange->respond(500, "cannot read");
            return;
        }
        size = file->size();
        source = std::move(file);
    }
    QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/octet-stream"}};
    if (script.noLength)
        headers.append(std::pair<QByteArray, QByteArray>("Transfer-Encoding", "chunked"));
    // A body of 1000 bytes with length_delta 24 announces 1024. HEAD gets this same head, altered
    // length included.
    exchange->writeHead(200, script.noLength ? std::nullopt : std::optional(size + script.lengthDelta), headers);
    if (request.method == "HEAD") {
        exchange->finish();
        return;
    }
    // A body shorter than its length ends with the connection, as a cut download would.
    if (script.lengthDelta > 0 && !script.closeAfter)
        script.closeAfter = size;
    // The exchange owns the writer, so it is not deleted here. Under a drip the allowance starts
    // at 0, and the first bytes leave at the first tick.
    auto *writer = new BodyWriter(exchange, std::move(source), size, script);
    writer->pump();
}

// Digests describe the files as they are at the time of the call, so a later change to a model
// needs a new manifest.
std::optional<QString> StandinDownloads::writeModelCatalog(const QString &folder, const QUrl &origin)
{
    const auto digestOf = [](const QString &path) -> std::optional<QString> {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return std::nullopt;
        return QString::fromLatin1(hash.result().toHex());
    };
    const auto urlOf = [&origin](const QString &path) { return origin.resolved(QUrl(path)).toString(); };

    const QDir models(folder + u"/models"_s);
    QJsonArray entries;
    for (const QFileInfo &info : models.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        QJsonObject entry;
        if (info.isDir()) {
            entry.insert(u"id"_s, info.fileName());
            QStringList paths;
            QDirIterator it(info.filePath(), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                paths << QDir(info.filePath()).relativeFilePath(it.next());
            // The directory iterator promises no order; sorting gives the same manifest for the
            // same files.
            paths.sort();
            QJsonArray files;
            for (const QString &path : paths) {
                const auto digest = digestOf(info.filePath() + u'/' + path);
                if (!digest)
                    return u"cannot read "_s + path;
                files.append(QJsonObject{{u"path"_s, path},
                                         {u"url"_s, urlOf(u"/models/"_s + info.fileName() + u'/' + path)},
                                         {u"sha256"_s, *digest}});
            }
            entry.insert(u"files"_s, files);
        } else if (info.suffix() == u"zip"_s) {
            const auto digest = digestOf(info.filePath());
            if (!digest)
                return u"cannot read "_s + info.filePath();
            entry.insert(u"id"_s, info.completeBaseName());
            entry.insert(u"package_url"_s, urlOf(u"/models/"_s + info.fileName()));
            entry.insert(u"package_sha256"_s, *digest);
        } else {
            continue;
        }
        entries.append(entry);
    }
    const QString target = folder + u"/tavik/localmodel/manifest.json"_s;
    // The result is not looked at, because open() below fails when the folder is absent.
    QDir().mkpath(QFileInfo(target).path());
    QFile manifest(target);
    const QByteArray body = QJsonDocument(QJsonObject{{u"schema_version"_s, 1}, {u"models"_s, entries}}).toJson();
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate) || manifest.write(body) != body.size())
        return u"cannot write "_s + target;
    return std::nullopt;
}

} // namespace tavik::standin
