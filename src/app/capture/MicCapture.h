#pragma once

#include "app/capture/SoundServerLoss.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioChunk.h"
#include "core/session/MicDevice.h"
#include "core/util/Clock.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavik {

class CapturePermissions;
class PulseError;
class PcmChunker;
class PulseConnection;
class PulseRecordStream;
struct PulseSourceInfo;

class MicCaptureError : public Error {
public:
    enum class Case { noDevice, cannotAddInput, deviceSelectionMismatch };

    static MicCaptureError noDevice();
    static MicCaptureError cannotAddInput();
    static MicCaptureError deviceSelectionMismatch();

    Case kind() const { return m_kind; }
    bool operator==(const MicCaptureError &other) const { return m_kind == other.m_kind; }

private:
    MicCaptureError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}
    Case m_kind;
};

// Captures one input device (a sound-server source) as 16 kHz mono PCM16: a level per buffer and,
// when asked, numbered "mic" chunks. One capture at a time; start, stop and setMuted are called on
// the owner's thread, which runs an event loop. Callbacks run on the sound server's loop thread
// (the reconnection's on the owner's); they must hand their work on and never call back into this
// object.
class MicCapture {
public:
    using LevelCallback = std::function<void(float)>;
    using ChunkCallback = std::function<void(const AudioChunk &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    // `server` empty: the default sound server. `clock` must outlive the capture.
    explicit MicCapture(QString server = {});
    MicCapture(QString server, Clock &clock);
    ~MicCapture();
    MicCapture(const MicCapture &) = delete;
    MicCapture &operator=(const MicCapture &) = delete;

    // `deviceID` empty: the server's default source, unless that is the monitor of an output;
    // then the first microphone (noDevice when there is none). Without `onChunk` only levels are
    // reported and `chunkDurationMs` is only logged. `startMuted` is in force from the first
    // buffer. With `onSoundServer`, a server that goes away is waited for (see SoundServerEvent):
    // the capture reconnects to the same device on its own, and the time without audio becomes
    // silence in the chunks, in pieces while it lasts. Throws MicCaptureError, AudioMathError
    // (chunk duration) or PulseError (the server's own, also when it does not answer in time).
    void start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
               ErrorCallback onError, bool startMuted = false, SoundServerCallback onSoundServer = {});
    // The last, shorter chunk when flushing and audio was pending (with the silence of a server
    // still away). Throws PcmChunkerError when the pending audio cannot be flushed; the capture is
    // stopped in any case.
    std::optional<AudioChunk> stop(bool flushPendingAudio);
    void setMuted(bool muted);

    static QCoro::Task<bool> requestAccess(CapturePermissions &permissions);
    static QCoro::Task<bool> requestAccess();
    // Non-monitor sources, built-in ones first, otherwise in the server's order. Empty when the
    // server cannot be asked or does not answer within a few seconds.
    static std::vector<MicDevice> inputDevices(const QString &server = {});

private:
    struct Snapshot;
    void ensureConnection();
    // Owner's thread: `connection` replaces the current one (and its stream).
    void adoptConnection(std::unique_ptr<PulseConnection> connection);
    // Owner's thread: records `source` for the capture run `generation`.
    void openStream(const PulseSourceInfo &source, bool holdDevice, qint64 generation);
    void handle(const void *data, qsizetype bytes, qint64 generation, qint64 stream);
    void reportStreamEnd(qint64 generation, const PulseError &error, bool serverLost);
    // Owner's thread: reconnects after a lost server, retrying until stop().
    void beginReconnecting(qint64 generation);
    QCoro::Task<void> reconnect(qint64 generation, CancelToken token);
    // Owner's thread: records `source` of the server that came back, through `connection`.
    SoundServerLoss::Resumption resumeOn(std::unique_ptr<PulseConnection> connection,
                                         const std::optional<PulseSourceInfo> &source, const QString &deviceID,
                                         qint64 generation, int attempt);
    // State lock held: silence from the loss (or the last such fill) up to `now`.
    void fillSilenceLocked(Clock::MonotonicTime now);

    QString m_server;
    Clock &m_clock;
    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<PulseRecordStream> m_stream; // touched with the connection's lock held
    // The reconnection after a lost server; stop() cancels it.
    StoredTask m_reconnectTask;

    // Guarded by m_stateLock (taken after the connection's lock where both are needed).
    std::mutex m_stateLock;
    std::unique_ptr<PcmChunker> m_chunker;
    ErrorCallback m_onError;
    LevelCallback m_onLevel;
    qint64 m_captureGeneration = 0;
    bool m_conversionFailureReported = false;
    bool m_streamEndReported = false;
    bool m_isMuted = false;
    QString m_activeDeviceID;
    qint64 m_capturedBufferCount = 0;
    float m_peakMeterLevel = 0;
    bool m_receivedNonzeroPCM = false;
    std::vector<float> m_rawPeakByChannel;
    std::chrono::steady_clock::time_point m_lastCaptureDiagnosticAt;
    QByteArray m_scratch;
    SoundServerCallback m_onSoundServer;
    // From the loss of the server until the capture records again.
    bool m_awaitingServer = false;
    // How far the timeline holds audio while none comes: the loss, then each silence filled in.
    std::optional<Clock::MonotonicTime> m_silentSince;
    // Counts the streams opened; the one open at the loss may still hand over what it held.
    qint64 m_streamCount = 0;
    qint64 m_lostStream = 0;

    // The owner's thread's end of the hop from the loop thread; gone first, with what it queued.
    const std::unique_ptr<QObject> m_owner = std::make_unique<QObject>();
};

} // namespace tavik
