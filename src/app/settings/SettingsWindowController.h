#pragma once

#include "app/settings/BackendSettings.h"
#include "app/settings/SettingsPolicy.h"
#include "app/settings/SettingsRemovalServices.h"
#include "app/settings/SettingsWindowHost.h"
#include "app/update/ApplicationUpdateManager.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/session/BackendStateSource.h"
#include "core/session/UserNotice.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <memory>
#include <optional>

Q_MOC_INCLUDE("app/settings/SettingsLocalRuntimeController.h")
Q_MOC_INCLUDE("app/settings/SettingsWindowHost.h")
Q_MOC_INCLUDE("app/update/ApplicationUpdateManager.h")

namespace tavik {

class ApplicationUpdateManager;
class SettingsLocalRuntimeController;
class SettingsWindowHost;

// What the settings window's tabs share: the connection drafts, the notices and the progress
// flags, made once before the window is first shown and kept while it lives. It is given the
// model's decisions and the parts it shows, and follows each part's own signals. The drafts are
// taken from the saved settings once every part is given and again at the first showing, and
// afterwards only by a successful save.
// Main thread only.
class SettingsWindowController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The model's decisions: the gate on the connection, the check after a save, the report.
    Q_PROPERTY(tavik::SettingsWindowHost *host READ host WRITE setHost NOTIFY partsChanged REQUIRED)
    Q_PROPERTY(tavik::BackendSettings *settings READ settings WRITE setSettings NOTIFY partsChanged REQUIRED)
    // The backend's state, for the status row and the save's outcome.
    Q_PROPERTY(tavik::BackendStateSource *health READ health WRITE setHealth NOTIFY partsChanged REQUIRED)
    Q_PROPERTY(tavik::ApplicationUpdateManager *updates READ updates WRITE setUpdates NOTIFY updatesChanged)

    Q_PROPERTY(QString serverURLText READ serverURLText WRITE setServerURLText NOTIFY serverURLTextChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    // "direct" or "system".
    Q_PROPERTY(QString networkRoute READ networkRouteRawValue WRITE setNetworkRouteRawValue NOTIFY networkRouteChanged)
    // "local" or "remote".
    Q_PROPERTY(QString backendLocation READ backendLocationRawValue WRITE setBackendLocationRawValue NOTIFY
                   backendLocationChanged)
    // 远程 is chosen while the stored connection is still the local runtime: only saving switches.
    Q_PROPERTY(bool isRemoteChoiceUnsaved READ isRemoteChoiceUnsaved NOTIFY backendLocationChanged)
    // 本地 is chosen while the stored connection is still a remote one: only the runtime's start switches.
    Q_PROPERTY(bool isLocalChoiceUnsaved READ isLocalChoiceUnsaved NOTIFY backendLocationChanged)
    Q_PROPERTY(bool isAPIKeyVisible READ isAPIKeyVisible WRITE setAPIKeyVisible NOTIFY isAPIKeyVisibleChanged)
    // Nothing, or a userNotice, as NoticeView shows it.
    Q_PROPERTY(QVariant connectionNotice READ connectionNoticeVariant NOTIFY connectionNoticeChanged)
    Q_PROPERTY(QVariant removalNotice READ removalNoticeVariant NOTIFY removalNoticeChanged)
    // Empty, "downloadedModels" or "application".
    Q_PROPERTY(QString pendingRemoval READ pendingRemoval WRITE setPendingRemoval NOTIFY pendingRemovalChanged)
    Q_PROPERTY(bool isRemovalInProgress READ isRemovalInProgress NOTIFY isRemovalInProgressChanged)

    // What the uninstall tab removes through; none: nothing can be removed.
    Q_PROPERTY(tavik::SettingsRemovalServices *removals READ removals WRITE setRemovals NOTIFY removalStateChanged)
    Q_PROPERTY(int downloadedModelCount READ downloadedModelCount NOTIFY removalStateChanged)
    Q_PROPERTY(bool destructiveActionsEnabled READ destructiveActionsEnabled NOTIFY removalStateChanged)
    Q_PROPERTY(QString removalWarning READ removalWarning NOTIFY removalStateChanged)
    Q_PROPERTY(QString installationNote READ installationNote NOTIFY removalStateChanged)
    // Where this profile keeps the runtime and the folders a complete uninstall deletes.
    Q_PROPERTY(QString runtimeLocationText READ runtimeLocationText CONSTANT)
    Q_PROPERTY(QString removedFoldersText READ removedFoldersText CONSTANT)

    Q_PROPERTY(bool isRemotePlaintextDraft READ isRemotePlaintextDraft NOTIFY serverURLTextChanged)
    Q_PROPERTY(bool canEditConnectionSettings READ canEditConnectionSettings NOTIFY gatesChanged)
    // Why the connection cannot be saved yet ("正在读取 API Key"), empty when it can.
    Q_PROPERTY(QString connectionSaveBlocker READ connectionSaveBlocker NOTIFY gatesChanged)
    Q_PROPERTY(bool isLocationEditable READ isLocationEditable NOTIFY gatesChanged)
    Q_PROPERTY(
        tavik::SettingsPolicy::ConnectionStatus connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)

    // The local section's own controller, over the same host and settings.
    Q_PROPERTY(tavik::SettingsLocalRuntimeController *localRuntimeController READ localRuntimeController CONSTANT)

public:
    explicit SettingsWindowController(QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // The first of each part given is kept: a window never changes parts. Until it has every
    // part, the window shows the drafts empty and refuses every change of the connection.
    SettingsWindowHost *host() const { return m_host; }
    void setHost(SettingsWindowHost *host);
    BackendSettings *settings() const { return m_settings; }
    void setSettings(BackendSettings *settings);
    BackendStateSource *health() const { return m_health; }
    void setHealth(BackendStateSource *health);
    ApplicationUpdateManager *updates() const { return m_updates; }
    void setUpdates(ApplicationUpdateManager *updates);

    const QString &serverURLText() const { return m_serverURLText; }
    void setServerURLText(const QString &text);
    const QString &apiKey() const { return m_apiKey; }
    // The user's edit of the key field.
    void setApiKey(const QString &key);
    QString connectionSaveBlocker() const;
    BackendNetworkRoute networkRoute() const { return m_networkRoute; }
    QString networkRouteRawValue() const;
    void setNetworkRouteRawValue(const QString &rawValue);
    BackendLocation backendLocation() const { return m_backendLocation; }
    QString backendLocationRawValue() const { return BackendLocations::rawValue(m_backendLocation); }
    bool isRemoteChoiceUnsaved() const;
    bool isLocalChoiceUnsaved() const;
    // A change masks the key when it goes local, normalises the local selections and clears the
    // connection notice; it saves nothing.
    void setBackendLocation(BackendLocation location);
    void setBackendLocationRawValue(const QString &rawValue);
    bool isAPIKeyVisible() const { return m_isAPIKeyVisible; }
    void setAPIKeyVisible(bool visible);
    const std::optional<UserNotice> &connectionNotice() const { return m_connectionNotice; }
    QVariant connectionNoticeVariant() const;
    QVariant removalNoticeVariant() const;
    QString pendingRemoval() const { return m_pendingRemoval; }
    void setPendingRemoval(const QString &action);
    bool isRemovalInProgress() const { return m_isRemovalInProgress; }

    bool isRemotePlaintextDraft() const { return SettingsPolicy::isRemotePlaintext(m_serverURLText); }
    bool canEditConnectionSettings() const;
    bool isLocationEditable() const;
    SettingsPolicy::ConnectionStatus connectionStatus() const;

    // The save button: the drafts are handed to the settings as they stand. A refusal keeps them
    // and shows why; a success shows the saved values, then the backend is checked again.
    Q_INVOKABLE void saveConnection();
    QCoro::Task<void> save();
    Q_INVOKABLE void windowDidAppear();
    Q_INVOKABLE void windowDidDisappear();
    // A manual update check, in a task of its own that the button does not wait for.
    Q_INVOKABLE void checkForUpdates();

    SettingsLocalRuntimeController *localRuntimeController() const { return m_localRuntime; }

    SettingsRemovalServices *removals() const { return m_removals; }
    void setRemovals(SettingsRemovalServices *removals);
    int downloadedModelCount() const { return m_removals ? m_removals->downloadedModelCount() : 0; }
    bool destructiveActionsEnabled() const;
    QString removalWarning() const;
    QString installationNote() const { return m_removals ? m_removals->installationNote() : QString(); }
    QString runtimeLocationText() const;
    QString removedFoldersText() const;
    // The confirmed action ("downloadedModels" or "application"), its preconditions checked again
    // first; the outcome lands in removalNotice.
    Q_INVOKABLE void performRemoval(const QString &action);
    QCoro::Task<void> remove(QString action);

Q_SIGNALS:
    void partsChanged();
    void updatesChanged();
    void serverURLTextChanged();
    void apiKeyChanged();
    void networkRouteChanged();
    void backendLocationChanged();
    void isAPIKeyVisibleChanged();
    void connectionNoticeChanged();
    void removalNoticeChanged();
    void pendingRemovalChanged();
    void isRemovalInProgressChanged();
    void gatesChanged();
    void connectionStatusChanged();
    void removalStateChanged();

private:
    bool hasParts() const { return m_host && m_settings && m_health; }
    // Once every part is given: the drafts from what is stored, and the parts' signals followed.
    void takeParts();
    void syncConnectionDraft();
    // The drafts, the location and the notice as stored.
    void takeStoredConnection();
    void setConnectionNotice(std::optional<UserNotice> notice);
    void showStoredApiKey(const QString &key);
    void selectedTabDidChange();
    SettingsPolicy::RemovalConditions removalConditions() const;
    void setRemovalInProgress(bool inProgress);
    void setRemovalNotice(std::optional<UserNotice> notice);

    QPointer<SettingsWindowHost> m_host;
    QPointer<BackendSettings> m_settings;
    QPointer<BackendStateSource> m_health;
    QPointer<ApplicationUpdateManager> m_updates;
    QPointer<SettingsRemovalServices> m_removals;
    QString m_serverURLText;
    QString m_apiKey;
    // Whether the key field holds what the user typed (or cleared) rather than the stored key.
    bool m_apiKeyEdited = false;
    BackendNetworkRoute m_networkRoute = BackendNetworkRoute::direct;
    BackendLocation m_backendLocation = BackendLocation::local;
    bool m_isAPIKeyVisible = false;
    std::optional<UserNotice> m_connectionNotice;
    std::optional<UserNotice> m_removalNotice;
    QString m_pendingRemoval;
    bool m_isRemovalInProgress = false;
    bool m_hasAppeared = false;
    SettingsLocalRuntimeController *const m_localRuntime;
};

// Makes the backend's state source known to the views, which hand the health monitor over as it.
struct BackendStateSourceForeign {
    Q_GADGET
    QML_FOREIGN(tavik::BackendStateSource)
    QML_ANONYMOUS
};

} // namespace tavik
