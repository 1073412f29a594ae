#pragma once

#include "app/dictation/DictationProtocol.h"
#include "app/dictation/DictationTransport.h"
#include "core/build/DictationIntegrity.h"
#include "core/util/Clock.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tavik {

class BackendSettings;

// The dictation service as the start screen shows it: where it is (the backend's gateway or the
// local service), whether it answers with the contract this build accepts, and the outcome of the
// latest check, which is the only one that writes it. A dictation's start checks through here
// too. Main thread.
class DictationServiceProbe : public QObject {
    Q_OBJECT

public:
    enum class State { unavailable, checking, ready };
    static constexpr int localRuntimePort = 18080;
    static constexpr int localServicePort = 18089;

    // `settings` and `clock` must outlive the probe; an empty `transport` is the real network.
    DictationServiceProbe(BackendSettings &settings, DictationTransportFactory transport, Clock &clock,
                          DictationIntegrity integrity, QObject *parent = nullptr);

    State state() const { return m_state; }
    // The reason while unavailable, else empty.
    const QString &message() const { return m_message; }
    void setState(State state, QString message = {});

    // The start screen's check; a later check or start supersedes it.
    virtual QCoro::Task<void> check();
    // The connection the settings name; throws their error.
    DictationServiceConnection resolve() const;
    std::unique_ptr<DictationTransport> transport(BackendNetworkRoute route) const { return m_transport(route); }
    // A start's check on its own transport: `requestOut` runs once the request has left; `token`
    // (the start's) cancels the request. Throws as fetchValidatedHealth does, after showing the
    // failure as the service's state.
    QCoro::Task<DictationHealth> checkForStart(DictationServiceConnection connection, DictationTransport &transport,
                                               CancelToken token, std::function<void()> requestOut);
    // The health request and its contract. Throws DictationError, JsonDecodingError, or the
    // transport's own error through the gateway.
    QCoro::Task<DictationHealth> fetchValidatedHealth(DictationServiceConnection connection,
                                                      DictationTransport &transport, CancelToken token = {});

Q_SIGNALS:
    void stateChanged();

private:
    // A new check: the earlier ones no longer write.
    CancelToken supersede();

    BackendSettings &m_settings;
    DictationTransportFactory m_transport;
    Clock &m_clock;
    DictationIntegrity m_integrity;
    State m_state = State::checking;
    QString m_message;
    CancelSource m_latest;
};

QString originText(const DictationServiceConnection &connection);

} // namespace tavik
