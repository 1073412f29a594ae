/*
 * Plays the dictation service over HTTP and WebSocket without recognising speech: its texts give
 * only the time span and level of the audio received. A raw TCP server peeks at each request head,
 * then hands a plain request to the route handler and an upgrade, still unread, to a
 * QWebSocketServer that never listens itself. Each accepted WebSocket gets a peer with its own
 * copy of the current script, plus a stream record that outlives the connection. A valid audio
 * message updates that record, then triggers per-second texts, scripted messages and scripted
 * drops or stalls, in that order.
 */
#include "StandinDictation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// 16000 samples a second at two bytes each, matching the sample_rate in the health body.
constexpr qint64 bytesPerSecond = 32000;
// 200 ms of audio, the frame_ms of the health body: 6400 / 32000 = 0.2 s. Shorter frames are
// accepted, longer ones are violations.
constexpr qint64 maximumFrameBytes = 6400;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray statusLine(int status)
{
    switch (status) {
    case 200:
        return "200 OK";
    case 400:
        return "400 Bad Request";
    case 404:
        return "404 Not Found";
    case 405:
        return "405 Method Not Allowed";
    default:
        return QByteArray::number(status) + " Status";
    }
}

// The body length is sent explicitly and the connection then closed. disconnectFromHost() still
// lets the bytes just written go out before the socket shuts.
void writeReply(QTcpSocket *socket, int status, const QByteArray &body)
{
    socket->write("HTTP/1.1 " + statusLine(status) + "\r\nContent-Type: application/json\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

StandinDictation::Reply jsonReply(int status, const QJsonObject &object)
{
    return {status, compact(object), false};
}

StandinDictation::Reply errorReply(int status, const QString &detail)
{
    return jsonReply(status, {{u"detail"_s, detail}});
}

// RMS level relative to the 16-bit full scale of 32768. Samples that all sit at 16384 give
// 20·log10(0.5), about -6 dBFS.
double dbfs(double sumSquares, qint64 samples)
{
    // No samples would divide by zero and pure silence would take the logarithm of zero, so both
    // return -inf. Callers test for it with std::isfinite.
    if (samples <= 0 || sumSquares <= 0)
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(std::sqrt(sumSquares / double(samples)) / 32768.0);
}

QString secondsText(qint64 bytes)
{
    return QString::number(double(bytes) / bytesPerSecond, 'f', 1);
}

// What the stand-in "heard" between two byte offsets: the span and its level, never words.
QString heardText(qint64 fromBytes, qint64 toBytes, double sumSquares)
{
    // The offsets count bytes while the level needs samples, hence the division by two. Bytes
    // 32000 to 48000 read as 1.0–1.5 seconds over 8000 samples.
    const double level = dbfs(sumSquares, (toBytes - fromBytes) / 2);
    return u"听写替身：%1–%2 秒，%3。"_s.arg(secondsText(fromBytes), secondsText(toBytes),
                                             std::isfinite(level) ? QString::number(qRound(level)) + u" dBFS"_s
                                                                  : u"数字静音"_s);
}

bool isInteger(const QJsonValue &value)
{
    // isDouble() is true for every JSON number, so the variant's type is what tells an integer
    // from a fraction: 3 passes, 3.5 does not.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

} // namespace

// State of one WebSocket connection. Peers are not removed when their socket closes, so the raw
// pointers captured by the signal handlers stay valid; the QPointers turn null instead.
struct StandinDictation::Peer {
    QPointer<QWebSocket> socket;
    QPointer<QTcpSocket> tcp;
    // Points into m_streams, which owns the record. The records are held by unique_ptr, so growing
    // the vector does not move them.
    DictationStream *stream = nullptr;
    DictationScript script;
    // The first audio frame must carry seq 1.
    qint64 expectedSeq = 1;
    qint64 revision = 0;
    // All text committed so far; each message that commits repeats it in full, not just the
    // addition.
    QString polished;
    qint64 secondStart = 0; // bytes heard before the second being collected
    double secondSquares = 0;
    // Index of the first scripted message not sent yet.
    qsizetype nextInjection = 0;
};

std::optional<QString> DictationScript::fromJson(const QJsonObject &json, DictationScript &script)
{
    // Everything is read into a local first, so an error return leaves the caller's script as it
    // was.
    DictationScript read;
    const QJsonObject health = json.value(u"health"_s).toObject();
    // The optional fields are set only when their key is present, so that absence differs from a
    // value of 0.
    if (health.contains(u"status"_s))
        read.healthStatus = health.value(u"status"_s).toInt();
    read.healthOmit = health.value(u"omit"_s).toString();
    read.healthSet = health.value(u"set"_s).toObject();
    read.healthStall = health.value(u"stall"_s).toBool();
    const QJsonObject handshake = json.value(u"handshake"_s).toObject();
    if (handshake.contains(u"refuse"_s))
        read.refuseUpgrade = handshake.value(u"refuse"_s).toInt();
    read.withholdReady = handshake.value(u"withhold_ready"_s).toBool();
    read.readyProtocol = handshake.value(u"protocol"_s).toInt(2);
    read.handshakeError = handshake.value(u"error"_s).toBool();
    if (handshake.contains(u"message"_s))
        read.handshakeErrorMessage = handshake.value(u"message"_s).toString();
    const QJsonObject stream = json.value(u"stream"_s).toObject();
    if (stream.contains(u"stop_reading_after"_s))
        read.stopReadingAfter = stream.value(u"stop_reading_after"_s).toInteger();
    if (stream.contains(u"drop_after"_s))
        read.dropAfter = stream.value(u"drop_after"_s).toInteger();
    read.dropWithCloseFrame = stream.value(u"close_frame"_s).toBool(true);
    for (const QJsonValue &item : json.value(u"inject"_s).toArray()) {
        const QJsonObject object = item.toObject();
        Injection injection;
        injection.afterFrames = object.value(u"after_frames"_s).toInteger();
        const QJsonValue message = object.value(u"message"_s);
        // A message wins over raw_bytes when an item has both. An object is sent re-serialised,
        // while a string goes out as its own text and so can be malformed JSON on purpose.
        if (message.isObject())
            injection.message = compact(message.toObject());
        else if (message.isString())
            injection.message = message.toString().toUtf8();
        else if (object.contains(u"raw_bytes"_s))
            // A draft whose text alone is this long.
            injection.message = R"({"type":"draft","revision":1,"committed":"","raw":")"
                + QByteArray(object.value(u"raw_bytes"_s).toInteger(), 'a') + R"("})";
        else
            return u"inject: each item needs a message (object or string) or raw_bytes"_s;
        read.inject.append(injection);
    }
    read.plainText = json.value(u"plain"_s).toBool(true);
    script = std::move(read);
    return std::nullopt;
}

double DictationStream::levelDbfs() const
{
    return dbfs(sumSquares, bytes / 2);
}

QJsonObject DictationStream::toJson() const
{
    QJsonArray sizes;
    for (qint64 size : frameBytes)
        sizes.append(size);
    // JSON has no infinity, so a silent or empty stream reports null as its level. The close code
    // is likewise null until the socket has disconnected.
    const double level = levelDbfs();
    return {
        {u"frames"_s, frames},
        {u"frame_bytes"_s, sizes},
        {u"seconds"_s, seconds()},
        {u"level_dbfs"_s, std::isfinite(level) ? QJsonValue(level) : QJsonValue()},
        {u"finished"_s, finished},
        {u"polished"_s, polished},
        {u"violations"_s, QJsonArray::fromStringList(violations)},
        {u"close_code"_s, closeCode ? QJsonValue(*closeCode) : QJsonValue()},
    };
}

StandinDictation::StandinDictation(DictationIntegrity integrity, QObject *parent)
    : QObject(parent), m_integrity(std::move(integrity)),
      m_sockets(new QWebSocketServer(u"tavik-standin-dictation"_s, QWebSocketServer::NonSecureMode, this))
{
    connect(m_sockets, &QWebSocketServer::newConnection, this, &StandinDictation::acceptSocket);
}

StandinDictation::~StandinDictation()
{
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_held)) {
        if (socket)
            socket->deleteLater();
    }
}

bool StandinDictation::listen(quint16 port)
{
    // The server is created on first use, so an instance that is only mounted in a backend has
    // none and port() returns 0.
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &StandinDictation::acceptRaw);
    }
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 StandinDictation::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QJsonObject StandinDictation::healthBody() const
{
    QJsonObject body{
        {u"service"_s, u"tavik-dictation"_s},
        {u"protocol"_s, 1},
        {u"inline_protocol"_s, 2},
        {u"asr_model"_s, u"funasr/paraformer-zh-streaming"_s},
        {u"asr_revision"_s, m_integrity.asrRevision},
        {u"polish_model"_s, u"Qwen/Qwen3-4B-Instruct-2507"_s},
        {u"polish_revision"_s, m_integrity.polishRevision},
        {u"polish_sha256"_s, m_integrity.polishSHA256},
        {u"sample_rate"_s, 16000},
        {u"frame_ms"_s, 200},
        {u"max_audio_ms"_s, 120000},
    };
    // Replacements go in before the omission, so a key named in both "set" and "omit" ends up
    // missing. "set" can also add keys the contract does not have.
    for (auto it = m_script.healthSet.begin(); it != m_script.healthSet.end(); ++it)
        body.insert(it.key(), it.value());
    if (!m_script.healthOmit.isEmpty())
        body.remove(m_script.healthOmit);
    return body;
}

QJsonObject StandinDictation::streamsJson() const
{
    QJsonArray list;
    for (const auto &stream : m_streams)
        list.append(stream->toJson());
    return {{u"streams"_s, list}};
}

// Routes one request that is already parsed. It touches no socket, which lets the built-in server
// and the gateway share it. A wrong method gets 405 on the health path but falls through to 404 on
// the control paths.
StandinDictation::Reply StandinDictation::handle(const Request &request)
{
    const QStringList &path = request.path;
    if (path == QStringList{u"health"_s}) {
        if (request.method != "GET")
            return errorReply(405, u"method not allowed"_s);
        // A stall is checked before the scripted status and so wins when both are set. The status
        // 0 is not meant to be sent: the caller must look at hold first.
        if (m_script.healthStall)
            return {0, {}, true};
        if (m_script.healthStatus)
            return errorReply(*m_script.healthStatus, u"scripted failure"_s);
        return jsonReply(200, healthBody());
    }
    if (path == QStringList{u"_standin"_s, u"dictation"_s, u"streams"_s} && request.method == "GET")
        return jsonReply(200, streamsJson());
    if (path == QStringList{u"_standin"_s, u"dictation"_s, u"script"_s} && request.method == "POST") {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        DictationScript script;
        const std::optional<QString> failure = document.isObject()
            ? DictationScript::fromJson(document.object(), script)
            : std::optional(u"the script must be a JSON object"_s);
        if (failure)
            return errorReply(400, *failure);
        // Replaces the whole script: keys left out of the posted JSON return to their defaults.
        // Connections already open keep the copy they started with.
        m_script = std::move(script);
        return jsonReply(200, {{u"ok"_s, true}});
    }
    return errorReply(404, u"not found"_s);
}

void StandinDictation::acceptRaw()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // The handler is tied to this object as receiver, so disconnect(this) in readRaw removes
        // it. The deleteLater connection below has the socket as receiver and survives that call.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRaw(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// The local service's HTTP side: one request per connection, which is all its clients send.
void StandinDictation::readRaw(QTcpSocket *socket)
{
    // Peeking leaves the bytes in place. An incomplete request is looked at again from its start
    // on the next readyRead, and an upgrade request stays whole for the WebSocket server.
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    const qsizetype headerEnd = pending.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = pending.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    qint64 length = 0;
    bool upgrade = false;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        if (name == "upgrade" && value.toLower() == "websocket")
            upgrade = true;
    }
    if (requestLine.size() != 3) {
        socket->disconnect(this);
        writeReply(socket, 400, "{}");
        return;
    }
    if (upgrade) {
        // From here the bytes belong to the WebSocket side, so readRaw must not run again for this
        // socket.
        socket->disconnect(this);
        handleUpgrade(socket, {});
        return;
    }
    // Waits until the body is complete as well. With the blank line found at 80 and a
    // Content-Length of 20, nothing is consumed before 104 bytes are there.
    if (pending.size() < headerEnd + 4 + length)
        return;
    socket->disconnect(this);
    socket->read(headerEnd + 4);
    Request request;
    request.method = requestLine[0];
    request.body = socket->read(length);
    const QByteArray target = requestLine[1];
    // Drops the query, then the empty piece before the leading slash: "/health?x=1" becomes
    // {"health"}. Decoding comes after the split, so an encoded slash stays inside its segment,
    // and a trailing slash adds an empty segment that matches no route.
    for (const QByteArray &segment :
         target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')).split('/').mid(1))
        request.path.append(QUrl::fromPercentEncoding(segment));
    const Reply reply = handle(request);
    if (reply.hold) {
        // The socket is left open without a reply; the list lets the destructor dispose of it.
        m_held.append(socket);
        return;
    }
    writeReply(socket, reply.status, reply.body);
}

void StandinDictation::handleUpgrade(QTcpSocket *socket, const QString &mount)
{
    // Takes the socket over from whichever server accepted it.
    socket->setParent(this);
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    const QList<QByteArray> requestLine = pending.left(pending.indexOf('\n')).trimmed().split(' ');
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    const auto refuse = [socket](int status, const QString &detail) {
        // The request has only been peeked at so far, so it is discarded before the reply is
        // written.
        socket->readAll();
        writeReply(socket, status, compact({{u"detail"_s, detail}}));
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    };
    if (target.path() != mount + u"/ws/dictation"_s)
        return refuse(404, u"no such WebSocket endpoint"_s);
    // The whole query is compared, so an additional parameter is refused as well as a different
    // protocol. The scripted refusal comes last and is seen only by a request that is otherwise
    // correct.
    if (QUrlQuery(target).toString() != u"protocol=2"_s)
        return refuse(400, u"the query must be protocol=2"_s);
    if (m_script.refuseUpgrade)
        return refuse(*m_script.refuseUpgrade, u"scripted refusal"_s);
    // Must come before the handover: acceptSocket searches this list for the TCP socket beneath
    // the new QWebSocket.
    m_held.append(socket);
    m_sockets->handleConnection(socket);
}

void StandinDictation::acceptSocket()
{
    while (QWebSocket *socket = m_sockets->nextPendingConnection()) {
        socket->setParent(this);
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        // The WebSocket is matched to its TCP socket by the client's port, which onAudio needs in
        // order to stop reading. Sockets are appended as they come, so the newest one with that
        // port wins.
        for (const QPointer<QTcpSocket> &tcp : std::as_const(m_held)) {
            if (tcp && tcp->peerPort() == socket->peerPort())
                peer->tcp = tcp;
        }
        // A copy, so a script set later affects only later connections, and releaseReady can
        // change this one alone.
        peer->script = m_script;
        m_streams.push_back(std::make_unique<DictationStream>());
        peer->stream = m_streams.back().get();
        Peer *raw = peer.get();
        m_peers.push_back(std::move(peer));
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &message) { onMessage(raw, message.toUtf8(), true); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, raw](const QByteArray &message) { onMessage(raw, message, false); });
        connect(socket, &QWebSocket::disconnected, this, [raw, socket] {
            // The code is recorded before the socket is deleted. After that the peer's pointer is
            // null and sendText does nothing.
            raw->stream->closeCode = int(socket->closeCode());
            socket->deleteLater();
        });
        // The scripted error takes precedence over a withheld "ready". In both cases the messages
        // due at frame 0 are not sent here.
        if (raw->script.handshakeError) {
            QJsonObject event{{u"type"_s, u"error"_s}};
            if (raw->script.handshakeErrorMessage)
                event.insert(u"message"_s, *raw->script.handshakeErrorMessage);
            sendText(raw, compact(event));
        } else if (!raw->script.withholdReady) {
            sendText(raw, compact({{u"type"_s, u"ready"_s}, {u"protocol"_s, raw->script.readyProtocol}}));
            sendInjections(raw);
        }
    }
}

int StandinDictation::releaseReady()
{
    int released = 0;
    for (const std::unique_ptr<Peer> &peer : m_peers) {
        // Skips closed connections, those that already had their "ready" and those that got an
        // error instead. Clearing the flag below keeps a second call from sending "ready" twice.
        if (!peer->socket || !peer->script.withholdReady || peer->script.handshakeError)
            continue;
        peer->script.withholdReady = false;
        sendText(peer.get(), compact({{u"type"_s, u"ready"_s}, {u"protocol"_s, peer->script.readyProtocol}}));
        sendInjections(peer.get());
        ++released;
    }
    return released;
}

void StandinDictation::sendText(Peer *peer, const QByteArray &message)
{
    if (!peer->socket)
        return;
    peer->socket->sendTextMessage(QString::fromUtf8(message));
    // Emitted only for a message that was handed to an open socket.
    Q_EMIT textSent(message);
}

void StandinDictation::sendInjections(Peer *peer)
{
    // Goes through the list strictly in script order, so an entry not yet due holds back those
    // behind it. With afterFrames 5 then 3, both go out at frame 5.
    while (peer->nextInjection < peer->script.inject.size()
           && peer->script.inject[peer->nextInjection].afterFrames <= peer->stream->frames)
        sendText(peer, peer->script.inject[peer->nextInjection++].message);
}

// Records the fault and tells the client, but leaves the connection open so that later frames are
// still checked.
void StandinDictation::violation(Peer *peer, const QString &what)
{
    peer->stream->violations.append(what);
    sendText(peer, compact({{u"type"_s, u"error"_s}, {u"message"_s, QString(u"stand-in: "_s + what)}}));
}

void StandinDictation::onMessage(Peer *peer, const QByteArray &message, bool isText)
{
    if (!isText)
        return violation(peer, u"binary frame"_s);
    const QJsonDocument document = QJsonDocument::fromJson(message);
    if (!document.isObject())
        return violation(peer, u"frame is not a JSON object"_s);
    // Checked after the JSON test, so malformed text sent after "finish" is reported as malformed.
    if (peer->stream->finished)
        return violation(peer, u"frame after finish"_s);
    const QJsonObject object = document.object();
    const QString type = object.value(u"type"_s).toString();
    if (type == u"audio"_s)
        return onAudio(peer, object);
    if (type == u"finish"_s)
        return onFinish(peer);
    violation(peer, u"unknown type \"%1\""_s.arg(type));
}

void StandinDictation::onAudio(Peer *peer, const QJsonObject &object)
{
    DictationStream &stream = *peer->stream;
    const QJsonValue seq = object.value(u"seq"_s);
    if (!isInteger(seq))
        return violation(peer, u"seq is not an integer"_s);
    // Resumes from the number received, so one gap is reported once: with 3 due and 5 received, 6
    // is expected next. The out-of-order frame itself is not counted as audio.
    if (seq.toInteger() != peer->expectedSeq) {
        const QString what = u"seq %1 where %2 was due"_s.arg(seq.toInteger()).arg(peer->expectedSeq);
        peer->expectedSeq = seq.toInteger() + 1;
        return violation(peer, what);
    }
    // Advanced before the payload is checked, so a bad payload does not also make the next frame
    // look out of order.
    ++peer->expectedSeq;
    const QByteArray text = object.value(u"pcm16"_s).toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // A missing pcm16 would read as an empty string and decode without error, hence the isString()
    // test. The length test demands complete groups of four characters. An empty string passes and
    // counts as a frame of 0 bytes.
    if (!object.value(u"pcm16"_s).isString() || text.size() % 4 != 0 || !decoded)
        return violation(peer, u"pcm16 is not padded base64 (seq %1)"_s.arg(seq.toInteger()));
    const QByteArray pcm = *decoded;
    // Samples take two bytes, so an odd size would split one. This also keeps the running byte
    // count even, which the per-second test below relies on.
    if (pcm.size() % 2 != 0 || pcm.size() > maximumFrameBytes)
        return violation(peer, u"pcm16 holds %1 bytes (seq %2)"_s.arg(pcm.size()).arg(seq.toInteger()));

    ++stream.frames;
    stream.frameBytes.append(pcm.size());
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        const double sample = qFromLittleEndian(samples[i]);
        stream.sumSquares += sample * sample;
        peer->secondSquares += sample * sample;
        ++stream.bytes;
        ++stream.bytes;
        // Tested after each sample because a second can end inside a frame. With 5000-byte frames
        // the first one ends 2000 bytes into the seventh. The exchange hands over the finished sum
        // and restarts it at zero.
        if (stream.bytes - peer->secondStart == bytesPerSecond)
            sendPlainSecond(peer, peer->secondStart, stream.bytes, std::exchange(peer->secondSquares, 0));
    }
    sendInjections(peer);
    // Checked after the frame's own texts and injections have been sent. Since this runs only on
    // an accepted frame, a value of 0 acts like 1.
    if (peer->script.dropAfter && stream.frames >= *peer->script.dropAfter && peer->socket) {
        if (peer->script.dropWithCloseFrame)
            peer->socket->close(QWebSocketProtocol::CloseCodeGoingAway, u"scripted drop"_s);
        else
            peer->socket->abort();
    }
    if (peer->script.stopReadingAfter && stream.frames >= *peer->script.stopReadingAfter && peer->tcp) {
        // Neither Qt nor the kernel reads on: the client's writes back up.
        peer->tcp->setReadBufferSize(1);
        // With its signals blocked, the TCP socket no longer tells the QWebSocket that data has
        // arrived.
        peer->tcp->blockSignals(true);
    }
}

// One second heard: a draft that says so, then the segment that commits it.
void StandinDictation::sendPlainSecond(Peer *peer, qint64 fromBytes, qint64 toBytes, double sumSquares)
{
    // Moves on even when plain texts are off. Otherwise the equality test in onAudio would match
    // once and never again.
    peer->secondStart = toBytes;
    if (!peer->script.plainText)
        return;
    const QString text = heardText(fromBytes, toBytes, sumSquares);
    ++peer->revision;
    sendText(peer,
             compact({{u"type"_s, u"draft"_s},
                      {u"revision"_s, peer->revision},
                      {u"raw"_s, text},
                      {u"committed"_s, peer->polished}}));
    // The draft above carried the committed text without this second; the segment below carries it
    // included, under the same revision.
    peer->polished += text;
    peer->stream->polished = peer->polished;
    sendText(peer,
             compact({{u"type"_s, u"segment"_s},
                      {u"revision"_s, peer->revision},
                      {u"raw"_s, u""_s},
                      {u"committed"_s, peer->polished},
                      {u"polished"_s, peer->polished}}));
}

void StandinDictation::onFinish(Peer *peer)
{
    // Set even when plain texts are off, so later frames are violations although no final is sent.
    peer->stream->finished = true;
    if (!peer->script.plainText)
        return;
    const qint64 heard = peer->stream->bytes;
    // Covers the part of a second not reported yet. After 80000 bytes secondStart is 64000, which
    // adds a text for 2.0–2.5 seconds; a stream ending exactly on a second adds nothing.
    if (heard > peer->secondStart)
        peer->polished += heardText(peer->secondStart, heard, peer->secondSquares);
    peer->stream->polished = peer->polished;
    sendText(peer, R"({"type":"processing"})");
    sendText(peer,
             compact({{u"type"_s, u"final"_s},
                      {u"revision"_s, peer->revision},
                      {u"raw"_s, u""_s},
                      {u"committed"_s, peer->polished},
                      {u"polished"_s, peer->polished}}));
}

} // namespace tavik::standin
