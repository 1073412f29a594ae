#include "../../support/QmlDiagnostics.h"
#include "../../support/RunTests.h"

#include <QGuiApplication>

// Views need a GUI application; the test command runs them on the offscreen platform. A view
// that logs a QML warning or error fails the test that loaded it.
int main(int argc, char *argv[])
{
    tavik::test::installQmlDiagnosticsCheck();
    return tavik::test::runTests<QGuiApplication>(argc, argv);
}
