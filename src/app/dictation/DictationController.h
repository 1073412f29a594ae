#pragma once

#include "core/async/StoredTask.h"
#include "core/audio/AudioLevelHistory.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>

namespace tavik {

class BackendSettings;

// Dictation through the global hot key. This build holds the controller's outline: its published
// state, the start hand-over and the hot-key press rule; the hot-key registration, the dictation
// service and paste delivery come with their own work. Main thread only.
class DictationController : public QObject {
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
    // 19 levels, oldest first.
    Q_PROPERTY(QList<qreal> microphoneHistory READ microphoneHistoryLevels NOTIFY microphoneHistoryChanged)
    Q_PROPERTY(bool isStatusPanelPinned READ isStatusPanelPinned NOTIFY isStatusPanelPinnedChanged)

public:
    enum class Phase { idle, connecting, recording, processing, ready, failed };
    // The outcome of the latest dictation-service health check; unavailable carries its reason.
    enum class ServiceState { unavailable, checking, ready };
    Q_ENUM(ServiceState)
    static constexpr qint64 microphoneHistoryCapacity = 19;

    using Availability = std::function<bool()>;
    using StartHandler = std::function<QCoro::Task<void>()>;

    explicit DictationController(BackendSettings &settings, QObject *parent = nullptr);
    ~DictationController() override;

    // True while a dictation is connecting, recording or processing.
    virtual bool isActive() const;
    const QString &shortcutLabel() const { return m_shortcutLabel; }
    ServiceState serviceState() const { return m_serviceState; }
    const QString &serviceStateMessage() const { return m_serviceStateMessage; }
    void setServiceState(ServiceState state, QString message = {});

    // Records one dictation from the given microphone; reports its own failures.
    virtual QCoro::Task<void> start(QString deviceID);
    // Installs the press handler: each press asks `isAvailable`, then awaits `onStart`.
    virtual void activateShortcut(Availability isAvailable, StartHandler onStart);
    // What a press of the registered hot key runs.
    QCoro::Task<void> handleShortcutPress();
    virtual void shutdown();
    // Re-checks the dictation service after a connection change; reports its own failures.
    virtual QCoro::Task<void> checkServiceHealth();

    bool isShortcutActive() const { return static_cast<bool>(m_onStart); }

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    void setShortcutLabel(QString label);
    const QString &raw() const { return m_raw; }
    const QString &polished() const { return m_polished; }
    const AudioLevelHistory &microphoneHistory() const { return m_microphoneHistory; }
    QList<qreal> microphoneHistoryLevels() const;
    bool isStatusPanelPinned() const { return m_isStatusPanelPinned; }

    // The demo stages' samples: the draft window's and the status panel's.
    void configurePreview();
    void configureStatusPreview();
    // The status view's buttons.
    Q_INVOKABLE virtual void cancel();
    Q_INVOKABLE void stopFromPanel();
    Q_INVOKABLE void toggleStatusPanelPin();

Q_SIGNALS:
    void isActiveChanged();
    void shortcutLabelChanged();
    void phaseChanged();
    void serviceStateChanged();
    void rawChanged();
    void polishedChanged();
    void microphoneHistoryChanged();
    void isStatusPanelPinnedChanged();

protected:
    BackendSettings &settings() const { return m_settings; }

private:
    BackendSettings &m_settings;
    QString m_shortcutLabel;
    ServiceState m_serviceState = ServiceState::checking;
    QString m_serviceStateMessage;
    Availability m_isAvailable;
    StartHandler m_onStart;
    bool m_startPending = false;
    Phase m_phase = Phase::idle;
    QString m_raw;
    QString m_polished;
    AudioLevelHistory m_microphoneHistory{microphoneHistoryCapacity};
    bool m_isStatusPanelPinned = true;
};

} // namespace tavik
