/*
 * A small HTTP/1.1 server on the loopback address that plays the backend, answering from queued
 * scripts, mounted services or the meetings, segments and people it holds in memory. readFrom
 * drives it: it takes one complete request, marks the socket busy, answers at once or after a
 * delay, then clears the mark and reads on, so a connection's answers keep the order of its
 * requests. WebSocket handshakes leave this path unread and their socket gets a new owner. There
 * are no locks, so calls belong on the object's own thread.
 */
#include "StandinBackend.h"

#include "StandinReplies.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

// Limits what may pile up while the blank line that ends the headers has not arrived.
constexpr qsizetype maximumHeaderBytes = 64 * 1024;
// Compared with the announced length, so an oversized body is refused before it is waited for.
constexpr qint64 maximumBodyBytes = 16 * 1024 * 1024;

bool matches(const QStringList &pattern, const QStringList &path)
{
    if (pattern.size() != path.size())
        return false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u"*"_s && pattern[i] != path[i])
            return false;
    }
    return true;
}

// Drops the empty part before a leading slash, so "/health" and "health" both give one segment,
// the form in which request paths are stored.
QStringList splitPattern(const QString &pattern)
{
    QStringList parts = pattern.split(u'/');
    if (!parts.isEmpty() && parts.front().isEmpty())
        parts.removeFirst();
    return parts;
}

} // namespace

// A code not listed still gets a word, so the status line keeps its three parts.
QByteArray StandinBackend::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 403:
        return "Forbidden";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Without a key the authorization checks are skipped. The prefix joins the time in base 36 with
// three random base-36 digits, padded so that 35 gives "00z"; it keeps the meeting ids of one run
// apart from those of another.
StandinBackend::StandinBackend(std::optional<QString> apiKey, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_apiKey(std::move(apiKey)), m_health(defaultHealthBody()),
      m_meetingPrefix(QString::number(QDateTime::currentMSecsSinceEpoch(), 36)
                      + QString::number(QRandomGenerator::global()->bounded(36 * 36 * 36), 36).rightJustified(3, u'0'))
{
    connect(m_server, &QTcpServer::newConnection, this, &StandinBackend::accept);
}

StandinBackend::~StandinBackend() = default;

// Port 0 lets the system choose a free one, which port() and origin() then report.
bool StandinBackend::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 StandinBackend::port() const
{
    return m_server->serverPort();
}

QUrl StandinBackend::origin() const
{
    return QUrl(u"http://127.0.0.1:"_s + QString::number(port()));
}

// Runs while the constructor is still initialising members, so it must not depend on any of them.
QJsonObject StandinBackend::defaultHealthBody()
{
    const auto engine = [](const QString &name, const QString &model) {
        return QJsonObject{{u"name"_s, name}, {u"ready"_s, true}, {u"reason"_s, u""_s}, {u"model"_s, model}};
    };
    QJsonObject speech = engine(u"standin-asr"_s, u"standin-scripted"_s);
    speech.insert(u"supported_source_langs"_s, QJsonArray{u"auto"_s, u"en"_s, u"zh"_s});
    return QJsonObject{
        {u"ok"_s, true},
        {u"health_contract_version"_s, 2},
        {u"deployment_revision"_s, u"standin-1"_s},
        {u"deployment_revision_source"_s, u"standin"_s},
        {u"config_profile"_s, u"standin"_s},
        {u"config_profile_source"_s, u"standin"_s},
        {u"engine_mode"_s, u"strict"_s},
        {u"degraded"_s, false},
        {u"development_fallbacks"_s, QJsonArray()},
        {u"audio_encodings"_s, QJsonArray{u"lzma-pcm16"_s, u"opus-pcm16"_s}},
        {u"client_audio_chunk_ms"_s, 80},
        {u"utterance_assembly"_s,
         QJsonObject{{u"mode"_s, u"vad"_s},
                     {u"frame_ms"_s, 80},
                     {u"min_chunk_ms"_s, 1000},
                     {u"max_chunk_ms"_s, 15000},
                     {u"silence_ms"_s, 800},
                     {u"frame_energy_metric"_s, u"rms"_s},
                     {u"mic_frame_rms_threshold"_s, 0.01},
                     {u"system_frame_rms_threshold"_s, 0.004},
                     {u"mic_min_voiced_ms"_s, 560},
                     {u"system_min_voiced_ms"_s, 240},
                     {u"min_voiced_ratio"_s, 0.1},
                     {u"chunk_peak_threshold"_s, 0.005}}},
        {u"streaming_preview"_s,
         QJsonObject{{u"name"_s, u"disabled"_s},
                     {u"enabled"_s, false},
                     {u"ready"_s, false},
                     {u"reason"_s, u"the stand-in makes no previews"_s},
                     {u"model"_s, u"disabled"_s},
                     {u"chunk_ms"_s, 0},
                     {u"supported_source_langs"_s, QJsonArray()}}},
        {u"audio_transport"_s,
         QJsonObject{{u"name"_s, u"standin-websocket"_s}, {u"ready"_s, true}, {u"reason"_s, u""_s}}},
        {u"speech_engine"_s, speech},
        {u"translation_engine"_s, engine(u"standin-mt"_s, u"standin-scripted"_s)},
        {u"diarization_engine"_s, engine(u"standin-diarization"_s, u"standin-source-labels"_s)},
        {u"summary_engine"_s, engine(u"standin-summary"_s, u"standin-counts"_s)},
        {u"manual_speaker_corrections"_s, true},
        {u"speaker_memory"_s, QJsonObject{{u"enabled"_s, true}, {u"profile"_s, u"explicit-sample-v1"_s}}},
    };
}

// Scripts are tried in the order they were added, so an earlier, broader pattern hides a later one
// until it is used up.
void StandinBackend::script(const QByteArray &method, const QString &pathPattern, ScriptedAnswer answer, int times)
{
    m_scripts.append(Script{method, splitPattern(pathPattern), std::move(answer), times});
}

QString StandinBackend::addMeeting(const QString &sourceLang, const QString &targetLang)
{
    const QString id = u"meeting-"_s + m_meetingPrefix + u'-' + QString::number(m_nextMeeting++);
    m_lastMeetingID = id;
    StandinMeeting meeting;
    meeting.id = id;
    meeting.sourceLang = sourceLang;
    meeting.targetLang = targetLang;
    m_meetings.emplace(id, std::move(meeting));
    // Announced only once the meeting is stored, so that whoever reacts can already look it up.
    changed();
    return id;
}

// Returns the id under which the segment is stored, or 0 for an unknown meeting. A segment whose
// id is already in that meeting replaces the old one in its place, so the order stays.
qint64 StandinBackend::addSegment(const QString &meetingID, Segment segment)
{
    auto it = m_meetings.find(meetingID);
    if (it == m_meetings.end())
        return 0;
    // Id 0 asks for a fresh one. A given id moves the counter past itself: with 7 next, id 40
    // makes it 41, while id 3 leaves it at 7.
    if (segment.id == 0)
        segment.id = m_nextSegment++;
    else
        m_nextSegment = std::max(m_nextSegment, segment.id + 1);
    segment.meeting_id = meetingID;
    std::vector<Segment> &segments = it->second.segments;
    const auto same =
        std::find_if(segments.begin(), segments.end(), [&](const Segment &s) { return s.id == segment.id; });
    if (same != segments.end())
        *same = segment;
    else
        segments.push_back(segment);
    changed();
    return segment.id;
}

// Searches all meetings. The pointer leads into a meeting's vector, so adding a segment there can
// invalidate it; use it at once or copy.
const Segment *StandinBackend::segment(qint64 id) const
{
    for (const auto &[meetingID, meeting] : m_meetings) {
        for (const Segment &segment : meeting.segments) {
            if (segment.id == id)
                return &segment;
        }
    }
    return nullptr;
}

// Adds one entry for each time, so several calls queue up behind one another; a count of 0 or less
// adds nothing.
void StandinBackend::scriptTranslationRetry(RetryOutcome outcome, int times)
{
    for (int i = 0; i < times; ++i)
        m_retryOutcomes.append(outcome);
}

std::optional<QString> StandinBackend::applyScript(const QJsonObject &script)
{
    if (!m_scriptHandler)
        return u"this stand-in takes no scripts"_s;
    return m_scriptHandler(script);
}

const StandinMeeting *StandinBackend::meeting(const QString &id) const
{
    const auto it = m_meetings.find(id);
    return it == m_meetings.end() ? nullptr : &it->second;
}

// The order is kept in a list apart from the people themselves. Both must hold the same ids, as
// at() fails on one that is only in the list.
std::vector<RememberedPerson> StandinBackend::people() const
{
    std::vector<RememberedPerson> list;
    for (const QString &id : m_peopleOrder)
        list.push_back(m_people.at(id));
    return list;
}

void StandinBackend::accept()
{
    // One signal can stand for several waiting connections, so all of them are taken.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        m_busy.insert(socket, false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The entry goes before the socket does, or the map would keep a dangling key.
            // Deletion is deferred because the socket is still emitting this signal.
            m_busy.remove(socket);
            socket->deleteLater();
        });
    }
}

// Takes at most one request per call and is called again by readyRead or after an answer. An
// incomplete request stays in the socket and is parsed from its start next time.
void StandinBackend::readFrom(QTcpSocket *socket)
{
    // A socket without an entry counts as busy, so one that was handed over or has disconnected is
    // not read.
    while (!m_busy.value(socket, true)) {
        // Peeked, not read: a WebSocket's new owner needs the handshake bytes, and a partial
        // request must remain whole.
        const QByteArray pending = socket->peek(socket->bytesAvailable());
        const qsizetype headerEnd = pending.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (pending.size() > maximumHeaderBytes) {
                respond(socket, error(400, u"request header too large"_s), false);
            }
            return;
        }

        ReceivedRequest request;
        const QList<QByteArray> lines = pending.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[1].startsWith('/') || !requestLine[2].startsWith("HTTP/1.")) {
            socket->read(headerEnd + 4);
            respond(socket, error(400, u"malformed request line"_s), false);
            return;
        }
        request.method = requestLine[0];
        request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A colon in first place means an empty name, which is refused like a missing colon.
            if (colon <= 0) {
                socket->read(headerEnd + 4);
                respond(socket, error(400, u"malformed header line"_s), false);
                return;
            }
            // Names are stored in lower case because the lookups below spell them that way.
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }

        if (request.headers.value("upgrade").toLower() == "websocket") {
            const QByteArray target = request.target.left(
                request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
            if (const Mount *mounted = mountFor(QString::fromUtf8(target).split(u'/').mid(1))) {
                // Upgrades do not pass through handle(), so the key is compared here for mounted
                // paths.
                if (m_apiKey && request.headers.value("authorization") != "Bearer " + m_apiKey->toUtf8()) {
                    socket->read(headerEnd + 4);
                    respond(socket, error(401, u"missing or invalid API key"_s), false);
                    return;
                }
                // Entry, connections and parent are all dropped before the hand-over; otherwise
                // this object would still react to the socket's data and delete it on disconnect.
                m_busy.remove(socket);
                socket->disconnect(this);
                socket->setParent(nullptr);
                mounted->upgrade(socket);
                return;
            }
            if (!m_upgradeHandler) {
                socket->read(headerEnd + 4);
                respond(socket, error(501, u"no WebSocket endpoint here yet"_s), false);
                return;
            }
            // The handler reads the handshake itself.
            m_busy.remove(socket);
            socket->disconnect(this);
            socket->setParent(nullptr);
            m_upgradeHandler(socket);
            return;
        }

        qint64 length = 0;
        // Only a content-length tells this parser where a body ends, so other framings are
        // refused.
        if (request.headers.contains("transfer-encoding")) {
            socket->read(headerEnd + 4);
            respond(socket, error(400, u"chunked request bodies are not supported"_s), false);
            return;
        }
        if (request.headers.contains("content-length")) {
            bool ok = false;
            length = request.headers.value("content-length").toLongLong(&ok);
            if (!ok || length < 0) {
                socket->read(headerEnd + 4);
                respond(socket, error(400, u"invalid content-length"_s), false);
                return;
            }
            if (length > maximumBodyBytes) {
                socket->read(headerEnd + 4);
                respond(socket, error(413, u"request body too large"_s), false);
                return;
            }
        }
        if (pending.size() < headerEnd + 4 + length)
            return; // the rest of the body is still on its way
        // Consumes exactly this request; one sent right behind it stays in the socket for the next
        // round.
        socket->read(headerEnd + 4);
        request.body = socket->read(length);

        const QByteArray path =
            request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
        // Decoded after splitting, so an encoded slash stays inside its segment: /meetings/a%2Fb
        // gives "meetings" and "a/b".
        for (const QByteArray &segment : path.split('/').mid(1))
            request.pathSegments.append(QUrl::fromPercentEncoding(segment));
        // Recorded before the key check and the answer, so refused and unanswered requests count
        // too; malformed ones and upgrades have returned earlier.
        m_received.append(request);

        const bool keepAlive = request.headers.value("connection").toLower() != "close";
        // Set before any delay, so that data arriving meanwhile cannot start a second request that
        // overtakes this one.
        m_busy[socket] = true;
        // Taken on arrival, not when the delay is over, so requests use up the scripts in the
        // order they came.
        const std::optional<ScriptedAnswer> scripted = takeScript(request);
        int delay = scripted ? scripted->delayMs : 0;
        if (!scripted && request.method == "POST" && request.pathSegments.size() == 3
            && request.pathSegments[0] == u"meetings"_s && request.pathSegments[2] == u"finish"_s) {
            // The stage changes at once while the finish itself waits for the delay, so the
            // meeting can be seen waiting in between.
            const auto it = m_meetings.find(request.pathSegments[1]);
            if (it != m_meetings.end())
                it->second.stage = u"waiting_for_realtime"_s;
            delay = m_finish.delayMs;
        }
        // The client may disconnect during the delay and the socket be deleted; the guard then
        // turns null and the answer is dropped.
        QPointer<QTcpSocket> guard(socket);
        const auto answer = [this, guard, request, scripted, keepAlive] {
            if (!guard)
                return;
            // The real handler runs without a script, with one that only delays, or when
            // applyFirst asks for it. A scripted 503 thus leaves the meetings untouched, but with
            // applyFirst the work is done and the client is still told 503.
            const bool apply = !scripted || scripted->applyFirst
                || (!scripted->status && !scripted->closeWithoutAnswer);
            const std::optional<Response> handled = apply ? std::optional(handle(request)) : std::nullopt;
            if (handled && handled->status == 0)
                return; // held by a mounted service
            // Tested after the handler, so that applyFirst can carry out the request and then lose
            // its answer.
            if (scripted && scripted->closeWithoutAnswer) {
                guard->abort();
                return;
            }
            // The other branch may dereference the handler's result: a script with neither a
            // status nor a close always makes apply true.
            if (scripted && scripted->status)
                respond(guard, Response{*scripted->status, scripted->body, scripted->contentType, scripted->headers},
                        keepAlive);
            else
                respond(guard, *handled, keepAlive);
            if (guard && keepAlive) {
                m_busy[guard] = false;
                // Data that came in while the socket was busy has already had its readyRead, so it
                // must be looked for here. Going through the event loop keeps a run of waiting
                // requests from nesting calls.
                QTimer::singleShot(0, this, [this, guard] {
                    if (guard)
                        readFrom(guard);
                });
            }
        };
        if (delay > 0)
            QTimer::singleShot(delay, Qt::PreciseTimer, this, answer);
        else
            answer();
        return;
    }
}

// A 204 carries neither body nor content headers. For the rest, Content-Length lets a client on a
// kept connection find where the answer ends.
void StandinBackend::respond(QTcpSocket *socket, const Response &response, bool keepAlive)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty() && response.status != 204)
        head += "Content-Type: " + response.contentType + "\r\n";
    if (response.status != 204)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    socket->write(head + "\r\n");
    if (response.status != 204)
        socket->write(response.body);
    // Closes only after the written bytes have gone out, unlike the abort used for scripted drops.
    if (!keepAlive)
        socket->disconnectFromHost();
}

std::optional<ScriptedAnswer> StandinBackend::takeScript(const ReceivedRequest &request)
{
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        Script &script = m_scripts[i];
        if (script.method != request.method || !matches(script.pattern, request.pathSegments))
            continue;
        // Copied first, because the entry may be removed on the next line.
        ScriptedAnswer answer = script.answer;
        // A count of 2 serves two requests, and the script goes with the second.
        if (--script.remaining <= 0)
            m_scripts.removeAt(i);
        return answer;
    }
    return std::nullopt;
}

// The key comes before any routing, so even health needs it. Mounts come next and therefore take
// precedence over a built-in path with the same root.
StandinBackend::Response StandinBackend::handle(const ReceivedRequest &request)
{
    if (m_apiKey && request.headers.value("authorization") != "Bearer " + m_apiKey->toUtf8())
        return error(401, u"missing or invalid API key"_s);

    const QStringList &path = request.pathSegments;
    if (path.isEmpty())
        return error(404, u"not found"_s);
    if (const Mount *mounted = mountFor(path))
        return mounted->http(request);
    const QString &root = path.front();
    if (root == u"health"_s && path.size() == 1) {
        if (request.method != "GET")
            return error(405, u"method not allowed"_s);
        return json(200, m_health);
    }
    if (root == u"meetings"_s)
        return handleMeeting(request, path);
    if (root == u"segments"_s)
        return handleSegment(request, path);
    if (root == u"speaker-memory"_s)
        return handlePeople(request, path);
    if (root == u"_standin"_s)
        return handleControl(request, path);
    return error(404, u"not found"_s);
}

// A mount owns its root and the same name below _standin: root "files" gets /files/3 and
// /_standin/files/reset. value() yields an empty string past the end, so short paths need no
// length check.
const StandinBackend::Mount *StandinBackend::mountFor(const QStringList &path) const
{
    for (const Mount &mount : m_mounts) {
        if (path.value(0) == mount.root || (path.value(0) == u"_standin"_s && path.value(1) == mount.root))
            return &mount;
    }
    return nullptr;
}
// Compares the target as sent, query included: "/finish" counts /meetings/7/finish but not
// /meetings/7/finish?x=1.
qsizetype StandinBackend::receivedCount(const QByteArray &method, const QString &pathEnd) const
{
    return std::count_if(m_received.cbegin(), m_received.cend(), [&](const ReceivedRequest &request) {
        return request.method == method && QString::fromUtf8(request.target).endsWith(pathEnd);
    });
}

} // namespace tavik::standin
