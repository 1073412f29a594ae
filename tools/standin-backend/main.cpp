#include "StandinBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

// Serves the backend's HTTP side on 127.0.0.1 for tests and local runs.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tavik-standin-backend"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Stand-in of the tavik speech backend (HTTP side), on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"port"_s, u"0"_s);
    parser.addOption(portOption);
    parser.process(application);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "tavik-standin-backend: invalid port\n");
        return 2;
    }
    // The key comes from the environment, so that it never shows in a process list.
    std::optional<QString> apiKey;
    const QString key = qEnvironmentVariable("TAVIK_STANDIN_API_KEY");
    if (!key.isEmpty())
        apiKey = key;

    tavik::standin::StandinBackend backend(apiKey);
    if (!backend.listen(quint16(port))) {
        std::fprintf(stderr, "tavik-standin-backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("tavik-standin-backend listening on http://127.0.0.1:%u%s\n", unsigned(backend.port()),
                apiKey ? " (API key required)" : "");
    std::fflush(stdout);
    return application.exec();
}
