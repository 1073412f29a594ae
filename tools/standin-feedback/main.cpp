/*
 * Joins the feedback check to the HTTPS server in one command-line process. The server parses each
 * request and passes it through a lambda to StandinFeedback::handle, whose answer it sends back.
 * Options, credential, certificate and the optional script are dealt with in that order before the
 * port is opened, so a bad setup ends the process without ever listening. Exit code 2 stands for
 * wrong arguments, environment or script, and 1 for a certificate, key or port that cannot be
 * used.
 */
#include "StandinFeedback.h"
#include "StandinHttpsServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>

using namespace Qt::StringLiterals;

// Serves the feedback endpoint over HTTPS on 127.0.0.1 for tests and local runs.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tavik-standin-feedback"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Stand-in of the tavik feedback service (HTTPS, POST /tavik/feedback) on 127.0.0.1. The Basic credential it "
        "expects comes from TAVIK_STANDIN_FEEDBACK_USER and TAVIK_STANDIN_FEEDBACK_PASSWORD."_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Port to listen on; 0 picks a free one."_s, u"port"_s, u"0"_s);
    const QCommandLineOption certificateOption(u"cert"_s, u"Certificate chain (PEM), leaf first."_s, u"file"_s);
    const QCommandLineOption keyOption(u"key"_s, u"Private key of the certificate (PEM)."_s, u"file"_s);
    const QCommandLineOption storeOption(u"store"_s, u"Folder that keeps every accepted feedback."_s, u"folder"_s);
    const QCommandLineOption scriptOption(
        u"script"_s, u"Misbehave as this JSON script says; POST /_standin/script takes one later."_s, u"file"_s);
    parser.addOptions({portOption, certificateOption, keyOption, storeOption, scriptOption});
    // Ends the process by itself for --help and for unknown options.
    parser.process(application);

    bool ok = false;
    // Text, an empty value or a negative number clears ok. 65536 converts but fails the range test
    // below, which keeps the later cast to quint16 lossless.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535 || !parser.isSet(certificateOption) || !parser.isSet(keyOption)
        || !parser.isSet(storeOption)) {
        std::fprintf(stderr, "tavik-standin-feedback: --cert, --key and --store are required; --port must be a port\n");
        return 2;
    }
    const QString user = qEnvironmentVariable("TAVIK_STANDIN_FEEDBACK_USER");
    const QString password = qEnvironmentVariable("TAVIK_STANDIN_FEEDBACK_PASSWORD");
    // An unset variable reads as empty, so both cases are refused here.
    if (user.isEmpty() || password.isEmpty()) {
        std::fprintf(stderr,
                     "tavik-standin-feedback: set TAVIK_STANDIN_FEEDBACK_USER and TAVIK_STANDIN_FEEDBACK_PASSWORD\n");
        return 2;
    }
    QString failure;
    const std::optional<QSslConfiguration> tls =
        tavik::standin::StandinHttpsServer::loadTls(parser.value(certificateOption), parser.value(keyOption), &failure);
    if (!tls) {
        std::fprintf(stderr, "tavik-standin-feedback: %s\n", qPrintable(failure));
        return 1;
    }

    // Declared before the server because the server's lambda refers to it; locals are destroyed in
    // reverse order, so the server goes first.
    tavik::standin::StandinFeedback feedback(user, password, parser.value(storeOption));
    if (parser.isSet(scriptOption)) {
        QFile file(parser.value(scriptOption));
        // A file that cannot be opened becomes a null document, which is not an object, so it
        // gives the same message as malformed JSON.
        const QJsonDocument script = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())
                                                                    : QJsonDocument();
        // Applied before listening, so the very first request already meets the script.
        const std::optional<QString> refused = script.isObject() ? feedback.applyScript(script.object())
                                                                 : std::optional(u"cannot read a JSON object"_s);
        if (refused) {
            std::fprintf(stderr, "tavik-standin-feedback: script: %s\n", qPrintable(*refused));
            return 2;
        }
    }
    // The body limit adds up to 174 MiB, or 182452224 bytes. Ten images of 10 MiB plus the logs
    // fit well below it, so a form slightly over a limit of its own still reaches the handler and
    // gets the specific reason.
    tavik::standin::StandinHttpsServer server(
        *tls, [&feedback](const tavik::standin::HttpRequest &request) { return feedback.handle(request); },
        64 * 1024 * 1024 + 110 * 1024 * 1024);
    if (!server.listen(quint16(port))) {
        std::fprintf(stderr, "tavik-standin-feedback: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Prints the port really bound, which differs from the option when that was 0.
    std::printf("tavik-standin-feedback listening on https://127.0.0.1:%u\n", unsigned(server.port()));
    // Output to a pipe is buffered, so without the flush a parent process waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);
    return application.exec();
}
