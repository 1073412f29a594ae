/*
 * Plays the server side of two WebSocket channels, with scripted failures on demand: audio frames
 * come in, subtitles go out. A raw socket from the backend passes the checks in handleUpgrade, is
 * upgraded by the QWebSocketServer and gets a peer record in accept. An audio frame then runs
 * through onAudioMessage, which decodes it, archives it, feeds heard and answers through
 * acknowledge and sendAck. heard gathers loud chunks into a pending range per meeting and source,
 * and emitSegment turns a long enough range into a segment for the meeting's subtitle channels.
 * Peer records stay in their vectors after the socket is gone, so code that uses one later must
 * test its socket first.
 */
#include "StandinRealtime.h"

#include "AudioFrameDecoder.h"
#include "StandinScript.h"

#include "core/audio/AudioMath.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik::standin {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Digital silence has no finite level and gets words instead of a number. Otherwise one decimal is
// kept: -23.46 reads "-23.5 dBFS".
QString levelText(double dbfs)
{
    return std::isfinite(dbfs) ? QString::number(dbfs, 'f', 1) + u" dBFS"_s : u"数字静音"_s;
}

// The stand-in answers in the interface's language, so that a first meeting reads as the real one would.
QString sourceName(const QString &source)
{
    if (source == u"mic"_s)
        return u"麦克风"_s;
    if (source == u"system"_s)
        return u"会议软件"_s;
    return source;
}

// Short, as a speaker column holds them: the user and the one other side the stand-in tells apart.
QString speakerFor(const QString &source)
{
    return source == u"mic"_s ? u"我"_s : u"对话人1"_s;
}

// The verb separates a preview from a finished segment. For the microphone from 0 to 1500 ms at
// -20 dBFS, the verb 听到 gives "听到麦克风：0–1500 毫秒，音量 -20.0 dBFS".
QString heardText(const QString &verb, const QString &source, qint64 startMs, qint64 endMs, double dbfs)
{
    return u"%1%2：%3–%4 毫秒，音量 %5"_s.arg(verb, sourceName(source)).arg(startMs).arg(endMs).arg(levelText(dbfs));
}

} // namespace

// The WebSocket server is not told to listen here; its connections are handed over in
// handleUpgrade after the backend has accepted them. The three handlers capture this, which is why
// the destructor has to clear them.
StandinRealtime::StandinRealtime(StandinBackend &backend, QObject *parent)
    : QObject(parent), m_backend(backend),
      m_server(new QWebSocketServer(u"tavik-standin-backend"_s, QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, &StandinRealtime::accept);
    m_backend.setUpgradeHandler([this](QTcpSocket *socket) { handleUpgrade(socket); });
    m_backend.setFinishHandler([this](const QString &meetingID) { flushSegments(meetingID); });
    m_backend.setScriptHandler(
        [this](const QJsonObject &script) { return applyStandinScript(m_backend, *this, script); });
}

// The backend is held by reference and may live on, so its handlers are emptied before the object
// they point to goes away. A stalled socket may already be gone, hence the null test.
StandinRealtime::~StandinRealtime()
{
    m_backend.setUpgradeHandler({});
    m_backend.setFinishHandler({});
    m_backend.setScriptHandler({});
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_stalled)) {
        if (socket)
            socket->deleteLater();
    }
}

// Refuses a number of upgrades. An empty channel matches both channels, and no status means that
// the request is read and left unanswered. With times 2, the first match leaves 1 and the second
// leaves 0, which removes the entry.
void StandinRealtime::refuseUpgrades(const QString &channel, std::optional<int> status, int times)
{
    m_refusals.append(Refusal{channel, status, times, std::nullopt});
}

// Refuses by time instead of by count: the deadline starts running now, and the zero count is not
// consulted while a deadline is set.
void StandinRealtime::refuseUpgradesFor(const QString &channel, int status, int durationMs)
{
    m_refusals.append(Refusal{channel, status, 0, QDeadlineTimer(durationMs)});
}

// An empty name addresses both channels.
void StandinRealtime::dropChannels(const QString &channel, DropStyle style)
{
    if (channel.isEmpty() || channel == u"audio"_s) {
        for (const auto &peer : m_audioPeers) {
            if (peer->socket)
                drop(peer->socket, style);
        }
    }
    if (channel.isEmpty() || channel == u"subtitles"_s) {
        for (const auto &peer : m_subtitlePeers) {
            if (peer->socket)
                drop(peer->socket, style);
        }
    }
}

void StandinRealtime::drop(QWebSocket *socket, DropStyle style)
{
    if (style == DropStyle::alternate)
        style = m_drops % 2 == 0 ? DropStyle::abort : DropStyle::closeFrame;
    ++m_drops;
    if (style == DropStyle::closeFrame) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, u"stand-in dropped the channel"_s);
        return;
    }
    // What was answered goes out first; then the connection ends without a close handshake.
    socket->flush();
    socket->abort();
}

// A negative delay means no scheduled drop, while zero drops on the next turn of the event loop.
// The socket is the timer's context, so the timer dies with it; the state is tested because the
// channel may be closing by then.
void StandinRealtime::scheduleDrop(QWebSocket *socket, int afterMs, DropStyle style)
{
    if (afterMs < 0)
        return;
    QTimer::singleShot(afterMs, Qt::PreciseTimer, socket, [this, socket, style] {
        if (socket->state() == QAbstractSocket::ConnectedState)
            drop(socket, style);
    });
}

// Without a duration the hold lasts until releaseAcknowledgements is called. The generation keeps
// an old timer from ending a newer hold: if a 1000 ms hold is followed at 500 ms by an open-ended
// one, the timer finds generation 2 instead of 1 and does nothing.
void StandinRealtime::holdAcknowledgements(std::optional<int> durationMs)
{
    m_acksHeld = true;
    const int generation = ++m_holdGeneration;
    if (durationMs) {
        QTimer::singleShot(*durationMs, Qt::PreciseTimer, this, [this, generation] {
            if (generation == m_holdGeneration)
                releaseAcknowledgements();
        });
    }
}

// The flag must be cleared before the loop, or sendAck would put each status straight back on the
// withheld list. Statuses of a peer whose socket is gone are discarded by sendAck.
void StandinRealtime::releaseAcknowledgements()
{
    m_acksHeld = false;
    ++m_holdGeneration;
    for (const auto &peer : m_audioPeers) {
        const QList<QByteArray> withheld = std::exchange(peer->withheld, {});
        for (const QByteArray &status : withheld)
            sendAck(peer.get(), status);
    }
}

// An unknown meeting yields a shared empty list. The result refers to the live list, whose
// elements may move when the next chunk arrives.
const std::vector<ReceivedChunk> &StandinRealtime::chunks(const QString &meetingID) const
{
    static const std::vector<ReceivedChunk> none;
    const auto it = m_chunks.find(meetingID);
    return it == m_chunks.end() ? none : it->second;
}

int StandinRealtime::openAudioChannels() const
{
    return int(std::count_if(m_audioPeers.begin(), m_audioPeers.end(), [](const auto &p) { return bool(p->socket); }));
}

int StandinRealtime::openSubtitleChannels() const
{
    return int(
        std::count_if(m_subtitlePeers.begin(), m_subtitlePeers.end(), [](const auto &p) { return bool(p->socket); }));
}

// Decides the fate of an upgrade request in a fixed order: endpoint, API key, meeting, scripted
// refusals, handshake. A request that fails an earlier check does not use up a scripted refusal.
// The head is peeked rather than read because the WebSocket server has to find the whole request
// still in the socket.
void StandinRealtime::handleUpgrade(QTcpSocket *socket)
{
    socket->setParent(this);
    const QByteArray head = socket->peek(socket->bytesAvailable());
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    // Splitting at the line feed leaves a carriage return at the end of each line; trimming
    // removes it.
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    QMap<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // HTTP header names ignore case, so they are stored in lower case and must be looked up
        // that way.
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A malformed request line gives an empty target, hence an empty path, and ends in the 404
    // below.
    const QByteArray target = requestLine.size() == 3 ? requestLine[1] : QByteArray();
    const QStringList path = [&] {
        QStringList segments;
        // The query is cut off and the path split before decoding, so an encoded slash stays
        // inside its segment: "/ws/subtitles/a%2Fb?x=1" becomes "ws", "subtitles" and "a/b".
        // mid(1) removes the empty piece before the leading slash.
        for (const QByteArray &segment :
             target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')).split('/').mid(1))
            segments.append(QUrl::fromPercentEncoding(segment));
        return segments;
    }();

    // No WebSocket exists yet, so the refusal is written as a plain HTTP response.
    // disconnectFromHost lets pending bytes go out before the connection closes, and the socket is
    // deleted after that.
    const auto refuse = [socket](int status, const QString &detail) {
        const QByteArray body = compact(QJsonObject{{u"detail"_s, detail}});
        socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + StandinBackend::reasonPhrase(status)
                      + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    };

    QString channel;
    if (path.size() == 2 && path[0] == u"ws"_s && path[1] == u"audio"_s)
        channel = u"audio"_s;
    else if (path.size() == 3 && path[0] == u"ws"_s && path[1] == u"subtitles"_s)
        channel = u"subtitles"_s;
    if (channel.isEmpty())
        return refuse(404, u"no such WebSocket endpoint"_s);

    // Without a configured key the header is not looked at.
    const std::optional<QString> key = m_backend.apiKey();
    if (key && headers.value("authorization") != "Bearer " + key->toUtf8())
        return refuse(401, u"missing or invalid API key"_s);
    // A subtitle channel names its meeting in the path. On the audio channel each frame names its
    // own, so that check waits until onAudioMessage.
    if (channel == u"subtitles"_s && !m_backend.meeting(path[2]))
        return refuse(404, u"meeting not found"_s);

    for (qsizetype i = 0; i < m_refusals.size(); ++i) {
        Refusal &refusal = m_refusals[i];
        if (refusal.until && refusal.until->hasExpired()) {
            // Stepping the index back makes the loop look next at the entry that moved into this
            // place.
            m_refusals.removeAt(i--);
            continue;
        }
        if (!refusal.channel.isEmpty() && refusal.channel != channel)
            continue;
        // Copied out first, because removing the entry below would leave the reference dangling.
        const std::optional<int> status = refusal.status;
        if (!refusal.until && --refusal.remaining <= 0)
            m_refusals.removeAt(i);
        if (status)
            return refuse(*status, u"scripted refusal"_s);
        // Read the request and never answer it.
        socket->readAll();
        m_stalled.append(socket);
        return;
    }
    // The server completes the handshake and announces the result through newConnection, which
    // leads to accept.
    m_server->handleConnection(socket);
}

// Gives each upgraded socket a peer record. handleUpgrade has let through just two kinds of path,
// so whatever is not a subtitle path is audio.
void StandinRealtime::accept()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        const QStringList path = socket->requestUrl().path(QUrl::FullyEncoded).split(u'/').mid(1);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // The path is split while still encoded and the id decoded afterwards, as in
        // handleUpgrade, so both see the same meeting id.
        if (path.size() == 3 && path[1] == u"subtitles"_s) {
            auto peer = std::make_unique<SubtitlePeer>();
            peer->socket = socket;
            peer->meetingID = QUrl::fromPercentEncoding(path[2].toUtf8());
            // The behaviour is copied, so a later change of the setting affects new channels and
            // not this one's drops, heartbeats or opening messages.
            peer->behaviour = m_subtitleBehaviour;
            // The record lives on the heap and the vector owns it, so this pointer stays good when
            // the vector grows. The timer and message handlers rely on that.
            SubtitlePeer *raw = peer.get();
            m_subtitlePeers.push_back(std::move(peer));
            ++m_acceptedSubtitles;
            scheduleDrop(socket, raw->behaviour.dropAfterMs, raw->behaviour.dropStyle);
            if (raw->behaviour.heartbeatMs > 0) {
                // As a child of the socket the heartbeat timer ends with it.
                raw->heartbeat = new QTimer(socket);
                connect(raw->heartbeat, &QTimer::timeout, this, [this, raw] { send(raw, "{\"type\":\"heartbeat\"}"); });
                raw->heartbeat->start(raw->behaviour.heartbeatMs);
            }
            // Opening messages pass through send and so count towards dropAfterMessages, just as
            // heartbeats do.
            for (const QByteArray &message : std::as_const(raw->behaviour.messagesOnOpen))
                send(raw, message);
            continue;
        }
        auto peer = std::make_unique<AudioPeer>();
        peer->socket = socket;
        peer->behaviour = m_audioBehaviour;
        AudioPeer *raw = peer.get();
        m_audioPeers.push_back(std::move(peer));
        ++m_acceptedAudio;
        scheduleDrop(socket, raw->behaviour.dropAfterMs, raw->behaviour.dropStyle);
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, raw](const QByteArray &message) { onAudioMessage(raw, message, false); });
        // Text is connected as well, so that a client sending the wrong kind of message gets an
        // error status instead of silence.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, raw](const QString &message) { onAudioMessage(raw, message.toUtf8(), true); });
    }
}

// Handles one message from start to finish: decode, measure, archive, hear, answer, then apply the
// scripted drops. Refused messages count as received too. The time is taken first, so the reported
// delay includes the decoding.
void StandinRealtime::onAudioMessage(AudioPeer *peer, const QByteArray &message, bool isText)
{
    if (!peer->socket)
        return;
    const qint64 receivedAt = nowMs();
    ++peer->received;
    // Answers with an error naming the chunk when its header could be decoded. It calls sendAck
    // directly, so the scripted delay, reordering and withholding do not touch it, but a general
    // hold does.
    const auto refuseFrame = [&](const QString &reason, const std::optional<AudioPayload> &header) {
        ++m_refusedFrames;
        qWarning().noquote() << u"standin: audio frame refused bytes=%1 reason=%2"_s.arg(message.size()).arg(reason);
        QJsonObject status{{u"type"_s, u"error"_s}, {u"message"_s, reason}};
        if (header) {
            status.insert(u"meeting_id"_s, header->meeting_id);
            status.insert(u"source"_s, header->source);
            status.insert(u"seq"_s, header->seq);
        }
        sendAck(peer, compact(status));
    };

    if (isText) {
        refuseFrame(u"audio arrives as binary frames, not text"_s, std::nullopt);
    } else {
        try {
            DecodedAudioFrame frame = decodeAudioFrame(message);
            if (!m_backend.meeting(frame.header.meeting_id)) {
                refuseFrame(u"unknown meeting "_s + frame.header.meeting_id, frame.header);
            } else {
                ReceivedChunk chunk{frame.header, std::move(frame.body), std::move(frame.pcm16), 0};
                double sum = 0;
                const qsizetype n = chunk.pcm16.size() / 2;
                for (qsizetype i = 0; i < n; ++i) {
                    // Samples are 16-bit little-endian: the bytes 00 80 combine to 0x8000, which
                    // reads as -32768 once signed. An odd last byte is left out by the division
                    // above.
                    const double s =
                        qint16(quint16(quint8(chunk.pcm16[2 * i]) | (quint8(chunk.pcm16[2 * i + 1]) << 8)));
                    sum += s * s;
                }
                // Root mean square against full scale. A constant 16384 gives 20·log10(0.5), about
                // -6.0 dBFS. Zeros or an empty chunk give minus infinity; the divisor of at least
                // 1 keeps the empty case from becoming 0/0.
                chunk.levelDbfs = 20.0 * std::log10(std::sqrt(sum / double(std::max<qsizetype>(n, 1))) / 32768.0);
                const AudioPayload &h = chunk.header;
                // The script picks the status by sequence number alone, whatever the source.
                const QByteArray type = peer->behaviour.statusForSeq.count(h.seq)
                    ? peer->behaviour.statusForSeq.at(h.seq)
                    : QByteArray("archived");
                // A chunk delivered again after a reconnect is acknowledged again and counted,
                // but heard once.
                bool fresh = true;
                // Other scripted types leave the archive untouched and keep fresh true, so such a
                // chunk is still heard.
                if (type == "archived" || type == "deferred") {
                    fresh =
                        m_backend.archiveChunk(h.meeting_id,
                                               ArchivedChunk{h.source, h.seq, h.start_ms, h.end_ms, h.pcm16_encoding,
                                                             chunk.body.size(), chunk.levelDbfs, 0});
                }
                // This list records each decoded delivery for a known meeting, repeats included,
                // unlike the archive.
                m_chunks[h.meeting_id].push_back(chunk);
                if (fresh)
                    heard(m_chunks[h.meeting_id].back(), receivedAt);

                QJsonObject status{{u"type"_s, QString::fromLatin1(type)}, {u"meeting_id"_s, h.meeting_id}};
                // A skip status names the chunk in its message text alone, without the source and
                // seq fields.
                if (type == "skip") {
                    status.insert(u"message"_s, QString(u"scripted skip of seq "_s + QString::number(h.seq)));
                } else {
                    status.insert(u"source"_s, h.source);
                    status.insert(u"seq"_s, h.seq);
                    if (type == "error")
                        status.insert(u"message"_s, QString(u"scripted failure of seq "_s + QString::number(h.seq)));
                    // The scripted delay is added because the status leaves that much later: 3 ms
                    // of work and a delay of 200 ms report 203.
                    if (type == "archived")
                        status.insert(u"server_receive_to_ack_ms"_s, nowMs() - receivedAt + peer->behaviour.ackDelayMs);
                }
                // When withheld, the chunk has still been archived and heard; just the answer is
                // missing.
                if (!peer->behaviour.withholdAcks)
                    acknowledge(peer, compact(status));
            }
        } catch (const AudioFrameDecodeError &error) {
            refuseFrame(error.message(), std::nullopt);
        }
    }
    // Runs after the answer, so the message that reaches the limit is still processed. The state
    // is tested because sending the status may already have dropped the channel.
    if (peer->behaviour.dropAfterMessages >= 0 && peer->received >= peer->behaviour.dropAfterMessages && peer->socket
        && peer->socket->state() == QAbstractSocket::ConnectedState)
        drop(peer->socket, peer->behaviour.dropStyle);
    dropIfAcknowledgedEnough(peer);
}

// Drops once enough statuses have gone out and at least one message is still unanswered. With
// dropAfterAcks 2 and delayed statuses, 2 answered of 2 received keeps the channel open; a third
// message makes it 3 against 2 and drops it before its own status is sent.
void StandinRealtime::dropIfAcknowledgedEnough(AudioPeer *peer)
{
    if (peer->behaviour.dropAfterAcks >= 0 && peer->acknowledged >= peer->behaviour.dropAfterAcks
        && peer->received > peer->acknowledged && peer->socket
        && peer->socket->state() == QAbstractSocket::ConnectedState)
        drop(peer->socket, peer->behaviour.dropStyle);
}

// Applies reordering first and the delay second, then passes the status to sendAck. Reordering
// swaps statuses in pairs, so 1, 2, 3, 4 become 2, 1, 4, 3; an odd last one waits for a successor.
void StandinRealtime::acknowledge(AudioPeer *peer, QByteArray status)
{
    if (peer->behaviour.reorderAcks) {
        if (!peer->heldAck) {
            peer->heldAck = std::move(status);
            return;
        }
        const QByteArray first = *std::exchange(peer->heldAck, std::nullopt);
        // Switched off for the two nested calls, which would otherwise hold the statuses again
        // instead of passing them on.
        peer->behaviour.reorderAcks = false;
        acknowledge(peer, status);
        acknowledge(peer, first);
        peer->behaviour.reorderAcks = true;
        return;
    }
    if (peer->behaviour.ackDelayMs > 0) {
        // The peer record outlives its socket, so the guarded pointer tells the timer whether
        // there is still a channel to answer.
        QPointer<QWebSocket> socket = peer->socket;
        QTimer::singleShot(peer->behaviour.ackDelayMs, Qt::PreciseTimer, this, [this, peer, socket, status] {
            if (socket)
                sendAck(peer, status);
        });
        return;
    }
    sendAck(peer, status);
}

// The last step for every status, refusals included. A general hold parks it on the peer, and
// releaseAcknowledgements sends it through here again.
void StandinRealtime::sendAck(AudioPeer *peer, const QByteArray &status)
{
    if (!peer->socket)
        return;
    if (m_acksHeld) {
        peer->withheld.append(status);
        return;
    }
    // Malformed messages go out once per channel, just before its first status, and are not
    // counted as acknowledgements.
    if (!peer->firstAckSent) {
        peer->firstAckSent = true;
        for (const QByteArray &raw : std::as_const(peer->behaviour.malformedBeforeFirstAck))
            peer->socket->sendTextMessage(QString::fromUtf8(raw));
    }
    peer->socket->sendTextMessage(QString::fromUtf8(status));
    ++peer->acknowledged;
    dropIfAcknowledgedEnough(peer);
}

// Adds a chunk to the pending range of its meeting and source, announces a preview if wanted, and
// emits a segment once the range is long enough. Quiet chunks are ignored: they neither extend a
// range nor end it.
void StandinRealtime::heard(const ReceivedChunk &chunk, qint64 receivedAtMs)
{
    // Written as a negated comparison so that a level that is not a number also counts as silence.
    if (!(chunk.levelDbfs >= m_subtitleBehaviour.silenceDbfs))
        return;
    const AudioPayload &h = chunk.header;
    PendingRange &range = m_pending[{h.meeting_id, h.source}];
    // A negative start marks an empty range, the state it returns to after each segment.
    if (range.startMs < 0)
        range.startMs = h.start_ms;
    range.endMs = std::max(range.endMs, h.end_ms);
    const qsizetype n = chunk.pcm16.size() / 2;
    // Turns the level back into power and weights it by sample count, so that longer chunks count
    // for more. Two equally long chunks at -10 and -20 dBFS have powers 0.1 and 0.01, mean 0.055,
    // which is about -12.6 dBFS. Averaging the decibels would give -15.
    range.sumSquares += std::pow(10.0, chunk.levelDbfs / 10.0) * double(n);
    range.samples += n;
    // The times of the latest chunk replace earlier ones; the segment's timing is measured from
    // them.
    range.clientSentAtMs = h.client_sent_at_ms;
    range.receivedAtMs = receivedAtMs;

    if (m_subtitleBehaviour.previews) {
        // The revision rises with each preview of an utterance, while seq stays the same until the
        // segment is emitted.
        ++range.revision;
        const double level = 10.0 * std::log10(range.sumSquares / double(std::max<qint64>(range.samples, 1)));
        sendToSubtitles(h.meeting_id,
                        compact(QJsonObject{
                            {u"type"_s, u"preview"_s},
                            {u"meeting_id"_s, h.meeting_id},
                            {u"source"_s, h.source},
                            {u"seq"_s, range.utterance},
                            {u"revision"_s, range.revision},
                            {u"provider_revision"_s, range.revision},
                            {u"text"_s, heardText(u"正在听"_s, h.source, range.startMs, range.endMs, level)},
                            {u"translation"_s, u""_s},
                            {u"start_ms"_s, range.startMs},
                            {u"end_ms"_s, range.endMs},
                            {u"final"_s, false},
                        }));
    }
    // Measured from the first loud chunk's start to the furthest end, pauses included. With
    // segmentMs 1500, a chunk from 0 to 1000 waits and one ending at 2000 emits.
    if (range.endMs - range.startMs >= m_subtitleBehaviour.segmentMs)
        emitSegment(h.meeting_id, h.source, range);
}

// Turns a range into a segment, publishes it and empties the range. An empty range or an unknown
// meeting is left alone, so flushSegments may call this for any range.
void StandinRealtime::emitSegment(const QString &meetingID, const QString &source, PendingRange &range)
{
    if (range.startMs < 0 || !m_backend.meeting(meetingID))
        return;
    const double level = 10.0 * std::log10(range.sumSquares / double(std::max<qint64>(range.samples, 1)));
    // Scripted texts are used up in order, one per segment from whatever source; after the last
    // one the description of the sound returns.
    QString text = m_scriptedTexts.isEmpty() ? heardText(u"听到"_s, source, range.startMs, range.endMs, level)
                                             : m_scriptedTexts.takeFirst();
    Segment segment{0,
                    meetingID,
                    source,
                    speakerFor(source),
                    text,
                    u""_s,
                    range.startMs,
                    range.endMs,
                    1.0,
                    SegmentTiming{m_subtitleBehaviour.speechToTextMs, std::nullopt, range.clientSentAtMs,
                                  nowMs() - range.receivedAtMs}};
    // The mark stands in for a translation: for the target language "en" the text is repeated
    // behind "[en] ".
    const QString marked = u"["_s + m_backend.meeting(meetingID)->targetLang + u"] "_s + text;
    const int translationDelay = m_subtitleBehaviour.translationDelayMs;
    // Zero delay sends the translation with the segment. A positive delay publishes the segment
    // twice, first without it and then with it. A negative delay leaves it untranslated.
    if (translationDelay == 0) {
        segment.translation = marked;
        segment.timing->translation_ms = 0;
    }
    segment = publishSegment(segment);
    if (translationDelay > 0) {
        // The id is captured rather than a pointer, and the segment is looked up again when the
        // timer fires. If it is gone or has gained a translation meanwhile, nothing is sent.
        QTimer::singleShot(translationDelay, Qt::PreciseTimer, this, [this, id = segment.id, marked, translationDelay] {
            const Segment *stored = m_backend.segment(id);
            if (!stored || !stored->translation.isEmpty())
                return;
            Segment revised = *stored;
            revised.translation = marked;
            if (revised.timing)
                revised.timing->translation_ms = translationDelay;
            publishSegment(revised);
        });
    }
    // Read before the reset, which would lose it: the next utterance continues the numbering.
    const qint64 utterance = range.utterance + 1;
    range = PendingRange{};
    range.utterance = utterance;
}

// Runs when the backend finishes a meeting and emits what is pending however short it is.
// emitSegment empties a range in place without removing it from the map, so the loop stays valid.
void StandinRealtime::flushSegments(const QString &meetingID)
{
    for (auto &[key, range] : m_pending) {
        if (key.first == meetingID)
            emitSegment(meetingID, key.second, range);
    }
}

// Stores before sending, because the message must carry the id that the backend returns. The
// caller gets the segment with that id, which the delayed translation needs.
Segment StandinRealtime::publishSegment(Segment segment)
{
    segment.id = m_backend.addSegment(segment.meeting_id, segment);
    sendToSubtitles(segment.meeting_id, compact(segment.toJson()));
    return segment;
}

void StandinRealtime::sendEvent(const SubtitleEvent &event)
{
    sendToSubtitles(event.meeting_id, compact(event.toJson()));
}

void StandinRealtime::sendPreview(const SubtitlePreview &preview)
{
    sendToSubtitles(preview.meeting_id, compact(preview.toJson()));
}

void StandinRealtime::sendPreviewError(const SubtitlePreviewEvent &event)
{
    sendToSubtitles(event.meeting_id, compact(event.toJson()));
}

void StandinRealtime::sendHeartbeat(const QString &meetingID)
{
    sendToSubtitles(meetingID, "{\"type\":\"heartbeat\"}");
}

// The bytes are passed on as given, without being parsed, so a message need not be valid JSON.
void StandinRealtime::sendSubtitleMessage(const QString &meetingID, const QByteArray &message, bool binary)
{
    sendToSubtitles(meetingID, message, binary);
}

// Reaches the channels open for this meeting at this moment; nothing is queued for one that
// connects later.
void StandinRealtime::sendToSubtitles(const QString &meetingID, const QByteArray &message, bool binary)
{
    for (const auto &peer : m_subtitlePeers) {
        if (peer->socket && peer->meetingID == meetingID)
            send(peer.get(), message, binary);
    }
}

// Counts each message and drops the channel after the one that reaches the limit: with
// dropAfterMessages 1, the first message still goes out and the drop follows at once.
void StandinRealtime::send(SubtitlePeer *peer, const QByteArray &message, bool binary)
{
    if (!peer->socket)
        return;
    if (binary)
        peer->socket->sendBinaryMessage(message);
    else
        peer->socket->sendTextMessage(QString::fromUtf8(message));
    ++peer->sent;
    if (peer->behaviour.dropAfterMessages >= 0 && peer->sent >= peer->behaviour.dropAfterMessages
        && peer->socket->state() == QAbstractSocket::ConnectedState)
        drop(peer->socket, peer->behaviour.dropStyle);
}

} // namespace tavik::standin
