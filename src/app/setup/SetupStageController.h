#pragma once

#include "app/settings/AppSettingsTab.h"
#include "app/setup/SetupScreenPolicy.h"
#include "app/setup/SetupStageHost.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("app/setup/SetupStageHost.h")

namespace tavik {

class SetupStageHost;

// What the start screen derives from the model and its dictation controller, and the operations
// its buttons start. The operations run as tasks of their own, neither stored nor awaited: the
// screen follows them through the model's published state. Main thread only.
class SetupStageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The start screen's share of the view-model.
    Q_PROPERTY(tavik::SetupStageHost *host READ host WRITE setHost NOTIFY hostChanged)
    // The status cards; only the backend's names a next step. Default ones (a spinner) without a host.
    Q_PROPERTY(tavik::SetupScreenPolicy::StatusContent backendStatus READ backendStatus NOTIFY stateChanged)
    Q_PROPERTY(tavik::SetupScreenPolicy::StatusContent dictationStatus READ dictationStatus NOTIFY stateChanged)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool startEnabled READ startEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool dictationRecheckEnabled READ dictationRecheckEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool showsNotice READ showsNotice NOTIFY stateChanged)
    // Empty when the notice offers no action.
    Q_PROPERTY(QString noticeActionTitle READ noticeActionTitle NOTIFY stateChanged)
    Q_PROPERTY(QString shortcutButtonText READ shortcutButtonText NOTIFY stateChanged)
    Q_PROPERTY(QString startButtonText READ startButtonText NOTIFY stateChanged)
    // Where no hot key can be had the dictation button starts and stops a dictation; the notice
    // says why and names the command for the desktop's shortcut settings (empty otherwise).
    Q_PROPERTY(bool dictationButtonToggles READ dictationButtonToggles NOTIFY stateChanged)
    Q_PROPERTY(bool dictationButtonEnabled READ dictationButtonEnabled NOTIFY stateChanged)
    Q_PROPERTY(QString hotKeyMissingNotice READ hotKeyMissingNotice NOTIFY stateChanged)

public:
    explicit SetupStageController(QObject *parent = nullptr);
    ~SetupStageController() override;

    SetupStageHost *host() const { return m_host; }
    void setHost(SetupStageHost *host);

    SetupScreenPolicy::StatusContent backendStatus() const;
    SetupScreenPolicy::StatusContent dictationStatus() const;
    bool controlsEnabled() const;
    bool startEnabled() const;
    bool dictationRecheckEnabled() const;
    bool showsNotice() const;
    QString noticeActionTitle() const;
    QString shortcutButtonText() const;
    QString startButtonText() const;
    bool dictationButtonToggles() const;
    bool dictationButtonEnabled() const;
    QString hotKeyMissingNotice() const;

    Q_INVOKABLE void recheckBackend();
    Q_INVOKABLE void recheckDictationService();
    Q_INVOKABLE void refreshApplications();
    // Refused unless the start button is enabled, so that the Return key obeys its rules.
    Q_INVOKABLE void start();
    Q_INVOKABLE void runNoticeAction();
    // Selects the settings tab; the window that shows the settings opens on settingsWindowRequested.
    Q_INVOKABLE void openConnectionSettings();
    Q_INVOKABLE void openDictationSettings();
    // The dictation button: a press of the hot key where there is none, else the hot key's settings.
    Q_INVOKABLE void pressDictationButton();

Q_SIGNALS:
    void hostChanged();
    void stateChanged();
    void settingsWindowRequested();

private:
    void openSettings(AppSettingsTab tab);

    QPointer<SetupStageHost> m_host;
};

// Makes the status card's content known to the views as the value type `statusContent`.
struct StatusContentForeign {
    Q_GADGET
    QML_FOREIGN(tavik::SetupScreenPolicy::StatusContent)
    QML_VALUE_TYPE(statusContent)
};

} // namespace tavik
