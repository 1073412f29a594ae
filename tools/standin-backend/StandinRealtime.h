#pragma once

#include "StandinBackend.h"

#include "core/backend/AudioPayload.h"
#include "core/backend/SubtitleEvent.h"
#include "core/backend/SubtitlePreview.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace tavik::standin {

// How a channel is dropped: a TCP abort without a close frame, a close frame (1001), or each in
// turn, counted over every drop of the stand-in.
enum class DropStyle { abort, closeFrame, alternate };

// How the stand-in answers on the audio channels opened from now on.
struct AudioChannelBehaviour {
    int dropAfterMessages = -1; // drop the socket once this many messages have come in
    // Drop the socket once this many acknowledgements have gone out on it while a chunk still
    // waits for one: each channel confirms this much however the client bunches its sending.
    int dropAfterAcks = -1;
    int dropAfterMs = -1; // drop the socket this long after it opened
    DropStyle dropStyle = DropStyle::abort;
    int ackDelayMs = 0; // hold every acknowledgement this long
    bool withholdAcks = false; // store chunks but acknowledge none
    bool reorderAcks = false; // acknowledge each pair of chunks in reverse order
    std::map<qint64, QByteArray> statusForSeq; // seq -> "error", "deferred" or "skip" instead of "archived"
    QList<QByteArray> malformedBeforeFirstAck; // raw text messages sent ahead of the first acknowledgement
};

// How the stand-in talks on the subtitle channels opened from now on.
struct SubtitleChannelBehaviour {
    int dropAfterMessages = -1; // drop the socket once this many messages have gone out
    int dropAfterMs = -1; // drop the socket this long after it opened
    DropStyle dropStyle = DropStyle::abort;
    int heartbeatMs = 5000;
    int segmentMs = 2000; // one segment per this much audio of a source
    bool previews = true;
    QList<QByteArray> messagesOnOpen; // raw text messages sent as soon as the channel opens
    // Below 0 the stand-in's segments stay untranslated; 0 translates them at once; above 0 a
    // revision of the segment (same id) brings the translation this much later. Translations are
    // marked as the stand-in's ("[zh] …"), never passed off as real ones.
    int translationDelayMs = -1;
    // Chunks quieter than this (dBFS) are not heard at all, as a backend's voice detection would
    // skip them: silence makes no preview and no segment. Unset, every chunk is heard.
    double silenceDbfs = -std::numeric_limits<double>::infinity();
    // What the stand-in's segments report as their recognition time (it recognises nothing).
    int speechToTextMs = 0;
};

// One chunk as the stand-in stored it.
struct ReceivedChunk {
    AudioPayload header;
    QByteArray body;
    QByteArray pcm16; // decoded
    double levelDbfs = 0;
};

// The backend's realtime side on the stand-in's port: the audio channel ("/ws/audio"), which
// decodes and checks every frame and answers with status messages, and the subtitle channel of
// a meeting ("/ws/subtitles/<id>"), which sends previews, segments and heartbeats. Its transcript
// says plainly what it heard: source, time span and level. Scriptable faults for the client's
// failure paths.
class StandinRealtime : public QObject {
public:
    explicit StandinRealtime(StandinBackend &backend, QObject *parent = nullptr);
    ~StandinRealtime() override;

    // The next `times` upgrades of `channel` ("audio" or "subtitles") are refused with `status`,
    // or, with no status, read and never answered.
    void refuseUpgrades(const QString &channel, std::optional<int> status, int times = 1);
    // Every upgrade of `channel` ("audio", "subtitles", or empty for both) is refused with
    // `status` for the next `durationMs`.
    void refuseUpgradesFor(const QString &channel, int status, int durationMs);
    // Ends every refusal still scripted: a test on virtual time says when an outage is over.
    void acceptUpgrades() { m_refusals.clear(); }
    // Drops the open channels of `channel` ("audio", "subtitles", or empty for both) now.
    void dropChannels(const QString &channel, DropStyle style);
    // Holds every acknowledgement and status message of the audio channels until released, or
    // for `durationMs`; held messages go out on release to the channels still open (those of a
    // dropped channel are lost, as on a real server).
    void holdAcknowledgements(std::optional<int> durationMs = std::nullopt);
    void releaseAcknowledgements();
    bool acknowledgementsHeld() const { return m_acksHeld; }
    void setAudioBehaviour(AudioChannelBehaviour behaviour) { m_audioBehaviour = std::move(behaviour); }
    void setSubtitleBehaviour(SubtitleChannelBehaviour behaviour) { m_subtitleBehaviour = std::move(behaviour); }
    // Texts for the next segments, in place of the plain description of what was heard.
    void scriptSegmentTexts(QStringList texts) { m_scriptedTexts.append(texts); }
    // Sends a raw message on every open subtitle channel of the meeting (a malformed one too).
    void sendSubtitleMessage(const QString &meetingID, const QByteArray &message, bool binary = false);
    // Stores the segment in its meeting (id 0 gets a new id; a known id is a revision that
    // replaces it) and sends it; returns it as sent.
    Segment publishSegment(Segment segment);
    void sendEvent(const SubtitleEvent &event);
    void sendPreview(const SubtitlePreview &preview);
    void sendPreviewError(const SubtitlePreviewEvent &event);
    void sendHeartbeat(const QString &meetingID);

    const std::vector<ReceivedChunk> &chunks(const QString &meetingID) const;
    int refusedFrames() const { return m_refusedFrames; }
    int openAudioChannels() const;
    int openSubtitleChannels() const;
    // Channels accepted since the start, and channels the stand-in dropped.
    int acceptedAudioChannels() const { return m_acceptedAudio; }
    int acceptedSubtitleChannels() const { return m_acceptedSubtitles; }
    int droppedChannels() const { return m_drops; }
    // Turns what is pending of every source of the meeting into segments (also done at finish).
    void flushSegments(const QString &meetingID);

private:
    struct Refusal {
        QString channel; // empty: both
        std::optional<int> status;
        int remaining; // ignored while `until` runs
        std::optional<QDeadlineTimer> until;
    };
    struct AudioPeer {
        QPointer<QWebSocket> socket;
        AudioChannelBehaviour behaviour;
        int received = 0;
        int acknowledged = 0;
        bool firstAckSent = false;
        std::optional<QByteArray> heldAck; // reordering: the first of a pair
        QList<QByteArray> withheld; // while acknowledgements are held
    };
    struct SubtitlePeer {
        QPointer<QWebSocket> socket;
        QString meetingID;
        SubtitleChannelBehaviour behaviour;
        int sent = 0;
        QTimer *heartbeat = nullptr;
    };
    struct PendingRange {
        qint64 startMs = -1;
        qint64 endMs = 0;
        double sumSquares = 0;
        qint64 samples = 0;
        qint64 utterance = 1;
        qint64 revision = 0;
        qint64 clientSentAtMs = 0;
        qint64 receivedAtMs = 0;
    };

    void handleUpgrade(QTcpSocket *socket);
    void accept();
    void onAudioMessage(AudioPeer *peer, const QByteArray &message, bool isText);
    void acknowledge(AudioPeer *peer, QByteArray status);
    void sendAck(AudioPeer *peer, const QByteArray &status);
    void dropIfAcknowledgedEnough(AudioPeer *peer);
    void drop(QWebSocket *socket, DropStyle style);
    void scheduleDrop(QWebSocket *socket, int afterMs, DropStyle style);
    void heard(const ReceivedChunk &chunk, qint64 receivedAtMs);
    void emitSegment(const QString &meetingID, const QString &source, PendingRange &range);
    void sendToSubtitles(const QString &meetingID, const QByteArray &message, bool binary = false);
    void send(SubtitlePeer *peer, const QByteArray &message, bool binary = false);

    StandinBackend &m_backend;
    QWebSocketServer *m_server;
    AudioChannelBehaviour m_audioBehaviour;
    SubtitleChannelBehaviour m_subtitleBehaviour;
    QList<Refusal> m_refusals;
    QList<QPointer<QTcpSocket>> m_stalled;
    std::vector<std::unique_ptr<AudioPeer>> m_audioPeers;
    std::vector<std::unique_ptr<SubtitlePeer>> m_subtitlePeers;
    std::map<QString, std::vector<ReceivedChunk>> m_chunks;
    std::map<std::pair<QString, QString>, PendingRange> m_pending;
    QStringList m_scriptedTexts;
    int m_refusedFrames = 0;
    int m_acceptedAudio = 0;
    int m_acceptedSubtitles = 0;
    int m_drops = 0;
    bool m_acksHeld = false;
    int m_holdGeneration = 0;
};

} // namespace tavik::standin
