#pragma once

#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsRemovalServices.h"

#include <QPointer>

namespace tavik {

class BackendSettings;
class LocalRuntime;

// What the uninstall tab removes, on the application's own parts: the local runtime of
// `settings` (its process, its model downloads and its preparation), the downloaded models under
// the data folder and the complete uninstall.
class ApplicationRemovalServices : public tavik::SettingsRemovalServices {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavik::BackendSettings *settings READ settings WRITE setSettings NOTIFY changed)

public:
    using SettingsRemovalServices::SettingsRemovalServices;

    BackendSettings *settings() const { return m_settings; }
    void setSettings(BackendSettings *settings);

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
    LocalRuntime *localRuntime() const;

    QPointer<BackendSettings> m_settings;
};

} // namespace tavik
