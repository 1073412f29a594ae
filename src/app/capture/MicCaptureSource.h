#pragma once

#include "app/capture/SoundServerLoss.h"
#include "core/audio/AudioChunk.h"
#include "core/session/MicDevice.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tavik {

// The microphone as the view-model uses it: its access check, its devices and one capture at a
// time. Owner's thread, except the callbacks, which run on the capture's own thread and must hand
// their work on. Tests put a scripted one in; the product wraps MicCapture.
class MicCaptureSource {
public:
    using LevelCallback = std::function<void(float)>;
    using ChunkCallback = std::function<void(const AudioChunk &)>;
    using ErrorCallback = std::function<void(const QString &)>;

    virtual ~MicCaptureSource() = default;

    // Asks for access where the desktop has a gate, logging the status; true when granted.
    virtual QCoro::Task<bool> requestAccess() = 0;
    // Input devices in display order; empty when none can be listed.
    virtual std::vector<MicDevice> inputDevices() = 0;
    // `deviceID` empty: the default input. Without `onChunk` only levels are reported. With
    // `onSoundServer` the capture waits for a sound server that goes away instead of failing.
    // Throws what the capture throws.
    virtual void start(const QString &deviceID, qint64 chunkDurationMs, LevelCallback onLevel, ChunkCallback onChunk,
                       ErrorCallback onError, bool startMuted = false, SoundServerCallback onSoundServer = {}) = 0;
    // The last, shorter chunk when flushing and audio was pending; stopped in any case.
    virtual std::optional<AudioChunk> stop(bool flushPendingAudio) = 0;
    virtual void setMuted(bool muted) = 0;
};

} // namespace tavik
