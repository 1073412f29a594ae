#pragma once

#include "app/demo/UIPreviewDirector.h"
#include "app/dictation/DictationController.h"
#include "app/model/AppModel.h"
#include "app/settings/BackendSettings.h"
#include "core/util/Clock.h"

#include "FakeCaptureSources.h"
#include "FakeCredentialStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

namespace tavik::test {

// A dictation controller whose activity the test decides, counting the starts it is asked for.
class FakeDictationController final : public DictationController {
public:
    // Nothing is pasted and no panel opens: the tests drive the hot key without an X server.
    FakeDictationController(BackendSettings &settings, DictationStartGate &gate, QObject *parent = nullptr)
        : DictationController(settings, quietParts(gate), parent), gate(gate)
    {
    }
    static DictationControllerParts quietParts(DictationStartGate &gate)
    {
        DictationControllerParts parts;
        parts.delivery = std::make_unique<NoDictationDelivery>();
        parts.panels = std::make_unique<NoDictationPanels>();
        parts.startGate = &gate;
        return parts;
    }
    // The model's factory for a fake; `made` gets it.
    static AppModel::DictationFactory factory(BackendSettings &settings, FakeDictationController **made = nullptr)
    {
        return [&settings, made](DictationStartGate &gate) {
            auto fake = std::make_unique<FakeDictationController>(settings, gate);
            if (made)
                *made = fake.get();
            return fake;
        };
    }

    bool isActive() const override { return active; }
    void setActive(bool value)
    {
        active = value;
        Q_EMIT isActiveChanged();
    }
    QCoro::Task<void> start(QString deviceID) override
    {
        startedDevices.append(deviceID);
        co_return;
    }
    void shutdown() override
    {
        ++shutdowns;
        DictationController::shutdown();
    }
    // The model's tests never reach a dictation service.
    QCoro::Task<void> checkServiceHealth() override
    {
        ++healthChecks;
        co_return;
    }

    DictationStartGate &gate;
    bool active = false;
    QStringList startedDevices;
    int shutdowns = 0;
    int healthChecks = 0;
};

// The demo director of a model made with the fixture's or the demo's options.
inline UIPreviewDirector &uiPreviewDirector(const AppModel &model)
{
    return dynamic_cast<UIPreviewDirector &>(model.uiPreviewMode());
}

// The real view-model on virtual time, with its settings in a private folder.
class AppModelFixture {
public:
    // Unit tests leave the sound server's application changes alone unless they ask for them. The
    // model has the demo stages' director, as a demo launch's does, for the tests that enter one.
    static LaunchSeams quietCaptures()
    {
        LaunchSeams options;
        options.watchApplications = false;
        options.uiPreview = UIPreviewDirector::factory();
        return options;
    }

    // Scripted captures instead of the sound server's; the fixture keeps pointers to them.
    struct Fakes {
        FakeMicCaptureSource *microphone = nullptr;
        FakeSystemCaptureSource *application = nullptr;
        QStringList journal;
    };
    static LaunchSeams fakeCaptures(Fakes &fakes, CapturePermissions *permissions = nullptr)
    {
        LaunchSeams options = quietCaptures();
        options.permissions = permissions;
        auto microphone = std::make_unique<FakeMicCaptureSource>(&fakes.journal);
        auto application = std::make_unique<FakeSystemCaptureSource>(&fakes.journal);
        fakes.microphone = microphone.get();
        fakes.application = application.get();
        options.microphone = std::move(microphone);
        options.application = std::move(application);
        return options;
    }

    // `modelClock` null: the model runs on `clock`, the virtual one.
    explicit AppModelFixture(LaunchSeams captures = quietCaptures(), Clock *modelClock = nullptr)
        : settings(dir.filePath(QStringLiteral("tavik.conf")), std::make_unique<FakeCredentialStore>(vault),
                   BackendSettings::Storage::persistent)
    {
        model = std::make_unique<AppModel>(settings, modelClock ? *modelClock : clock,
                                           FakeDictationController::factory(settings, &dictation), std::move(captures));
    }
    ~AppModelFixture() { destroy(model); }

    // Tasks cancelled with the model wake through posted events: let them leave the clock first.
    // A task waiting on the pool (a sound server query) wakes only once its job reports, which
    // under load can be after the model is gone; its coroutines would otherwise never end.
    static void destroy(std::unique_ptr<AppModel> &model)
    {
        model.reset();
        QThreadPool::globalInstance()->waitForDone(10'000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // A health check's answer.
    static HealthResponse readyHealth(bool ok = true)
    {
        HealthResponse health;
        health.ok = ok;
        return health;
    }
    static BackendState readyState(bool ok = true) { return BackendState::ready(readyHealth(ok)); }

    QTemporaryDir dir;
    FakeVault vault;
    VirtualClock clock;
    BackendSettings settings;
    FakeDictationController *dictation = nullptr;
    std::unique_ptr<AppModel> model;
};

} // namespace tavik::test
