#pragma once

#include "app/meeting/MeetingBackendClient.h"
#include "core/async/StoredTask.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/backend/BackendConnectionSource.h"
#include "core/backend/HealthResponse.h"
#include "core/session/BackendState.h"
#include "core/session/BackendStateSource.h"
#include "core/session/MeetingState.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

// The meeting backend's health as the start screen shows it, and the validated client a meeting
// uses: the user-visible check, the validated fetch and its 3 s reuse at a start, the 2 s prewarm
// loop of the start screen, and the change of connection. Every check reads the connection from
// `connection`, which keeps it parsed. Its base is named in full for the QML type registrar.
class BackendHealthMonitor final : public tavik::BackendStateSource, public ValidatedClientSource {
    Q_OBJECT
    QML_ANONYMOUS

    // "ready", "unavailable" or "checking", with the reason while unavailable.
    Q_PROPERTY(QString state READ stateRawValue NOTIFY stateChanged)
    Q_PROPERTY(QString stateMessage READ stateMessage NOTIFY stateChanged)

public:
    static constexpr std::chrono::milliseconds reuseWindow{3000};
    static constexpr std::chrono::milliseconds prewarmInterval{2000};

    BackendHealthMonitor(const MeetingState &meetingState, const BackendConnectionSource &connection, Clock &clock,
                         MeetingBackendClientFactory clients, QObject *parent = nullptr);

    const BackendState &state() const override { return m_state; }
    QString stateRawValue() const;
    QString stateMessage() const { return m_state.message(); }
    // The validated client, or null before the first accepted answer and after a connection change.
    const std::shared_ptr<MeetingBackendClient> &client() const { return m_client; }
    // The same; throws BackendHealthError::backendClientNotConfigured without one.
    std::shared_ptr<MeetingBackendClient> requireClient() const override;
    // The chunk duration the last accepted answer asked for.
    qint64 audioChunkDurationMs() const { return m_audioChunkDurationMs; }
    bool hasPrewarmTask() const { return m_hasPrewarmTask; }

    // Shows checking, then ready or unavailable; logs either. Never throws. Nothing after the shutdown.
    QCoro::Task<void> check();
    // The check of a connection the user changed: as check(), also after a shutdown on the start
    // screen, since the settings window outlives the main window and shows the new state.
    QCoro::Task<void> checkChangedConnection();
    // A client for the source's connection (the current one while the connection is unchanged),
    // asked for its health and validated; on success it becomes `client`. Shows unavailable and
    // throws the request's or the validation's error; CancelledError when the connection changed
    // or the monitor went away meanwhile. Settings that make no connection throw their error and
    // change nothing.
    QCoro::Task<HealthResponse> fetchValidated();
    // The shown answer while it is ready and at most 3 s old, validated again; else a fresh fetch.
    QCoro::Task<HealthResponse> fetchFresh();
    // `health` was accepted (by a meeting's start, from fetchFresh; or the demo's backend): the
    // backend shows ready. Each of these notifies, also when the state is unchanged.
    void acceptHealth(const HealthResponse &health) { storeState(BackendState::ready(health)); }
    // The backend shows unavailable for `reason`, or a check under way.
    void showUnavailable(QString reason) { storeState(BackendState::unavailable(std::move(reason))); }
    void showChecking() { storeState(BackendState::checking()); }
    // Every 2 s after the previous pass ended, while on the start screen; once until it is cancelled.
    void startPrewarmLoop();
    // The meeting start-up and the shutdown end the loop and clear its handle.
    void cancelPrewarmLoop();
    // The settings' connection changed: the client and the cached answer go, and a check of the
    // old connection that is still running writes nothing.
    void forgetConnection();

    // A client made for `configuration` without a check (the demo's backend answers at once).
    void adoptUncheckedClient(const BackendConnectionConfiguration &configuration);
    // A client taken as validated as it is (tests' scripted clients); null forgets the client.
    void adoptClient(std::shared_ptr<MeetingBackendClient> client) { m_client = std::move(client); }

private:
    void storeState(BackendState state);
    QCoro::Task<void> prewarmPass();
    bool waitsForCredentials() const;
    // One validated fetch shown as the backend's state, unless the key is still being read:
    // `okLine` words a success for the log (the answer, the milliseconds it took); a failure is
    // shown and logged under `what`.
    QCoro::Task<void> fetchAndShow(QString what, std::function<QString(const HealthResponse &, qint64)> okLine);
    // Shows the failure, logs it under `what` and the time since `start`.
    void showFailure(const std::exception &error, const QString &what, Clock::MonotonicTime start);

    // The prewarm runs on the start screen only.
    const MeetingState &m_meetingState;
    const BackendConnectionSource &m_connection;
    Clock &m_clock;
    MeetingBackendClientFactory m_clients;
    BackendState m_state = BackendState::checking();
    std::shared_ptr<MeetingBackendClient> m_client;
    // What m_client was made from: a check of an unchanged connection reuses it.
    std::optional<BackendConnectionConfiguration> m_clientConfiguration;
    std::optional<Clock::MonotonicTime> m_validatedAt;
    // Raised by every connection change: a late answer of an older connection writes nothing.
    quint64 m_connectionGeneration = 0;
    qint64 m_audioChunkDurationMs = 1000;
    StoredTask m_prewarmTask;
    // Stays set after the loop ended by itself, so that only the start-up or shutdown restarts it.
    bool m_hasPrewarmTask = false;
};

} // namespace tavik
