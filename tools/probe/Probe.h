#pragma once

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/TavikMeetingBackendClient.h"
#include "core/audio/AudioChunk.h"
#include "core/audio/PcmChunker.h"
#include "core/util/Clock.h"

#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {
class Wake;
}

namespace tavik::probe {

// Drives the real client end to end against a backend: health, meeting, both channels, a WAV
// streamed as "mic" and as "system" through the application's own meeting transport, which also
// reconnects dropped channels as the application does, the application's drain of every
// acknowledgement, finish, segments, and figures.
class Probe : public QObject, private MeetingTransportDelegate {
public:
    struct Options {
        QUrl server;
        std::optional<QString> apiKey;
        QByteArray pcm16; // 16 kHz mono
        bool fast = false; // as fast as the in-flight limit allows instead of real time
        bool quiet = false; // no line per subtitle message
        QString sourceLang = QStringLiteral("auto");
        QString targetLang = QStringLiteral("zh");
        // The whole run ends with a failure once this has passed, whatever the server does.
        std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    };

    explicit Probe(Options options);
    ~Probe() override;

    // 0 when every chunk the input makes was archived and the meeting finished; non-zero otherwise.
    QCoro::Task<int> run();

    // Called for every "sending audio" line of the client's transport log.
    void noteSentFrame(const QString &source, qint64 seq, const QString &encoding, qint64 audioBytes, qint64 pcmBytes);

private:
    struct Record {
        AudioChunk chunk;
        Clock::MonotonicTime cutAt;
        std::optional<Clock::MonotonicTime> sentAt;
        std::optional<Clock::MonotonicTime> answeredAt;
        QString status; // "archived", "error", "deferred", or empty while waiting
        QString encoding;
        qint64 compressedBytes = 0;
    };

    QCoro::Task<void> streamAudio(qint64 chunkMs);
    // Until `done` holds or the run's deadline has passed; false for the deadline.
    QCoro::Task<bool> waitFor(std::function<bool()> done);
    void feed(qint64 fromSample, qint64 toSample);
    // Says where the input stopped short and why; the run then fails.
    void feedingStopped(qint64 fedSamples, const QString &why);
    // Why nothing more will be archived, when the upload has stopped.
    QString uploadStopReason() const;
    void onChunk(const AudioChunk &chunk);
    void poke();
    // Every chunk of the input, per source, was cut, is in the capture fence and has been
    // archived, as the transport counts it.
    bool everyChunkArchived() const;
    // Cut and not yet confirmed: what the window and the queue hold.
    qint64 unconfirmedChunks() const;
    // Of the input's chunks (both sources), those the server has not confirmed, cut or not.
    qint64 unconfirmedOfInput() const;
    // What the application does before it finishes a meeting: the intake closed, every chunk
    // acknowledged. False, said why, when not.
    QCoro::Task<bool> drain();
    // Closes the channels, discards the meeting when asked, and gives the exit status.
    QCoro::Task<int> endRun(bool discard);
    bool uploadStopped() const;
    // The chunks still waiting for their acknowledgement, for the report of a failed drain.
    QString describeUnarchived() const;
    bool isPending(const QString &source, qint64 seq) const;
    void printFigures(double audioSeconds, double cpuSeconds) const;
    QString reconnectFigures() const;
    void deadlinePassed();

    // MeetingTransportDelegate: the probe plays a live meeting's owner.
    void transportNotice(const UserNotice &notice) override;
    void transportForcedFinish(const QString &message) override;
    void transportReconnectFailed(const QString &description) override;
    void transportAcknowledged(const AudioStatusMessage &status) override;
    void transportSegment(const Segment &segment) override;
    void transportPreview(const SubtitlePreview &preview) override;
    void transportEvent(const SubtitleEvent &event) override;
    void transportPreviewError(const SubtitlePreviewEvent &event) override;
    void transportBacklogWarning(qint64 pending) override;
    void transportDelayEpisodeStarted(const std::optional<QString> &uploadFailure) override;
    void transportDelayEpisodeRecovered() override;
    void transportBacklogFull(const QString &message) override;
    std::optional<QString> transportForcedFinishMessage() const override { return m_forcedFinishMessage; }
    void transportChannelFailed(const QString &channel, const QString &reason) override;

    Options m_options;
    std::shared_ptr<TavikMeetingBackendClient> m_backend;
    // Live while streaming, finishing while the acknowledgements are awaited: what the
    // application's phase is then, for the transport's reconnect; and the meeting once created.
    MeetingState m_meetingState = [] {
        MeetingState state;
        state.setPhase(MeetingPhase::live);
        return state;
    }();
    MeetingTransport m_transport{*this, m_meetingState, Clock::system()};
    std::unique_ptr<PcmChunker> m_micChunker;
    std::unique_ptr<PcmChunker> m_systemChunker;
    CancelSource m_cancel;
    bool m_deadlinePassed = false;
    Clock::MonotonicTime m_runStart;
    // When the channels last failed and no acknowledgement has come since.
    std::optional<Clock::MonotonicTime> m_droppedAt;
    std::chrono::milliseconds m_longestDropToAck{0};
    int m_channelFailures = 0;
    int m_reconnects = 0;
    int m_failedReconnects = 0;
    std::map<std::pair<QString, qint64>, Record> m_records;
    // The chunks the input makes per source, once the chunk duration is known.
    qint64 m_expectedPerSource = 0;
    bool m_feedingDone = false;
    // The whole input went to the chunkers.
    bool m_fedAll = false;
    // Per source, what went to the chunkers: the input, or less when feeding stopped short.
    qint64 m_fedSamples = 0;
    bool m_stopping = false;
    // Every chunk cut was archived when the drain ended: the only way to exit 0.
    bool m_archivedAll = false;
    int m_failures = 0;
    int m_subtitleMessages = 0;
    std::optional<QString> m_forcedFinishMessage;
    Wake *m_waiter = nullptr;
};

} // namespace tavik::probe
