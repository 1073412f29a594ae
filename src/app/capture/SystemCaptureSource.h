#pragma once

#include "app/capture/CaptureApp.h"
#include "app/capture/SoundServerLoss.h"
#include "core/audio/AudioChunk.h"
#include "core/audio/SystemCaptureSignalMonitor.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavik {

// One application's audio as the view-model uses it: the access check, the capturable
// applications and one capture at a time. Awaited on the owner's thread; the callbacks run on the
// capture's own thread and must hand their work on. Tests put a scripted one in; the product
// wraps SystemAudioCapture.
class SystemCaptureSource {
public:
    using LevelCallback = std::function<void(float)>;
    using ChunkCallback = std::function<void(const AudioChunk &)>;
    using SignalTransitionCallback = std::function<void(const SystemCaptureSignalTransition &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    virtual ~SystemCaptureSource() = default;

    virtual bool requestScreenCaptureAccess() = 0;
    // The capturable applications in display order, without this process.
    virtual QCoro::Task<std::vector<CaptureApp>> apps() = 0;
    // Returns the application being captured; throws what the capture throws. With
    // `onSoundServer` the capture waits for a sound server that goes away instead of failing.
    virtual QCoro::Task<CaptureApp> start(qint32 appID, qint64 chunkDurationMs, LevelCallback onLevel,
                                          ChunkCallback onChunk, SignalTransitionCallback onSignalTransition,
                                          ErrorCallback onError, SoundServerCallback onSoundServer = {}) = 0;
    // The tail chunk when flushing.
    virtual QCoro::Task<std::optional<AudioChunk>> stop(bool flushPendingAudio) = 0;
};

} // namespace tavik
