/*
 * Hands the view-model's capture calls on to one MicCapture and one SystemAudioCapture, each
 * created with its source object and destroyed with it. The static calls for access and for the
 * device or application lists get the stored server name or permissions, while start, stop and
 * mute go to the owned capture. Errors and the order of calls are left to the captures.
 */
#include "app/capture/PulseCaptureSources.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/MicCapture.h"
#include "app/capture/SystemAudioCapture.h"

namespace tavik {

// The capture is built from `m_server`, not from the parameter, which has been moved from by then.
// That depends on `m_server` being declared before `m_capture`.
PulseMicCaptureSource::PulseMicCaptureSource(QString server, CapturePermissions &permissions, Clock &clock)
    : m_server(std::move(server)), m_permissions(permissions), m_capture(std::make_unique<MicCapture>(m_server, clock))
{
}

// Defined here, where MicCapture is a complete type: the header only forward declares it, and
// unique_ptr needs the full type to delete it.
PulseMicCaptureSource::~PulseMicCaptureSource() = default;

QCoro::Task<bool> PulseMicCaptureSource::requestAccess()
{
    return MicCapture::requestAccess(m_permissions);
}

std::vector<MicDevice> PulseMicCaptureSource::inputDevices()
{
    return MicCapture::inputDevices(m_server);
}

void PulseMicCaptureSource::start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel,
                                  ChunkCallback onChunk, ErrorCallback onError, bool startMuted,
                                  SoundServerCallback onSoundServer)
{
    m_capture->start(deviceID, chunkDurationMs, std::move(onLevel), std::move(onChunk), std::move(onError), startMuted,
                     std::move(onSoundServer));
}

std::optional<AudioChunk> PulseMicCaptureSource::stop(bool flushPendingAudio)
{
    return m_capture->stop(flushPendingAudio);
}

void PulseMicCaptureSource::setMuted(bool muted)
{
    m_capture->setMuted(muted);
}

PulseSystemCaptureSource::PulseSystemCaptureSource(QString server, CapturePermissions &permissions, Clock &clock)
    : m_server(std::move(server)), m_permissions(permissions),
      m_capture(std::make_unique<SystemAudioCapture>(m_server, permissions, clock))
{
}

PulseSystemCaptureSource::~PulseSystemCaptureSource() = default;

bool PulseSystemCaptureSource::requestScreenCaptureAccess()
{
    return SystemAudioCapture::requestScreenCaptureAccess(m_permissions);
}

QCoro::Task<std::vector<CaptureApp>> PulseSystemCaptureSource::apps()
{
    // The listing takes the server name by value, so its task keeps a copy of its own.
    return SystemAudioCapture::apps(m_server, m_permissions);
}

QCoro::Task<CaptureApp> PulseSystemCaptureSource::start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel,
                                                        ChunkCallback onChunk,
                                                        SignalTransitionCallback onSignalTransition,
                                                        ErrorCallback onError, SoundServerCallback onSoundServer)
{
    return m_capture->start(appID, chunkDurationMs, std::move(onLevel), std::move(onChunk),
                            std::move(onSignalTransition), std::move(onError), std::move(onSoundServer));
}

QCoro::Task<std::optional<AudioChunk>> PulseSystemCaptureSource::stop(bool flushPendingAudio)
{
    return m_capture->stop(flushPendingAudio);
}

} // namespace tavik
