#pragma once

#include "app/capture/SystemAudioCapture.h"
#include "core/audio/PcmChunker.h"
#include "core/audio/StreamMixer.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulseRecordStream.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What a running capture holds, shared by SystemAudioCapture*.cpp; no other file includes it.
namespace tavik {

// One monitor stream; its samples wait in the mixer.
struct SystemAudioCapture::Source {
    std::unique_ptr<PulseRecordStream> stream; // null once the stream has ended
    bool formatChecked = false;
    bool isS16 = false;
    bool corked = false;
};

struct SystemAudioCapture::ActiveCapture {
    // The mix is pumped on every delivery; the tick only covers streams that have gone quiet and
    // applications that play nothing at all, so every delivery puts it off: while audio flows it
    // never wakes the loop.
    static constexpr auto tickInterval = std::chrono::milliseconds(50);

    explicit ActiveCapture(const Clock &clock) : mixer(clock) {}

    quint64 generation = 0;
    CaptureApp app;
    std::unique_ptr<PcmChunker> chunker;
    SignalTransitionCallback onSignalTransition;
    ErrorCallback onError;
    SoundServerCallback onSoundServer;
    SystemCaptureSignalMonitor signalMonitor{5000, 1000};
    std::optional<QString> terminalError;
    bool streamDidStop = false;
    // From the loss of the server until the capture follows the application on it again.
    bool awaitingServer = false;
    bool acceptsSamples = true;
    bool loggedAudioFormat = false;
    std::map<quint32, Source> sources;
    std::map<quint32, int> reattachments;
    // Streams that ended inside their own callback wait here for the next tick (or the stop): one
    // of them may be the caller of the data callback that runs.
    std::vector<std::unique_ptr<PulseRecordStream>> graveyard;
    StreamMixer mixer;
    std::unique_ptr<PulseTimer> timer;

    QString logApp() const { return QStringLiteral("app=%1 bundle=%2 pid=%3").arg(app.name, app.bundleID).arg(app.id); }
};

struct SystemAudioCapture::Content {
    std::vector<PulseSinkInputInfo> inputs;
    std::vector<PulseClientInfo> clients;
};

} // namespace tavik
