#pragma once

#include "app/settings/SettingsRemovalServices.h"

#include <QPointer>

namespace tavik {

class BackendSettings;
class LocalMLXPreparationCoordinator;
class ModelDownloadManager;

// What the uninstall tab removes, on the application's own parts: the local runtime of
// `settings`, the downloaded models under the data folder and the complete uninstall.
class ApplicationRemovalServices : public tavik::SettingsRemovalServices {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavik::BackendSettings *settings READ settings WRITE setSettings NOTIFY changed)

public:
    using SettingsRemovalServices::SettingsRemovalServices;

    BackendSettings *settings() const { return m_settings; }
    void setSettings(BackendSettings *settings);

    void attachLocalParts(ModelDownloadManager *downloads, LocalMLXPreparationCoordinator *preparation) override;
    int downloadedModelCount() const override;
    QString installationNote() const override;
    bool isModelDownloading() const override;
    bool hasActiveInstall() const override;
    bool isPreparationBusy() const override;
    QCoro::Task<void> stopRuntimeAndWait(int timeoutSeconds) override;
    void removeAllDownloadedModels() override;
    void resetIdlePreparation() override;
    void refreshInstalledState() override;
    QCoro::Task<void> uninstallApplication() override;

private:
    QPointer<BackendSettings> m_settings;
    QPointer<ModelDownloadManager> m_downloads;
    QPointer<LocalMLXPreparationCoordinator> m_preparation;
};

} // namespace tavik
