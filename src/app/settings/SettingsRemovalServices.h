#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// What the uninstall tab asks of the local runtime, the model downloads, the runtime preparation
// and the uninstaller. Main thread only; `changed` tells that any of the readings may differ.
class SettingsRemovalServices : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    virtual int downloadedModelCount() const = 0;
    // Said before the uninstall's confirmation: that the installation cannot go to the trash and
    // what the uninstall will remove then; empty otherwise.
    virtual QString installationNote() const { return {}; }
    virtual bool isModelDownloading() const = 0;
    virtual bool hasActiveInstall() const = 0;
    virtual bool isPreparationBusy() const = 0;

    // Throws when the runtime has not exited within the time.
    virtual QCoro::Task<void> stopRuntimeAndWait(int timeoutSeconds) = 0;
    // Throws; the download states follow what was removed.
    virtual void removeAllDownloadedModels() = 0;
    // A preparation that is not running goes back to idle; a running one keeps its phase.
    virtual void resetIdlePreparation() = 0;
    // Every model's state read again from its folder.
    virtual void refreshInstalledState() = 0;
    // On success the application ends.
    virtual QCoro::Task<void> uninstallApplication() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavik
