#include "../../support/QmlDiagnostics.h"
#include "../../support/RunTests.h"

#include <QGuiApplication>

// Views need a GUI application; the test command runs them on the offscreen platform. A view
// that logs a QML warning or error fails the test that loaded it, except in the programs whose
// views still do (TAVIK_TOLERATE_QML_WARNINGS).
int main(int argc, char *argv[])
{
#ifndef TAVIK_TOLERATE_QML_WARNINGS
    tavik::test::installQmlDiagnosticsCheck();
#endif
    return tavik::test::runTests<QGuiApplication>(argc, argv);
}
