#pragma once

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"

#include <memory>

namespace tavik {

class CapturePermissions;
class Clock;
class MicCapture;
class SystemAudioCapture;

// The microphone on the sound server: MicCapture behind the view-model's seam.
class PulseMicCaptureSource final : public MicCaptureSource {
public:
    // `permissions` and `clock` must outlive the source.
    PulseMicCaptureSource(QString server, CapturePermissions &permissions, Clock &clock);
    ~PulseMicCaptureSource() override;

    QCoro::Task<bool> requestAccess() override;
    std::vector<MicDevice> inputDevices() override;
    void start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
               ErrorCallback onError, bool startMuted, SoundServerCallback onSoundServer) override;
    std::optional<AudioChunk> stop(bool flushPendingAudio) override;
    void setMuted(bool muted) override;

private:
    QString m_server;
    CapturePermissions &m_permissions;
    std::unique_ptr<MicCapture> m_capture;
};

// One application's audio on the sound server: SystemAudioCapture behind the view-model's seam.
class PulseSystemCaptureSource final : public SystemCaptureSource {
public:
    // `permissions` and `clock` must outlive the source.
    PulseSystemCaptureSource(QString server, CapturePermissions &permissions, Clock &clock);
    ~PulseSystemCaptureSource() override;

    bool requestScreenCaptureAccess() override;
    QCoro::Task<std::vector<CaptureApp>> apps() override;
    QCoro::Task<CaptureApp> start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                                  SignalTransitionCallback onSignalTransition, ErrorCallback onError,
                                  SoundServerCallback onSoundServer) override;
    QCoro::Task<std::optional<AudioChunk>> stop(bool flushPendingAudio) override;

private:
    QString m_server;
    CapturePermissions &m_permissions;
    std::unique_ptr<SystemAudioCapture> m_capture;
};

} // namespace tavik
