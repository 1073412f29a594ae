#pragma once

#include "core/audio/AudioChunk.h"
#include "core/audio/PcmChunker.h"
#include "core/backend/TavikClient.h"
#include "core/util/Clock.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {
class Wake;
}

namespace tavik::probe {

// Drives the real client end to end against a backend: health, meeting, both channels, a WAV
// streamed as "mic" and as "system", every acknowledgement, finish, segments, and figures.
class Probe : public QObject {
public:
    struct Options {
        QUrl server;
        std::optional<QString> apiKey;
        QByteArray pcm16;     // 16 kHz mono
        bool fast = false;    // as fast as the in-flight limit allows instead of real time
        bool quiet = false;   // no line per subtitle message
        QString sourceLang = QStringLiteral("auto");
        QString targetLang = QStringLiteral("zh");
    };

    explicit Probe(Options options);
    ~Probe() override;

    // 0 when every chunk was archived and the meeting finished; non-zero otherwise.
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
    QCoro::Task<void> uploadWorker(qint64 inFlightLimit);
    QCoro::Task<void> statusLoop();
    QCoro::Task<void> subtitleLoop();
    QCoro::Task<bool> waitFor(std::function<bool()> done, std::chrono::milliseconds limit);
    void feed(qint64 fromSample, qint64 toSample);
    void onChunk(const AudioChunk &chunk);
    void poke();
    void printFigures(double audioSeconds, double cpuSeconds) const;

    Options m_options;
    TavikClient m_client;
    std::unique_ptr<PcmChunker> m_micChunker;
    std::unique_ptr<PcmChunker> m_systemChunker;
    std::unique_ptr<WebSocketChannel> m_audio;
    std::unique_ptr<WebSocketChannel> m_subtitles;
    QString m_meetingID;
    std::map<std::pair<QString, qint64>, Record> m_records;
    std::vector<std::pair<QString, qint64>> m_queue;
    qsizetype m_queueHead = 0;
    int m_inFlight = 0;
    bool m_feedingDone = false;
    bool m_stopping = false;
    bool m_statusLoopEnded = false;
    bool m_subtitleLoopEnded = false;
    int m_failures = 0;
    int m_subtitleMessages = 0;
    Wake *m_waiter = nullptr;
};

} // namespace tavik::probe
