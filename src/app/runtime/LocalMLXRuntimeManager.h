#pragma once

#include "app/runtime/LocalMLXRuntimeState.h"

#include <QObject>

namespace tavik {

// Controller of the local inference runtime, the child process that serves the backend protocol
// on the loopback address. Main thread only; one instance, owned by BackendSettings.
class LocalMLXRuntimeManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::LocalMLXRuntimeState state READ state NOTIFY stateChanged)

public:
    // The origin on which a ready runtime serves the backend protocol.
    static constexpr QLatin1StringView baseURL{"http://127.0.0.1:18080"};

    explicit LocalMLXRuntimeManager(QObject *parent = nullptr);

    const LocalMLXRuntimeState &state() const { return m_state; }
    // Set by the runtime's own operations (installation, start, stop); notifies on every
    // assignment.
    void setState(LocalMLXRuntimeState state);

Q_SIGNALS:
    void stateChanged();

private:
    LocalMLXRuntimeState m_state;
};

} // namespace tavik
