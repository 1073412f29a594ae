#include "StandinDownloads.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

using namespace Qt::StringLiterals;

// Serves a folder over HTTP or HTTPS on 127.0.0.1 as the download service would, for tests, local
// runs and the benchmark.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tavik-standin-downloads"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Stand-in of the tavik download service, on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption folderOption(u"folder"_s, u"Serve the files of this folder by path."_s, u"folder"_s);
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"port"_s, u"0"_s);
    const QCommandLineOption tlsOption(
        u"tls-dir"_s, u"Serve HTTPS with a fresh test authority whose certificate is written to DIR/test-ca.pem."_s,
        u"dir"_s);
    const QCommandLineOption scriptOption(u"script"_s, u"Route scripts (JSON object of path to route fields)."_s,
                                          u"file"_s);
    const QCommandLineOption catalogOption(
        u"model-catalog"_s, u"Publish the models under FOLDER/models as the model catalog manifest once listening."_s);
    parser.addOptions({folderOption, portOption, tlsOption, scriptOption, catalogOption});
    // Ends the program by itself on --help or an unknown option.
    parser.process(application);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range is tested before the cast to quint16 below, which would turn 70000 into 4464.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "tavik-standin-downloads: invalid port\n");
        return 2;
    }
    tavik::standin::StandinDownloads server(parser.value(folderOption));
    if (parser.isSet(scriptOption)) {
        QFile file(parser.value(scriptOption));
        // A file that cannot be opened gives an empty document, so it ends in the same message as
        // broken JSON or a top-level array.
        const QJsonDocument script = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())
                                                                    : QJsonDocument();
        const std::optional<QString> failure = script.isObject()
            ? server.applyScript(script.object())
            : std::optional(u"cannot read a JSON object from %1"_s.arg(file.fileName()));
        if (failure) {
            std::fprintf(stderr, "tavik-standin-downloads: script: %s\n", qPrintable(*failure));
            return 2;
        }
    }
    std::optional<tavik::standin::TestCertificates> certificates;
    if (parser.isSet(tlsOption)) {
        // make() writes into this folder but does not create it.
        QDir().mkpath(parser.value(tlsOption));
        certificates = tavik::standin::TestCertificates::make(parser.value(tlsOption));
    }
    if (!server.listen(quint16(port), certificates)) {
        std::fprintf(stderr, "tavik-standin-downloads: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Has to follow listen(): with port 0 the real port is known only then, and the manifest's
    // URLs carry it. Requests are handled from exec() on, so the manifest is in place before the
    // first answer.
    if (parser.isSet(catalogOption)) {
        if (const auto failure =
                tavik::standin::StandinDownloads::writeModelCatalog(parser.value(folderOption), server.origin())) {
            std::fprintf(stderr, "tavik-standin-downloads: model catalog: %s\n", qPrintable(*failure));
            return 1;
        }
    }
    std::printf("tavik-standin-downloads listening on %s\n", qPrintable(server.origin().toString()));
    // Output to a pipe is usually buffered, so without the flush a program that waits for this
    // line to learn the port could wait as long as the server runs.
    std::fflush(stdout);
    return application.exec();
}
