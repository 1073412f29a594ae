#pragma once

#include "app/runtime/ModelCatalog.h"
#include "core/async/CancelToken.h"
#include "core/async/StoredTask.h"
#include "core/util/Error.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>

#include <functional>

namespace tavik {

class LocalMLXRuntimeManager;
class ModelDownloadManager;

// The step of a preparation, or how it ended.
struct LocalMLXPreparationPhase {
    enum class Kind { idle, downloadingRuntime, downloadingModel, starting, cancelling, ready, cancelled, failed };
    Kind kind = Kind::idle;
    TavikModelKind modelKind = TavikModelKind::asr; // downloadingModel
    QString name; // downloadingModel: the model's name
    QString message; // failed

    static LocalMLXPreparationPhase of(Kind kind) { return {kind, TavikModelKind::asr, {}, {}}; }
    static LocalMLXPreparationPhase downloadingModel(TavikModelKind kind, QString name)
    {
        return {Kind::downloadingModel, kind, std::move(name), {}};
    }
    static LocalMLXPreparationPhase failed(QString message)
    {
        return {Kind::failed, TavikModelKind::asr, {}, std::move(message)};
    }
    bool operator==(const LocalMLXPreparationPhase &) const = default;

    // "正在下载语音识别 ASR：Whisper Small MLX"; a failure reads "准备失败" without its message.
    QString statusText() const;
    // Downloading, starting or cancelling.
    bool isBusy() const;
};

class LocalMLXPreparationError : public Error {
public:
    static LocalMLXPreparationError missingDownloadedModel(const QString &id);
    static LocalMLXPreparationError incompleteEnvironment();

private:
    using Error::Error;
};

// What a preparation drives: the runtime and the model downloads. The application's parts stand
// behind it (ManagedPreparationSteps); tests give their own.
class LocalMLXPreparationSteps {
public:
    virtual ~LocalMLXPreparationSteps() = default;
    // A discovered runtime: its root, executable and version all known.
    virtual bool isRuntimeInstalled() const = 0;
    virtual bool isRuntimeReady() const = 0;
    virtual QCoro::Task<void> installRuntime(CancelToken token) = 0;
    virtual QCoro::Task<void> startRuntime(QMap<QString, QString> environment, CancelToken token) = 0;
    virtual void stopRuntime() = 0;
    // Reads the models' states again from their folders, as a run begins.
    virtual void refreshModelStates() {}
    // An absent model reads notDownloaded.
    virtual TavikModelDownloadState modelState(const QString &id) const = 0;
    virtual QCoro::Task<void> downloadModel(TavikModelOption option, CancelToken token) = 0;
    // Without a trailing slash.
    virtual QString modelFolder(const QString &id) const = 0;
};

class ManagedPreparationSteps final : public LocalMLXPreparationSteps {
public:
    ManagedPreparationSteps(LocalMLXRuntimeManager &runtime, ModelDownloadManager &models)
        : m_runtime(runtime), m_models(models)
    {
    }
    bool isRuntimeInstalled() const override;
    bool isRuntimeReady() const override;
    QCoro::Task<void> installRuntime(CancelToken token) override;
    QCoro::Task<void> startRuntime(QMap<QString, QString> environment, CancelToken token) override;
    void stopRuntime() override;
    void refreshModelStates() override;
    TavikModelDownloadState modelState(const QString &id) const override;
    QCoro::Task<void> downloadModel(TavikModelOption option, CancelToken token) override;
    QString modelFolder(const QString &id) const override;

private:
    LocalMLXRuntimeManager &m_runtime;
    ModelDownloadManager &m_models;
};

// Turns the switch to the local runtime into one action: installs the runtime when it is missing,
// downloads the selected models that are not on disk, starts the runtime with their folders, and
// runs the caller's activation. At most one run at a time. Main thread only.
class LocalMLXPreparationCoordinator : public QObject {
    Q_OBJECT

public:
    using Activate = std::function<QCoro::Task<void>()>;

    // The variable through which the runtime learns each model's folder.
    static QString environmentVariable(TavikModelKind kind);

    // `steps` must outlive the coordinator.
    explicit LocalMLXPreparationCoordinator(LocalMLXPreparationSteps &steps, QObject *parent = nullptr);
    // A run still going is cancelled.
    ~LocalMLXPreparationCoordinator() override;

    const LocalMLXPreparationPhase &phase() const { return m_phase; }
    void setPhase(LocalMLXPreparationPhase phase);
    bool hasTask() const { return m_hasTask; }

    // Checks the selection (three local, downloadable models, one of each kind) and starts the run;
    // an invalid selection fails at once without a run. Call only without a task.
    void start(QList<TavikModelOption> selectedModels, Activate activate);
    // The user's cancel: with a run going, the phase becomes cancelling, the run is cancelled and
    // the runtime asked to stop; the run then ends cancelled.
    void cancel();

    // Variable → model folder for the three selected models; throws LocalMLXPreparationError.
    QMap<QString, QString> localMLXEnvironment(const QList<TavikModelOption> &selectedModels) const;

Q_SIGNALS:
    void phaseChanged();

private:
    QCoro::Task<void> run(QList<TavikModelOption> selectedModels, Activate activate, CancelToken token);

    LocalMLXPreparationSteps &m_steps;
    LocalMLXPreparationPhase m_phase;
    bool m_hasTask = false;
    StoredTask m_task;
};

} // namespace tavik
