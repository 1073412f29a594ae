#pragma once

#include "app/settings/LocalServicePolicy.h"
#include "core/session/UserNotice.h"

#include <QAbstractItemModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

#include <optional>

namespace tavik {

class BackendSettings;
class LocalMLXPreparationCoordinator;
class LocalModelRows;
class LocalRuntime;
class ModelDownloadManager;
class SettingsWindowHost;
struct TavikModelOption;

// The connection tab's local section: the three local models with their download state, and the
// local runtime's state and actions, over the process's local runtime (the settings' one). Made
// and given its host and the settings by the settings window's controller, which shows the
// notices it raises with the connection's and waits for it (isBusy()) before the location or the
// uninstall tab may change anything. Main thread only.
class SettingsLocalRuntimeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings window's controller")

    // Rows with the roles kind, title, options ([{id, name}]), selectedId, detail, stateText,
    // stateSymbol and stateColor, in the order asr, translation, summary; the last five are empty
    // while the stored selection names no local model.
    Q_PROPERTY(QAbstractItemModel *localModelRows READ localModelRows CONSTANT)
    // The runtime's status line, download progress, notice and actions.
    Q_PROPERTY(tavik::LocalServicePolicy::Section localService READ localService NOTIFY localServiceChanged)
    Q_PROPERTY(bool isLocalStopInProgress READ isLocalStopInProgress NOTIFY isLocalStopInProgressChanged)

public:
    explicit SettingsLocalRuntimeController(QObject *parent = nullptr);
    ~SettingsLocalRuntimeController() override;

    // The first host and settings given are kept.
    void setParts(SettingsWindowHost *host, BackendSettings *settings);

    // Null before the parts are given or without a local runtime.
    LocalRuntime *localRuntime() const;
    ModelDownloadManager *modelDownloads() const;
    LocalMLXPreparationCoordinator *localPreparation() const;
    QList<TavikModelOption> selectedLocalModels() const;
    QAbstractItemModel *localModelRows() const;
    // Not available before the parts are given or without a local runtime.
    LocalServicePolicy::Section localService() const;
    bool isLocalStopInProgress() const { return m_isLocalStopInProgress; }
    // A stop or a preparation runs: the connection and the downloaded files are the runtime's.
    bool isBusy() const;

    // The stored selections brought back to models the local runtime can run.
    void normalizeLocalModelSelections();
    // kind: "asr", "translation" or "summary".
    Q_INVOKABLE void selectLocalModel(const QString &kind, const QString &id);
    // Prepares the runtime and switches the application over to it in one action, run by the
    // local runtime; its end shows in the section.
    Q_INVOKABLE void startLocalMLXPreparation();
    Q_INVOKABLE void cancelLocalMLXPreparation();
    Q_INVOKABLE void stopLocalMLX();
    QCoro::Task<void> stopLocal();

Q_SIGNALS:
    void localServiceChanged();
    void isLocalStopInProgressChanged();
    void busyChanged();
    // What the connection tab's notice shows now (nothing: none).
    void noticeRaised(const std::optional<tavik::UserNotice> &notice);
    // A preparation ended, ready or failed: the stored connection may be the runtime's now.
    void preparationEnded();

private:
    BackendSettings &settings() const;
    void watchLocalRuntime();
    void preparationPhaseDidChange();
    bool isPreparationBusy() const;
    void setLocalStopInProgress(bool inProgress);
    QList<QVariantMap> currentLocalModelRows() const;

    QPointer<SettingsWindowHost> m_host;
    QPointer<BackendSettings> m_settings;
    bool m_isLocalStopInProgress = false;
    LocalModelRows *m_localModelRows = nullptr;
};

} // namespace tavik
