// Downloads side by side with the system's tools: a large file over loopback from the download
// stand-in (in its own process) with ModelFileDownloader against curl, the file's streamed SHA-256
// against sha256sum, and the longest stall of the main thread while ours run.
//   tavik_download_compare [size in MiB, default 1024]
#include "core/download/ModelFileDownloader.h"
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

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

using tavik::bench::run;
using tavik::bench::StallMonitor;

// Starts the program and blocks until it exits, so the seconds returned include process start-up
// and, when asked for, reading its output. The waiting thread runs no event loop meanwhile.
double timed(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(program, arguments);
    // -1 lifts QProcess's default limit of 30 seconds, which a large file could exceed.
    process.waitForFinished(-1);
    if (output)
        *output = process.readAllStandardOutput();
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    // A shift by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
    const qint64 size = megabytes << 20;
    QTemporaryDir dir(QDir::tempPath() + u"/tavik-download-bench-XXXXXX"_s);
    const QString source = dir.path() + u"/served/big.bin"_s;
    QDir().mkpath(dir.path() + u"/served"_s);
    tavik::bench::writeNoiseFile(source, size);

    QProcess server;
    server.start(QStringLiteral(TAVIK_STANDIN_DOWNLOADS), {u"--folder"_s, dir.path() + u"/served"_s});
    // The server's output carries its address with the port, so the URL can be built only once
    // something has been printed.
    server.waitForReadyRead(10000);
    const QString url =
        QRegularExpression(u"http://127\\.0\\.0\\.1:\\d+"_s).match(QString::fromUtf8(server.readAll())).captured()
        + u"/big.bin"_s;

    // curl first and ours second, twice each, the better of each pair counting.
    double curlSeconds = 1e9;
    // Starts far above a real run, so the first round's time replaces it through std::min. Stalls
    // start at 0 and keep the worse round instead.
    double oursSeconds = 1e9;
    double downloadStall = 0;
    QString digest;
    for (int round = 0; round < 2; ++round) {
        const QString curlOut = dir.path() + u"/curl.bin"_s;
        curlSeconds = std::min(curlSeconds, timed(u"curl"_s, {u"-s"_s, u"-o"_s, curlOut, url}));
        QFile::remove(curlOut);

        tavik::DownloadConfiguration configuration;
        configuration.folder = dir.path() + u"/downloads"_s;
        tavik::ModelFileDownloader downloader(configuration, [](const tavik::ModelFileTransferProgress &) {});
        // Created only after curl has ended: timed() blocks this thread, and that wait must not
        // count as a stall of the download.
        StallMonitor monitor;
        QElapsedTimer clock;
        clock.start();
        const tavik::ModelFileTransferResult result = run(downloader.download(QUrl(url)));
        oursSeconds = std::min(oursSeconds, clock.nsecsElapsed() / 1e9);
        downloadStall = std::max(downloadStall, monitor.longestMs());
        digest = result.sha256;
        // Removed so that the second round downloads the whole file again into the same folder.
        QFile::remove(result.location);
    }

    QByteArray sumOutput;
    double sumSeconds = 1e9;
    double oursHashSeconds = 1e9;
    double hashStall = 0;
    for (int round = 0; round < 2; ++round) {
        sumSeconds = std::min(sumSeconds, timed(u"sha256sum"_s, {source}, &sumOutput));
        StallMonitor monitor;
        QElapsedTimer clock;
        clock.start();
        const QString hashed = run(tavik::sha256OfFile(source));
        oursHashSeconds = std::min(oursHashSeconds, clock.nsecsElapsed() / 1e9);
        hashStall = std::max(hashStall, monitor.longestMs());
        // sha256sum prints the digest first and the file name after it, hence startsWith. The
        // digest of the last download must match too, so one check covers the transfer and both
        // hash paths.
        if (!sumOutput.startsWith(hashed.toLatin1()) || hashed != digest) {
            std::fprintf(stderr, "digests differ\n");
            return 1;
        }
    }
    server.kill();
    server.waitForFinished();

    // Rates use decimal megabytes although the size is given in MiB: 1024 MiB is about 1073.7 MB,
    // so 2 s gives 537 MB/s.
    const double mb = double(size) / 1e6;
    // The percentage compares speeds, so higher is better: curl at 2 s against 2.5 s here gives 80
    // %.
    std::printf("download %lld MiB over loopback: tavik %.2f s (%.0f MB/s), curl %.2f s (%.0f MB/s): %.0f %% of curl; "
                "longest main-thread stall %.1f ms\n",
                megabytes, oursSeconds, mb / oursSeconds, curlSeconds, mb / curlSeconds,
                100 * curlSeconds / oursSeconds, downloadStall);
    // Here the ratio compares times, so lower is better: 3 s against 2 s gives 1.50 x.
    std::printf("SHA-256 of %lld MiB: tavik %.2f s, sha256sum %.2f s: %.2f x; longest main-thread stall %.1f ms\n",
                megabytes, oursHashSeconds, sumSeconds, oursHashSeconds / sumSeconds, hashStall);
    return 0;
}
