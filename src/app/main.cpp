#include "app/ApplicationIdentity.h"
#include "core/util/LogCategories.h"
#include "platform/logging/LogSink.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    tavik::applyApplicationIdentity(application);

    tavik::LogSink sink({.directory = tavik::Paths::logsDir()});
    qCInfo(lcApp).noquote() << "application started version=" TAVIK_VERSION;

    // The windows are not part of this build yet; say so instead of pretending to run.
    std::printf("tavik %s: the core libraries are built; the main window is not part of this build yet.\n"
                "Logs: %s\n",
                TAVIK_VERSION, qPrintable(sink.currentFilePath()));
    return 0;
}
