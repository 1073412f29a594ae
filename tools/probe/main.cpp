/*
 * Checks the command line, the key file and the WAV before anything is sent, then gives one set of
 * options to a probe and runs the event loop until the run delivers its exit code. What the client
 * sends is observed through its log: a message handler picks figures out of debug lines and passes
 * them to the probe through a file-level pointer. Input refused by the checks here ends with
 * status 2.
 */
#include "Probe.h"
#include "WavFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Null outside the run: the handler is installed before this is set and stays installed after it
// is cleared.
tavik::probe::Probe *activeProbe = nullptr;
QtMessageHandler defaultHandler = nullptr;

// The client reports each frame it sends on its debug line; the probe reads its figures from there.
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && message.startsWith(u"sending audio "_s)) {
        // Compiled once, on first use. The captures are taken by position, so a change to the
        // wording or field order of the client's line means no match and no figures.
        static const QRegularExpression fields(
            u"source=(\\S+) seq=(\\d+) encoding=(\\S+) frame_bytes=\\d+ audio_bytes=(\\d+) pcm_bytes=(\\d+)"_s);
        const QRegularExpressionMatch match = fields.match(message);
        if (activeProbe && match.hasMatch())
            activeProbe->noteSentFrame(match.captured(1), match.captured(2).toLongLong(), match.captured(3),
                                       match.captured(4).toLongLong(), match.captured(5).toLongLong());
        // Reached without a match too, so these lines are not printed either way.
        return;
    }
    // The filter rule set in main lets a whole category's debug output through; what is not a sent
    // frame is dropped here.
    if (type == QtDebugMsg)
        return;
    defaultHandler(type, context, message);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "tavik-probe: %s\n", text.toUtf8().constData());
    return 2;
}

} // namespace

// Drives the tavik client end to end against a backend and prints what it measured.
int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(u"tavik-probe"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Streams a 16 kHz mono WAV as \"mic\" and as \"system\" through the tavik client to a backend, waits for "
        u"every chunk's acknowledgement, finishes the meeting and prints figures. Dropped channels are reconnected "
        u"as the application does. Exit status 0 only when all went well."_s);
    parser.addHelpOption();
    const QCommandLineOption serverOption(u"server"_s, u"Backend origin, for example http://127.0.0.1:18080."_s,
                                          u"url"_s);
    const QCommandLineOption keyOption(u"key-file"_s, u"File holding the API key (first line)."_s, u"file"_s);
    const QCommandLineOption wavOption(u"wav"_s, u"16 kHz mono 16-bit WAV file to stream."_s, u"file"_s);
    const QCommandLineOption fastOption(u"fast"_s, u"Send as fast as the in-flight limit allows, not in real time."_s);
    const QCommandLineOption quietOption(u"quiet"_s, u"Do not print every subtitle message."_s);
    const QCommandLineOption deadlineOption(
        u"deadline"_s,
        u"Give up with a failure after this many seconds in all, the wait for the last acknowledgements included, "
        u"whatever the server does (default: the WAV's length, unless --fast, plus 120)."_s,
        u"seconds"_s);
    parser.addOptions({serverOption, keyOption, wavOption, fastOption, quietOption, deadlineOption});
    parser.process(application);

    if (!parser.isSet(serverOption) || !parser.isSet(wavOption))
        return fail(u"--server and --wav are required (see --help)"_s);

    tavik::probe::Probe::Options options;
    options.server = QUrl(parser.value(serverOption), QUrl::StrictMode);
    if (!options.server.isValid() || (options.server.scheme() != u"http"_s && options.server.scheme() != u"https"_s)
        || options.server.host().isEmpty())
        return fail(u"--server must be an http or https origin"_s);
    if (parser.isSet(keyOption)) {
        QFile keyFile(parser.value(keyOption));
        if (!keyFile.open(QIODevice::ReadOnly))
            return fail(u"cannot read the key file: "_s + keyFile.errorString());
        // Only the first line counts, and trimming takes off its line end, which would otherwise
        // become part of the key.
        const QString key = QString::fromUtf8(keyFile.readLine()).trimmed();
        if (key.isEmpty())
            return fail(u"the key file is empty"_s);
        options.apiKey = key;
    }
    QString error;
    const std::optional<tavik::probe::WavAudio> wav = tavik::probe::readWav(parser.value(wavOption), error);
    if (!wav)
        return fail(u"cannot read the WAV file: "_s + error);
    // The length arithmetic below has 16000 samples a second and two bytes a sample built in.
    if (wav->sampleRate != 16000 || wav->channels != 1 || wav->bitsPerSample != 16)
        return fail(u"the WAV file must be 16 kHz mono 16-bit (it is %1 Hz, %2 channels, %3 bits); convert it with "
                    u"sox in.wav -r 16000 -c 1 -b 16 out.wav"_s.arg(wav->sampleRate)
                        .arg(wav->channels)
                        .arg(wav->bitsPerSample));
    if (wav->pcm.size() < 2)
        return fail(u"the WAV file holds no audio"_s);
    // Clearing the lowest bit keeps whole samples only: 32001 bytes become 32000. The check above
    // leaves at least one sample.
    options.pcm16 = wav->pcm.left(wav->pcm.size() & ~qsizetype(1));
    options.fast = parser.isSet(fastOption);
    options.quiet = parser.isSet(quietOption);
    if (parser.isSet(deadlineOption)) {
        bool ok = false;
        const double seconds = parser.value(deadlineOption).toDouble(&ok);
        // Written as a negated comparison so that "nan", which parses as a number, is refused as
        // well.
        if (!ok || !(seconds > 0) || seconds > 86400)
            return fail(u"--deadline must be a number of seconds above 0 and at most 86400"_s);
        options.deadline = std::chrono::milliseconds(qint64(seconds * 1000));
    } else {
        // Bytes to samples to milliseconds: 320000 bytes are 160000 samples or 10000 ms, so the
        // deadline becomes 130000 ms. With --fast it is 120000 ms whatever the length.
        const qint64 audioMs = options.fast ? 0 : options.pcm16.size() / 2 * 1000 / 16000;
        options.deadline = std::chrono::milliseconds(audioMs + 120000);
    }

    QLoggingCategory::setFilterRules(u"com.tavik.app.transport.debug=true"_s);
    defaultHandler = qInstallMessageHandler(handleMessage);

    // Created after the filter rule and the handler are in place, so that the first frame's line
    // is already seen.
    tavik::probe::Probe probe(options);
    activeProbe = &probe;
    // Stays 1 if the event loop ends before the run has delivered a code.
    int exitCode = 1;
    auto run = probe.run();
    run.then([&](int code) {
        exitCode = code;
        QCoreApplication::quit();
    });
    application.exec();
    // Cleared while the probe still exists, so that a message logged during its destruction does
    // not call into it.
    activeProbe = nullptr;
    return exitCode;
}
