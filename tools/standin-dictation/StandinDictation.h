#pragma once

#include "core/build/DictationIntegrity.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tavik::standin {

// How the stand-in misbehaves; it holds for every request and connection until replaced.
struct DictationScript {
    struct Injection {
        qint64 afterFrames = 0; // sent once this many audio frames have arrived (0: right after "ready")
        QByteArray message; // sent as one text frame, as it is
    };

    // Health: a status instead of the contract, a key left out, values replaced, no answer at all.
    std::optional<int> healthStatus;
    QString healthOmit;
    QJsonObject healthSet;
    bool healthStall = false;
    // Handshake: a refused upgrade, "ready" withheld or with another protocol, "error" instead.
    std::optional<int> refuseUpgrade;
    bool withholdReady = false;
    int readyProtocol = 2;
    bool handshakeError = false;
    std::optional<QString> handshakeErrorMessage;
    // Stream: stop reading, or drop the connection, after this many frames.
    std::optional<qint64> stopReadingAfter;
    std::optional<qint64> dropAfter;
    bool dropWithCloseFrame = true;
    // Messages sent on cue, and whether the plain per-second texts are sent.
    QList<Injection> inject;
    bool plainText = true;

    // Reads the JSON form (see the README); throws nothing: an error text instead.
    static std::optional<QString> fromJson(const QJsonObject &json, DictationScript &script);
};

// What one streaming connection sent and how it ended.
struct DictationStream {
    qint64 frames = 0;
    QList<qint64> frameBytes;
    qint64 bytes = 0;
    double sumSquares = 0;
    bool finished = false;
    // The polished text it committed so far, as its last segment or final said.
    QString polished;
    QStringList violations;
    std::optional<int> closeCode;

    double seconds() const { return double(bytes) / 32000.0; }
    // dBFS of everything heard; -inf for digital silence.
    double levelDbfs() const;
    QJsonObject toJson() const;
};

// A stand-in of the dictation service: the health contract and the streaming protocol, with every
// frame checked and texts that say plainly what was heard (never recognised speech). Serves on its
// own port, or mounted under a prefix by the stand-in backend. Main thread.
class StandinDictation : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QStringList path; // decoded segments below the mount: {"health"}, {"_standin","dictation","streams"}
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        bool hold = false; // never answer
    };

    explicit StandinDictation(DictationIntegrity integrity = DictationIntegrity::compiledIn(),
                              QObject *parent = nullptr);
    ~StandinDictation() override;

    // Serves "/health", "/ws/dictation" and "/_standin/dictation/…" on 127.0.0.1; port 0 picks one.
    bool listen(quint16 port = 0);
    quint16 port() const;

    Reply handle(const Request &request);
    // Takes a socket whose upgrade request is still unread; `mount` is the prefix its path
    // carries ("" or "/dictation").
    void handleUpgrade(QTcpSocket *socket, const QString &mount);

    void setScript(DictationScript script) { m_script = std::move(script); }
    const DictationScript &script() const { return m_script; }
    QJsonObject healthBody() const;
    const std::vector<std::unique_ptr<DictationStream>> &streams() const { return m_streams; }
    QJsonObject streamsJson() const;
    // Sends the "ready" the script withheld on every open stream, as a service that was slow to
    // start; returns how many streams got it.
    int releaseReady();

Q_SIGNALS:
    // Each text message as it leaves for a client.
    void textSent(const QByteArray &message);

private:
    struct Peer;

    void acceptRaw();
    void readRaw(QTcpSocket *socket);
    void acceptSocket();
    void onMessage(Peer *peer, const QByteArray &message, bool isText);
    void onAudio(Peer *peer, const QJsonObject &object);
    void onFinish(Peer *peer);
    void violation(Peer *peer, const QString &what);
    void sendText(Peer *peer, const QByteArray &message);
    void sendPlainSecond(Peer *peer, qint64 fromBytes, qint64 toBytes, double sumSquares);
    void sendInjections(Peer *peer);

    DictationIntegrity m_integrity;
    DictationScript m_script;
    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_sockets;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::vector<std::unique_ptr<DictationStream>> m_streams;
    QList<QPointer<QTcpSocket>> m_held;
};

} // namespace tavik::standin
