#pragma once

#include "core/session/BackendState.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace tavik {

class BackendSettings;

// What the settings window (and the live toolbar's way into it) reads of the meeting and asks of
// it; the view-model implements it and is the object the views hand over as `model`. Main thread.
class SettingsWindowHost {
public:
    virtual ~SettingsWindowHost() = default;

    virtual BackendSettings &settings() const = 0;
    virtual const BackendState &backendState() const = 0;
    virtual bool canEditConnectionSettings() const = 0;
    // Refused with a notice while the connection may not change; else the backends are checked again.
    virtual QCoro::Task<void> connectionSettingsDidChange() = 0;
    // Logs a failed user operation and shows it: context, "：", description.
    virtual void report(const std::exception &error, const QString &context) = 0;
    // Call `changed` on every change of the gates, or of the backend's state, while `context` lives.
    virtual void watchGates(QObject *context, std::function<void()> changed) = 0;
    virtual void watchBackendState(QObject *context, std::function<void()> changed) = 0;
};

} // namespace tavik
