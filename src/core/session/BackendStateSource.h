#pragma once

#include "core/session/BackendState.h"

#include <QObject>

namespace tavik {

// The backend's shown state and its changes, for a reader that needs nothing else of the health
// monitor (the settings window's status row). Main thread.
class BackendStateSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const BackendState &state() const = 0;

Q_SIGNALS:
    void stateChanged();
};

} // namespace tavik
