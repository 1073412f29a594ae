#include "RunTests.h"

#include <QCoreApplication>

// Coroutines, timers and queued calls need an application object and its event loop.
int main(int argc, char *argv[])
{
    return tavik::test::runTests<QCoreApplication>(argc, argv);
}
