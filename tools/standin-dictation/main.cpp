#include "StandinDictation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

using namespace Qt::StringLiterals;

// Serves the dictation service's health contract and streaming protocol on 127.0.0.1, as the
// local service beside a local runtime would, for tests and local runs.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tavik-standin-dictation"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Stand-in of the tavik dictation service, on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"port"_s, u"18089"_s);
    parser.addOption(portOption);
    const QCommandLineOption scriptOption(
        u"script"_s, u"Apply this test script (JSON) at start-up; POST /_standin/dictation/script applies one later."_s,
        u"file"_s);
    parser.addOption(scriptOption);
    parser.process(application);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // Checked before the cast to quint16 below, which would turn 65536 into 0 and so silently pick
    // a free port.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "tavik-standin-dictation: invalid port\n");
        return 2;
    }
    tavik::standin::StandinDictation dictation;
    if (parser.isSet(scriptOption)) {
        QFile file(parser.value(scriptOption));
        // An unreadable file and invalid JSON both leave an empty document, so they share one
        // error message.
        const QJsonDocument json = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())
                                                                  : QJsonDocument();
        tavik::standin::DictationScript script;
        const std::optional<QString> failure = json.isObject()
            ? tavik::standin::DictationScript::fromJson(json.object(), script)
            : std::optional(u"cannot read a JSON object from %1"_s.arg(file.fileName()));
        if (failure) {
            std::fprintf(stderr, "tavik-standin-dictation: script: %s\n", qPrintable(*failure));
            return 2;
        }
        // Applied before listening, so the first connection already gets the script.
        dictation.setScript(std::move(script));
    }
    if (!dictation.listen(quint16(port))) {
        std::fprintf(stderr, "tavik-standin-dictation: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Prints the port actually bound, which differs from the option when that was 0. The flush
    // makes the line reach a process reading through a pipe, where stdout is normally buffered.
    std::printf("tavik-standin-dictation listening on http://127.0.0.1:%u\n", unsigned(dictation.port()));
    std::fflush(stdout);
    return application.exec();
}
