#pragma once

#include "core/backend/MeetingRequests.h"
#include "core/backend/MeetingSummary.h"
#include "core/backend/RememberedPerson.h"
#include "core/backend/Segment.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QFile;
class QTcpServer;
class QTcpSocket;

namespace tavik::standin {

// What a test asks the stand-in to do with the next calls of one route instead of (or before)
// answering normally.
struct ScriptedAnswer {
    std::optional<int> status; // answer with this status and `body` instead of the handler
    QByteArray body; // sent as it is: it need not be JSON, nor UTF-8
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers{}; // further header lines ("location", …)
    int delayMs = 0; // wait this long before answering
    bool closeWithoutAnswer = false; // drop the connection instead of answering
    // Carry the request out as usual first, then answer as scripted (or drop): a deletion whose
    // answer is lost, a 200 where the stand-in would say 204.
    bool applyFirst = false;

    // Answers with `code` and `body` instead of the handler.
    static ScriptedAnswer withStatus(int code, QByteArray body)
    {
        ScriptedAnswer answer;
        answer.status = code;
        answer.body = std::move(body);
        return answer;
    }
    // A failure status with a body of the backend's error shape.
    static ScriptedAnswer failing(int code) { return withStatus(code, R"({"detail":"scripted failure"})"); }
};

// One request as it arrived.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target; // path and query, as sent (still percent-encoded)
    QStringList pathSegments; // decoded
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// One archived audio chunk; the archive is keyed by source and sequence.
struct ArchivedChunk {
    QString source;
    qint64 seq = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString encoding;
    qint64 bytes = 0; // body as received
    double levelDbfs = 0; // -inf for digital silence
    qint64 duplicates = 0; // further deliveries of the same source and sequence
};

// What the translation-retry endpoint does with its next calls.
enum class RetryOutcome {
    translate, // fills the translation (marked as the stand-in's) and answers with the segment
    fail, // 502 with a JSON error
    otherMeeting, // answers with the segment moved to another meeting
    otherSegment, // answers with another segment id
    untranslated, // answers with the segment unchanged and retried false
};

// How the finish request is answered.
struct FinishBehaviour {
    int delayMs = 0; // the answer comes this much later
    std::optional<MeetingSummary> summary; // answered (and kept) in place of the stand-in's own
};

struct StandinMeeting {
    QString id;
    QString sourceLang;
    QString targetLang;
    std::vector<Segment> segments;
    bool finished = false;
    bool generateSummary = false;
    std::map<QString, qint64> lastSequences;
    std::optional<MeetingSummary> summary;
    QString stage = QStringLiteral("not_started");
    std::map<std::pair<QString, qint64>, ArchivedChunk> archive;
    qint64 duplicates = 0;
};

// A stand-in of the speech backend's HTTP side on 127.0.0.1. It keeps meetings, segments,
// summaries, the audio archive and the voice library (in memory, or in a state directory that
// survives a restart), checks what it receives (malformed requests get 400 and a JSON error), and
// can be scripted to fail. Test-only routes live under /_standin/. WebSocket upgrade requests on
// the same port are handed, unread, to the upgrade handler. Never recognises speech: texts are
// scripted or plain.
class StandinBackend : public QObject {
    Q_OBJECT

public:
    // With an API key, every request must carry "authorization: Bearer <key>".
    explicit StandinBackend(std::optional<QString> apiKey = std::nullopt, QObject *parent = nullptr);
    ~StandinBackend() override;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns false when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl origin() const;

    // The next `times` calls of `method` on `pathPattern` ("/meetings/*/finish"; "*" matches one
    // path segment) get `answer`.
    void script(const QByteArray &method, const QString &pathPattern, ScriptedAnswer answer, int times = 1);

    // The body of GET /health; the default passes every rule of the health contract.
    static QJsonObject defaultHealthBody();
    void setHealthBody(QJsonObject body) { m_health = std::move(body); }
    QJsonObject healthBody() const { return m_health; }

    // Keeps meetings, segments, the voice library and the audio archive in `directory`, loading
    // what an earlier process left there, so that a restart on the same port loses nothing.
    // Returns an error text, or nothing on success.
    std::optional<QString> setStateDirectory(const QString &directory);

    // Test fixtures and inspection. A segment whose id the meeting already has replaces it (a
    // revision); id 0 gets a new id.
    qint64 addSegment(const QString &meetingID, Segment segment);
    const Segment *segment(qint64 id) const;
    const StandinMeeting *meeting(const QString &id) const;
    // Meetings are named "meeting-<start>-<n>": <start> differs at every start of the stand-in, so
    // that a profile kept across runs never meets an identifier it has seen.
    QString addMeeting(const QString &sourceLang = QStringLiteral("auto"),
                       const QString &targetLang = QStringLiteral("zh"));
    // The identifier of the meeting created last; empty before the first.
    const QString &lastMeetingID() const { return m_lastMeetingID; }
    std::vector<RememberedPerson> people() const;

    // Stores a received chunk; returns false when its source and sequence were archived already
    // (counted as a duplicate, and kept once).
    bool archiveChunk(const QString &meetingID, const ArchivedChunk &chunk);
    // The archive answer of GET /_standin/meetings/<id>/archive.
    static QJsonObject archiveJson(const StandinMeeting &meeting);

    void setFinishBehaviour(FinishBehaviour behaviour) { m_finish = std::move(behaviour); }
    // Answers of the next finalization-status requests, one each, in order; afterwards the
    // meeting's own stage.
    void scriptFinalizationStages(const QStringList &stages) { m_stages.append(stages); }
    void scriptTranslationRetry(RetryOutcome outcome, int times = 1);
    // Applies a test script (JSON, see the README) through the handler set here; the realtime
    // side installs it. Returns an error text, or nothing.
    void setScriptHandler(std::function<std::optional<QString>(const QJsonObject &)> handler)
    {
        m_scriptHandler = std::move(handler);
    }
    std::optional<QString> applyScript(const QJsonObject &script);
    const QList<ReceivedRequest> &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // The requests of `method` to a path ending in `pathEnd` since the last clear.
    qsizetype receivedCount(const QByteArray &method, const QString &pathEnd) const;

    // Receives the socket of every WebSocket upgrade request with its handshake unread.
    void setUpgradeHandler(std::function<void(QTcpSocket *)> handler) { m_upgradeHandler = std::move(handler); }
    // Called with the meeting's id when a finish request arrives, before the meeting is finished.
    void setFinishHandler(std::function<void(const QString &)> handler) { m_finishHandler = std::move(handler); }
    const std::optional<QString> &apiKey() const { return m_apiKey; }
    static QByteArray reasonPhrase(int status);

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    // Another service reached through the backend, as a gateway: requests under "/<root>/…" and
    // "/_standin/<root>/…" go to `http` after the API key check (a response with status 0 is never
    // sent: the request is held), WebSocket upgrades under "/<root>/…" to `upgrade`, unread.
    struct Mount {
        QString root;
        std::function<Response(const ReceivedRequest &)> http;
        std::function<void(QTcpSocket *)> upgrade;
    };
    void mount(Mount mount) { m_mounts.append(std::move(mount)); }

private:
    const Mount *mountFor(const QStringList &path) const;

    struct Script {
        QByteArray method;
        QStringList pattern;
        ScriptedAnswer answer;
        int remaining = 0;
    };

    void accept();
    void readFrom(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Response &response, bool keepAlive);
    void finishExchange(QTcpSocket *socket, const ReceivedRequest &request, bool keepAlive);
    std::optional<ScriptedAnswer> takeScript(const ReceivedRequest &request);
    Response handle(const ReceivedRequest &request);
    Response handleMeeting(const ReceivedRequest &request, const QStringList &path);
    Response handleSegment(const ReceivedRequest &request, const QStringList &path);
    Response handlePeople(const ReceivedRequest &request, const QStringList &path);
    Response handleControl(const ReceivedRequest &request, const QStringList &path);
    Response finish(StandinMeeting &meeting, const FinishMeetingRequest &body);
    void changed();
    void loadState();
    QString markdown(const StandinMeeting &meeting) const;
    Segment *findSegment(qint64 id, StandinMeeting **owner = nullptr);

    QTcpServer *m_server;
    std::optional<QString> m_apiKey;
    QJsonObject m_health;
    std::map<QString, StandinMeeting> m_meetings;
    std::map<QString, RememberedPerson> m_people;
    QStringList m_peopleOrder;
    std::map<qint64, bool> m_manualSpeaker;
    QList<Script> m_scripts;
    QList<Mount> m_mounts;
    QList<ReceivedRequest> m_received;
    QMap<QTcpSocket *, bool> m_busy;
    std::function<void(QTcpSocket *)> m_upgradeHandler;
    std::function<void(const QString &)> m_finishHandler;
    std::function<std::optional<QString>(const QJsonObject &)> m_scriptHandler;
    FinishBehaviour m_finish;
    QStringList m_stages;
    QList<RetryOutcome> m_retryOutcomes;
    std::map<qint64, QString> m_enrolledSamples; // segment id -> person id
    QString m_stateDirectory;
    std::unique_ptr<QFile> m_archiveJournal;
    const QString m_meetingPrefix;
    QString m_lastMeetingID;
    qint64 m_nextMeeting = 1;
    qint64 m_nextSegment = 1;
    qint64 m_nextPerson = 1;
    qint64 m_nextSample = 1;
    qint64 m_libraryRevision = 0;
};

} // namespace tavik::standin
