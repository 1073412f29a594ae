#pragma once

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
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tavik::standin {

// What a test asks the stand-in to do with the next calls of one route instead of (or before)
// answering normally.
struct ScriptedAnswer {
    std::optional<int> status;            // answer with this status and `body` instead of the handler
    QByteArray body;                      // sent as it is: it need not be JSON, nor UTF-8
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers; // further header lines ("location", …)
    int delayMs = 0;                      // wait this long before answering
    bool closeWithoutAnswer = false;      // drop the connection instead of answering
};

// One request as it arrived.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target;                    // path and query, as sent (still percent-encoded)
    QStringList pathSegments;             // decoded
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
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
};

// A stand-in of the speech backend's HTTP side on 127.0.0.1. It keeps meetings, segments,
// summaries and the voice library in memory, checks what it receives (malformed requests get 400
// and a JSON error), and can be scripted to fail. WebSocket upgrade requests on the same port are
// handed, unread, to the upgrade handler. Never recognises speech: texts are scripted or plain.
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

    // Test fixtures and inspection.
    qint64 addSegment(const QString &meetingID, Segment segment);
    const StandinMeeting *meeting(const QString &id) const;
    QString addMeeting(const QString &sourceLang = QStringLiteral("auto"),
                       const QString &targetLang = QStringLiteral("zh"));
    std::vector<RememberedPerson> people() const;
    const QList<ReceivedRequest> &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // Receives the socket of every WebSocket upgrade request with its handshake unread.
    void setUpgradeHandler(std::function<void(QTcpSocket *)> handler) { m_upgradeHandler = std::move(handler); }

    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

private:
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
    QList<ReceivedRequest> m_received;
    QMap<QTcpSocket *, bool> m_busy;
    std::function<void(QTcpSocket *)> m_upgradeHandler;
    qint64 m_nextMeeting = 1;
    qint64 m_nextSegment = 1;
    qint64 m_nextPerson = 1;
    qint64 m_nextSample = 1;
    qint64 m_libraryRevision = 0;
};

} // namespace tavik::standin
