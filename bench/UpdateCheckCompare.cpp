// The update check over loopback beside curl of the same manifest: the stand-in serves the
// manifest over HTTPS with a throwaway authority; each side fetches it 20 times and the median is
// printed (goal: the check within 50 ms).
//   tavik_update_check_compare
#include "StandinDownloads.h"
#include "TestCertificates.h"

#include "app/update/ApplicationUpdateManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

constexpr int rounds = 20;

// Takes a copy, so sorting leaves the caller's order alone. With 20 values it returns index 10,
// the eleventh smallest and the upper of the two middle ones. An empty vector has no element to
// return.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both pointers are copied into the coroutine's frame and must stay valid until the check ends. A
// quit sent before the loop runs is lost, so the caller tests for that case.
QCoro::Task<void> checkThenQuit(ApplicationUpdateManager *updates, QEventLoop *loop)
{
    co_await updates->check(ApplicationUpdateManager::Trigger::manual);
    loop->quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir work;
    const standin::TestCertificates certificates = standin::TestCertificates::make(work.path());
    standin::StandinDownloads server(work.filePath(u"served"_s));
    if (!server.listen(0, certificates))
        return 1;
    // The port is read after listen, which was given 0 and so lets the system pick a free one.
    const QString host = u"127.0.0.1:"_s + QString::number(server.origin().port());
    const QString team = u"BENCH12345"_s;
    // On x86_64 this is /tavik/updates/linux-x86_64.json, used both as the file's place below the
    // served folder and as the URL path.
    const QString path = u"/tavik/updates/linux-"_s + QSysInfo::buildCpuArchitecture() + u".json"_s;
    QDir().mkpath(work.filePath(u"served/tavik/updates"_s));
    QFile manifest(work.filePath(u"served"_s) + path);
    if (!manifest.open(QIODevice::WriteOnly))
        return 1;
    // Version 9.0.0 lies above the manager's 1.0.0, so each check has an update to find; the loop
    // below treats a check without one as a failure.
    manifest.write(
        QJsonDocument(QJsonObject{{u"schema_version"_s, 1},
                                  {u"app_id"_s, u"com.tavik.app"_s},
                                  {u"version"_s, u"9.0.0"_s},
                                  {u"build"_s, u"1"_s},
                                  {u"package_url"_s, QString(u"https://"_s + host + u"/tavik/updates/p.zip"_s)},
                                  {u"package_sha256"_s, QString(64, u'a')},
                                  {u"package_size"_s, 1024},
                                  {u"team_id"_s, team},
                                  {u"release_notes"_s, u"修复问题"_s}})
            .toJson());
    // Closing flushes the buffered JSON to disk before the server reads the file.
    manifest.close();

    ApplicationUpdateManager updates(work.filePath(u"tavik.conf"_s),
                                     {.currentVersion = u"1.0.0"_s,
                                      .currentBuild = u"1"_s,
                                      .updateHost = host,
                                      .teamID = team,
                                      .caFile = certificates.caFile,
                                      .scheme = u"https"_s});
    std::vector<double> checks;
    std::vector<double> curls;
    for (int i = 0; i < rounds; ++i) {
        QEventLoop loop;
        QElapsedTimer timer;
        timer.start();
        auto checking = checkThenQuit(&updates, &loop);
        // The coroutine has run up to its first suspension by now. If the check already ended, its
        // quit came too early and exec would wait forever.
        if (updates.isChecking())
            loop.exec();
        checks.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!updates.hasAvailableUpdate()) {
            std::fprintf(stderr, "check failed: %s\n", qPrintable(updates.statusText()));
            return 1;
        }

        QProcess curl;
        curl.setStandardOutputFile(QProcess::nullDevice());
        // Connected before the start, so the exit cannot be missed. The loop can run again after
        // its earlier quit.
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        timer.restart();
        curl.start(u"curl"_s, {u"-sf"_s, u"--cacert"_s, certificates.caFile, server.url(path).toString()});
        loop.exec();
        curls.push_back(double(timer.nsecsElapsed()) / 1e6);
        // With -f curl exits with an error on an HTTP failure status, so an error page is not
        // timed as a fetch.
        if (curl.exitCode() != 0)
            return 1;
    }
    // The goal is only printed: a slower median still exits with 0. The curl figure includes
    // starting its process in each round.
    std::printf("update check over loopback: tavik median %.1f ms (goal <= 50); curl of the manifest median %.1f ms\n",
                median(checks), median(curls));
    return 0;
}
