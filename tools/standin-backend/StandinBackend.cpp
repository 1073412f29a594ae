#include "StandinBackend.h"

#include "core/backend/MeetingRequests.h"
#include "core/backend/SpeakerMemoryDiagnosis.h"
#include "core/backend/SpeakerRequests.h"
#include "core/backend/SummaryMetrics.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

constexpr qsizetype maximumHeaderBytes = 64 * 1024;
constexpr qint64 maximumBodyBytes = 16 * 1024 * 1024;

StandinBackend::Response json(int status, const QJsonObject &object)
{
    return {status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
}

StandinBackend::Response error(int status, const QString &detail)
{
    return json(status, QJsonObject{{u"detail"_s, detail}});
}

StandinBackend::Response noContent()
{
    return {204, {}, {}, {}};
}

// Decodes a JSON request body as T; a failure becomes the 400 answer in `failure`.
template<typename T>
std::optional<T> decodeBody(const ReceivedRequest &request, StandinBackend::Response &failure)
{
    if (!request.headers.value("content-type").startsWith("application/json")) {
        failure = error(415, u"request body must be application/json"_s);
        return std::nullopt;
    }
    try {
        return json::decode<T>(request.body);
    } catch (const JsonDecodingError &e) {
        failure = error(400, u"invalid request body: "_s + e.description());
        return std::nullopt;
    }
}

std::optional<qint64> parseId(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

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

QStringList splitPattern(const QString &pattern)
{
    QStringList parts = pattern.split(u'/');
    if (!parts.isEmpty() && parts.front().isEmpty())
        parts.removeFirst();
    return parts;
}

} // namespace

QByteArray StandinBackend::reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

StandinBackend::StandinBackend(std::optional<QString> apiKey, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_apiKey(std::move(apiKey)), m_health(defaultHealthBody())
{
    connect(m_server, &QTcpServer::newConnection, this, &StandinBackend::accept);
}

StandinBackend::~StandinBackend() = default;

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
        {u"audio_transport"_s, QJsonObject{{u"name"_s, u"standin-websocket"_s}, {u"ready"_s, true}, {u"reason"_s, u""_s}}},
        {u"speech_engine"_s, speech},
        {u"translation_engine"_s, engine(u"standin-mt"_s, u"standin-scripted"_s)},
        {u"diarization_engine"_s, engine(u"standin-diarization"_s, u"standin-source-labels"_s)},
        {u"summary_engine"_s, engine(u"standin-summary"_s, u"standin-counts"_s)},
        {u"manual_speaker_corrections"_s, true},
        {u"speaker_memory"_s, QJsonObject{{u"enabled"_s, true}, {u"profile"_s, u"explicit-sample-v1"_s}}},
    };
}

void StandinBackend::script(const QByteArray &method, const QString &pathPattern, ScriptedAnswer answer, int times)
{
    m_scripts.append(Script{method, splitPattern(pathPattern), std::move(answer), times});
}

QString StandinBackend::addMeeting(const QString &sourceLang, const QString &targetLang)
{
    const QString id = u"meeting-"_s + QString::number(m_nextMeeting++);
    StandinMeeting meeting;
    meeting.id = id;
    meeting.sourceLang = sourceLang;
    meeting.targetLang = targetLang;
    m_meetings.emplace(id, std::move(meeting));
    changed();
    return id;
}

qint64 StandinBackend::addSegment(const QString &meetingID, Segment segment)
{
    auto it = m_meetings.find(meetingID);
    if (it == m_meetings.end())
        return 0;
    if (segment.id == 0)
        segment.id = m_nextSegment++;
    else
        m_nextSegment = std::max(m_nextSegment, segment.id + 1);
    segment.meeting_id = meetingID;
    std::vector<Segment> &segments = it->second.segments;
    const auto same = std::find_if(segments.begin(), segments.end(), [&](const Segment &s) { return s.id == segment.id; });
    if (same != segments.end())
        *same = segment;
    else
        segments.push_back(segment);
    changed();
    return segment.id;
}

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

namespace {

QJsonValue levelJson(double dbfs)
{
    return std::isfinite(dbfs) ? QJsonValue(dbfs) : QJsonValue();
}

double levelFromJson(const QJsonValue &value)
{
    return value.isDouble() ? value.toDouble() : -std::numeric_limits<double>::infinity();
}

QJsonObject chunkJson(const ArchivedChunk &chunk)
{
    return QJsonObject{
        {u"source"_s, chunk.source},   {u"seq"_s, chunk.seq},           {u"start_ms"_s, chunk.startMs},
        {u"end_ms"_s, chunk.endMs},    {u"encoding"_s, chunk.encoding}, {u"bytes"_s, chunk.bytes},
        {u"level_dbfs"_s, levelJson(chunk.levelDbfs)},
    };
}

} // namespace

bool StandinBackend::archiveChunk(const QString &meetingID, const ArchivedChunk &chunk)
{
    const auto it = m_meetings.find(meetingID);
    if (it == m_meetings.end())
        return false;
    StandinMeeting &meeting = it->second;
    const auto [entry, fresh] = meeting.archive.try_emplace({chunk.source, chunk.seq}, chunk);
    if (!fresh) {
        ++entry->second.duplicates;
        ++meeting.duplicates;
    }
    if (m_archiveJournal) {
        // Written before the acknowledgement goes out, so that a killed process keeps every chunk
        // it acknowledged.
        QJsonObject line = chunkJson(chunk);
        line.insert(u"meeting_id"_s, meetingID);
        m_archiveJournal->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        m_archiveJournal->flush();
    }
    return fresh;
}

QJsonObject StandinBackend::archiveJson(const StandinMeeting &meeting)
{
    QJsonArray chunks;
    std::map<QString, QJsonObject> sources;
    std::map<QString, QJsonArray> missing;
    for (const auto &[key, chunk] : meeting.archive) {
        QJsonObject entry = chunkJson(chunk);
        entry.insert(u"duplicates"_s, chunk.duplicates);
        chunks.append(entry);
        QJsonObject &source = sources[chunk.source];
        // The map runs in sequence order within a source: gaps from 1 (the first chunk) on are
        // the chunks a complete upload would have and the archive lacks.
        const qint64 expected = source.contains(u"last_seq"_s) ? source.value(u"last_seq"_s).toInteger() + 1 : 1;
        for (qint64 seq = expected; seq < chunk.seq; ++seq)
            missing[chunk.source].append(seq);
        if (!source.contains(u"first_seq"_s)) {
            source.insert(u"first_seq"_s, chunk.seq);
            source.insert(u"start_ms"_s, chunk.startMs);
        }
        source.insert(u"last_seq"_s, chunk.seq);
        source.insert(u"chunks"_s, source.value(u"chunks"_s).toInteger() + 1);
        source.insert(u"end_ms"_s, std::max(source.value(u"end_ms"_s).toInteger(), chunk.endMs));
        source.insert(u"duplicates"_s, source.value(u"duplicates"_s).toInteger() + chunk.duplicates);
    }
    QJsonObject bySource;
    for (auto &[name, source] : sources) {
        source.insert(u"missing"_s, missing[name]);
        bySource.insert(name, source);
    }
    QJsonObject lastSequences;
    for (const auto &[source, seq] : meeting.lastSequences)
        lastSequences.insert(source, seq);
    return QJsonObject{
        {u"meeting_id"_s, meeting.id},
        {u"finished"_s, meeting.finished},
        {u"last_sequences"_s, lastSequences},
        {u"duplicates"_s, meeting.duplicates},
        {u"sources"_s, bySource},
        {u"chunks"_s, chunks},
    };
}

const StandinMeeting *StandinBackend::meeting(const QString &id) const
{
    const auto it = m_meetings.find(id);
    return it == m_meetings.end() ? nullptr : &it->second;
}

std::vector<RememberedPerson> StandinBackend::people() const
{
    std::vector<RememberedPerson> list;
    for (const QString &id : m_peopleOrder)
        list.push_back(m_people.at(id));
    return list;
}

void StandinBackend::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        m_busy.insert(socket, false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_busy.remove(socket);
            socket->deleteLater();
        });
    }
}

void StandinBackend::readFrom(QTcpSocket *socket)
{
    while (!m_busy.value(socket, true)) {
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
            if (colon <= 0) {
                socket->read(headerEnd + 4);
                respond(socket, error(400, u"malformed header line"_s), false);
                return;
            }
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }

        if (request.headers.value("upgrade").toLower() == "websocket") {
            const QByteArray target = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                          : request.target.indexOf('?'));
            if (const Mount *mounted = mountFor(QString::fromUtf8(target).split(u'/').mid(1))) {
                if (m_apiKey && request.headers.value("authorization") != "Bearer " + m_apiKey->toUtf8()) {
                    socket->read(headerEnd + 4);
                    respond(socket, error(401, u"missing or invalid API key"_s), false);
                    return;
                }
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
        socket->read(headerEnd + 4);
        request.body = socket->read(length);

        const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                    : request.target.indexOf('?'));
        for (const QByteArray &segment : path.split('/').mid(1))
            request.pathSegments.append(QUrl::fromPercentEncoding(segment));
        m_received.append(request);

        const bool keepAlive = request.headers.value("connection").toLower() != "close";
        m_busy[socket] = true;
        const std::optional<ScriptedAnswer> scripted = takeScript(request);
        int delay = scripted ? scripted->delayMs : 0;
        if (!scripted && request.method == "POST" && request.pathSegments.size() == 3
            && request.pathSegments[0] == u"meetings"_s && request.pathSegments[2] == u"finish"_s) {
            const auto it = m_meetings.find(request.pathSegments[1]);
            if (it != m_meetings.end())
                it->second.stage = u"waiting_for_realtime"_s;
            delay = m_finish.delayMs;
        }
        QPointer<QTcpSocket> guard(socket);
        const auto answer = [this, guard, request, scripted, keepAlive] {
            if (!guard)
                return;
            const bool apply = !scripted || scripted->applyFirst || (!scripted->status && !scripted->closeWithoutAnswer);
            const std::optional<Response> handled = apply ? std::optional(handle(request)) : std::nullopt;
            if (handled && handled->status == 0)
                return; // held by a mounted service
            if (scripted && scripted->closeWithoutAnswer) {
                guard->abort();
                return;
            }
            if (scripted && scripted->status)
                respond(guard, Response{*scripted->status, scripted->body, scripted->contentType, scripted->headers}, keepAlive);
            else
                respond(guard, *handled, keepAlive);
            if (guard && keepAlive) {
                m_busy[guard] = false;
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
    if (!keepAlive)
        socket->disconnectFromHost();
}

std::optional<ScriptedAnswer> StandinBackend::takeScript(const ReceivedRequest &request)
{
    for (qsizetype i = 0; i < m_scripts.size(); ++i) {
        Script &script = m_scripts[i];
        if (script.method != request.method || !matches(script.pattern, request.pathSegments))
            continue;
        ScriptedAnswer answer = script.answer;
        if (--script.remaining <= 0)
            m_scripts.removeAt(i);
        return answer;
    }
    return std::nullopt;
}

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

const StandinBackend::Mount *StandinBackend::mountFor(const QStringList &path) const
{
    for (const Mount &mount : m_mounts) {
        if (path.value(0) == mount.root || (path.value(0) == u"_standin"_s && path.value(1) == mount.root))
            return &mount;
    }
    return nullptr;
}

StandinBackend::Response StandinBackend::handleMeeting(const ReceivedRequest &request, const QStringList &path)
{
    Response failure;
    if (path.size() == 1) {
        if (request.method != "POST")
            return error(405, u"method not allowed"_s);
        const auto body = decodeBody<CreateMeetingRequest>(request, failure);
        if (!body)
            return failure;
        return json(200, CreateMeetingResponse{addMeeting(body->source_lang, body->target_lang)}.toJson());
    }

    const auto it = m_meetings.find(path[1]);
    if (it == m_meetings.end())
        return error(404, u"meeting not found"_s);
    StandinMeeting &meeting = it->second;
    const QString action = path.size() == 3 ? path[2] : QString();
    const QByteArray &method = request.method;

    if (path.size() == 2) {
        if (method != "DELETE")
            return error(405, u"method not allowed"_s);
        m_meetings.erase(it);
        changed();
        return noContent();
    }
    if (path.size() != 3)
        return error(404, u"not found"_s);

    if (action == u"finish"_s && method == "POST") {
        const auto body = decodeBody<FinishMeetingRequest>(request, failure);
        if (!body)
            return failure;
        return finish(meeting, *body);
    }
    if (action == u"finalization-status"_s && method == "GET") {
        const QString stage = m_stages.isEmpty() ? meeting.stage : m_stages.takeFirst();
        return json(200, QJsonObject{{u"stage"_s, stage}});
    }
    if (action == u"summary-metrics"_s && method == "GET") {
        const QUrlQuery query(QString::fromUtf8(request.target.mid(request.target.indexOf('?') + 1)));
        bool ok = false;
        const qint64 days = query.queryItemValue(u"days"_s).toLongLong(&ok);
        if (request.target.indexOf('?') < 0 || !ok || days < 1 || days > 90)
            return error(400, u"days must be an integer between 1 and 90"_s);
        SummaryMetrics metrics;
        metrics.window_days = days;
        qint64 attempt = 0;
        for (const auto &[id, m] : m_meetings) {
            if (!m.finished || !m.generateSummary)
                continue;
            ++metrics.requested_meetings;
            ++metrics.successful_meetings;
            ++attempt;
        }
        metrics.first_attempt_sample_count = metrics.attempt_sample_count = metrics.eventual_sample_count = attempt;
        if (attempt > 0)
            metrics.first_attempt_success_rate = metrics.attempt_success_rate = metrics.eventual_success_rate = 1.0;
        if (meeting.summary)
            metrics.latest_meeting = SummaryAttemptMetric{1, meeting.id, 1, u"succeeded"_s, u"standin"_s,
                                                          u"standin"_s, 0, 0, std::nullopt, std::nullopt};
        return json(200, metrics.toJson());
    }
    if (action == u"segments"_s && method == "GET")
        return json(200, SegmentsResponse{meeting.segments}.toJson());
    if (action == u"summary"_s && method == "GET") {
        if (!meeting.summary)
            return error(404, u"meeting has no summary"_s);
        return json(200, meeting.summary->toJson());
    }
    if (action == u"export.md"_s && method == "GET")
        return Response{200, markdown(meeting).toUtf8(), "text/markdown; charset=utf-8", {}};
    if (action == u"speakers"_s && method == "PATCH") {
        const auto body = decodeBody<SpeakerMappingRequest>(request, failure);
        if (!body)
            return failure;
        qint64 updated = 0;
        for (Segment &segment : meeting.segments) {
            const auto renamed = body->mapping.find(segment.speaker);
            if (renamed != body->mapping.end()) {
                segment.speaker = renamed->second;
                ++updated;
            }
        }
        // The review's summary quotes speakers by label: it follows the rename.
        if (meeting.summary) {
            for (SummaryCitation &citation : meeting.summary->citations) {
                const auto renamed = body->mapping.find(citation.speaker);
                if (renamed != body->mapping.end())
                    citation.speaker = renamed->second;
            }
        }
        changed();
        return json(200, QJsonObject{{u"updated"_s, updated}});
    }
    return error(404, u"not found"_s);
}

Segment *StandinBackend::findSegment(qint64 id, StandinMeeting **owner)
{
    for (auto &[meetingID, meeting] : m_meetings) {
        for (Segment &segment : meeting.segments) {
            if (segment.id == id) {
                if (owner)
                    *owner = &meeting;
                return &segment;
            }
        }
    }
    return nullptr;
}

StandinBackend::Response StandinBackend::handleSegment(const ReceivedRequest &request, const QStringList &path)
{
    if (path.size() < 3)
        return error(404, u"not found"_s);
    const std::optional<qint64> id = parseId(path[1]);
    if (!id)
        return error(400, u"segment id must be a positive integer"_s);
    StandinMeeting *meeting = nullptr;
    Segment *segment = findSegment(*id, &meeting);
    if (!segment)
        return error(404, u"segment not found"_s);
    Response failure;
    const QByteArray &method = request.method;

    if (path.size() == 4 && path[2] == u"translation"_s && path[3] == u"retry"_s && method == "POST") {
        const RetryOutcome outcome = m_retryOutcomes.isEmpty() ? RetryOutcome::translate : m_retryOutcomes.takeFirst();
        switch (outcome) {
        case RetryOutcome::fail:
            return error(502, u"translation engine unavailable (scripted)"_s);
        case RetryOutcome::untranslated:
            return json(200, TranslationRetryResponse{*segment, false}.toJson());
        case RetryOutcome::otherMeeting:
        case RetryOutcome::otherSegment: {
            Segment other = *segment;
            if (outcome == RetryOutcome::otherMeeting)
                other.meeting_id = meeting->id + u"-other"_s;
            else
                other.id = segment->id + 1000000;
            other.translation = u"["_s + meeting->targetLang + u"] "_s + segment->text;
            return json(200, TranslationRetryResponse{other, true}.toJson());
        }
        case RetryOutcome::translate:
            break;
        }
        const bool retried = segment->translation.isEmpty();
        if (retried) { // marked as the stand-in's, never passed off as a translation
            segment->translation = u"["_s + meeting->targetLang + u"] "_s + segment->text;
            changed();
        }
        return json(200, TranslationRetryResponse{*segment, retried}.toJson());
    }
    if (path.size() != 3)
        return error(404, u"not found"_s);
    if (path[2] == u"speaker"_s && method == "PATCH") {
        const auto body = decodeBody<SpeakerUpdateRequest>(request, failure);
        if (!body)
            return failure;
        segment->speaker = body->speaker;
        m_manualSpeaker[*id] = true;
        changed();
        return json(200, SpeakerUpdateResponse{*segment}.toJson());
    }
    if (path[2] == u"speaker-memory"_s && method == "POST") {
        const auto body = decodeBody<VoiceEnrollmentRequest>(request, failure);
        if (!body)
            return failure;
        if (body->display_name.trimmed().isEmpty())
            return error(400, u"display_name must not be empty"_s);
        QString personID;
        if (body->person_id) {
            const auto person = m_people.find(*body->person_id);
            if (person == m_people.end())
                return error(404, u"person not found"_s);
            person->second.display_name = body->display_name;
            ++person->second.sample_count;
            personID = person->first;
        } else {
            personID = u"person-"_s + QString::number(m_nextPerson++);
            m_people.emplace(personID, RememberedPerson{personID, body->display_name, 1});
            m_peopleOrder.append(personID);
        }
        ++m_libraryRevision;
        m_enrolledSamples[*id] = personID;
        changed();
        const QString sampleID = u"sample-"_s + QString::number(m_nextSample++);
        return json(200, VoiceEnrollmentResponse{personID, sampleID, body->display_name}.toJson());
    }
    if (path[2] == u"speaker-memory"_s && method == "GET") {
        SpeakerMemoryDiagnosis diagnosis{segment->speaker, m_manualSpeaker.count(*id) > 0, {}};
        const auto enrolled = m_enrolledSamples.find(*id);
        if (enrolled != m_enrolledSamples.end() && m_people.count(enrolled->second)) {
            // The segment is itself a sample of that person: the one comparison the stand-in can
            // make without listening.
            diagnosis.decisions.push_back(
                {u"matched"_s, m_libraryRevision, {{m_people.at(enrolled->second).display_name, 1.0}}});
        } else if (m_people.empty()) {
            diagnosis.decisions.push_back({u"empty_or_incompatible_library"_s, m_libraryRevision, {}});
        } else {
            // The stand-in compares no voices: every candidate scores 0.
            SpeakerMemoryDiagnosis::Decision decision{u"below_threshold"_s, m_libraryRevision, {}};
            for (const RememberedPerson &person : people())
                decision.candidates.push_back({person.display_name, 0.0});
            diagnosis.decisions.push_back(decision);
        }
        return json(200, diagnosis.toJson());
    }
    return error(404, u"not found"_s);
}

StandinBackend::Response StandinBackend::handlePeople(const ReceivedRequest &request, const QStringList &path)
{
    if (path.size() < 2 || path[1] != u"people"_s)
        return error(404, u"not found"_s);
    if (path.size() == 2) {
        if (request.method != "GET")
            return error(405, u"method not allowed"_s);
        return json(200, RememberedPeopleResponse{people()}.toJson());
    }
    if (path.size() != 3)
        return error(404, u"not found"_s);
    const auto person = m_people.find(path[2]);
    if (person == m_people.end())
        return error(404, u"person not found"_s);
    if (request.method == "DELETE") {
        m_peopleOrder.removeAll(person->first);
        std::erase_if(m_enrolledSamples, [&](const auto &entry) { return entry.second == person->first; });
        m_people.erase(person);
        ++m_libraryRevision;
        changed();
        return noContent();
    }
    if (request.method == "PATCH") {
        Response failure;
        const auto body = decodeBody<VoiceEnrollmentRequest>(request, failure);
        if (!body)
            return failure;
        if (body->person_id)
            return error(400, u"person_id is not accepted here"_s);
        person->second.display_name = body->display_name;
        changed();
        return json(200, person->second.toJson());
    }
    return error(405, u"method not allowed"_s);
}

StandinBackend::Response StandinBackend::finish(StandinMeeting &meeting, const FinishMeetingRequest &body)
{
    if (m_finishHandler)
        m_finishHandler(meeting.id);
    meeting.finished = true;
    meeting.generateSummary = body.generate_summary;
    meeting.lastSequences = body.last_sequences;
    meeting.stage = u"saving_review"_s;
    if (m_finish.summary) {
        meeting.summary = *m_finish.summary;
        changed();
        return json(200, m_finish.summary->toJson());
    }
    MeetingSummary summary;
    qint64 duration = 0;
    for (const Segment &segment : meeting.segments)
        duration = std::max(duration, segment.end_ms);
    summary.duration_ms = duration;
    if (body.generate_summary) {
        // Plain counts, never invented content.
        summary.summary = u"示例摘要：共 %1 段发言，%2 毫秒。"_s.arg(meeting.segments.size()).arg(duration);
        for (const Segment &segment : meeting.segments) {
            summary.citations.push_back({segment.speaker, segment.text, segment.translation});
            if (summary.citations.size() == 3)
                break;
        }
        meeting.summary = summary;
    }
    changed();
    return json(200, summary.toJson());
}

// Test-only routes: what the archive holds, and scripts for a stand-in that runs as a process.
StandinBackend::Response StandinBackend::handleControl(const ReceivedRequest &request, const QStringList &path)
{
    if (path.size() == 2 && path[1] == u"meetings"_s && request.method == "GET") {
        QJsonArray ids;
        for (const auto &[id, meeting] : m_meetings)
            ids.append(id);
        return json(200, QJsonObject{{u"meetings"_s, ids}});
    }
    if (path.size() == 4 && path[1] == u"meetings"_s && path[3] == u"archive"_s && request.method == "GET") {
        const StandinMeeting *found = meeting(path[2]);
        if (!found)
            return error(404, u"meeting not found"_s);
        return json(200, archiveJson(*found));
    }
    if (path.size() == 2 && path[1] == u"script"_s && request.method == "POST") {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        if (!document.isObject())
            return error(400, u"a script is one JSON object"_s);
        if (const std::optional<QString> failure = applyScript(document.object()))
            return error(400, *failure);
        return json(200, QJsonObject{{u"applied"_s, true}});
    }
    return error(404, u"not found"_s);
}

std::optional<QString> StandinBackend::setStateDirectory(const QString &directory)
{
    if (!QDir().mkpath(directory))
        return u"cannot create %1"_s.arg(directory);
    m_stateDirectory = directory;
    loadState();
    auto journal = std::make_unique<QFile>(QDir(directory).filePath(u"archive.jsonl"_s));
    if (!journal->open(QIODevice::WriteOnly | QIODevice::Append))
        return u"cannot open %1: %2"_s.arg(journal->fileName(), journal->errorString());
    m_archiveJournal = std::move(journal);
    changed();
    return std::nullopt;
}

void StandinBackend::changed()
{
    if (m_stateDirectory.isEmpty())
        return;
    QJsonArray meetings;
    for (const auto &[id, meeting] : m_meetings) {
        QJsonArray segments;
        for (const Segment &segment : meeting.segments)
            segments.append(segment.toJson());
        QJsonObject lastSequences;
        for (const auto &[source, seq] : meeting.lastSequences)
            lastSequences.insert(source, seq);
        QJsonObject entry{
            {u"id"_s, id},
            {u"source_lang"_s, meeting.sourceLang},
            {u"target_lang"_s, meeting.targetLang},
            {u"finished"_s, meeting.finished},
            {u"generate_summary"_s, meeting.generateSummary},
            {u"last_sequences"_s, lastSequences},
            {u"stage"_s, meeting.stage},
            {u"segments"_s, segments},
        };
        if (meeting.summary)
            entry.insert(u"summary"_s, meeting.summary->toJson());
        meetings.append(entry);
    }
    QJsonArray people;
    for (const RememberedPerson &person : this->people())
        people.append(person.toJson());
    QJsonArray manual;
    for (const auto &[id, set] : m_manualSpeaker)
        manual.append(id);
    QJsonObject enrolled;
    for (const auto &[segmentID, personID] : m_enrolledSamples)
        enrolled.insert(QString::number(segmentID), personID);
    const QJsonObject state{
        {u"next_meeting"_s, m_nextMeeting},       {u"next_segment"_s, m_nextSegment},
        {u"next_person"_s, m_nextPerson},         {u"next_sample"_s, m_nextSample},
        {u"library_revision"_s, m_libraryRevision}, {u"meetings"_s, meetings},
        {u"people"_s, people},                    {u"manual_speaker_segments"_s, manual},
        {u"enrolled_samples"_s, enrolled},
    };
    QSaveFile file(QDir(m_stateDirectory).filePath(u"state.json"_s));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        qWarning().noquote() << u"standin: cannot save state to %1: %2"_s.arg(file.fileName(), file.errorString());
}

void StandinBackend::loadState()
{
    QFile stateFile(QDir(m_stateDirectory).filePath(u"state.json"_s));
    if (stateFile.open(QIODevice::ReadOnly)) {
        try {
            const QJsonObject state = json::decode<QJsonObject>(stateFile.readAll());
            m_nextMeeting = state.value(u"next_meeting"_s).toInteger(1);
            m_nextSegment = state.value(u"next_segment"_s).toInteger(1);
            m_nextPerson = state.value(u"next_person"_s).toInteger(1);
            m_nextSample = state.value(u"next_sample"_s).toInteger(1);
            m_libraryRevision = state.value(u"library_revision"_s).toInteger();
            for (const QJsonValue &value : state.value(u"meetings"_s).toArray()) {
                const QJsonObject entry = value.toObject();
                StandinMeeting meeting;
                meeting.id = entry.value(u"id"_s).toString();
                meeting.sourceLang = entry.value(u"source_lang"_s).toString();
                meeting.targetLang = entry.value(u"target_lang"_s).toString();
                meeting.finished = entry.value(u"finished"_s).toBool();
                meeting.generateSummary = entry.value(u"generate_summary"_s).toBool();
                meeting.stage = entry.value(u"stage"_s).toString();
                const QJsonObject lastSequences = entry.value(u"last_sequences"_s).toObject();
                for (auto it = lastSequences.begin(); it != lastSequences.end(); ++it)
                    meeting.lastSequences[it.key()] = it.value().toInteger();
                meeting.segments = JsonCodec<std::vector<Segment>>::decode(entry.value(u"segments"_s), u"segments"_s);
                if (entry.contains(u"summary"_s))
                    meeting.summary = JsonCodec<MeetingSummary>::decode(entry.value(u"summary"_s), u"summary"_s);
                m_meetings[meeting.id] = std::move(meeting);
            }
            for (const RememberedPerson &person :
                 JsonCodec<std::vector<RememberedPerson>>::decode(state.value(u"people"_s), u"people"_s)) {
                m_people[person.id] = person;
                m_peopleOrder.append(person.id);
            }
            for (const QJsonValue &id : state.value(u"manual_speaker_segments"_s).toArray())
                m_manualSpeaker[id.toInteger()] = true;
            const QJsonObject enrolled = state.value(u"enrolled_samples"_s).toObject();
            for (auto it = enrolled.begin(); it != enrolled.end(); ++it)
                m_enrolledSamples[it.key().toLongLong()] = it.value().toString();
        } catch (const JsonDecodingError &e) {
            qWarning().noquote() << u"standin: ignoring unreadable state %1: %2"_s.arg(stateFile.fileName(), e.description());
        }
    }

    QFile journal(QDir(m_stateDirectory).filePath(u"archive.jsonl"_s));
    if (!journal.open(QIODevice::ReadOnly))
        return;
    while (!journal.atEnd()) {
        // A line cut short by a killed process was never acknowledged: it is skipped.
        const QJsonObject line = QJsonDocument::fromJson(journal.readLine()).object();
        const auto it = m_meetings.find(line.value(u"meeting_id"_s).toString());
        if (line.isEmpty() || it == m_meetings.end())
            continue;
        const ArchivedChunk chunk{line.value(u"source"_s).toString(),      line.value(u"seq"_s).toInteger(),
                                  line.value(u"start_ms"_s).toInteger(),   line.value(u"end_ms"_s).toInteger(),
                                  line.value(u"encoding"_s).toString(),    line.value(u"bytes"_s).toInteger(),
                                  levelFromJson(line.value(u"level_dbfs"_s)), 0};
        const auto [entry, fresh] = it->second.archive.try_emplace({chunk.source, chunk.seq}, chunk);
        if (!fresh) {
            ++entry->second.duplicates;
            ++it->second.duplicates;
        }
    }
}

QString StandinBackend::markdown(const StandinMeeting &meeting) const
{
    QString text = u"# 会议 "_s + meeting.id + u"\n\n"_s;
    if (meeting.summary)
        text += u"## 摘要\n\n"_s + meeting.summary->summary + u"\n\n"_s;
    text += u"## 转写\n\n"_s;
    for (const Segment &segment : meeting.segments) {
        text += u"- **"_s + segment.speaker + u"**（"_s + QString::number(segment.start_ms) + u" 毫秒）："_s
            + segment.text;
        if (!segment.translation.isEmpty())
            text += u" / "_s + segment.translation;
        text += u'\n';
    }
    return text;
}

} // namespace tavik::standin
