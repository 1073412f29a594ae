/*
 * Records one application's audio by opening a monitor stream on each of its sink inputs, mixing
 * them and cutting the mix into chunks. start() loads the server's streams on a pool thread,
 * adopts the connection, installs the capture in m_active and attaches the streams. From then on
 * data goes from onSourceData() through the mixer and pump() to emitMixed(), which watches for
 * silence and feeds the chunker, while tick() cleans up and keeps the mix moving. The connection's
 * lock guards m_active, and stream callbacks carry a generation number so that those of an earlier
 * capture are ignored.
 */
#include "app/capture/SystemAudioCapture.h"

#include "app/capture/CaptureAppList.h"
#include "app/capture/CapturePermissions.h"
#include "app/capture/SystemAudioCaptureState.h"
#include "core/async/CancelToken.h"
#include "core/async/Concurrent.h"
#include "core/audio/AudioMath.h"
#include "core/audio/CaptureShutdown.h"
#include "core/audio/PcmChunker.h"
#include "core/audio/PcmConversion.h"
#include "core/audio/StreamMixer.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseRecordStream.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>

#include <cmath>
#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {

namespace {

// How much each monitor stream may gather before the server hands it over (100 ms). Asking for
// less would make the server render the application's audio more often than the application
// itself needs, for every client of that output.
constexpr qsizetype kFramesPerFragment = 1600;
// Counted per sink input within one capture, so a stream that keeps ending is not followed
// forever.
constexpr int kMaxReattachments = 5;

} // namespace

SystemAudioCapture::SystemAudioCapture(QString server)
    : SystemAudioCapture(std::move(server), CapturePermissions::system(), Clock::system())
{
}

SystemAudioCapture::SystemAudioCapture(QString server, CapturePermissions &permissions, Clock &clock)
    : m_server(std::move(server)), m_permissions(permissions), m_clock(clock)
{
}

SystemAudioCapture::~SystemAudioCapture()
{
    // Expires the weak pointer that a suspended start() holds, so it throws CancelledError when it
    // resumes instead of touching this object.
    m_alive.reset();
    if (m_connection) {
        // A start that still loads on a pool thread may hold the connection a little longer:
        // nothing of it may call back into this object any more.
        PulseLock lock(*m_connection);
        if (m_active)
            buryStreams(*m_active);
        m_active.reset();
        m_connection->setOnSinkInputEvent(nullptr);
        m_connection->setOnDisconnected(nullptr);
    }
}

SystemAudioCapture::Content SystemAudioCapture::loadContent(PulseConnection &connection)
{
    return Content{PulseIntrospection::sinkInputs(connection), PulseIntrospection::clients(connection)};
}

// Reuses the given connection while it is ready, otherwise connects a new one, and loads the
// content from whichever it has. It changes no member: the result reaches the capture only through
// adopt() on the owner's thread, so an exception here leaves the old connection in place.
std::pair<std::shared_ptr<PulseConnection>, SystemAudioCapture::Content>
SystemAudioCapture::connectAndLoad(std::shared_ptr<PulseConnection> connection, const QString &server)
{
    if (connection) {
        PulseLock lock(*connection);
        if (!connection->isReady())
            connection.reset();
    }
    if (!connection) {
        connection = std::make_shared<PulseConnection>(u"tavik meeting audio"_s, server,
                                                       PulseConnection::LoopThread::sharedForCapture);
        connection->connect();
    }
    PulseLock lock(*connection);
    Content content = loadContent(*connection);
    // The returned pair owns the connection before the lock is released, so the connection
    // outlives its lock.
    return {std::move(connection), std::move(content)};
}

void SystemAudioCapture::adopt(std::shared_ptr<PulseConnection> connection)
{
    // A reused connection still has its handlers and its subscription from the first time it was
    // adopted.
    if (connection == m_connection)
        return;
    if (m_connection) {
        PulseLock lock(*m_connection);
        if (m_active)
            buryStreams(*m_active);
        m_active.reset();
        m_connection->setOnSinkInputEvent(nullptr);
        m_connection->setOnDisconnected(nullptr);
    }
    // The old connection's lock has to be released by the end of the block above, because this
    // assignment may destroy that connection.
    m_connection = std::move(connection);
    PulseLock lock(*m_connection);
    m_connection->setOnSinkInputEvent([this](PulseConnection::ObjectEvent event, quint32 index) {
        if (event == PulseConnection::ObjectEvent::removed) {
            if (m_active)
                detach(*m_active, index);
        } else {
            onSinkInputAppeared(index);
        }
    });
    m_connection->setOnDisconnected([this](const PulseError &error) { onServerLost(error); });
    // Subscribed last, so that the first event already finds its handler.
    m_connection->subscribeToSinkInputs();
}

QCoro::Task<CaptureApp> SystemAudioCapture::start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel,
                                                  ChunkCallback onChunk, SignalTransitionCallback onSignalTransition,
                                                  ErrorCallback onError, SoundServerCallback onSoundServer)
{
    // Ends a capture that is still running and throws its tail away; it also cancels a
    // reconnection under way.
    co_await stop(false);

    if (!m_permissions.screenCapturePreflight()) {
        qCCritical(lcSystemCapture).noquote()
            << u"system audio capture cannot start because ScreenCaptureKit permission is unavailable"_s;
        throw SystemAudioCaptureError::screenCapturePermissionDenied();
    }

    // The server is asked on a pool thread, which never touches this object: it may be gone by
    // the time the answer comes, and only this thread replaces the connection.
    const std::weak_ptr<const bool> alive = m_alive;
    auto loading =
        runConcurrently([connection = m_connection, server = m_server] { return connectAndLoad(connection, server); });
    auto loaded = co_await loading;
    // The object may have been destroyed during the wait, so this check comes before the first use
    // of a member.
    if (alive.expired())
        throw CancelledError();
    adopt(std::move(loaded.first));
    const Content content = std::move(loaded.second);

    // No filter of this process here: a caller may capture what it plays itself.
    const std::vector<CaptureApp> candidates =
        CaptureAppList::sorted(CaptureAppList::fromStreams(content.inputs, content.clients, 0));
    const auto candidate =
        std::find_if(candidates.begin(), candidates.end(), [appID](const CaptureApp &app) { return app.id == appID; });
    if (candidate == candidates.end()) {
        qCCritical(lcSystemCapture).noquote()
            << u"selected system audio app is unavailable pid=%1 candidates=%2"_s.arg(appID).arg(candidates.size());
        throw SystemAudioCaptureError::appNotFound();
    }
    const CaptureApp app = *candidate;

    // Pointers into `content.inputs`, which stays unchanged until start() returns. An application
    // can play several streams at once, and each one that belongs to its process is collected, to
    // be mixed into one signal.
    std::vector<const PulseSinkInputInfo *> streams;
    for (const PulseSinkInputInfo &input : content.inputs) {
        const auto client = std::find_if(content.clients.begin(), content.clients.end(),
                                         [&](const PulseClientInfo &c) { return c.index == input.client; });
        if (input.client != kPulseInvalidIndex
            && CaptureAppList::processID(input, client == content.clients.end() ? nullptr : &*client) == appID)
            streams.push_back(&input);
    }
    if (streams.empty()) {
        qCCritical(lcSystemCapture).noquote()
            << u"selected system audio app disappeared pid=%1 name=%2"_s.arg(appID).arg(app.name);
        throw SystemAudioCaptureError::appNotFound();
    }

    qCInfo(lcSystemCapture).noquote() << u"starting system audio capture app=%1 bundle=%2 pid=%3 chunk_ms=%4"_s
                                             .arg(app.name, app.bundleID)
                                             .arg(app.id)
                                             .arg(chunkDurationMs);

    auto capture = std::make_unique<ActiveCapture>(m_clock);
    capture->chunker =
        std::make_unique<PcmChunker>(u"system"_s, chunkDurationMs, std::move(onLevel), std::move(onChunk), m_clock);
    // Each capture gets a new number. The callbacks below keep a copy of it and compare it with
    // the active capture's, so one that arrives late, after a stop and another start, does
    // nothing.
    capture->generation = ++m_nextGeneration;
    capture->app = app;
    capture->onSignalTransition = std::move(onSignalTransition);
    capture->onError = std::move(onError);
    capture->onSoundServer = std::move(onSoundServer);
    capture->mixer.start();

    PulseLock lock(*m_connection);
    // start() was suspended after its stop(), so another start may have installed a capture
    // meanwhile. This one gives up and leaves the occupant alone.
    if (m_active) {
        qCCritical(lcSystemCapture).noquote()
            << u"system audio capture state was occupied after previous stop completed"_s;
        throw SystemAudioCaptureError::inconsistentState();
    }
    // Installed before the streams are attached, because their callbacks find the capture through
    // m_active.
    m_active = std::move(capture);
    // All or nothing: if one stream or the timer cannot be set up, the streams already attached
    // are closed too, and m_active is empty again for the next start.
    try {
        for (const PulseSinkInputInfo *input : streams)
            attach(*m_active, input->index, input->corked);
        const quint64 generation = m_active->generation;
        m_active->timer = std::make_unique<PulseTimer>(*m_connection, ActiveCapture::tickInterval,
                                                       [this, generation] { tick(generation); });
    } catch (const Error &error) {
        qCCritical(lcSystemCapture).noquote()
            << u"system audio stream start failed error=%1"_s.arg(describeErrorForLog(error));
        buryStreams(*m_active);
        m_active.reset();
        throw;
    }
    co_return app;
}

void SystemAudioCapture::attach(ActiveCapture &capture, quint32 sinkInput, bool corked)
{
    // A new index gets an empty entry here. Should connecting throw below, the entry stays without
    // a stream, which the other methods treat as not attached, and the next tick removes it.
    Source &source = capture.sources[sinkInput];
    if (source.stream)
        return;
    auto stream = std::make_unique<PulseRecordStream>(*m_connection, u"meeting audio"_s, PulseStreamFormat{});
    stream->setMonitorStream(sinkInput);
    const quint64 generation = capture.generation;
    stream->setOnData([this, generation, sinkInput](const void *data, qsizetype bytes) {
        onSourceData(generation, sinkInput, data, bytes);
    });
    stream->setOnStateChanged([this, generation, sinkInput](PulseRecordStream::State state) {
        if (state == PulseRecordStream::State::failed || state == PulseRecordStream::State::terminated)
            onSourceEnded(generation, sinkInput);
    });
    // 1600 frames of 4 bytes make fragments of 6400 bytes, which is 100 ms at 16000 Hz.
    stream->connect({}, kFramesPerFragment * qsizetype(sizeof(float)), false);
    // Stored only once connecting has succeeded, so an entry with a stream is also one that the
    // mixer gets to know.
    source.stream = std::move(stream);
    source.formatChecked = false;
    // Reset because followCork() acts only on a change: from false, a stream that is already
    // paused counts as one and is paused in the mix, while a playing one needs nothing. A reused
    // entry could otherwise keep the old value while its new mixer stream starts out unpaused.
    source.corked = false;
    capture.mixer.addStream(sinkInput);
    qCInfo(lcSystemCapture).noquote()
        << u"system audio stream attached %1 sink_input=%2"_s.arg(capture.logApp()).arg(sinkInput);
    followCork(capture, sinkInput, corked);
}

// A monitor hears nothing of a paused stream, just as of one that is only late: the mix waits for
// a quiet stream unless the server says it paused.
void SystemAudioCapture::followCork(ActiveCapture &capture, quint32 sinkInput, bool corked)
{
    // Change events also come for reasons other than a pause, so an unchanged state returns before
    // it reaches the mixer or the log.
    const auto found = capture.sources.find(sinkInput);
    if (found == capture.sources.end() || !found->second.stream || found->second.corked == corked)
        return;
    found->second.corked = corked;
    capture.mixer.pauseStream(sinkInput, corked);
    qCInfo(lcSystemCapture).noquote() << u"system audio stream %1 %2 sink_input=%3"_s
                                             .arg(corked ? u"paused"_s : u"resumed"_s, capture.logApp())
                                             .arg(sinkInput);
}

// The server's removal event and the stream's own end can both lead here for one sink input. The
// first call moves the stream out of its entry, and the second finds it empty and returns. The
// entry itself stays until the next tick.
void SystemAudioCapture::detach(ActiveCapture &capture, quint32 sinkInput)
{
    const auto found = capture.sources.find(sinkInput);
    if (found == capture.sources.end() || !found->second.stream)
        return;
    // What it delivered is still mixed; the stream itself may be the caller.
    capture.graveyard.push_back(std::move(found->second.stream));
    capture.mixer.endStream(sinkInput);
    qCInfo(lcSystemCapture).noquote()
        << u"system audio stream detached %1 sink_input=%2"_s.arg(capture.logApp()).arg(sinkInput);
}

void SystemAudioCapture::onSinkInputAppeared(quint32 index)
{
    // A capture that is stopping, has failed or waits for its server takes on no new streams.
    if (!m_active || !m_active->acceptsSamples || m_active->terminalError || m_active->awaitingServer)
        return;
    // Asked for a stream already followed too: a change may be its pause or its resumption.
    const quint64 generation = m_active->generation;
    // The answer comes later, when the capture may have been stopped, replaced or failed, so the
    // callback checks all of that again. It looks the index up again too, since the stream may
    // have been attached in the meantime.
    PulseIntrospection::querySinkInput(*m_connection, index, [this, generation, index](auto info) {
        if (!info || !m_active || m_active->generation != generation || !m_active->acceptsSamples
            || m_active->terminalError)
            return;
        const auto known = m_active->sources.find(index);
        if (known != m_active->sources.end() && known->second.stream) {
            followCork(*m_active, index, info->corked);
            return;
        }
        // Only the stream's own properties are at hand here, so the process is determined without
        // a client, unlike in start().
        if (info->client == kPulseInvalidIndex || CaptureAppList::processID(*info, nullptr) != m_active->app.id)
            return;
        // A stream that cannot be attached later on costs only itself: the capture continues with
        // the others, whereas in start() the same error ends it.
        try {
            attach(*m_active, index, info->corked);
        } catch (const PulseError &error) {
            qCWarning(lcSystemCapture).noquote()
                << u"system audio stream attach failed %1 sink_input=%2 error=%3"_s.arg(m_active->logApp())
                       .arg(index)
                       .arg(describeErrorForLog(error));
        }
    });
}

void SystemAudioCapture::onSourceEnded(quint64 generation, quint32 sinkInput)
{
    if (!m_active || m_active->generation != generation)
        return;
    // Detached first, since attach() returns early for an entry that still has a stream.
    detach(*m_active, sinkInput);
    // A stream moved to another sink loses its monitor; follow it there.
    if (m_active->reattachments[sinkInput]++ < kMaxReattachments)
        onSinkInputAppeared(sinkInput);
}

void SystemAudioCapture::onSourceData(quint64 generation, quint32 sinkInput, const void *data, qsizetype bytes)
{
    if (!m_active || m_active->generation != generation || !m_active->acceptsSamples || m_active->terminalError) {
        qCDebug(lcSystemCapture).noquote() << u"ignoring stale system audio callback"_s;
        return;
    }
    ActiveCapture &capture = *m_active;
    const auto found = capture.sources.find(sinkInput);
    if (found == capture.sources.end() || !found->second.stream)
        return;
    Source &source = found->second;

    // The format is checked once per attached stream, with its first data, and the sample type is
    // remembered for the buffers that follow. The log line is written once per capture, however
    // many streams it has.
    if (!source.formatChecked) {
        const PulseActualFormat format = source.stream->actualFormat();
        try {
            validate(format);
        } catch (const SystemAudioCaptureError &error) {
            fail(capture, error.description());
            return;
        }
        source.formatChecked = true;
        source.isS16 = format.isS16LE;
        if (!capture.loggedAudioFormat) {
            capture.loggedAudioFormat = true;
            qCInfo(lcSystemCapture).noquote()
                << u"system audio format %1 sample_rate=%2 format_id=%3 flags=0 channels=%4 bits=%5 bytes_per_frame=%6 frames_per_packet=1"_s
                       .arg(capture.logApp(), QString::number(format.rate, 'f', 6))
                       .arg(format.formatId)
                       .arg(format.channels)
                       .arg(format.bitsPerSample)
                       .arg(format.bitsPerSample / 8 * int(format.channels));
        }
    }

    // validate() lets through only Int16 and Float32, so these two sizes cover every case.
    const qsizetype stride = source.isS16 ? 2 : 4;
    // A buffer must hold whole samples: 6400 bytes of Float32 are 1600 frames, while 6402 bytes
    // leave a remainder of 2 and fail the capture.
    if (bytes % stride != 0) {
        fail(capture, SystemAudioCaptureError::invalidAudioBufferByteCount(0, bytes, stride).description());
        return;
    }
    const qsizetype frames = bytes / stride;
    if (!data) {
        // Audio the server lost: silence keeps the stream's timeline whole.
        capture.mixer.append(sinkInput, nullptr, frames);
    } else if (source.isS16) {
        capture.mixer.appendS16(sinkInput, static_cast<const qint16 *>(data), frames);
    } else {
        const auto *samples = static_cast<const float *>(data);
        // The whole buffer is checked before any of it is appended, so one NaN or infinity keeps
        // all of it out of the mix.
        for (qsizetype i = 0; i < frames; ++i) {
            if (!std::isfinite(samples[i])) {
                fail(capture, SystemAudioCaptureError::nonFiniteFloatSample().description());
                return;
            }
        }
        capture.mixer.append(sinkInput, samples, frames);
    }
    pump(capture, false);
    // The mix has just been pumped, so the tick can wait. There is no timer yet while start()
    // attaches its streams, hence the check.
    if (capture.timer)
        capture.timer->postpone();
}

void SystemAudioCapture::pump(ActiveCapture &capture, bool drainAll)
{
    // emitMixed() can fail the capture in the middle of a pump, so this is worked out anew after
    // each mix instead of once at the start.
    const auto accepting = [&capture] { return capture.acceptsSamples && !capture.terminalError; };
    capture.mixer.pump(
        drainAll,
        [&](const std::vector<float> &mix) {
            emitMixed(capture, mix);
            return accepting();
        },
        accepting());
}

// Turns one mix into PCM16, shows it to the signal monitor and only then passes it to the chunker.
// Each failure on the way returns early, so the mix that caused it never reaches a chunk.
void SystemAudioCapture::emitMixed(ActiveCapture &capture, const std::vector<float> &mix)
{
    const QByteArray pcm = PcmConversion::pcm16FromFloat32(mix.data(), qsizetype(mix.size()));

    SystemCaptureSignalObservation observation;
    try {
        observation = capture.signalMonitor.observe(pcm, AudioMath::sampleRate);
    } catch (const SystemCaptureSignalMonitorError &error) {
        fail(capture, error.description());
        return;
    }
    // A completed window is only logged; the decisions below depend on the transition alone.
    if (const auto &window = observation.completedWindow) {
        qCInfo(lcSystemCapture).noquote()
            << u"system audio signal window %1 callbacks=%2 samples=%3 duration_ms=%4 peak_pcm16=%5 exact_zero=%6"_s
                   .arg(capture.logApp())
                   .arg(window->callbackCount)
                   .arg(window->sampleCount)
                   .arg(window->durationMs)
                   .arg(window->peakPCM16)
                   .arg(boolText(window->isExactZero));
    }
    if (const auto &transition = observation.transition) {
        if (transition->kind == SystemCaptureSignalTransition::Kind::becameActive) {
            qCInfo(lcSystemCapture).noquote() << u"system audio signal active %1 cleared_warning=%2"_s.arg(
                capture.logApp(), boolText(transition->warning.has_value()));
            if (capture.onSignalTransition)
                capture.onSignalTransition(*transition);
        } else {
            qCCritical(lcSystemCapture).noquote()
                << u"system audio exact-zero warning active %1 duration_ms=%2"_s.arg(capture.logApp())
                       .arg(transition->warning ? transition->warning->durationMs : 0);
            // Silence by itself is only a warning, since an application may simply play nothing.
            // The permission is asked for again here because it may have been withdrawn after
            // start() checked it.
            if (!m_permissions.screenCapturePreflight()) {
                // Silence without the permission means the capture hears nothing at all.
                fail(capture, SystemAudioCaptureError::screenCapturePermissionDenied().description());
                return;
            }
            if (capture.onSignalTransition)
                capture.onSignalTransition(*transition);
        }
    }
    // The transition callback has already run at this point, so a listener hears of a change
    // before the audio that caused it is chunked.
    capture.chunker->append(pcm, AudioMath::sampleRate);
}

void SystemAudioCapture::fail(ActiveCapture &capture, const QString &description)
{
    // The first failure wins: later ones neither replace the stored text nor call onError again.
    if (capture.terminalError)
        return;
    // Both fields are set before onError is called, so the callback finds the capture already
    // closed to new audio. The streams stay open until stop(), because a failure is usually raised
    // inside the callback of one of them.
    capture.acceptsSamples = false;
    capture.terminalError = description;
    qCCritical(lcSystemCapture).noquote()
        << u"system audio sample processing failed %1 error=%2"_s.arg(capture.logApp(), description);
    if (capture.onError)
        capture.onError(description);
}

void SystemAudioCapture::tick(quint64 generation)
{
    if (!m_active || m_active->generation != generation)
        return;
    ActiveCapture &capture = *m_active;
    // Detached streams are destroyed here, from the timer, because detach() may run inside a
    // callback of the very stream it removes.
    capture.graveyard.clear();
    capture.mixer.dropEndedStreams();
    std::erase_if(capture.sources, [](const auto &entry) { return !entry.second.stream; });
    // onSourceData() pumps only when data arrives; this keeps the mix going when none does.
    if (capture.acceptsSamples && !capture.terminalError)
        pump(capture, false);
}

// Closes the timer and the streams but leaves the mixer and the chunker as they are, so a tail can
// still be finalized afterwards. The connection's lock must be held. A second call finds
// everything empty and does nothing, which stop() relies on.
void SystemAudioCapture::buryStreams(ActiveCapture &capture)
{
    capture.timer.reset();
    capture.graveyard.clear();
    for (auto &[index, source] : capture.sources)
        source.stream.reset();
}

QCoro::Task<std::optional<AudioChunk>> SystemAudioCapture::stop(bool flushPendingAudio)
{
    // Cancelled first, even when there is nothing to stop, so that no reconnection revives the
    // capture behind this call.
    m_reconnectTask.cancel();
    if (!m_connection)
        co_return std::nullopt;
    quint64 generation = 0;
    bool streamDidStop = false;
    {
        PulseLock lock(*m_connection);
        if (!m_active)
            co_return std::nullopt;
        // From here on the data callbacks drop what they receive, so the tail ends with the audio
        // delivered before this moment. The lock is released after this block, which is why the
        // generation is copied for the later steps to compare.
        m_active->acceptsSamples = false;
        streamDidStop = m_active->streamDidStop;
        generation = m_active->generation;
    }
    qCInfo(lcSystemCapture).noquote() << u"stopping system audio stream flush_pending=%1"_s.arg(
        boolText(flushPendingAudio));

    try {
        // Two steps: the first drains and closes the streams, the second takes the capture out of
        // m_active and produces the tail. Each takes the lock itself and checks the generation,
        // because the capture can change between them.
        auto shutdown = CaptureShutdown::run(
            [this, streamDidStop, generation, flushPendingAudio]() -> QCoro::Task<void> {
                if (streamDidStop) {
                    qCInfo(lcSystemCapture).noquote()
                        << u"system audio stream was already stopped by ScreenCaptureKit; consuming terminal state"_s;
                    co_return;
                }
                PulseLock lock(*m_connection);
                if (!m_active || m_active->generation != generation)
                    co_return; // the cleanup reports it
                // What the streams delivered up to now belongs to the tail.
                if (flushPendingAudio && !m_active->terminalError)
                    pump(*m_active, true);
                buryStreams(*m_active);
            },
            [this, generation, flushPendingAudio]() -> std::optional<AudioChunk> {
                PulseLock lock(*m_connection);
                if (!m_active || m_active->generation != generation)
                    throw SystemAudioCaptureError::inconsistentState();
                // Moved out, so a later stop() finds no capture and returns nullopt. Being
                // declared after the lock, it is destroyed while the lock is still held.
                std::unique_ptr<ActiveCapture> capture = std::move(m_active);
                // Needed when the first step returned early for a stream that had already stopped;
                // otherwise the streams are closed by now.
                buryStreams(*capture);
                if (flushPendingAudio)
                    return capture->chunker->finalize(AudioMath::sampleRate);
                capture->chunker->reset();
                return std::nullopt;
            });
        std::optional<AudioChunk> tail = co_await shutdown;
        if (tail) {
            qCInfo(lcSystemCapture).noquote()
                << u"flushed system audio tail seq=%1 start_ms=%2 end_ms=%3 bytes=%4"_s.arg(tail->seq)
                       .arg(tail->startMs)
                       .arg(tail->endMs)
                       .arg(tail->pcm16.size());
        }
        co_return tail;
    } catch (const CaptureShutdownError &error) {
        qCCritical(lcSystemCapture).noquote() << u"system audio teardown failed error=%1"_s.arg(error.description());
        throw;
    }
}

QCoro::Task<std::vector<CaptureApp>> SystemAudioCapture::apps()
{
    return apps(QString(), CapturePermissions::system());
}

QCoro::Task<std::vector<CaptureApp>> SystemAudioCapture::apps(QString server, CapturePermissions &permissions)
{
    if (!permissions.screenCapturePreflight()) {
        qCCritical(lcPermissions).noquote()
            << u"system capture application discovery blocked because screen capture permission is unavailable"_s;
        throw SystemAudioCaptureError::screenCapturePermissionDenied();
    }
    // The list uses a connection of its own that lives only inside this task, so it does not
    // disturb a running capture. Values alone come back from the pool thread.
    auto loading = runConcurrently([server] {
        PulseConnection connection(u"tavik application list"_s, server);
        connection.connect();
        PulseLock lock(connection);
        return loadContent(connection);
    });
    const Content content = co_await loading;
    // The list is given this process's own ID to leave out, where start() passes 0.
    co_return CaptureAppList::sorted(CaptureAppList::fromStreams(
        content.inputs, content.clients, static_cast<qint32>(QCoreApplication::applicationPid())));
}

bool SystemAudioCapture::requestScreenCaptureAccess(CapturePermissions &permissions)
{
    const bool preflight = permissions.screenCapturePreflight();
    qCInfo(lcPermissions).noquote() << u"screen capture permission preflight granted=%1"_s.arg(boolText(preflight));
    if (preflight)
        return true;
    // The request is made only when access is not granted yet, so a user who has already agreed is
    // not asked again.
    const bool granted = permissions.requestScreenCaptureAccess();
    qCInfo(lcPermissions).noquote() << u"screen capture permission request completed granted=%1"_s.arg(
        boolText(granted));
    return granted;
}

// Accepts 16000 Hz mono linear PCM as Float32 or Int16, both little-endian, and throws with the
// first mismatch it finds. onSourceData() reads the raw bytes on the strength of this check.
void SystemAudioCapture::validate(const PulseActualFormat &format)
{
    if (!format.isLinearPcm)
        throw SystemAudioCaptureError::unsupportedAudioFormat(u"format id "_s + QString::number(format.formatId)
                                                              + u" is not linear PCM"_s);
    // The rate may be off by less than half a hertz: 15999.6 passes and 16000.5 does not.
    if (!std::isfinite(format.rate) || !(std::fabs(format.rate - 16000.0) < 0.5))
        throw SystemAudioCaptureError::unsupportedAudioFormat(u"expected 16000 Hz, received "_s + rateText(format.rate)
                                                              + u" Hz"_s);
    if (format.channels != 1)
        throw SystemAudioCaptureError::unsupportedAudioFormat(u"expected one channel, received "_s
                                                              + QString::number(format.channels));
    // Big-endian Int16 counts as Int16 here so that it gets past the general check and is refused
    // below with a message of its own.
    const bool isInt16 = format.bitsPerSample == 16 && !format.isFloat32LE
        && (format.isS16LE || format.formatName == u"s16be"_s);
    if (!format.isFloat32LE && !isInt16)
        throw SystemAudioCaptureError::unsupportedAudioFormat(
            u"expected packed Float32 or signed Int16, received flags "_s + QString::number(format.formatId)
            + u" and "_s + QString::number(format.bitsPerSample) + u" bits"_s);
    if (isInt16 && !format.isS16LE)
        throw SystemAudioCaptureError::unsupportedAudioFormat(u"big-endian Int16 is not supported"_s);
}

} // namespace tavik
