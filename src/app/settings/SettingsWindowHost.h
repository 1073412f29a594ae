#pragma once

#include "core/session/BackendState.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace tavik {

class BackendSettings;

// What the settings window (and the live toolbar's way into it) reads of the meeting and asks of
// it; the view-model publishes it as `settingsWindow`, which the views hand over as `host`. A
// QObject so that QML hands it over typed. Main thread.
class SettingsWindowHost : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    virtual BackendSettings &settings() const = 0;
    virtual const BackendState &backendState() const = 0;
    virtual bool canEditConnectionSettings() const = 0;
    // Refused with a notice while the connection may not change; else the backends are checked again.
    virtual QCoro::Task<void> connectionSettingsDidChange() = 0;
    // Logs a failed user operation and shows it: context, "：", description.
    virtual void report(const std::exception &error, const QString &context) = 0;

Q_SIGNALS:
    void gatesChanged();
    void backendStateChanged();
};

} // namespace tavik
