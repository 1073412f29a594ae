#pragma once

#include "app/dictation/DictationHotKeyManager.h"
#include "app/dictation/DictationProtocol.h"
#include "app/dictation/DictationSeams.h"
#include "app/dictation/DictationServiceProbe.h"
#include "app/dictation/DictationSession.h"
#include "app/dictation/DictationStartGate.h"
#include "app/dictation/DictationTransport.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioLevelHistory.h"
#include "core/build/DictationIntegrity.h"
#include "core/session/DictationActivity.h"
#include "core/session/DictationServiceCheck.h"
#include "core/util/Clock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class BackendSettings;
class MicCaptureSource;

// What a dictation controller works with; every empty member takes the product's own.
struct DictationControllerParts {
    std::unique_ptr<MicCaptureSource> microphone; // the sound server's microphone
    DictationTransportFactory transport; // the real network
    std::unique_ptr<DictationDelivery> delivery; // paste on X11, copy on Wayland
    std::unique_ptr<DictationPanels> panels; // no panels yet
    Clock *clock = nullptr; // the system clock
    std::optional<DictationIntegrity> integrity; // the build's values
    // The service's check; empty: the settings' service over `transport`.
    std::unique_ptr<DictationServiceProbe> probe;
    QString preferencesPath; // the standard preferences file
    std::chrono::milliseconds openTimeout = DictationProtocol::openTimeout;
    // The desktop portal's global shortcuts; empty: the session bus's on Wayland, none on X11.
    std::unique_ptr<GlobalShortcutsPortal> shortcutPortal;
    // Where a Wayland final is copied; empty: the application's clipboard.
    std::function<void(const QString &)> clipboardWriter;
    // Whether that copy is known to hold; empty: clipboardHolds().
    std::function<bool(const QString &)> clipboardHolds;
    // What a hot-key press asks before it starts; none: a press starts nothing. Must outlive the
    // controller's presses.
    DictationStartGate *startGate = nullptr;
    // Where the panels are a desktop notification (Wayland), the bus of its server; none: the
    // session bus.
    std::optional<QDBusConnection> notificationBus;
};

// Dictation through the global hot key, as the screens see it: the phase, the service's state,
// the texts, the panels and the hot key's settings. Each dictation is a DictationSession that
// reports here; the service's check is DictationServiceProbe's, the hot key's binding
// DictationHotKeyManager's, and delivery gets each paste handed to it. Main thread. The hot key's
// side is in DictationControllerHotKey.cpp, the panels' in DictationControllerPanels.cpp.
class DictationController : public QObject,
                            public DictationActivity,
                            public DictationServiceCheck,
                            private DictationSessionDelegate {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application model")
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(QString shortcutLabel READ shortcutLabel NOTIFY shortcutLabelChanged)
    // The state the start screen's dictation card and the status view read.
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(tavik::DictationController::ServiceState serviceState READ serviceState NOTIFY serviceStateChanged)
    Q_PROPERTY(QString serviceStateMessage READ serviceStateMessage NOTIFY serviceStateChanged)
    Q_PROPERTY(QString raw READ raw NOTIFY rawChanged)
    Q_PROPERTY(QString polished READ polished NOTIFY polishedChanged)
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(qint64 polishedRevision READ polishedRevision NOTIFY polishedRevisionChanged)
    // Empty while there is no failure to show.
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    // 19 levels, oldest first.
    Q_PROPERTY(QList<qreal> microphoneHistory READ microphoneHistoryLevels NOTIFY microphoneHistoryChanged)
    Q_PROPERTY(bool isStatusPanelPinned READ isStatusPanelPinned NOTIFY isStatusPanelPinnedChanged)
    // What the user should do with a delivered result, such as paste a copied final; empty otherwise.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    // Why no hot key can be had on this desktop; empty while one works or may still be bound. While
    // it is set, toggle() from the start screen and the toggle command stand in for the hot key.
    Q_PROPERTY(QString hotKeyMissingReason READ hotKeyMissingReason NOTIFY hotKeyMissingReasonChanged)
    // The command the desktop's own shortcut settings can run to do what the hot key does.
    Q_PROPERTY(QString toggleCommand READ toggleCommand CONSTANT)
    // Where the draft window does not open by itself (Wayland): it has the unsent text or the
    // word on a copied result, and openDraftWindow() shows it.
    Q_PROPERTY(bool isDraftWaiting READ isDraftWaiting NOTIFY draftWaitingChanged)
    // The state of a running dictation where no panel shows it (Wayland), for tavik's own window;
    // empty otherwise.
    Q_PROPERTY(QString windowlessStatus READ windowlessStatus NOTIFY phaseChanged)
    // A changed hot key waits for the desktop's answer; shortcutChangeAnswered() ends the wait.
    Q_PROPERTY(bool isShortcutChangePending READ isShortcutChangePending NOTIFY shortcutChangePendingChanged)

public:
    enum class Phase { idle, connecting, recording, processing, ready, failed };
    // The outcome of the latest dictation-service health check; unavailable carries its reason.
    // In the order of DictationServiceProbe::State.
    enum class ServiceState { unavailable, checking, ready };
    Q_ENUM(ServiceState)
    static constexpr qint64 microphoneHistoryCapacity = 19;
    static constexpr QLatin1StringView obsoleteServerURLKey{"dictation.serverURL"};

    explicit DictationController(BackendSettings &settings, QObject *parent = nullptr);
    DictationController(BackendSettings &settings, DictationControllerParts parts, QObject *parent = nullptr);
    ~DictationController() override;

    bool isActive() const override;
    const QString &shortcutLabel() const { return m_shortcutLabel; }
    ServiceState serviceState() const { return static_cast<ServiceState>(m_probe->state()); }
    const QString &serviceStateMessage() const { return m_probe->message(); }
    void setServiceState(ServiceState state, QString message = {});

    // Records one dictation from the given microphone, up to recording; reports its own failures.
    virtual QCoro::Task<void> start(QString deviceID);
    // Ends recording and asks the service for the final result.
    QCoro::Task<void> stop();
    // Registers the hot key: each press asks the start gate, which hands over the microphone.
    virtual void activateShortcut();
    // What a press of the registered hot key runs; says what came of it.
    QCoro::Task<DictationPressOutcome> handleShortcutPress();
    // Does what a press of the hot key does, for the start screen's button and the toggle command.
    Q_INVOKABLE void toggle();
    // The settings section: a captured key press made into the hot key, or none; empty on
    // success, else the error's description.
    Q_INVOKABLE QString recordShortcut(int key, int modifiers, quint32 nativeScanCode);
    Q_INVOKABLE QString clearShortcut();
    virtual void shutdown();
    // Probes the dictation service; the latest probe alone sets serviceState.
    virtual QCoro::Task<void> checkServiceHealth();
    // The same check, detached: the controller publishes what it finds.
    void checkService() override;

    bool isShortcutActive() const { return m_isShortcutActive; }

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    void setShortcutLabel(QString label);
    const QString &raw() const { return m_raw; }
    const QString &polished() const { return m_polished; }
    qint64 revision() const { return m_revision; }
    qint64 polishedRevision() const { return m_polishedRevision; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const AudioLevelHistory &microphoneHistory() const { return m_microphoneHistory; }
    QList<qreal> microphoneHistoryLevels() const;
    bool isStatusPanelPinned() const { return m_isStatusPanelPinned; }
    const QString &notice() const { return m_notice; }
    const QString &hotKeyMissingReason() const { return m_hotKeyMissingReason; }
    static QString toggleCommand();
    bool isShortcutChangePending() const { return m_isShortcutChangePending; }

    // A still picture while recording, for the demo stages: `text`, the microphone's `levels`
    // (oldest first), in the draft window or the status panel.
    enum class SamplePanel { draft, status };
    void showSample(const DictationText &text, const QList<float> &levels, SamplePanel panel);
    // The status view's buttons.
    Q_INVOKABLE virtual void cancel();
    Q_INVOKABLE void stopFromPanel();
    Q_INVOKABLE void toggleStatusPanelPin();
    // The text that was not pasted: the polished text after the pasted prefix, then the raw text.
    Q_INVOKABLE QString recoveryText() const;
    // The pasted prefix, for the draft window's notice.
    Q_INVOKABLE QString issuedPrefix() const { return m_delivery->issuedPrefix(); }
    bool isDraftWaiting() const { return m_panels->isDraftWaiting(); }
    QString windowlessStatus() const;
    // The user asks for the draft window where it does not open by itself.
    Q_INVOKABLE void openDraftWindow() { m_panels->openDraftWindow(); }
    // Puts the recovery text on the clipboard for good; throws DictationError (noResult,
    // copyFailed) or the ledger's revisedCommittedText.
    void copyResult();
    // The draft window's copy button: empty on success, else the error's description.
    Q_INVOKABLE QString copyResultFromPanel();

Q_SIGNALS:
    void isActiveChanged();
    void shortcutLabelChanged();
    void phaseChanged();
    void serviceStateChanged();
    void rawChanged();
    void polishedChanged();
    void revisionChanged();
    void polishedRevisionChanged();
    void errorMessageChanged();
    void microphoneHistoryChanged();
    void isStatusPanelPinnedChanged();
    void noticeChanged();
    void hotKeyMissingReasonChanged();
    void shortcutChangePendingChanged();
    void draftWaitingChanged();
    // The desktop's answer to a change of the hot key: empty when granted, else why not.
    void shortcutChangeAnswered(const QString &error);

protected:
    BackendSettings &settings() const { return m_settings; }

private:
    // What the error message begins with while the hot key cannot be had.
    static inline const QString shortcutErrorPrefix = QStringLiteral("听写快捷键不可用：");

    void sessionHealthRequested() override { showStatusPanel(); }
    void sessionLevel(float peak) override;
    void sessionWillSendAudio() override { m_delivery->verifyTarget(); }
    void sessionDraft(const DictationText &text) override;
    void sessionSegment(const DictationText &text) override;
    void sessionProcessing() override;
    void sessionFinal(const DictationText &text) override;
    void sessionFailed(const std::exception &error) override { fail(error); }
    bool sessionKeepsWords() const override { return !recoveryText().isEmpty(); }

    void setPhase(Phase phase);
    void setNotice(const QString &notice);
    // The session's text becomes the published one.
    void adopt(const DictationText &text);
    // The current text as delivery gets it, with the way back to this dictation.
    DictationCommit commit();
    QCoro::Task<void> deliverFinal(CancelToken session);
    void shortcutActivationFailed(const QString &description, bool desktopUnsupported);
    void shortcutChangeDone(const QString &error);
    void changeShortcut(const std::optional<DictationShortcut> &shortcut);
    void setHotKeyMissingReason(const QString &reason);
    void showStatusPanel();
    void resetMicrophoneHistory();
    // The session is closed and delivery stops; the texts stay.
    void endSession();
    void fail(const std::exception &error);

    BackendSettings &m_settings;
    std::unique_ptr<MicCaptureSource> m_capture;
    Clock &m_clock;
    std::unique_ptr<DictationServiceProbe> m_probe;
    std::unique_ptr<DictationDelivery> m_delivery;
    std::unique_ptr<DictationPanels> m_panels;
    std::chrono::milliseconds m_openTimeout;

    QString m_shortcutLabel;
    QString m_preferencesPath;
    DictationHotKeyManager m_hotKey;
    StoredTask m_shortcutPress;
    QString m_notice;
    DictationStartGate *m_startGate;
    bool m_isShortcutActive = false;
    QString m_hotKeyMissingReason;
    bool m_isShortcutChangePending = false;
    bool m_startPending = false;
    Phase m_phase = Phase::idle;
    QString m_raw;
    QString m_polished;
    qint64 m_revision = 0;
    qint64 m_polishedRevision = 0;
    std::optional<QString> m_errorMessage;
    AudioLevelHistory m_microphoneHistory{microphoneHistoryCapacity};
    bool m_isStatusPanelPinned = true;
    // The uptime of the last accepted draft.
    std::optional<Clock::MonotonicTime> m_lastDraftAt;

    // The current or last dictation; after the microphone, which it stops as it goes.
    std::unique_ptr<DictationSession> m_session;
    StoredTask m_finalDelivery;
    StoredTask m_panelStop;
};

} // namespace tavik
