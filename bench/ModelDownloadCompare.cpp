// A local model downloaded the way the settings window does it: a model of one large file from the
// download stand-in (HTTPS, in its own process) through ModelDownloadManager, fetched, checked and
// moved into place, with the longest stall of the main thread meanwhile; and verifying that file
// (its SHA-256) beside sha256sum of it.
//   tavik_model_download_compare [size in MiB, default 1024]
#include "app/runtime/ModelDownloadManager.h"
#include "core/download/Sha256.h"

#include "NoiseFile.h"
#include "StallMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using tavik::bench::run;
using tavik::bench::StallMonitor;

double timedSha256sum(const QString &path)
{
    // The time includes starting the command, not only the hashing.
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(u"sha256sum"_s, {path});
    process.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    // MiB to bytes: 1024 << 20 is 1,073,741,824.
    const qint64 size = megabytes << 20;
    const QString id = u"mlx-whisper-small"_s;
    QTemporaryDir dir(QDir::tempPath() + u"/tavik-model-bench-XXXXXX"_s);
    const QString served = dir.path() + u"/served"_s;
    const QString source = served + u"/models/"_s + id + u"/weights.bin"_s;
    QDir().mkpath(QFileInfo(source).path());
    tavik::bench::writeNoiseFile(source, size);

    QProcess server;
    tavik::bench::runApart(server);
    server.start(QStringLiteral(TAVIK_STANDIN_DOWNLOADS),
                 {u"--folder"_s, served, u"--tls-dir"_s, dir.path() + u"/tls"_s, u"--model-catalog"_s});
    server.waitForReadyRead(30000);
    const QString origin =
        QRegularExpression(u"https://127\\.0\\.0\\.1:\\d+"_s).match(QString::fromUtf8(server.readAll())).captured();
    if (origin.isEmpty()) {
        std::fprintf(stderr, "the download stand-in did not start\n");
        return 1;
    }

    tavik::ModelDownloadManager::Options options;
    options.modelsDir = dir.path() + u"/data/models"_s;
    options.downloadHost = QUrl(origin).authority();
    options.files.folder = dir.path() + u"/downloads"_s;
    // This has to point into the folder given to the server as --tls-dir, since the certificate
    // authority for its HTTPS certificate is expected there.
    options.files.caFile = dir.path() + u"/tls/test-ca.pem"_s;
    // Copied only after the folder and the CA file are set, so that both sets of options carry
    // them.
    options.packages = options.files;
    tavik::ModelDownloadManager manager(options, tavik::Clock::system());
    tavik::TavikModelOption option;
    for (const tavik::TavikModelOption &row : manager.catalog()) {
        // The id also names the served folder, so the catalog row, the source file and the
        // installed folder all depend on the same string.
        if (row.id == id)
            option = row;
    }

    double stall = 0;
    double downloadSeconds = 0;
    {
        // The monitor lives only in this block, so neither writing the noise file nor the hashing
        // further down can count as a stall of the download.
        StallMonitor monitor;
        QElapsedTimer clock;
        clock.start();
        run(manager.download(option));
        downloadSeconds = clock.nsecsElapsed() / 1e9;
        stall = monitor.longestMs();
    }
    const QString installed = manager.modelFolder(id) + u"/weights.bin"_s;
    // The server is stopped before the hashing is timed, so it cannot compete for the processor.
    server.kill();
    server.waitForFinished();

    // A start value above any real time, so the first round always replaces it. The better of two
    // rounds counts for each side, which keeps one disturbed round from deciding the ratio.
    double sumSeconds = 1e9;
    double oursSeconds = 1e9;
    for (int round = 0; round < 2; ++round) {
        sumSeconds = std::min(sumSeconds, timedSha256sum(installed));
        QElapsedTimer clock;
        clock.start();
        run(tavik::sha256OfFile(installed));
        oursSeconds = std::min(oursSeconds, clock.nsecsElapsed() / 1e9);
    }
    std::printf("model download of %lld MiB over loopback HTTPS (fetch, check, move into place): %.2f s; longest "
                "main-thread stall %.1f ms (goal 16 ms)\n",
                megabytes, downloadSeconds, stall);
    // The ratio is ours over the command's: 2.2 s against 2.0 s prints 1.10 x.
    std::printf("verifying the model file of %lld MiB: tavik %.2f s, sha256sum %.2f s: %.2f x (goal 1.1 x)\n",
                megabytes, oursSeconds, sumSeconds, oursSeconds / sumSeconds);
    return 0;
}
