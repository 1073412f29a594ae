#pragma once

#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"
#include "AwaitTask.h"
#include "FakeCaptureSources.h"
#include "FakeCredentialStore.h"
#include "FakeDictationNetwork.h"

#include <QTemporaryDir>

#include <memory>

namespace tavik::test {

// One dictation controller with settings in a private folder, a scripted microphone and recording
// delivery and panels; the network and the clock are the test's.
struct DictationFixture {
    struct Options {
        DictationTransportFactory transport = {};
        Clock *clock = nullptr;
        DictationIntegrity integrity = FakeDictationNetwork::testIntegrity();
        std::unique_ptr<MicCaptureSource> microphone = {};
        std::chrono::milliseconds openTimeout = DictationProtocol::openTimeout;
        // The product's own delivery in place of the recording one, with these seams.
        bool productDelivery = false;
        std::function<void(const QString &)> clipboardWriter = {};
        std::function<bool(const QString &)> clipboardHolds = {};
        std::unique_ptr<GlobalShortcutsPortal> shortcutPortal = {};
        // The product's own panels in place of the recording ones, their notifications on this bus.
        bool productPanels = false;
        std::optional<QDBusConnection> notificationBus = {};
    };

    explicit DictationFixture(Options options)
        : settings(dir.filePath(QStringLiteral("tavik.conf")), std::make_unique<FakeCredentialStore>(vault),
                   BackendSettings::Storage::persistent)
    {
        DictationControllerParts parts;
        if (options.microphone) {
            parts.microphone = std::move(options.microphone);
        } else {
            auto fake = std::make_unique<FakeMicCaptureSource>();
            mic = fake.get();
            parts.microphone = std::move(fake);
        }
        if (!options.productDelivery) {
            auto recording = std::make_unique<RecordingDelivery>();
            delivery = recording.get();
            parts.delivery = std::move(recording);
        }
        parts.clipboardWriter = std::move(options.clipboardWriter);
        parts.clipboardHolds = std::move(options.clipboardHolds);
        parts.shortcutPortal = std::move(options.shortcutPortal);
        if (!options.productPanels) {
            auto shown = std::make_unique<RecordingPanels>();
            panels = shown.get();
            parts.panels = std::move(shown);
        }
        parts.notificationBus = std::move(options.notificationBus);
        parts.transport = std::move(options.transport);
        parts.clock = options.clock;
        parts.integrity = options.integrity;
        parts.preferencesPath = dir.filePath(QStringLiteral("tavik.conf"));
        parts.openTimeout = options.openTimeout;
        parts.startGate = &startGate;
        controller = std::make_unique<DictationController>(settings, std::move(parts));
    }

    // The backend at `origin` (a loopback address without key): dictation goes through its gateway.
    void useBackend(const QString &origin)
    {
        awaitTask(settings.saveConnection(origin, QString(), BackendNetworkRoute::direct));
    }

    QTemporaryDir dir;
    FakeVault vault;
    BackendSettings settings;
    FakeMicCaptureSource *mic = nullptr;
    RecordingDelivery *delivery = nullptr;
    RecordingPanels *panels = nullptr;
    OpenStartGate startGate;
    std::unique_ptr<DictationController> controller;
};

// 200 ms of 16 kHz PCM16 at a constant sample value.
inline AudioChunk dictationChunk(qint64 seq, qint16 value = 1000, qint64 bytes = 6400)
{
    QByteArray pcm(bytes, '\0');
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        pcm[i] = char(value & 0xff);
        pcm[i + 1] = char((value >> 8) & 0xff);
    }
    AudioChunk chunk;
    chunk.source = QStringLiteral("mic");
    chunk.pcm16 = pcm;
    chunk.sampleRate = 16000;
    chunk.seq = seq;
    chunk.startMs = (seq - 1) * 200;
    chunk.endMs = chunk.startMs + bytes / 32;
    return chunk;
}

} // namespace tavik::test
