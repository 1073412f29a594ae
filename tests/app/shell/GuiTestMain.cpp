#include "../../support/RunTests.h"

#include <QGuiApplication>

// Views need a GUI application; the test command runs them on the offscreen platform.
int main(int argc, char *argv[])
{
    return tavik::test::runTests<QGuiApplication>(argc, argv);
}
