// Verifying and staging an update package beside `sha256sum` and `bsdtar -x` of the same archive:
// an application folder of <MiB> (default 100) in files of 4 MiB, sealed, zipped with bsdtar; then
// its digest and tavik's staging (one-pass extraction, metadata, seal) against the two tools.
//   tavik_update_stage_compare [MiB]
#include "app/update/ApplicationUpdateManifest.h"
#include "app/update/ApplicationUpdateSettings.h"
#include "app/update/ApplicationUpdateStaging.h"
#include "core/download/Ed25519.h"
#include "core/download/Sha256.h"
#include "core/seal/FolderSeal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

double secondsOf(QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// True only when the program started, ended normally and returned 0. The wait has no time limit,
// output is dropped, and the program's errors appear on this process's stderr.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Hashes the file in pieces of 1 MiB, so memory use does not grow with the package. A file that
// cannot be opened gives an empty string, which main takes as failure.
QString fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 digest;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;)
        digest.update(buffer.constData(), std::size_t(n));
    return digest.finalHex();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // An argument that is not a number becomes 0, and then no data files are written.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const QString team = u"BENCH12345"_s;
    QTemporaryDir work;
    const QString app = work.filePath(u"root/tavik.app"_s);
    QDir().mkpath(app + u"/bin"_s);
    QDir().mkpath(app + u"/share/tavik"_s);
    QFile::copy(u"/bin/true"_s, app + u"/bin/tavik"_s);
    QFile info(app + u"/share/tavik/app-info.json"_s);
    if (!info.open(QIODevice::WriteOnly))
        return 1;
    // Version and build are the same as in the manifest handed to staging further down.
    info.write(
        QJsonDocument(QJsonObject{{u"id"_s, u"com.tavik.app"_s}, {u"version"_s, u"1.0.0"_s}, {u"build"_s, u"2"_s}})
            .toJson());
    info.close();
    // Random bytes, so that the ZIP's compression has nothing to gain and the sizes hold.
    QByteArray block(4 << 20, Qt::Uninitialized);
    // Rounds up to whole files: 100 gives 25 files, while 10 gives 3 files, which hold 12 MiB.
    for (qint64 i = 0; i * 4 < mib; ++i) {
        // The count is in 32-bit words, a quarter of the block's bytes.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QFile file(app + u"/share/tavik/data-"_s + QString::number(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != block.size())
            return 1;
    }
    const Ed25519::KeyPair keys = Ed25519::generate();
    // Sealing follows the last file written and precedes the zipping, so the archive holds the
    // folder as it was sealed. The public half of this key pair goes into the staging settings
    // below.
    FolderSeal::seal(app, team, {}, keys.privateKey);
    const QString zip = work.filePath(u"package.zip"_s);
    // With -C the entry names start at tavik.app instead of carrying the temporary folder's path.
    if (!run(u"bsdtar"_s, {u"--format"_s, u"zip"_s, u"-cf"_s, zip, u"-C"_s, work.filePath(u"root"_s), u"tavik.app"_s}))
        return 1;

    QElapsedTimer timer;
    timer.start();
    const QString tools = work.filePath(u"tools"_s);
    QDir().mkpath(tools);
    // The two tools run one after the other, so their times add up, process starts included. The
    // target folder has to exist before bsdtar can change into it.
    if (!run(u"sha256sum"_s, {zip}) || !run(u"bsdtar"_s, {u"-xf"_s, zip, u"-C"_s, tools}))
        return 1;
    const double toolsSeconds = secondsOf(timer);

    ApplicationUpdateManifest manifest;
    manifest.version = u"1.0.0"_s;
    manifest.build = u"2"_s;
    ApplicationUpdateSettings settings;
    settings.teamID = team;
    settings.sealPublicKeys = {QString::fromLatin1(keys.publicKey.toBase64())};
    settings.updatesFolder = work.filePath(u"updates"_s);
    // Staging consumes its package; it works on a copy made before the clock starts.
    const QString copy = work.filePath(u"copy.zip"_s);
    QFile::copy(zip, copy);
    timer.restart();
    try {
        // The digest is computed for its cost and compared with nothing; the test only catches a
        // copy that could not be opened.
        if (fileDigest(copy).isEmpty())
            return 1;
        ApplicationUpdateStaging::stageAndValidate(copy, manifest, settings);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "staging failed: %s\n", error.what());
        return 1;
    }
    const double tavikSeconds = secondsOf(timer);
    // A ratio above 1 means tavik took longer: 0.9 s against 0.6 s gives 1.5, which just meets the
    // goal. Missing it does not change the exit code.
    std::printf("update package of %lld MiB: tavik digest + staging %.3f s; sha256sum + bsdtar -x %.3f s; "
                "ratio %.2f (goal <= 1.5)\n",
                mib, tavikSeconds, toolsSeconds, tavikSeconds / toolsSeconds);
    return 0;
}
