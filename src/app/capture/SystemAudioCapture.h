#pragma once

#include "app/capture/CaptureApp.h"
#include "app/capture/SoundServerLoss.h"
#include "app/capture/SystemAudioCaptureError.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioChunk.h"
#include "core/audio/SystemCaptureSignalMonitor.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavik {

class CapturePermissions;
class PulseError;
class Clock;
class PulseConnection;
class PulseTimer;
struct PulseActualFormat;
struct PulseSinkInputInfo;

// Captures the audio of one application (all its playback streams, mixed) as 16 kHz mono PCM16
// in numbered "system" chunks, and watches it for lasting digital silence. Each playback stream
// of the process is recorded through its own monitor stream; streams the application opens while
// capturing are picked up, streams it closes are let go. Start, stop and apps() are awaited on the
// owner's thread. All callbacks run on the sound server's loop thread (the capture's one serial
// queue; the reconnection's `restored` on the owner's); they must hand their work on and never
// wait on this object.
class SystemAudioCapture {
public:
    using LevelCallback = std::function<void(float)>;
    using ChunkCallback = std::function<void(const AudioChunk &)>;
    using SignalTransitionCallback = std::function<void(const SystemCaptureSignalTransition &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    // `server` empty: the default sound server. `permissions` and `clock` must outlive the capture.
    explicit SystemAudioCapture(QString server = {});
    SystemAudioCapture(QString server, CapturePermissions &permissions, Clock &clock);
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture &) = delete;
    SystemAudioCapture &operator=(const SystemAudioCapture &) = delete;

    // Returns the application being captured. With `onSoundServer`, a server that goes away is
    // waited for (see SoundServerEvent): the capture reconnects on its own and follows the
    // application's streams on the server that came back, and the mix stands in silence meanwhile,
    // as for an application that plays nothing. Throws SystemAudioCaptureError, AudioMathError
    // (chunk duration), CaptureShutdownError (the opening stop), PulseError (the server's own) or
    // CancelledError when the capture is destroyed while it starts.
    QCoro::Task<CaptureApp> start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                                  SignalTransitionCallback onSignalTransition, ErrorCallback onError,
                                  SoundServerCallback onSoundServer = {});
    // The tail chunk when flushing. Throws CaptureShutdownError.
    QCoro::Task<std::optional<AudioChunk>> stop(bool flushPendingAudio);

    // The capturable applications in display order, without this process.
    static QCoro::Task<std::vector<CaptureApp>> apps(QString server, CapturePermissions &permissions);
    static QCoro::Task<std::vector<CaptureApp>> apps();
    static bool requestScreenCaptureAccess(CapturePermissions &permissions);

    // Throws SystemAudioCaptureError::unsupportedAudioFormat unless the layout is 16 kHz mono
    // Float32 or little-endian Int16.
    static void validate(const PulseActualFormat &format);

private:
    struct ActiveCapture;
    struct Source;
    struct Content;

    static Content loadContent(PulseConnection &connection);
    // Pool thread: `connection` when it still works, else a new one, and what the server plays.
    static std::pair<std::shared_ptr<PulseConnection>, Content>
    connectAndLoad(std::shared_ptr<PulseConnection> connection, const QString &server);
    // Owner's thread: makes `connection` this capture's own, with its event handlers.
    void adopt(std::shared_ptr<PulseConnection> connection);
    // Loop thread (or lock held) from here on.
    // `corked`: the server reports the stream paused.
    void attach(ActiveCapture &capture, quint32 sinkInput, bool corked);
    void detach(ActiveCapture &capture, quint32 sinkInput);
    void followCork(ActiveCapture &capture, quint32 sinkInput, bool corked);
    void onSinkInputAppeared(quint32 index);
    void onSourceData(quint64 generation, quint32 sinkInput, const void *data, qsizetype bytes);
    void onSourceEnded(quint64 generation, quint32 sinkInput);
    void onServerLost(const PulseError &error);
    // Owner's thread: reconnects after a lost server, retrying until stop().
    void beginReconnecting(quint64 generation);
    QCoro::Task<void> reconnect(quint64 generation, CancelToken token);
    // Owner's thread: follows the application on the server that came back, through `connection`.
    SoundServerLoss::Resumption resumeOn(std::shared_ptr<PulseConnection> connection, quint64 generation, int attempt);
    // Owner's thread: moves the waiting capture onto `connection` and attaches the application's
    // streams there. False when the capture ended meanwhile.
    bool moveOnto(std::shared_ptr<PulseConnection> connection, quint64 generation);
    void tick(quint64 generation);
    void pump(ActiveCapture &capture, bool drainAll);
    void emitMixed(ActiveCapture &capture, const std::vector<float> &mix);
    void fail(ActiveCapture &capture, const QString &description);
    void buryStreams(ActiveCapture &capture);

    QString m_server;
    CapturePermissions &m_permissions;
    Clock &m_clock;
    // Replaced on the owner's thread only; shared with a start's pool job while it runs.
    std::shared_ptr<PulseConnection> m_connection;
    std::unique_ptr<ActiveCapture> m_active; // the connection's lock guards it
    // Expires with this object, for coroutines that resume after it is gone.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    quint64 m_nextGeneration = 0;
    // The reconnection after a lost server; stop() cancels it.
    StoredTask m_reconnectTask;
    // The owner's thread's end of the hop from the loop thread; gone first, with what it queued.
    const std::unique_ptr<QObject> m_owner = std::make_unique<QObject>();
};

} // namespace tavik
