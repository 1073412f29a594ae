#pragma once

#include "app/capture/MicCaptureSource.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/launch/LaunchSeams.h"
#include "app/preview/UIPreviewStage.h"
#include "core/util/Clock.h"

#include <QList>
#include <QTimer>

#include <functional>

namespace tavik {

class UIPreviewDirector;

// Plays a fixed list of meter levels once, one per tick on the owner's thread: paced like a
// capture, so that a meter that thins its input to a few levels a second still shows all of them.
class UIPreviewLevelReplay {
public:
    static constexpr std::chrono::milliseconds tick{60};

    explicit UIPreviewLevelReplay(QList<float> levels);
    void start(std::function<void(float)> onLevel);
    void stop();
    // A muted input shows silence: the replay goes on without reporting.
    void setSilenced(bool silenced) { m_silenced = silenced; }

private:
    const QList<float> m_levels;
    QTimer m_timer;
    qsizetype m_next = 0;
    bool m_silenced = false;
    std::function<void(float)> m_onLevel;
};

// The microphone of a demo launch: always granted, one device, the sample levels, no audio.
class UIPreviewMicCaptureSource final : public MicCaptureSource {
public:
    UIPreviewMicCaptureSource();

    QCoro::Task<bool> requestAccess() override;
    std::vector<MicDevice> inputDevices() override;
    void start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
               ErrorCallback onError, bool startMuted = false, SoundServerCallback onSoundServer = {}) override;
    std::optional<AudioChunk> stop(bool flushPendingAudio) override;
    void setMuted(bool muted) override { m_levels.setSilenced(muted); }

private:
    UIPreviewLevelReplay m_levels;
};

// The meeting application of a demo launch: the stage's applications, the sample levels, no audio.
class UIPreviewSystemCaptureSource final : public SystemCaptureSource {
public:
    explicit UIPreviewSystemCaptureSource(UIPreviewStage stage);

    bool requestScreenCaptureAccess() override { return true; }
    QCoro::Task<std::vector<CaptureApp>> apps() override;
    QCoro::Task<CaptureApp> start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                                  SignalTransitionCallback onSignalTransition, ErrorCallback onError,
                                  SoundServerCallback onSoundServer = {}) override;
    QCoro::Task<std::optional<AudioChunk>> stop(bool flushPendingAudio) override;

private:
    const std::vector<CaptureApp> m_apps;
    UIPreviewLevelReplay m_levels;
};

// What a demo launch gives the model instead of the sound server, the backend and the desktop's
// save dialog: the captures and the backend client above, answering from the stage's samples (the
// backend's finish taking its time on `clock`, the model's), a save dialog that writes nothing, no
// watch on applications, and the director of the demo stages as its demo mode (`director`, if
// given, gets the one the model makes).
LaunchSeams uiPreviewLaunchSeams(UIPreviewStage stage, UIPreviewDirector **director = nullptr,
                                 Clock &clock = Clock::system());

} // namespace tavik
