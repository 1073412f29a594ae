/*
 * Turns warnings and errors from QML views into failures of the running gtest test. Once
 * installed, the handler sees a message first, checks it, then passes it to the handler it
 * replaced, so normal logging goes on.
 */
#include "QmlDiagnostics.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace tavik::test {

namespace {
std::atomic<QtMessageHandler> g_previous{nullptr};
std::atomic<bool> g_installed{false};

void checkAndForward(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    failOnQmlDiagnostic(type, context, message);
    // Null until the install call has stored the old handler; a message arriving in that gap is
    // checked but not forwarded.
    if (const QtMessageHandler previous = g_previous.load())
        previous(type, context, message);
}
} // namespace

bool isQmlDiagnostic(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg)
        return false;
    // Qt may leave category and file null, and strcmp on null is undefined.
    const char *category = context.category ? context.category : "";
    if (std::strcmp(category, "js") == 0 || std::strcmp(category, "qml") == 0)
        return true;
    // The engine writes its warnings with the view's location: "qrc:/…/X.qml:12:5: TypeError: …".
    static const QRegularExpression location(QStringLiteral("\\.qml:\\d+"));
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    return file.endsWith(QStringLiteral(".qml")) || location.match(message).hasMatch();
}

void failOnQmlDiagnostic(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // current_test_info() is null outside a running test, so messages logged then fail nothing.
    if (g_installed.load() && isQmlDiagnostic(type, context, message)
        && ::testing::UnitTest::GetInstance()->current_test_info())
        ADD_FAILURE() << "a view logged: " << message.toStdString();
}

void installQmlDiagnosticsCheck()
{
    g_installed.store(true);
    g_previous.store(qInstallMessageHandler(&checkAndForward));
}

} // namespace tavik::test
