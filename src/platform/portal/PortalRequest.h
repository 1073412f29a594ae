#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

namespace tavik {

// How a desktop portal request ended. `callFailed`: the method call itself was refused (no such
// service or interface), with the bus's message in `error`; `vanished`: the portal left the bus
// before it answered; `answered`: its Response, with `response` (0 success, 1 cancelled by the
// user, 2 other) and `results`.
struct PortalAnswer {
    enum class Case { answered, callFailed, vanished };
    Case kind = Case::answered;
    QString error;
    uint response = 2;
    QVariantMap results;
};

// A fresh token for a portal request or session handle, unique within this process.
QString portalHandleToken();

// Sends `call`, a portal method whose last argument is its options and whose reply is a request
// handle, with `options` appended and a handle token added to them; then waits for the request's
// Response, or for the portal to leave the bus. Listens before calling, so that a quick answer is
// not missed. The bus must be connected.
QCoro::Task<PortalAnswer> portalRequest(QDBusConnection bus, QDBusMessage call, QVariantMap options);

} // namespace tavik
