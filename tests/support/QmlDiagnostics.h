#pragma once

#include <QString>
#include <QtGlobal>

namespace tavik::test {

// Whether a log message is the QML engine's warning or error about a view (a failed binding, a
// TypeError, a type or property it cannot resolve), or a script's console.warn/console.error.
bool isQmlDiagnostic(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Fails the running test with the message when it is such a diagnostic, once the check is
// installed: views must not log any. LogCapture passes such messages here too.
void failOnQmlDiagnostic(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Installs a message handler that fails the running test on a QML diagnostic and hands every
// message on to the handler that was there before.
void installQmlDiagnosticsCheck();

} // namespace tavik::test
