#pragma once

#include "app/capture/CaptureApp.h"
#include "app/capture/MicCaptureSource.h"
#include "app/capture/SoundServerLoss.h"
#include "app/capture/SystemCaptureSource.h"
#include "app/setup/CaptureAppListModel.h"
#include "app/setup/MicDeviceListModel.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioLevelHistory.h"
#include "core/session/DictationActivity.h"
#include "core/session/MeetingMicrophoneGate.h"
#include "core/session/MeetingState.h"
#include "core/session/MicDevice.h"
#include "core/session/UserNotice.h"
#include "core/session/UserNoticeKey.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tavik {

class ApplicationChangeMonitor;
class BackendHealthMonitor;
class CapturePermissions;
class Clock;
class NoticeBoard;
struct SystemCaptureSignalTransition;

// What the start screen's captures hand the view-model: the failures whose outcome it decides.
// Main thread.
class SetupCapturesHost {
public:
    virtual ~SetupCapturesHost() = default;

    // A failed operation with its context: the model logs it and puts it on the banner.
    virtual void reportCaptureFailure(const std::exception &error, const QString &context) = 0;
    // A capture of the meeting, not a preview, failed.
    virtual void meetingCaptureFailed(const QString &message) = 0;
};

// The parts the captures read and tell, each outliving them.
struct SetupCapturesPeers {
    // The phase, the meeting's identifier and the shutdown.
    const MeetingState &meetingState;
    // The chunk duration the last health check fixed, which the application's preview records in.
    const BackendHealthMonitor &health;
    // A running dictation has the microphone: a new choice does not restart the preview.
    const DictationActivity &dictation;
    // Where the missing permissions, the application notice and the captures' failures show.
    NoticeBoard &notices;
};

// The captures as the start screen holds them: the microphones and the capturable applications
// with their selection, the level previews of both, the permission flags, and the one place where
// every capture failure arrives (a meeting's too, which it hands to the host). It owns both
// capture sources; a meeting's start uses them through it. Main thread; the capture callbacks it
// hands out hop here on their own.
class SetupCaptures final : public QObject, public MeetingMicrophoneGate {
    Q_OBJECT
    QML_ANONYMOUS

    Q_PROPERTY(tavik::MicDeviceListModel *micDevices READ micDeviceList CONSTANT)
    // Each row marked when it is the selection.
    Q_PROPERTY(tavik::CaptureAppListModel *systemApps READ systemAppList CONSTANT)
    Q_PROPERTY(QString selectedMicID READ selectedMicID NOTIFY selectedMicIDChanged)
    // The process identifier, or null when no application is selected.
    Q_PROPERTY(QVariant selectedSystemAppID READ selectedSystemAppIDVariant NOTIFY selectedSystemAppIDChanged)
    Q_PROPERTY(bool isLoadingSystemApps READ isLoadingSystemApps NOTIFY isLoadingSystemAppsChanged)
    Q_PROPERTY(
        bool microphonePermissionRequired READ microphonePermissionRequired NOTIFY microphonePermissionRequiredChanged)
    Q_PROPERTY(bool screenCapturePermissionRequired READ screenCapturePermissionRequired NOTIFY
                   screenCapturePermissionRequiredChanged)
    // The meters' levels, oldest first, levelHistoryCapacity each.
    Q_PROPERTY(QList<qreal> micLevelHistory READ micLevelsVariant NOTIFY micLevelHistoryChanged)
    Q_PROPERTY(QList<qreal> systemLevelHistory READ systemLevelsVariant NOTIFY systemLevelHistoryChanged)

public:
    static constexpr qint64 levelHistoryCapacity = 24;

    // `server` empty: the default sound server. With `watchApplications` the list follows
    // applications coming and going.
    SetupCaptures(SetupCapturesHost &host, SetupCapturesPeers peers, Clock &clock, CapturePermissions &permissions,
                  std::unique_ptr<MicCaptureSource> microphone, std::unique_ptr<SystemCaptureSource> application,
                  QString server = {}, bool watchApplications = false, QObject *parent = nullptr);
    // The sound server's threads call back until the watcher and the captures are gone.
    ~SetupCaptures() override;

    const QList<MicDevice> &micDevices() const { return m_micDevices.devices(); }
    MicDeviceListModel *micDeviceList() { return &m_micDevices; }
    const QString &selectedMicID() const { return m_selectedMicID; }
    const std::optional<qint32> &selectedSystemAppID() const { return m_selectedSystemAppID; }
    bool isLoadingSystemApps() const { return m_isLoadingSystemApps; }
    const std::vector<CaptureApp> &systemApps() const { return m_systemApps.apps(); }
    CaptureAppListModel *systemAppList() { return &m_systemApps; }
    bool microphonePermissionRequired() const { return m_microphonePermissionRequired; }
    bool screenCapturePermissionRequired() const { return m_screenCapturePermissionRequired; }
    const AudioLevelHistory &micLevelHistory() const { return m_micLevelHistory; }
    const AudioLevelHistory &systemLevelHistory() const { return m_systemLevelHistory; }
    // Why the selected application cannot be captured, or that it left.
    const std::optional<UserNotice> &applicationNotice() const { return m_applicationNotice; }
    MicCaptureSource &microphone() const { return *m_microphone; }
    SystemCaptureSource &application() const { return *m_application; }

    // --- the lists ---
    void loadDevices();
    // Never throws; requests that arrive while a load runs cause exactly one more load.
    QCoro::Task<void> loadSystemApps();
    // Throws the list's error, the stop's error, or, with `requireSelectedApp`,
    // SetupCapturesError::systemApplicationSelectionRequired / selectedSystemAppUnavailable.
    QCoro::Task<void> refreshSystemApps(bool requireSelectedApp);
    // Once more after a shutdown removed it.
    void installApplicationObservers();
    // Reloads the list 250 ms after the last of a burst of application changes.
    void scheduleSystemAppsRefresh(const QString &notificationName, const QString &applicationName,
                                   const QString &bundleID, qint32 processID);

    // --- the level previews, on the start screen only ---
    QCoro::Task<void> startPreview();
    // Both previews as the start screen shows itself: the microphone's, and the chosen
    // application's where one is chosen (a start screen back from a shutdown still has its choice).
    QCoro::Task<void> startPreviews();
    void restartPreview();
    Q_INVOKABLE void selectMicrophone(const QString &id);
    void selectSystemApplication(std::optional<qint32> appID);
    void restartSystemPreview();
    QCoro::Task<void> startSystemPreview(std::optional<qint32> appID, CancelToken token);
    void resetMicLevel();
    void resetSystemLevel();
    // A meeting's start takes the captures over.
    void cancelPreviews();
    // A meeting starts: the application notice goes from the banner and the previews end.
    void enterStarting();
    // The captured application of a meeting that has gone live is the selection.
    void noteCapturedApplication(qint32 appID) { storeSelectedSystemAppID(appID); }
    // The meeting's microphone, as its start and the mute button gate it.
    void gateMeetingMicrophone(bool muted) override;
    // The application preview's start or stop that may still run.
    QCoro::Task<void> waitForSystemPreview() const;
    // The shutdown: the list's refresh, the watcher and both previews end.
    void endForShutdown();

    // What a meeting's captures call back with, from their threads: the meters' levels and the
    // failures, handed to the main thread.
    std::function<void(float)> micMeter();
    std::function<void(float)> systemMeter();
    std::function<void(const QString &)> failureReporter(const QString &source);
    // For a meeting's capture of `source` ("mic", "system"), which thereby waits for a sound server
    // that goes away; its earlier loss is forgotten.
    SoundServerCallback soundServerReporter(const QString &source);
    std::function<void(const SystemCaptureSignalTransition &)> signalTransitionReporter();

    // --- failures ---
    // `source`: "mic-preview" and "system-preview" stop that preview; "system" and "mic" (and
    // any other) are the meeting's, which the host is told of.
    void reportCaptureError(const QString &source, const QString &message);
    void handleSystemCaptureSignalTransition(const SystemCaptureSignalTransition &transition);
    // A meeting's capture lost the sound server, or records again: the banner says the first loss
    // while the meeting starts or runs, and the return once every capture is back.
    void handleSoundServerEvent(const QString &source, SoundServerEvent event);
    // The meeting's captures stopped: no capture waits any more, and the banner no longer says so.
    void endSoundServerWait();

    // --- permissions (SetupCapturesPermissions.cpp) ---
    // Throw SetupCapturesError::screenCapturePermissionDenied / microphonePermissionDenied after
    // raising the flag; clear the flag and its notice when access is granted.
    void requireScreenCaptureAccess();
    QCoro::Task<void> requireMicrophoneAccess();
    // A meeting starts or is left: the application notice goes.
    void clearApplicationNotice();
    // A failure that a missing permission explains (the captures' or a start's) raises that
    // permission's flag.
    void notePermissionFailure(const std::exception &error);
    // The permission notice a failure is, if any: the key its notice is raised with.
    static UserNoticeKey permissionNoticeKey(const std::exception &error);
    void clearMicrophonePermissionNotice();
    void clearScreenCapturePermissionNotice();
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void openScreenCaptureSettings();

Q_SIGNALS:
    void selectedMicIDChanged();
    void selectedSystemAppIDChanged();
    void isLoadingSystemAppsChanged();
    void microphonePermissionRequiredChanged();
    void screenCapturePermissionRequiredChanged();
    void micLevelHistoryChanged();
    void systemLevelHistoryChanged();

private:
    // The published forms (SetupCapturesPublished.cpp).
    QVariant selectedSystemAppIDVariant() const;
    QList<qreal> micLevelsVariant() const;
    QList<qreal> systemLevelsVariant() const;

    void storeSelectedMicID(QString id);
    void storeSelectedSystemAppID(std::optional<qint32> pid);
    void storeLoadingSystemApps(bool loading);
    void storeMicrophonePermissionRequired(bool required);
    void storeScreenCapturePermissionRequired(bool required);
    void storeMicLevelHistory(AudioLevelHistory history);
    void storeSystemLevelHistory(AudioLevelHistory history);
    void appendMicLevel(float level);
    void appendSystemLevel(float level);
    QString phaseRawValue() const { return m_meetingState.phaseRawValue(); }
    bool inSetup() const { return m_meetingState.phase() == MeetingPhase::setup && !m_meetingState.isShuttingDown(); }
    void showApplicationAudioDenied();
    void storeApplicationNotice(std::optional<UserNotice> notice);
    // The banner reads the permission flags and the application notice as they are now.
    void publishCaptureNotices();

    SetupCapturesHost &m_host;
    const MeetingState &m_meetingState;
    const BackendHealthMonitor &m_health;
    const DictationActivity &m_dictation;
    NoticeBoard &m_notices;
    Clock &m_clock;
    CapturePermissions &m_permissions;
    const QString m_server;
    const bool m_watchApplications;
    std::unique_ptr<MicCaptureSource> m_microphone;
    std::unique_ptr<SystemCaptureSource> m_application;
    std::unique_ptr<ApplicationChangeMonitor> m_applicationMonitor;

    MicDeviceListModel m_micDevices{this};
    QString m_selectedMicID;
    std::optional<qint32> m_selectedSystemAppID;
    bool m_isLoadingSystemApps = false;
    CaptureAppListModel m_systemApps{this};
    bool m_microphonePermissionRequired = false;
    bool m_screenCapturePermissionRequired = false;
    AudioLevelHistory m_micLevelHistory{levelHistoryCapacity};
    AudioLevelHistory m_systemLevelHistory{levelHistoryCapacity};
    std::optional<UserNotice> m_applicationNotice;
    // The meeting's captures waiting for their sound server.
    std::set<QString> m_soundServerLost;

    bool m_systemAppsRefreshPending = false;
    StoredTask m_systemAppsRefreshTask;
    StoredTask m_previewTask;
    // Raised by every restart of the microphone preview: the answer to an older preview's access
    // question or its failure, arriving after the restart, writes nothing.
    quint64 m_previewGeneration = 0;
    // Each preview starts after its predecessor ended: they share the application capture.
    StoredTask m_systemPreviewTask;
};

} // namespace tavik
