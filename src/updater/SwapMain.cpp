#include "updater/SwapInstall.h"

#include <QCoreApplication>

// tavik-update-swap install <current-app> <staged-app>: run as root through pkexec by
// tavik-updater when the installation folder's parent is not the user's to write.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return tavik::updater::runSwapProgram(arguments, QCoreApplication::applicationFilePath(),
                                          tavik::updater::compiledInSealCheck());
}
