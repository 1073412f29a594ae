#pragma once

#include "app/update/ApplicationUpdateManifest.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

class QJSEngine;
class QQmlEngine;

namespace tavik {

// The application's self-update: the launch check, the update alert's state and the hand-off to
// the installer. This build holds its published state and the alert's actions; fetching the
// manifest, downloading and installing come with their own work. Main thread only.
class ApplicationUpdateManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool hasPresentedUpdate READ hasPresentedUpdate NOTIFY presentedUpdateChanged)
    Q_PROPERTY(tavik::ApplicationUpdateManifest presentedUpdate READ presentedUpdateValue NOTIFY presentedUpdateChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    enum class Trigger { automatic, manual };

    // `preferencesPath` is the preferences file that keeps the ignored and prompted updates.
    explicit ApplicationUpdateManager(QString preferencesPath, QObject *parent = nullptr);
    ~ApplicationUpdateManager() override;

    // The instance the views see: the one main() built.
    static ApplicationUpdateManager *create(QQmlEngine *, QJSEngine *);
    static void setInstance(ApplicationUpdateManager *instance);

    bool hasCheckedOnLaunch() const { return m_hasCheckedOnLaunch; }
    void setHasCheckedOnLaunch(bool checked) { m_hasCheckedOnLaunch = checked; }

    const std::optional<ApplicationUpdateManifest> &availableUpdate() const { return m_availableUpdate; }
    const std::optional<ApplicationUpdateManifest> &presentedUpdate() const { return m_presentedUpdate; }
    bool hasPresentedUpdate() const { return m_presentedUpdate.has_value(); }
    ApplicationUpdateManifest presentedUpdateValue() const { return m_presentedUpdate.value_or(ApplicationUpdateManifest{}); }
    bool isDownloading() const { return m_isDownloading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool hasErrorMessage() const { return m_errorMessage.has_value(); }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const QString &statusText() const { return m_statusText; }

    virtual QCoro::Task<void> check(Trigger trigger);
    // `source` says where the click came from ("alert").
    Q_INVOKABLE virtual void requestInstall(const tavik::ApplicationUpdateManifest &manifest, const QString &source);
    Q_INVOKABLE virtual void ignoreAvailableUpdate();

    void setPresentedUpdate(std::optional<ApplicationUpdateManifest> update);
    void setErrorMessage(std::optional<QString> message);
    // What the alerts write when they are dismissed.
    Q_INVOKABLE void dismissPresentedUpdate() { setPresentedUpdate(std::nullopt); }
    Q_INVOKABLE void dismissErrorMessage() { setErrorMessage(std::nullopt); }

Q_SIGNALS:
    void presentedUpdateChanged();
    void isDownloadingChanged();
    void errorMessageChanged();
    void statusTextChanged();

protected:
    void setAvailableUpdate(std::optional<ApplicationUpdateManifest> update) { m_availableUpdate = std::move(update); }
    void setDownloading(bool downloading);
    void setStatusText(const QString &text);

private:
    QString m_preferencesPath;
    bool m_hasCheckedOnLaunch = false;
    std::optional<ApplicationUpdateManifest> m_availableUpdate;
    std::optional<ApplicationUpdateManifest> m_presentedUpdate;
    bool m_isDownloading = false;
    std::optional<QString> m_errorMessage;
    QString m_statusText;
};

} // namespace tavik
