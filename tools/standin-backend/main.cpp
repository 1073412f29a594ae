#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "StandinRealtime.h"
#include "StandinRuntime.h"
#include "StandinScript.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>

#include <cstdio>

using namespace Qt::StringLiterals;

// Serves the backend's HTTP side and its audio and subtitle channels on 127.0.0.1 for tests and
// local runs.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tavik-standin-backend"_s);
    // Decided before any option is parsed, so the environment wins over the command line. The
    // application object must exist by now, as the runtime reads its arguments and runs its event
    // loop.
    if (tavik::standin::startedAsRuntime())
        return tavik::standin::runAsRuntime(application);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Stand-in of the tavik speech backend (HTTP and realtime channels), on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"port"_s, u"0"_s);
    parser.addOption(portOption);
    const QCommandLineOption fixedOption(
        u"fixed-assembly"_s, u"Announce fixed utterance assembly with 1000 ms chunks instead of VAD with 80 ms."_s);
    parser.addOption(fixedOption);
    const QCommandLineOption stateOption(
        u"state-dir"_s,
        u"Keep meetings, segments, the voice library and the audio archive in this folder, so that a restart keeps them."_s,
        u"folder"_s);
    parser.addOption(stateOption);
    const QCommandLineOption scriptOption(
        u"script"_s, u"Apply this test script (JSON) at start-up; POST /_standin/script applies one later."_s,
        u"file"_s);
    parser.addOption(scriptOption);
    // Ends the process itself for --help and for an unknown option, so the code below sees only
    // options that parsed.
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
    // An empty variable counts as no key, the same as an unset one.
    if (!key.isEmpty())
        apiKey = key;

    tavik::standin::StandinBackend backend(apiKey);
    if (parser.isSet(fixedOption)) {
        // Works on copies: the nested object has to be put back into the body, and the body back
        // into the backend, for the change to show.
        QJsonObject health = backend.healthBody();
        QJsonObject assembly = health.value(u"utterance_assembly"_s).toObject();
        assembly.insert(u"mode"_s, u"fixed"_s);
        health.insert(u"utterance_assembly"_s, assembly);
        health.insert(u"client_audio_chunk_ms"_s, 1000);
        backend.setHealthBody(health);
    }
    // Declared after the backend it refers to, and so destroyed before it.
    tavik::standin::StandinRealtime realtime(backend);
    tavik::standin::StandinDictation dictation;
    tavik::standin::mountDictationGateway(backend, dictation);
    if (parser.isSet(stateOption)) {
        if (const std::optional<QString> failure = backend.setStateDirectory(parser.value(stateOption))) {
            std::fprintf(stderr, "tavik-standin-backend: %s\n", qPrintable(*failure));
            return 1;
        }
    }
    if (parser.isSet(scriptOption)) {
        if (const auto failure =
                tavik::standin::applyStandinScriptFile(backend, realtime, parser.value(scriptOption))) {
            std::fprintf(stderr, "tavik-standin-backend: script: %s\n", qPrintable(*failure));
            return 2;
        }
    }
    // Comes last, so that the first client already meets the loaded state and the script's faults.
    if (!backend.listen(quint16(port))) {
        std::fprintf(stderr, "tavik-standin-backend: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Prints the port in use, not the one asked for: with the default 0 the system picks it, and a
    // test learns it from this line. The flush gets the line through a pipe at once.
    std::printf("tavik-standin-backend listening on http://127.0.0.1:%u%s\n", unsigned(backend.port()),
                apiKey ? " (API key required)" : "");
    std::fflush(stdout);
    return application.exec();
}
