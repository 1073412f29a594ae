#pragma once

#include "app/runtime/LocalMLXPreparationCoordinator.h"
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/runtime/ModelDownloadManager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

namespace tavik {

// What the local runtime asks of the application around it: the switch of the backend connection
// to the ready runtime, and the connection's check after the runtime stopped.
class LocalRuntimeHost {
public:
    virtual ~LocalRuntimeHost() = default;
    // Makes the ready runtime the application's backend and checks it; throws when the check
    // finds no backend there.
    virtual QCoro::Task<void> useLocalRuntime() = 0;
    virtual QCoro::Task<void> localRuntimeDidStop() = 0;
};

// The local runtime for the life of the process: the runtime's process and package, the model
// downloads and the one preparation that brings them together and ends by making the runtime the
// backend. Made in `main` beside BackendSettings, which reads its state; the settings window's
// controller calls it. Main thread only.
class LocalRuntime final : public QObject {
    Q_OBJECT

public:
    // The real places, build settings and clock.
    explicit LocalRuntime(QObject *parent = nullptr);
    // Tests give their own parts; the preparation drives `steps` when given, else the two parts.
    LocalRuntime(std::unique_ptr<LocalMLXRuntimeManager> runtime, std::unique_ptr<ModelDownloadManager> models,
                 std::unique_ptr<LocalMLXPreparationSteps> steps = {}, QObject *parent = nullptr);
    // A preparation still going is cancelled; a running child is asked to terminate.
    ~LocalRuntime() override;

    LocalMLXRuntimeManager &runtime() const { return *m_runtime; }
    ModelDownloadManager &models() const { return *m_models; }
    LocalMLXPreparationCoordinator &preparation() const { return *m_preparation; }

    // Given by the application model for as long as it lives; a host whose `lifetime` object has
    // gone is not called.
    void setHost(LocalRuntimeHost *host, QObject *lifetime);

    // Prepares the runtime with these models and switches the backend to it, unless a preparation
    // runs; without a host the run fails at its last step.
    void prepare(QList<TavikModelOption> selectedModels);
    void cancelPreparation();
    // Stops the runtime and waits for its exit, puts the preparation back to its start and has the
    // connection follow; throws the runtime's stop time-out.
    QCoro::Task<void> stop(std::chrono::milliseconds timeout);

private:
    QCoro::Task<void> activate();

    std::unique_ptr<LocalMLXRuntimeManager> m_runtime;
    std::unique_ptr<ModelDownloadManager> m_models;
    std::unique_ptr<LocalMLXPreparationSteps> m_steps;
    std::unique_ptr<LocalMLXPreparationCoordinator> m_preparation;
    LocalRuntimeHost *m_host = nullptr;
    QPointer<QObject> m_hostLifetime;
};

} // namespace tavik
