/*
 * Records a sound-server source and turns its float buffers into PCM16 levels or chunks. start()
 * opens the stream on the owner's thread, and handle() then receives buffers on the loop thread.
 * Every run has a generation number, which start() and stop() raise so that late callbacks of an
 * earlier run are dropped. A lost server goes through reportStreamEnd() to a queued
 * beginReconnecting(), and resumeOn() opens a new stream within the same run while silence fills
 * the gap. Where both locks are needed, the connection's is taken before m_stateLock.
 */
#include "app/capture/MicCapture.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/MicSourceChoice.h"
#include "app/capture/SoundServerReconnection.h"
#include "core/audio/AudioMath.h"
#include "core/audio/MicrophoneMutePolicy.h"
#include "core/audio/PcmChunker.h"
#include "core/audio/PcmConversion.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseRecordStream.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// 50 ms at 16 kHz: twenty levels a second are plenty for a meter, and a chunk's last sample
// arrives at most this late. Chunk timing follows the sample count, not the callbacks.
constexpr quint32 kFramesPerBuffer = 800;
// Least time between two signal log lines of a run; with 50 ms buffers that is about one line per
// hundred buffers.
constexpr auto kDiagnosticInterval = std::chrono::seconds(5);
// The device list is read on the owner's thread: a server that does not answer soon is left be.
constexpr auto kDeviceListTimeout = std::chrono::seconds(2);

// Used for the first connection and for each reconnection attempt. A connect that fails throws out
// of here, so a caller gets either a connected object or none.
std::unique_ptr<PulseConnection> connectForCapture(const QString &server)
{
    auto connection =
        std::make_unique<PulseConnection>(u"tavik microphone"_s, server, PulseConnection::LoopThread::sharedForCapture);
    connection->connect(PulseConnection::defaultTimeout);
    return connection;
}

} // namespace

MicCaptureError MicCaptureError::noDevice()
{
    return MicCaptureError(Case::noDevice, u"未找到麦克风"_s);
}

MicCaptureError MicCaptureError::cannotAddInput()
{
    return MicCaptureError(Case::cannotAddInput, u"无法启动麦克风采集"_s);
}

MicCaptureError MicCaptureError::deviceSelectionMismatch()
{
    return MicCaptureError(Case::deviceSelectionMismatch,
                           u"麦克风实际输入设备与所选设备不一致，请重新选择麦克风后再试。"_s);
}

// Values for one signal log line, copied while m_stateLock is held so that formatting and logging
// happen after it is released.
struct MicCapture::Snapshot {
    qint64 buffers = 0;
    float level = 0;
    float peak = 0;
    bool nonzero = false;
    std::vector<float> rawPeaks;
    QString device;
};

MicCapture::MicCapture(QString server) : MicCapture(std::move(server), Clock::system()) {}

MicCapture::MicCapture(QString server, Clock &clock) : m_server(std::move(server)), m_clock(clock) {}

// stop() cancels the reconnection and releases the stream under the connection's lock while all
// members still exist. An exception leaving a destructor would end the program, hence the catch.
MicCapture::~MicCapture()
{
    try {
        stop(false);
    } catch (...) {
        // Nothing is flushed, so nothing can fail here.
    }
}

// Keeps a connection that is still ready, so repeated starts need not connect again. Expects that
// no stream is open, which start() ensures by calling stop() first.
void MicCapture::ensureConnection()
{
    if (m_connection) {
        // This lock ends with the block: it refers to the connection, which must not be destroyed
        // below while the lock is held.
        PulseLock lock(*m_connection);
        if (m_connection->isReady())
            return;
    }
    m_connection.reset();
    adoptConnection(connectForCapture(m_server));
}

void MicCapture::adoptConnection(std::unique_ptr<PulseConnection> connection)
{
    // The old stream belongs to the old connection, so it goes first and under that connection's
    // lock; the assignment below then destroys the connection itself.
    if (m_connection && m_stream) {
        PulseLock lock(*m_connection);
        m_stream.reset();
    }
    m_connection = std::move(connection);
    PulseLock lock(*m_connection);
    // A connection can serve several runs, so the handler reads the generation at the time of the
    // loss instead of capturing one here. A loss between two runs finds no callbacks set and is
    // not reported.
    m_connection->setOnDisconnected([this](const PulseError &error) {
        qint64 generation;
        {
            const std::lock_guard state(m_stateLock);
            generation = m_captureGeneration;
        }
        reportStreamEnd(generation, error, true);
    });
}

// Used by start() and by resumeOn(), in both cases after m_connection is in place. Only a failure
// to create the stream becomes cannotAddInput; what connecting or waiting throws reaches the
// caller unchanged.
void MicCapture::openStream(const PulseSourceInfo &source, bool holdDevice, qint64 generation)
{
    PulseLock lock(*m_connection);
    try {
        m_stream = std::make_unique<PulseRecordStream>(*m_connection, u"microphone"_s, PulseStreamFormat{});
    } catch (const PulseError &) {
        throw MicCaptureError::cannotAddInput();
    }
    qint64 stream;
    {
        const std::lock_guard state(m_stateLock);
        // Numbers the streams across runs. After a reconnection the generation is unchanged, so
        // this number is what tells the new stream's buffers from those of the lost one.
        stream = ++m_streamCount;
    }
    m_stream->setOnData(
        [this, generation, stream](const void *data, qsizetype bytes) { handle(data, bytes, generation, stream); });
    // The stream fails with its connection when the server goes away; only then is it waited for.
    m_stream->setOnStateChanged([this, generation, connection = m_connection.get()](PulseRecordStream::State state) {
        // The third argument decides the outcome: with the connection still ready, only the stream
        // failed and the run ends with an error; otherwise the loss counts as the server's and can
        // be waited for.
        if (state == PulseRecordStream::State::failed)
            reportStreamEnd(generation, m_stream->lastError(), !connection->isReady());
    });
    // A chosen device is held to: the server may not quietly record another one instead.
    m_stream->connect(source.name, kFramesPerBuffer * sizeof(float), holdDevice);
    m_stream->waitUntilReady();
}

void MicCapture::start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                       ErrorCallback onError, bool startMuted, SoundServerCallback onSoundServer)
{
    // Ends a run still going and discards its pending audio. It also releases the stream, which
    // ensureConnection() relies on when it replaces a dead connection.
    stop(false);
    ensureConnection();

    if (!deviceID.isEmpty()) {
        qCInfo(lcMicCapture).noquote() << u"selecting input device uid=%1 voice_processing=false"_s.arg(deviceID);
    }
    std::optional<PulseSourceInfo> source;
    {
        PulseLock lock(*m_connection);
        source = MicSourceChoice::forDevice(*m_connection, deviceID);
    }
    if (!source)
        throw MicCaptureError::noDevice();
    const quint32 inputRate = source->sampleRate;
    const quint32 inputChannels = source->channels;

    qCInfo(lcMicCapture).noquote()
        << u"starting mic capture device=%1 sample_rate=%2 channels=%3 chunking=%4 chunk_ms=%5 voice_processing=false"_s
               .arg(deviceID)
               .arg(QString::number(static_cast<double>(inputRate), 'f', 6))
               .arg(inputChannels)
               .arg(boolText(static_cast<bool>(onChunk)))
               .arg(chunkDurationMs);

    // Built before the run's state is touched, so a rejected chunk duration throws without leaving
    // a half-started run. It takes copies of the callbacks, so it must also come before onLevel is
    // moved below.
    std::unique_ptr<PcmChunker> chunker;
    if (onChunk)
        chunker = std::make_unique<PcmChunker>(u"mic"_s, chunkDurationMs, onLevel, onChunk, m_clock);

    qint64 generation;
    {
        // The whole state is set before the stream opens, because the first buffer can arrive on
        // the loop thread before openStream() returns. Setting the mute flag here is what makes
        // startMuted hold from that buffer on.
        const std::lock_guard state(m_stateLock);
        generation = ++m_captureGeneration;
        m_chunker = std::move(chunker);
        m_onError = std::move(onError);
        m_onLevel = std::move(onLevel);
        m_conversionFailureReported = false;
        m_streamEndReported = false;
        m_isMuted = startMuted;
        m_activeDeviceID = deviceID;
        m_capturedBufferCount = 0;
        m_peakMeterLevel = 0;
        m_receivedNonzeroPCM = false;
        // The server mixes the device down to the one channel we record.
        m_rawPeakByChannel.assign(1, 0.0f);
        m_lastCaptureDiagnosticAt = m_clock.monotonicNow();
        m_onSoundServer = std::move(onSoundServer);
        m_awaitingServer = false;
        m_silentSince.reset();
    }

    try {
        openStream(*source, !deviceID.isEmpty(), generation);
    } catch (...) {
        // Clears the state set above, so that a failed start leaves no callbacks behind. The inner
        // catch keeps an error from the cleanup from replacing the one that is rethrown.
        try {
            stop(false);
        } catch (...) {
        }
        throw;
    }

    // With the default source no particular device was promised, so there is nothing to compare.
    if (deviceID.isEmpty())
        return;
    // Verify against a fresh listing, now that the stream runs.
    bool present = false;
    QString actualName;
    quint32 expectedIndex = 0;
    quint32 actualIndex = 0;
    {
        PulseLock lock(*m_connection);
        const auto verified = MicSourceChoice::find(PulseIntrospection::sources(*m_connection), deviceID);
        present = verified.has_value();
        expectedIndex = verified ? verified->index : 0;
        actualName = m_stream->deviceName();
        actualIndex = m_stream->deviceIndex();
    }
    if (!present) {
        stop(false);
        throw MicCaptureError::noDevice();
    }
    // Both must match: a source that was removed and created again can carry the same name under
    // another index. An expected index of 0 for a missing device does not get this far, as that
    // case has thrown above.
    if (actualName == deviceID && actualIndex == expectedIndex) {
        qCInfo(lcMicCapture).noquote() << u"microphone input device verified uid=%1 device_id=%2"_s.arg(deviceID).arg(
            actualIndex);
        return;
    }
    qCCritical(lcMicCapture).noquote()
        << u"microphone input device mismatch requested=%1 expected_id=%2 actual_id=%3 status=0"_s.arg(deviceID)
               .arg(expectedIndex)
               .arg(actualIndex);
    stop(false);
    throw MicCaptureError::deviceSelectionMismatch();
}

// Runs on the loop thread for each buffer; null `data` with a byte count marks a hole. State
// changes happen under m_stateLock, while logging and the direct callbacks wait until it is
// released. An exception to that is the chunker, which is fed with the lock held.
void MicCapture::handle(const void *data, qsizetype bytes, qint64 generation, qint64 stream)
{
    ErrorCallback conversionError;
    LevelCallback levelOnly;
    std::optional<Snapshot> snapshot;
    float level = 0;
    bool conversionFailed = false;
    {
        const std::lock_guard state(m_stateLock);
        if (generation != m_captureGeneration)
            return;
        // The first audio of the server that came back: the time without one is silence.
        if (m_silentSince && stream > m_lostStream) {
            fillSilenceLocked(m_clock.monotonicNow());
            m_silentSince.reset();
        }
        const qsizetype frames = bytes / qsizetype(sizeof(float));
        // A buffer must hold whole floats: 3200 bytes are 800 frames, while 3202 bytes leave a
        // remainder of 2 and count as a failed conversion. Each such buffer is logged, but the
        // error callback runs once per run.
        if (frames == 0 || bytes % qsizetype(sizeof(float)) != 0) {
            conversionFailed = true;
            if (!m_conversionFailureReported) {
                m_conversionFailureReported = true;
                conversionError = m_onError;
            }
        } else {
            // A hole is audio the server lost: silence keeps the timeline whole.
            m_scratch.resize(0);
            if (data) {
                PcmConversion::appendPcm16(m_scratch, static_cast<const float *>(data), frames);
                const auto *samples = static_cast<const float *>(data);
                // Taken from the floats as they arrive, before the conversion to PCM16, so the log
                // can show the device's signal apart from the converted level.
                float rawPeak = m_rawPeakByChannel[0];
                for (qsizetype i = 0; i < frames; ++i) {
                    const float magnitude = std::fabs(samples[i]);
                    if (magnitude > rawPeak)
                        rawPeak = magnitude;
                }
                m_rawPeakByChannel[0] = rawPeak;
            } else {
                // Two zero bytes per PCM16 sample, so a hole of 800 frames becomes 1600 bytes and
                // takes as much time as recorded audio would.
                m_scratch.fill('\0', 2 * frames);
            }
            level = AudioMath::meterLevel(m_scratch);

            ++m_capturedBufferCount;
            m_peakMeterLevel = std::max(m_peakMeterLevel, level);
            if (!m_receivedNonzeroPCM)
                m_receivedNonzeroPCM = std::any_of(m_scratch.cbegin(), m_scratch.cend(), [](char b) { return b != 0; });

            const auto now = m_clock.monotonicNow();
            // The first buffer is logged at once, which shows early whether a signal arrives. The
            // peaks and the nonzero flag start over after each line and so cover one interval; the
            // buffer count runs on for the whole run.
            if (m_capturedBufferCount == 1 || now - m_lastCaptureDiagnosticAt >= kDiagnosticInterval) {
                snapshot = Snapshot{m_capturedBufferCount, level,           m_peakMeterLevel, m_receivedNonzeroPCM,
                                    m_rawPeakByChannel,    m_activeDeviceID};
                m_lastCaptureDiagnosticAt = now;
                m_peakMeterLevel = 0;
                m_receivedNonzeroPCM = false;
                std::fill(m_rawPeakByChannel.begin(), m_rawPeakByChannel.end(), 0.0f);
            }

            // Muting enters only here: the level, the peaks and the nonzero flag above come from
            // the unmuted samples. With a chunker the level callback was handed to it in start(),
            // so it is called directly only without one. m_stateLock is held during append(), so a
            // callback made from inside it that called setMuted() or stop() would wait for a mutex
            // its own thread holds.
            if (m_chunker)
                m_chunker->append(MicrophoneMutePolicy::transportPCM16(m_scratch, m_isMuted), AudioMath::sampleRate);
            else
                levelOnly = m_onLevel;
        }
    }

    if (conversionFailed) {
        qCCritical(lcMicCapture).noquote()
            << u"microphone audio conversion returned no pcm16 frames generation=%1"_s.arg(generation);
        if (conversionError)
            conversionError(u"麦克风音频转换失败"_s);
        return;
    }
    if (snapshot) {
        QStringList peaks;
        for (float peak : snapshot->rawPeaks)
            peaks << QString::asprintf("%.5f", static_cast<double>(peak));
        qCInfo(lcMicCapture).noquote()
            << u"microphone capture signal buffers=%1 level_pct=%2 peak_pct=%3 nonzero_pcm=%4 raw_peak_by_channel=%5 device=%6"_s
                   .arg(snapshot->buffers)
                   .arg(static_cast<qint64>(snapshot->level * 100))
                   .arg(static_cast<qint64>(snapshot->peak * 100))
                   .arg(boolText(snapshot->nonzero))
                   .arg(peaks.join(u','))
                   .arg(snapshot->device);
    }
    if (levelOnly)
        levelOnly(level);
}

// Chooses between waiting for the server and ending with an error. A lost server with an
// onSoundServer callback starts a reconnection; anything else goes to onError, once per run. After
// stop() both callbacks are null, so nothing is reported.
void MicCapture::reportStreamEnd(qint64 generation, const PulseError &error, bool serverLost)
{
    ErrorCallback onError;
    SoundServerCallback onSoundServer;
    {
        const std::lock_guard state(m_stateLock);
        if (generation != m_captureGeneration || m_streamEndReported)
            return;
        if (serverLost && m_onSoundServer) {
            // The context and its stream both report the one loss.
            if (m_awaitingServer)
                return;
            m_awaitingServer = true;
            // Buffers of streams up to this number do not end the silence; only a stream opened
            // later does.
            m_lostStream = m_streamCount;
            // Still set when the server goes away again before the restored stream has delivered
            // audio. The silence then runs on from the earlier point, and no time drops out of the
            // chunks.
            if (!m_silentSince)
                m_silentSince = m_clock.monotonicNow();
            onSoundServer = m_onSoundServer;
        } else {
            if (!m_onError)
                return;
            m_streamEndReported = true;
            onError = m_onError;
        }
    }
    if (onSoundServer) {
        qCCritical(lcMicCapture).noquote()
            << u"microphone sound server lost, reconnecting generation=%1 error=%2"_s.arg(generation)
                   .arg(describeErrorForLog(error));
        // The reconnection task is started and cancelled on the owner's thread, so the call is
        // queued there instead of being made from the loop thread. With m_owner as its context,
        // the queued call is dropped once this object is gone.
        QMetaObject::invokeMethod(
            m_owner.get(), [this, generation] { beginReconnecting(generation); }, Qt::QueuedConnection);
        onSoundServer(SoundServerEvent::lost);
        return;
    }
    qCCritical(lcMicCapture).noquote() << u"microphone stream stopped error=%1"_s.arg(describeErrorForLog(error));
    onError(u"麦克风音频已停止: "_s + error.description());
}

// Without a chunker only the time mark moves on. Calling it when no silence is open, or twice for
// the same moment, does nothing.
void MicCapture::fillSilenceLocked(Clock::MonotonicTime now)
{
    if (!m_silentSince || now <= *m_silentSince)
        return;
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(now - *m_silentSince).count();
    // At 16 kHz a gap of 1,000,050 microseconds gives 16,000 whole frames. The mark then moves on
    // by 1,000,000 microseconds, and the remaining 50 count towards the next fill.
    const qint64 frames = usec * AudioMath::sampleRate / 1'000'000;
    if (frames <= 0)
        return;
    // Advanced by the frames filled, so that no fraction of a sample is lost between two fills.
    *m_silentSince += std::chrono::microseconds(frames * 1'000'000 / AudioMath::sampleRate);
    qCDebug(lcMicCapture).noquote() << u"microphone silence filled frames=%1 chunking=%2"_s.arg(frames).arg(
        boolText(m_chunker != nullptr));
    if (m_chunker)
        m_chunker->append(QByteArray(2 * frames, '\0'), AudioMath::sampleRate);
}

// Checks again because the call was queued: stop() or a new start() may have run since the loss,
// and the server is then no longer awaited for this generation.
void MicCapture::beginReconnecting(qint64 generation)
{
    {
        const std::lock_guard state(m_stateLock);
        if (generation != m_captureGeneration || !m_awaitingServer)
            return;
    }
    m_reconnectTask.start([this, generation](CancelToken token) { return reconnect(generation, token); });
}

// Supplies the steps of the shared reconnection loop: prepare keeps the silence up to date and
// answers false once the run is over, connect makes a connection and looks up the device, and
// resume puts both to use.
QCoro::Task<void> MicCapture::reconnect(qint64 generation, CancelToken token)
{
    QString deviceID;
    SoundServerCallback onSoundServer;
    {
        const std::lock_guard state(m_stateLock);
        deviceID = m_activeDeviceID;
        onSoundServer = m_onSoundServer;
    }
    const auto prepare = [this, generation] {
        // The meeting's timeline goes on while the server is away.
        const std::lock_guard state(m_stateLock);
        if (generation != m_captureGeneration)
            return false;
        fillSilenceLocked(m_clock.monotonicNow());
        return true;
    };
    // Captures copies of the server and device names and not `this`, so a slow connection attempt
    // touches none of the capture's state.
    const auto connect = [server = m_server, deviceID] {
        std::unique_ptr<PulseConnection> connection = connectForCapture(server);
        std::optional<PulseSourceInfo> source;
        {
            PulseLock lock(*connection);
            source = MicSourceChoice::forDevice(*connection, deviceID);
        }
        return std::make_pair(std::move(connection), std::move(source));
    };
    const auto resume = [this, generation, deviceID](auto found, int attempt) {
        return resumeOn(std::move(found.first), found.second, deviceID, generation, attempt);
    };
    return SoundServerLoss::reconnect(m_clock, std::move(token), lcMicCapture, u"microphone"_s, prepare, connect,
                                      resume, std::move(onSoundServer));
}

// Answers retry when the device is missing, the stream does not open or the server has gone again,
// and ended when the run was stopped meanwhile. Only restored clears m_awaitingServer; until then
// further losses are ignored by reportStreamEnd().
SoundServerLoss::Resumption MicCapture::resumeOn(std::unique_ptr<PulseConnection> connection,
                                                 const std::optional<PulseSourceInfo> &source, const QString &deviceID,
                                                 qint64 generation, int attempt)
{
    if (!source) {
        qCInfo(lcMicCapture).noquote()
            << u"microphone sound server back without the device attempt=%1 device=%2"_s.arg(attempt).arg(deviceID);
        return SoundServerLoss::Resumption::retry;
    }
    // Must precede openStream(), which creates its stream on m_connection.
    adoptConnection(std::move(connection));
    try {
        openStream(*source, !deviceID.isEmpty(), generation);
    } catch (const Error &error) {
        qCWarning(lcMicCapture).noquote()
            << u"microphone stream after reconnect failed attempt=%1 error=%2"_s.arg(attempt).arg(
                   describeErrorForLog(error));
        PulseLock lock(*m_connection);
        // The failed stream is dropped under its connection's lock. The connection itself stays
        // until the next attempt or start replaces it.
        m_stream.reset();
        return SoundServerLoss::Resumption::retry;
    }
    {
        // Both locks are held, so that the check of the connection and the clearing of
        // m_awaitingServer form one step with regard to the code that takes them.
        PulseLock lock(*m_connection);
        const std::lock_guard state(m_stateLock);
        if (generation != m_captureGeneration)
            return SoundServerLoss::Resumption::ended;
        // Gone again meanwhile: its loss was taken for the one being mended.
        if (!m_connection->isReady()) {
            // The stream just opened is now the lost one, so what it still delivers must not end
            // the silence. If it had already delivered audio, m_silentSince was cleared and starts
            // again from now.
            m_lostStream = m_streamCount;
            if (!m_silentSince)
                m_silentSince = m_clock.monotonicNow();
            return SoundServerLoss::Resumption::retry;
        }
        // From here a new loss is reported again. m_silentSince stays as it is, because the gap
        // ends with the first buffer and not with the connection.
        m_awaitingServer = false;
    }
    qCInfo(lcMicCapture).noquote() << u"microphone sound server restored attempt=%1 device=%2"_s.arg(attempt).arg(
        source->name);
    return SoundServerLoss::Resumption::restored;
}

// Works in a fixed order: cancel the reconnection, outdate the generation, release the stream,
// then flush and clear the state. The connection is kept for the next start. Calling it with no
// capture running is harmless and returns no chunk.
std::optional<AudioChunk> MicCapture::stop(bool flushPendingAudio)
{
    m_reconnectTask.cancel();
    {
        const std::lock_guard state(m_stateLock);
        // Raised before the stream is released, so a buffer arriving in between is dropped and
        // cannot reach the chunker. The lock is let go again because the connection's lock comes
        // next and must not be taken inside this one.
        ++m_captureGeneration;
    }
    if (m_stream) {
        qCInfo(lcMicCapture).noquote() << u"stopping mic engine"_s;
        PulseLock lock(*m_connection);
        m_stream.reset();
    }

    std::optional<AudioChunk> tail;
    std::optional<PcmChunkerError> failure;
    {
        const std::lock_guard state(m_stateLock);
        // A meeting finished while the server is away keeps the time up to now.
        if (flushPendingAudio)
            fillSilenceLocked(m_clock.monotonicNow());
        m_silentSince.reset();
        m_awaitingServer = false;
        m_onSoundServer = nullptr;
        if (m_chunker && flushPendingAudio) {
            // The error is kept and thrown at the end, so that the chunker and callbacks are
            // cleared even when the flush fails.
            try {
                tail = m_chunker->finalize(AudioMath::sampleRate);
            } catch (const PcmChunkerError &error) {
                failure = error;
            }
        } else if (m_chunker) {
            m_chunker->reset();
        }
        m_chunker.reset();
        m_onError = nullptr;
        m_onLevel = nullptr;
        m_conversionFailureReported = false;
        m_isMuted = false;
        m_activeDeviceID.clear();
    }
    if (failure) {
        qCCritical(lcMicCapture).noquote()
            << u"microphone tail finalization failed error=%1"_s.arg(failure->description());
        throw *failure;
    }
    if (tail) {
        qCInfo(lcMicCapture).noquote() << u"flushed microphone tail seq=%1 start_ms=%2 end_ms=%3 bytes=%4"_s
                                              .arg(tail->seq)
                                              .arg(tail->startMs)
                                              .arg(tail->endMs)
                                              .arg(tail->pcm16.size());
    }
    return tail;
}

// Takes effect with the next buffer that handle() processes. The flag outlasts a reconnection,
// which does not touch it, but start() overwrites it with startMuted and stop() clears it.
void MicCapture::setMuted(bool muted)
{
    bool changed;
    {
        const std::lock_guard state(m_stateLock);
        changed = m_isMuted != muted;
        m_isMuted = muted;
    }
    if (changed)
        qCInfo(lcMicCapture).noquote() << u"microphone mute gate changed muted=%1"_s.arg(boolText(muted));
}

QCoro::Task<bool> MicCapture::requestAccess()
{
    return requestAccess(CapturePermissions::system());
}

// Only an undecided status leads to a request, and its answer is returned without reading the
// status again. `permissions` is used by reference inside the coroutine, so it must live until the
// task has finished.
QCoro::Task<bool> MicCapture::requestAccess(CapturePermissions &permissions)
{
    const MicrophoneAuthorization status = permissions.microphoneAuthorization();
    qCInfo(lcPermissions).noquote() << u"microphone permission status=%1"_s.arg(static_cast<int>(status));
    switch (status) {
    case MicrophoneAuthorization::authorized:
        co_return true;
    case MicrophoneAuthorization::notDetermined: {
        qCInfo(lcPermissions).noquote() << u"microphone permission request started"_s;
        const bool granted = co_await permissions.requestMicrophoneAccess();
        qCInfo(lcPermissions).noquote() << u"microphone permission request completed granted=%1"_s.arg(
            boolText(granted));
        co_return granted;
    }
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
        break;
    }
    qCInfo(lcPermissions).noquote() << u"microphone permission unavailable status=%1"_s.arg(static_cast<int>(status));
    co_return false;
}

// Asks over a connection of its own, so the list is independent of a running capture. Any
// PulseError, including a timeout, gives an empty list, which callers cannot tell from a machine
// without microphones.
std::vector<MicDevice> MicCapture::inputDevices(const QString &server)
{
    std::vector<PulseSourceInfo> sources;
    try {
        PulseConnection connection(u"tavik device list"_s, server);
        connection.connect(kDeviceListTimeout);
        // Declared after the connection, so it is released before the connection is destroyed,
        // also when the listing throws.
        PulseLock lock(connection);
        sources = PulseIntrospection::sources(connection);
    } catch (const PulseError &error) {
        qCWarning(lcMicCapture).noquote()
            << u"input device list unavailable error=%1"_s.arg(describeErrorForLog(error));
        return {};
    }
    std::vector<MicDevice> devices;
    for (const PulseSourceInfo &source : MicSourceChoice::microphones(sources)) {
        // The description is the name shown to the user, so a source without one is left out of
        // the list.
        if (!source.description.isEmpty())
            devices.push_back(MicDevice{source.name, source.description, MicSourceChoice::isBuiltIn(source)});
    }
    return devices;
}

} // namespace tavik
