#pragma once

#include "app/update/ApplicationUpdateManifest.h"
#include "app/update/ApplicationUpdateSettings.h"
#include "core/async/CancelToken.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QJSEngine;
class QNetworkAccessManager;
class QQmlEngine;

namespace tavik {

struct ModelFileTransferProgress;

// How a verified update leaves this process: where the running tavik.app is, how the installer
// is started (detached; throws ApplicationUpdateError with the system's reason) and how the
// application quits. Tests replace them.
struct ApplicationUpdateHandOff {
    std::function<QString()> installationFolder;
    std::function<void(const QString &program, const QStringList &arguments)> startDetached;
    std::function<void()> quit;
    // Whether replacing `folder` needs the administrator (its parent is not the user's to write),
    // so that the installer will ask for authorization.
    std::function<bool(const QString &folder)> needsAdministrator;

    static ApplicationUpdateHandOff forThisProcess();
};

// The application's self-update: the launch and manual checks against the update service's
// manifest, the update alert's state and the hand-off to the installer. Main thread only.
class ApplicationUpdateManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(tavik::ApplicationUpdateManifest availableUpdate READ availableUpdateValue NOTIFY availableUpdateChanged)
    Q_PROPERTY(bool hasPresentedUpdate READ hasPresentedUpdate NOTIFY presentedUpdateChanged)
    Q_PROPERTY(tavik::ApplicationUpdateManifest presentedUpdate READ presentedUpdateValue NOTIFY presentedUpdateChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(qint64 currentBuild READ currentBuild CONSTANT)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)
    Q_PROPERTY(qint64 downloadedBytes READ downloadedBytes NOTIFY downloadProgressChanged)
    Q_PROPERTY(qint64 downloadTotalBytes READ downloadTotalBytes NOTIFY downloadProgressChanged)
    Q_PROPERTY(QString administratorNote READ administratorNote NOTIFY availableUpdateChanged)

public:
    enum class Trigger { automatic, manual };

    // `preferencesPath` is the preferences file that keeps the ignored and prompted updates; the
    // update service and the running version are this build's.
    explicit ApplicationUpdateManager(QString preferencesPath, QObject *parent = nullptr);
    ApplicationUpdateManager(QString preferencesPath, ApplicationUpdateSettings settings, QObject *parent = nullptr);
    ~ApplicationUpdateManager() override;

    // The instance the views see: the one main() built.
    static ApplicationUpdateManager *create(QQmlEngine *, QJSEngine *);
    static void setInstance(ApplicationUpdateManager *instance);

    bool hasCheckedOnLaunch() const { return m_hasCheckedOnLaunch; }
    void setHasCheckedOnLaunch(bool checked) { m_hasCheckedOnLaunch = checked; }

    const std::optional<ApplicationUpdateManifest> &availableUpdate() const { return m_availableUpdate; }
    bool hasAvailableUpdate() const { return m_availableUpdate.has_value(); }
    ApplicationUpdateManifest availableUpdateValue() const
    {
        return m_availableUpdate.value_or(ApplicationUpdateManifest{});
    }
    const std::optional<ApplicationUpdateManifest> &presentedUpdate() const { return m_presentedUpdate; }
    bool hasPresentedUpdate() const { return m_presentedUpdate.has_value(); }
    ApplicationUpdateManifest presentedUpdateValue() const
    {
        return m_presentedUpdate.value_or(ApplicationUpdateManifest{});
    }
    bool isDownloading() const { return m_isDownloading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const QString &statusText() const { return m_statusText; }
    bool isChecking() const { return m_isChecking; }
    double downloadProgress() const { return m_downloadProgress; }
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    qint64 downloadTotalBytes() const { return m_downloadTotalBytes; }
    void setHandOff(ApplicationUpdateHandOff handOff) { m_handOff = std::move(handOff); }
    // Whether the installer was started and now waits for this process to end.
    bool hasHandedOff() const { return m_hasHandedOff; }
    // The running version, "0.0.0" when the build names none.
    QString currentVersion() const;
    // The running build's number, 0 when the build names none.
    qint64 currentBuild() const;
    // Said before an install: that the installer will ask for administrator authorization, where
    // it will; empty otherwise.
    QString administratorNote() const;
    // Why an install must not go on now (a meeting is open), empty when it may; asked as the
    // install starts and again just before the hand-off. Unset: always.
    void setInstallGate(std::function<QString()> gate) { m_installGate = std::move(gate); }
    // What the installer's log says went wrong in its last run, when that run failed and this was
    // not returned before (the answer is remembered in the preferences): shown once, at a start.
    std::optional<QString> takeUnreportedInstallFailure();

    virtual QCoro::Task<void> check(Trigger trigger);
    // The update tab's button: a manual check, queued behind one that runs.
    Q_INVOKABLE void checkManually();
    // `source` says where the click came from ("alert").
    Q_INVOKABLE virtual void requestInstall(const tavik::ApplicationUpdateManifest &manifest, const QString &source);
    Q_INVOKABLE virtual void ignoreAvailableUpdate();
    // Downloads, verifies and stages the update, starts the installer and quits; a failure is
    // published and the update offered again. Never throws.
    QCoro::Task<void> downloadAndInstall(ApplicationUpdateManifest manifest);

    void setPresentedUpdate(std::optional<ApplicationUpdateManifest> update);
    void setErrorMessage(std::optional<QString> message);
    // What the alerts write when they are dismissed.
    Q_INVOKABLE void dismissPresentedUpdate() { setPresentedUpdate(std::nullopt); }
    Q_INVOKABLE void dismissErrorMessage() { setErrorMessage(std::nullopt); }

Q_SIGNALS:
    void availableUpdateChanged();
    void presentedUpdateChanged();
    void isCheckingChanged();
    void isDownloadingChanged();
    void errorMessageChanged();
    void statusTextChanged();
    void downloadProgressChanged();
    // The installer runs and waits for this process to end; the quit follows.
    void handedOff();

protected:
    void setAvailableUpdate(std::optional<ApplicationUpdateManifest> update);
    void setChecking(bool checking);
    void setDownloading(bool downloading);
    void setDownloadProgress(double progress, qint64 received, qint64 total);
    void setStatusText(const QString &text);

private:
    QCoro::Task<ApplicationUpdateManifest> loadManifest();
    QCoro::Task<QString> download(const ApplicationUpdateManifest &manifest);
    void publishDownloadProgress(const ModelFileTransferProgress &progress, qint64 expectedBytes);
    void handOff(const ApplicationUpdateManifest &manifest, const QString &staged);

    QString m_preferencesPath;
    ApplicationUpdateSettings m_settings;
    QNetworkAccessManager *m_network = nullptr;
    bool m_isChecking = false;
    bool m_pendingManualCheck = false;
    bool m_hasCheckedOnLaunch = false;
    std::optional<ApplicationUpdateManifest> m_availableUpdate;
    std::optional<ApplicationUpdateManifest> m_presentedUpdate;
    bool m_isDownloading = false;
    std::optional<QString> m_errorMessage;
    QString m_statusText;
    double m_downloadProgress = 0;
    qint64 m_downloadedBytes = 0;
    qint64 m_downloadTotalBytes = 0;
    ApplicationUpdateHandOff m_handOff = ApplicationUpdateHandOff::forThisProcess();
    bool m_hasHandedOff = false;
    std::function<QString()> m_installGate;
    // Tripped at the end: a check still running ends with the cancellation error.
    CancelSource m_cancel;
};

} // namespace tavik
