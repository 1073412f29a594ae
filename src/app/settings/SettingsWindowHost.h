#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace tavik {

// The model's own decisions the settings window (and the live toolbar's way into it) reads, and
// what it asks of the model; the view-model publishes it as `settingsWindow`, which the views hand
// over as `host`. The parts the window shows (the settings, the backend's state) are handed to its
// controller themselves. A QObject so that QML hands it over typed. Main thread.
class SettingsWindowHost : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QObject::QObject;

    virtual bool canEditConnectionSettings() const = 0;
    // Refused with a notice while the connection may not change; else the backends are checked again.
    virtual QCoro::Task<void> connectionSettingsDidChange() = 0;
    // Logs a failed user operation and shows it: context, "：", description.
    virtual void report(const std::exception &error, const QString &context) = 0;

Q_SIGNALS:
    void gatesChanged();
};

} // namespace tavik
