#pragma once

#include "app/settings/AppSettingsTab.h"
#include "app/setup/SetupScreenPolicy.h"
#include "app/setup/SetupStageHost.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

Q_MOC_INCLUDE("app/connection/BackendHealthMonitor.h")
Q_MOC_INCLUDE("app/dictation/DictationController.h")
Q_MOC_INCLUDE("app/settings/BackendSettings.h")
Q_MOC_INCLUDE("app/setup/SetupCaptures.h")
Q_MOC_INCLUDE("app/setup/SetupStageHost.h")

namespace tavik {

class BackendHealthMonitor;
class BackendSettings;
class DictationController;
class SetupCaptures;
class SetupStageHost;

// What the start screen derives from the model's decisions and the parts it shows, and the
// operations its buttons start. It is given each part and follows that part's own signals. The
// operations run as tasks of their own, neither stored nor awaited: the screen follows them
// through the parts' published state. Main thread only.
class SetupStageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The model's decisions: the phase, the start gate, the experience, the notice, the start.
    Q_PROPERTY(tavik::SetupStageHost *host READ host WRITE setHost NOTIFY partsChanged REQUIRED)
    Q_PROPERTY(tavik::SetupCaptures *captures READ captures WRITE setCaptures NOTIFY partsChanged REQUIRED)
    Q_PROPERTY(tavik::BackendHealthMonitor *health READ health WRITE setHealth NOTIFY partsChanged REQUIRED)
    Q_PROPERTY(tavik::BackendSettings *settings READ settings WRITE setSettings NOTIFY partsChanged REQUIRED)
    Q_PROPERTY(tavik::DictationController *dictation READ dictation WRITE setDictation NOTIFY partsChanged REQUIRED)
    // The status cards; only the backend's names a next step. Until every part is given, the
    // screen shows a neutral state: default cards (a spinner), nothing enabled.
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
    SetupCaptures *captures() const;
    void setCaptures(SetupCaptures *captures);
    BackendHealthMonitor *health() const;
    void setHealth(BackendHealthMonitor *health);
    BackendSettings *settings() const;
    void setSettings(BackendSettings *settings);
    DictationController *dictation() const;
    void setDictation(DictationController *dictation);

    const SetupScreenPolicy::StatusContent &backendStatus() const { return m_shown.backendStatus; }
    const SetupScreenPolicy::StatusContent &dictationStatus() const { return m_shown.dictationStatus; }
    bool controlsEnabled() const { return m_shown.controlsEnabled; }
    bool startEnabled() const { return m_shown.startEnabled; }
    bool dictationRecheckEnabled() const { return m_shown.dictationRecheckEnabled; }
    bool showsNotice() const { return m_shown.showsNotice; }
    QString noticeActionTitle() const;
    const QString &shortcutButtonText() const { return m_shown.shortcutButtonText; }
    const QString &startButtonText() const { return m_shown.startButtonText; }
    bool dictationButtonToggles() const { return m_shown.dictationButtonToggles; }
    bool dictationButtonEnabled() const { return m_shown.dictationButtonEnabled; }
    const QString &hotKeyMissingNotice() const { return m_shown.hotKeyMissingNotice; }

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
    void partsChanged();
    void stateChanged();
    void settingsWindowRequested();

private:
    // What the screen shows, derived again on every change of a part.
    struct Shown {
        SetupScreenPolicy::StatusContent backendStatus;
        SetupScreenPolicy::StatusContent dictationStatus;
        bool controlsEnabled = false;
        bool startEnabled = false;
        bool dictationRecheckEnabled = false;
        bool showsNotice = false;
        SetupScreenPolicy::NoticeAction noticeAction = SetupScreenPolicy::NoticeAction::none;
        QString shortcutButtonText;
        QString startButtonText = SetupScreenPolicy::startButtonText(MeetingPhase::setup);
        bool dictationButtonToggles = false;
        bool dictationButtonEnabled = false;
        QString hotKeyMissingNotice;

        bool operator==(const Shown &) const = default;
    };

    // Swaps in one part: leaves the old one's signals, follows the new one's `changes`.
    template<typename Part, typename... Changes>
    void setPart(QPointer<Part> &held, Part *part, Changes... changes);
    Shown derive() const;
    void refresh();
    void openSettings(AppSettingsTab tab);

    QPointer<SetupStageHost> m_host;
    QPointer<SetupCaptures> m_captures;
    QPointer<BackendHealthMonitor> m_health;
    QPointer<BackendSettings> m_settings;
    QPointer<DictationController> m_dictation;
    Shown m_shown;
};

// Makes the status card's content known to the views as the value type `statusContent`.
struct StatusContentForeign {
    Q_GADGET
    QML_FOREIGN(tavik::SetupScreenPolicy::StatusContent)
    QML_VALUE_TYPE(statusContent)
};

} // namespace tavik
