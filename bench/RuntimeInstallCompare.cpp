// Installing a sealed runtime package beside `bsdtar -xf` of the same archive: a runtime folder of
// <MiB> (default 500) in incompressible files of 16 MiB, sealed and zipped as packages are, served
// over loopback HTTPS by the download stand-in (in its own process). tavik's installation runs
// every check (download, digest, one-pass extraction, links, seal, switch); the time from the
// downloaded package to the installed runtime is set against bsdtar alone, and the longest stall
// of the main thread is measured throughout.
//   tavik_runtime_install_compare [MiB]
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "core/download/Ed25519.h"
#include "core/download/Sha256.h"
#include "core/seal/FolderSeal.h"
#include "StallMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Creates the parent folders as needed and returns false if the file cannot be opened, takes fewer
// bytes than given or refuses the permissions. Empty permissions mean that the file keeps those it
// was created with.
bool write(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// Returns the seconds the command took, or -1 if it did not start, crashed or exited with an
// error; callers test for a negative value. The command's error output goes straight to the
// terminal, so the cause of a failure is visible there.
double timed(const QString &program, const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 500;
    const QString team = u"BENCH12345"_s;
    QTemporaryDir work(QDir::tempPath() + u"/tavik-runtime-bench-XXXXXX"_s);
    // The path from tavik.app downwards has to agree with the entrypoint in the manifest below,
    // because the archive is made from inside the package folder and its entries start at
    // tavik.app.
    const QString runtime = work.filePath(u"package/tavik.app/libexec/local-mlx"_s);
    QFile elf(u"/bin/true"_s);
    // A small real executable stands in for the runtime's program, written with mode 0755 so that
    // the package holds an executable file as well as plain data.
    if (!elf.open(QIODevice::ReadOnly)
        || !write(runtime + u"/tavik-local-mlx"_s, elf.readAll(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                      | QFile::ReadOther | QFile::ExeOther)
        || !write(runtime + u"/version.txt"_s, "1.0.0\n") || !write(runtime + u"/_internal/libopus.so"_s, "opus"))
        return 1;
    // The link target is relative, so it still resolves within _internal after the package is
    // unpacked somewhere else.
    QFile::link(u"libopus.so"_s, runtime + u"/_internal/libopus-link.so"_s);
    QByteArray block(16 << 20, Qt::Uninitialized);
    // The size is rounded up to whole files of 16 MiB: for 500, i runs from 0 to 31, which gives
    // 32 files and 512 MiB.
    for (qint64 i = 0; i * 16 < mib; ++i) {
        // Refilled for each file, so no two files are alike. The range is counted in 32-bit words,
        // hence the division by 4.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (!write(runtime + u"/_internal/weights-"_s + QString::number(i) + u".bin"_s, block))
            return 1;
    }
    // The key pair is made anew for each run: the private key seals the folder here, and the
    // public key goes into the build options below. Installation can only accept the seal if both
    // come from the same pair.
    const Ed25519::KeyPair keys = Ed25519::generate();
    // Sealing comes after the last file is written and before zipping. A file changed or added
    // later would no longer match the seal, and the archive has to contain it.
    FolderSeal::seal(runtime, team, u"tavik-local-mlx"_s, keys.privateKey);
    const QString served = work.filePath(u"served"_s);
    const QString zip = served + u"/runtime.zip"_s;
    QDir().mkpath(served);
    if (timed(u"bsdtar"_s,
              {u"--format"_s, u"zip"_s, u"-cf"_s, zip, u"-C"_s, work.filePath(u"package"_s), u"tavik.app"_s})
        < 0)
        return 1;
    // From here on only the archive is needed, and removing the folder frees as much disk space as
    // the runtime takes.
    QDir(work.filePath(u"package"_s)).removeRecursively();

    QProcess server;
    // Only the error output is forwarded; standard output stays readable here, because the
    // server's address is read from it.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavik::bench::runApart(server);
    server.start(QStringLiteral(TAVIK_STANDIN_DOWNLOADS),
                 {u"--folder"_s, served, u"--tls-dir"_s, work.filePath(u"tls"_s)});
    server.waitForReadyRead(10000);
    const QString origin =
        QRegularExpression(u"https://127\\.0\\.0\\.1:\\d+"_s).match(QString::fromUtf8(server.readAll())).captured();
    if (origin.isEmpty())
        return 1;
    QFile package(zip);
    if (!package.open(QIODevice::ReadOnly))
        return 1;
    // The digest is taken over the finished archive, so it has to be computed again whenever the
    // zip is rebuilt.
    const QString digest = Sha256::ofBytes(package.readAll());
    const QJsonObject manifest{{u"version"_s, u"1.0.0"_s},
                               {u"package_url"_s, QString(origin + u"/runtime.zip"_s)},
                               {u"package_sha256"_s, digest},
                               {u"entrypoint"_s, u"tavik.app/libexec/local-mlx/tavik-local-mlx"_s},
                               {u"team_id"_s, team}};
    // The manifest contains the server's address, so it can be written only once the server is
    // running; it is placed in the folder already being served.
    if (!write(served + u"/runtime.json"_s,
               QJsonDocument(QJsonObject{{u"schema_version"_s, 2}, {u"runtime"_s, QJsonValue(manifest)}}).toJson()))
        return 1;
    // Set before any manager is created, so that the installation takes its manifest from the
    // local server.
    qputenv("TAVIK_LOCAL_MLX_MANIFEST_URL", (origin + u"/runtime.json"_s).toUtf8());

    LocalMLXRuntimeManager::Options options;
    options.places = {work.filePath(u"local-backend"_s), work.filePath(u"logs/local-mlx.log"_s),
                      work.filePath(u"none"_s)};
    options.build.runtimeTeamID = team;
    // The public key is handed over as Base64 text, not as raw bytes.
    options.build.sealPublicKeys = {QString::fromLatin1(keys.publicKey.toBase64())};
    options.download.folder = work.filePath(u"downloads"_s);
    options.download.caFile = work.filePath(u"tls/test-ca.pem"_s);

    // bsdtar first and ours second, twice each, the better of each pair counting; the second
    // installation replaces the first, as installing the same version again does.
    double bsdtarSeconds = 1e9, totalSeconds = 1e9, checksSeconds = 1e9, downloadStall = 0, checksStall = 0;
    for (int round = 0; round < 2; ++round) {
        const QString out = work.filePath(u"bsdtar"_s);
        // Each round unpacks into an empty folder, and clearing it stays outside the measured
        // time.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const double seconds = timed(u"bsdtar"_s, {u"-xf"_s, zip, u"-C"_s, out});
        if (seconds < 0)
            return 1;
        bsdtarSeconds = std::min(bsdtarSeconds, seconds);
        QDir(out).removeRecursively();

        LocalMLXRuntimeManager manager(options, Clock::system());
        QElapsedTimer clock;
        // Stays at -1 until the installation first reports the installing state, then holds that
        // moment in nanoseconds on this round's clock.
        qint64 installingAt = -1;
        bench::StallMonitor monitor;
        // The first change to the installing state divides the round in two. The time is noted,
        // and restarting the monitor hands back the longest stall so far, which belongs to the
        // download, while later stalls are counted afresh. The check for a negative value makes
        // further signals in the same state harmless; without it the dividing point would move.
        QObject::connect(&manager, &LocalMLXRuntimeManager::stateChanged, [&] {
            if (installingAt < 0 && manager.state().kind == LocalMLXRuntimeState::Kind::installing) {
                installingAt = clock.nsecsElapsed();
                downloadStall = std::max(downloadStall, monitor.restart());
            }
        });
        clock.start();
        try {
            bench::run(manager.install());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "installation failed: %s\n", error.what());
            return 1;
        }
        // Read before anything else, so that collecting the results is not part of the time.
        const qint64 end = clock.nsecsElapsed();
        checksStall = std::max(checksStall, monitor.longestMs());
        // Times keep the smallest value of the two rounds, while stalls keep the largest. The
        // total and the part after the download are minimised separately and may come from
        // different rounds, so their difference is not necessarily a download time.
        totalSeconds = std::min(totalSeconds, end / 1e9);
        // If the installing state came at 4.0 s and the end at 9.0 s, this part is 5.0 s.
        checksSeconds = std::min(checksSeconds, (end - installingAt) / 1e9);
        // Returning without an exception is not enough: unless the final state is installed, the
        // times would not describe a complete installation.
        if (manager.state().kind != LocalMLXRuntimeState::Kind::installed) {
            std::fprintf(stderr, "not installed\n");
            return 1;
        }
    }
    server.kill();
    server.waitForFinished();
    // The ratio leaves out the download, since bsdtar starts from a file already on disk: 3.0 s
    // after the download against 2.0 s gives 1.50.
    std::printf("runtime package of %lld MiB: tavik installation %.2f s in all, %.2f s from the downloaded package "
                "(digest checked, extraction, seal, switch); bsdtar -xf %.2f s; ratio %.2f (goal <= 1.5); "
                "longest main-thread stall %.1f ms while downloading, %.1f ms afterwards (goal <= 16)\n",
                mib, totalSeconds, checksSeconds, bsdtarSeconds, checksSeconds / bsdtarSeconds, downloadStall,
                checksStall);
    return 0;
}
