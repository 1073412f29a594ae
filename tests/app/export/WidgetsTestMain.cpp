#include "../../support/RunTests.h"

#include <QApplication>

// The save dialog's own window is a widget: it needs a widget application.
int main(int argc, char *argv[])
{
    return tavik::test::runTests<QApplication>(argc, argv);
}
