/*
 * Runs the download manager against local servers and checks what each outcome leaves behind: the
 * error text, the model's state, the log and the folders on disk. A test publishes a manifest,
 * makes a manager, starts a download and then awaits, cancels or obstructs it. Files must be in
 * place before the manager is made when its first look at the disk matters, because it reads the
 * installed states and sweeps old scratch at that point. Waits between attempts run on a virtual
 * clock that the test moves on, while transfers run in real time.
 */
#include "app/runtime/ModelDownloadManager.h"
#include "core/download/Sha256.h"
#include "platform/files/FileSystem.h"
#include "RuntimeTestSupport.h"

#include "AwaitTask.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "StandinDownloads.h"
#include "WaitUntil.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using tavik::test::awaitTask;
using tavik::test::contents;
using tavik::test::waitUntil;
using tavik::test::writeFile;
using tavik::test::zipOf;

namespace {

// The id of a catalog row that this machine downloads itself; it is also the name of the model's
// folder under the models folder.
const QString asr = u"mlx-whisper-small"_s;

// Scratch in the models folder (.staging-, .backup-, .partial-) starts with a dot, so an empty
// result means none is left. A folder that does not exist gives an empty result too.
QString hidden(const QString &folder)
{
    return QDir(folder).entryList({u".*"_s}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u',');
}

// A download service over HTTPS (and one over plain HTTP) and a manager whose models live in a
// private data folder. Time between attempts is virtual.
class ModelsFixture {
public:
    ModelsFixture()
    {
        const auto certificates = standin::TestCertificates::make(dir.path());
        served = dir.path() + u"/served"_s;
        QDir().mkpath(served);
        https = std::make_unique<standin::StandinDownloads>(served);
        EXPECT_TRUE(https->listen(0, certificates));
        http = std::make_unique<standin::StandinDownloads>(served);
        EXPECT_TRUE(http->listen());
        options.modelsDir = dir.path() + u"/data/models"_s;
        // The authority carries the port the server was given, so the manifest URLs built from
        // this host lead to this server.
        options.downloadHost = https->origin().authority();
        options.files.folder = dir.path() + u"/downloads"_s;
        options.files.caFile = certificates.caFile;
        // The copy is taken after the folder and the CA file are set, so packages use the same
        // downloads folder and accept the same certificate; only the time limits differ.
        options.packages = options.files;
        options.packages.idleTimeout = 60s;
        options.packages.totalLimit = 0ms;
    }

    // A test that changes options does so before calling this, and it lays out the files that the
    // manager is to find at its start.
    std::unique_ptr<ModelDownloadManager> manager() { return std::make_unique<ModelDownloadManager>(options, clock); }

    // Serves `body` at /files/<name> and returns its entry in the manifest.
    QJsonObject file(const QString &name, const QByteArray &body, const QString &path = {})
    {
        writeFile(served + u"/files/"_s + name, body);
        // The path is where the file goes inside the model's folder; it defaults to the served
        // name but may differ, as with two.bin installed as sub/two.bin.
        return {{u"path"_s, path.isEmpty() ? name : path},
                {u"url"_s, https->url(u"/files/"_s + name).toString()},
                {u"sha256"_s, Sha256::ofBytes(body)}};
    }

    // Writes the manifest to the path that the catalog's manifest URL names. The file is replaced
    // whole, so the last call counts.
    void publish(const QJsonArray &models, int schema = 1)
    {
        writeFile(served + u"/tavik/localmodel/manifest.json"_s,
                  QJsonDocument(QJsonObject{{u"schema_version"_s, schema}, {u"models"_s, models}}).toJson());
    }

    TavikModelOption option(const QString &id) const
    {
        for (const TavikModelOption &row : TavikModelOption::all(options.downloadHost)) {
            if (row.id == id)
                return row;
        }
        // An unknown id gives an empty option, not a failure of the test.
        return {};
    }

    // Nothing of a download is left beside the models or in the downloads folder.
    void expectNoLeftovers(const char *name) const
    {
        EXPECT_EQ(hidden(options.modelsDir), QString()) << name;
        EXPECT_TRUE(QDir(options.files.folder).isEmpty()) << name;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the servers
    // that read from it.
    QTemporaryDir dir;
    QString served;
    std::unique_ptr<standin::StandinDownloads> https;
    std::unique_ptr<standin::StandinDownloads> http;
    ModelDownloadManager::Options options;
    VirtualClock clock;
};

// Awaits `task`, moving virtual time on whenever something sleeps.
QString outcomeOf(VirtualClock &clock, QCoro::Task<void> task)
{
    QTimer pusher;
    // The timer fires while the task is awaited, and each tick moves the clock by one second if
    // something sleeps. A retry wait of 2 seconds thus takes two ticks, about 10 ms of real time.
    QObject::connect(&pusher, &QTimer::timeout, [&clock] {
        if (clock.sleeperCount() > 0)
            clock.advance(1s);
    });
    pusher.start(5);
    try {
        awaitTask(std::move(task), 60s);
    } catch (const Error &error) {
        return error.description();
    }
    return u"ok"_s;
}

} // namespace

// Each case publishes one manifest, or none, and runs one download with a fresh manager. A success
// must leave the installed file, a failure must leave no model folder, and neither may leave
// scratch behind.
TEST(ModelDownloadManager, DownloadsAgainstTheService)
{
    ModelsFixture fixture;
    const QByteArray body = "weights";
    const QString digest = Sha256::ofBytes(body);
    // Well formed but not the digest of the body. Its capitals also show that the error quotes the
    // digest as the manifest spells it.
    const QString wrong = QString(64, u'A');
    const QJsonObject good = fixture.file(u"a.bin"_s, body);
    fixture.https->setRoute(u"/files/broken.bin"_s, [] {
        standin::RouteScript script;
        script.failStatus = 500;
        return script;
    }());
    writeFile(fixture.served + u"/pkg/good.zip"_s, zipOf({{"model/config.json", "{}"}}));
    writeFile(fixture.served + u"/pkg/evil.zip"_s, zipOf({{"../x", "x"}}));
    // Each link stays inside on its own; the second walks through the first to the folder above.
    writeFile(fixture.served + u"/pkg/chain.zip"_s,
              zipOf({{"model/config.json", "{}"}}, {{"model/y", ".."}, {"model/z", "y/../.."}}));
    const auto package = [&](const QString &name, bool plain, const QString &sha) {
        return QJsonObject{
            {u"id"_s, asr},
            {u"package_url"_s, (plain ? fixture.http : fixture.https)->url(u"/pkg/"_s + name).toString()},
            {u"package_sha256"_s, sha}};
    };
    const QString goodZipDigest = Sha256::ofBytes(contents(fixture.served + u"/pkg/good.zip"_s));
    // The refused packages are published with their right digests, so they pass verification and
    // it is the extraction that has to stop them.
    const QString evilZipDigest = Sha256::ofBytes(contents(fixture.served + u"/pkg/evil.zip"_s));
    // Read as plain names, model/y/../.. is the package's own root. On disk y already leads to
    // that root, so the two steps up from it end outside.
    const QString chainZipDigest = Sha256::ofBytes(contents(fixture.served + u"/pkg/chain.zip"_s));
    const auto files = [](std::initializer_list<QJsonObject> list) {
        QJsonArray array;
        for (const QJsonObject &item : list)
            array.append(item);
        return QJsonObject{{u"id"_s, asr}, {u"files"_s, array}};
    };
    // Each variant below changes a single field of the good entry, so a different outcome can only
    // come from that field.
    QJsonObject httpFile = good;
    httpFile[u"url"_s] = fixture.http->url(u"/files/a.bin"_s).toString();
    // The path has two steps up after one step down, so it would land beside the model's folder.
    // The case expects no request: the path is refused before anything is fetched.
    QJsonObject dots = good;
    dots[u"path"_s] = u"x/../../a.bin"_s;
    QJsonObject upper = good;
    upper[u"sha256"_s] = digest.toUpper();
    QJsonObject mismatch = good;
    mismatch[u"sha256"_s] = wrong;
    QJsonObject broken = good;
    broken[u"url"_s] = fixture.https->url(u"/files/broken.bin"_s).toString();

    struct Case {
        const char *name;
        std::optional<QJsonArray> models; // none: no manifest at all (404)
        int schema;
        QString expected;
        QString installedFile; // relative to the model's folder, on success
        int fileRequests; // of /files/a.bin
    };
    // The request counts show when a case fails. Files are taken one after another, so a plain
    // HTTP address in second place is found after one request. A path listed twice is fetched
    // twice and fails when the second copy would take the name of the first. A digest mismatch is
    // final after one attempt. A package, unlike a single file, may come over plain HTTP, and its
    // digest may be in capitals; a digest that is not hex simply fails to match.
    const Case cases[] = {
        {"manifest 404", std::nullopt, 1, u"模型清单下载失败"_s, {}, 0},
        {"schema 2", QJsonArray{files({good})}, 2, u"模型清单版本不受支持"_s, {}, 0},
        {"model missing",
         QJsonArray{QJsonObject{{u"id"_s, u"other"_s}, {u"files"_s, QJsonArray{good}}}},
         1,
         u"模型清单中没有模型："_s + asr,
         {},
         0},
        {"files empty without package",
         QJsonArray{QJsonObject{{u"id"_s, asr}, {u"files"_s, QJsonArray{}}}},
         1,
         u"模型清单缺少有效的模型文件或压缩包"_s,
         {},
         0},
        {"http file URL after a good file", QJsonArray{files({good, httpFile})}, 1, u"模型包必须使用 HTTPS"_s, {}, 1},
        {"dots in a path", QJsonArray{files({dots})}, 1, u"模型清单缺少有效的模型文件或压缩包"_s, {}, 0},
        {"upper-case digest", QJsonArray{files({upper})}, 1, u"ok"_s, u"a.bin"_s, 1},
        {"digest mismatch, one attempt",
         QJsonArray{files({mismatch})},
         1,
         u"模型校验失败：期望 "_s + wrong + u"，实际 "_s + digest,
         {},
         1},
        {"a path twice", QJsonArray{files({good, good})}, 1, u"File exists"_s, {}, 2},
        {"http package", QJsonArray{package(u"good.zip"_s, true, goodZipDigest.toUpper())}, 1, u"ok"_s,
         u"model/config.json"_s, 0},
        {"package digest not hex",
         QJsonArray{package(u"good.zip"_s, false, u"zz"_s)},
         1,
         u"模型校验失败：期望 zz，实际 "_s + goodZipDigest,
         {},
         0},
        {"package entry ../x",
         QJsonArray{package(u"evil.zip"_s, false, evilZipDigest)},
         1,
         u"模型包解压失败（状态码 1）"_s,
         {},
         0},
        {"package with a chain of links",
         QJsonArray{package(u"chain.zip"_s, false, chainZipDigest)},
         1,
         u"模型包解压失败（状态码 1）"_s,
         {},
         0},
    };
    for (const Case &c : cases) {
        // A model installed by an earlier case would count as downloaded, and the next download
        // would return at once without testing anything.
        QDir(fixture.options.modelsDir).removeRecursively();
        // Without this the case that has no manifest would be served the one published before it,
        // not a 404.
        QFile::remove(fixture.served + u"/tavik/localmodel/manifest.json"_s);
        if (c.models)
            fixture.publish(*c.models, c.schema);
        // The server counts requests over all cases, so each case compares the difference.
        const int before = fixture.https->requestCount(u"/files/a.bin"_s);
        auto manager = fixture.manager();
        const tavik::test::LogCapture log;
        const QString outcome = outcomeOf(fixture.clock, manager->download(fixture.option(asr)));
        // Only a part of this message is compared; the others must match in full.
        if (c.expected == u"File exists"_s)
            EXPECT_TRUE(outcome.contains(c.expected)) << c.name << ": " << outcome.toStdString();
        else
            EXPECT_EQ(outcome, c.expected) << c.name;
        EXPECT_EQ(fixture.https->requestCount(u"/files/a.bin"_s) - before, c.fileRequests) << c.name;
        if (c.expected == u"ok"_s) {
            EXPECT_EQ(manager->state(asr).kind, TavikModelDownloadState::Kind::downloaded) << c.name;
            EXPECT_TRUE(QFileInfo::exists(manager->modelFolder(asr) + u'/' + c.installedFile)) << c.name;
            EXPECT_TRUE(log.contains(u"model downloaded id="_s + asr)) << c.name;
        } else {
            // The failed state carries the same text as the thrown error, so what is shown later
            // agrees with what the caller got.
            EXPECT_EQ(manager->state(asr), TavikModelDownloadState::failed(outcome)) << c.name;
            EXPECT_FALSE(QFileInfo::exists(manager->modelFolder(asr))) << c.name;
            EXPECT_TRUE(log.contains(u"model download failed id="_s + asr)) << c.name;
        }
        fixture.expectNoLeftovers(c.name);
    }
}

// Steps the clock by hand to pin the waits: 2 seconds after the first failure, 4 seconds after the
// second, and none after the third, which ends the download.
TEST(ModelDownloadManager, RetriesAFailingFileTwiceOnTheClock)
{
    ModelsFixture fixture;
    QJsonObject broken = fixture.file(u"broken.bin"_s, "x");
    fixture.https->setRoute(u"/files/broken.bin"_s, [] {
        standin::RouteScript script;
        script.failStatus = 500;
        return script;
    }());
    fixture.publish({QJsonObject{{u"id"_s, asr}, {u"files"_s, QJsonArray{broken}}}});
    auto manager = fixture.manager();
    const tavik::test::LogCapture log;
    auto task = manager->download(fixture.option(asr));

    const auto requests = [&] { return fixture.https->requestCount(u"/files/broken.bin"_s); };
    // A sleeper means that the first attempt has failed and the wait has begun. Moving the clock
    // earlier would not shorten that wait.
    ASSERT_TRUE(waitUntil([&] { return fixture.clock.sleeperCount() == 1; }));
    EXPECT_EQ(requests(), 1);
    // One millisecond short of 2 seconds the wait still holds; the next millisecond ends it.
    fixture.clock.advance(1999ms);
    EXPECT_EQ(fixture.clock.sleeperCount(), 1u);
    fixture.clock.advance(1ms);
    // Both conditions are needed: the second request alone does not show that its failure has been
    // handled and the next wait has started.
    ASSERT_TRUE(waitUntil([&] { return fixture.clock.sleeperCount() == 1 && requests() == 2; }));
    fixture.clock.advance(3999ms);
    EXPECT_EQ(fixture.clock.sleeperCount(), 1u);
    fixture.clock.advance(1ms);
    // Nothing moves the clock from here on, so a further wait after the third attempt would keep
    // the task from ending.
    EXPECT_EQ(tavik::test::errorOf<ModelDownloadError>(std::move(task))->kind(),
              ModelDownloadError::Case::invalidPackageResponse);
    EXPECT_EQ(requests(), 3);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(log.contains(u"file=broken.bin attempt=%1 error=模型包下载失败"_s.arg(attempt))) << attempt;
    EXPECT_EQ(manager->state(asr), TavikModelDownloadState::failed(u"模型包下载失败"_s));
    fixture.expectNoLeftovers("retries");
}

// Follows the progress records of a download of two files, then asks for the same model again,
// which must not touch the network.
TEST(ModelDownloadManager, ProgressRecordsAndReplacingAnOlderCopy)
{
    ModelsFixture fixture;
    const QByteArray first(300 * 1024, 'a');
    const QByteArray second(200 * 1024, 'b');
    QJsonArray list{fixture.file(u"one.bin"_s, first), fixture.file(u"two.bin"_s, second, u"sub/two.bin"_s)};
    fixture.publish({QJsonObject{{u"id"_s, asr}, {u"files"_s, list}}});
    fixture.https->setRoute(u"/files/one.bin"_s, [] {
        standin::RouteScript script;
        // 300 KiB at 400 KiB a second take about three quarters of a second, long enough for
        // records from the middle of the transfer.
        script.dripBytesPerSecond = 400 * 1024;
        return script;
    }());
    auto manager = fixture.manager();
    // The manager has now noted that the model is absent. It goes by this note and not by the
    // disk, so the copy written next does not stop the download.
    EXPECT_EQ(manager->state(asr).kind, TavikModelDownloadState::Kind::notDownloaded);
    // An older copy that appears after the states were read is replaced whole.
    writeFile(fixture.options.modelsDir + u'/' + asr + u"/stale.bin"_s, "old");
    QList<TavikDownloadProgress> records;
    QObject::connect(manager.get(), &ModelDownloadManager::progressChanged, [&] {
        // Without this check a signal sent while the model has no entry would add a default
        // record, which looks just like the first real one.
        if (manager->progress().contains(asr))
            records << manager->progress().value(asr);
    });
    awaitTask(manager->download(fixture.option(asr)), 30s);
    // Ends the test here if there are too few records, since the lines below index into the list.
    ASSERT_GE(records.size(), 4);
    EXPECT_EQ(records.first(), TavikDownloadProgress{});
    TavikDownloadProgress fileStart;
    fileStart.currentFile = u"one.bin"_s;
    EXPECT_EQ(records.at(1), fileStart);
    const auto secondStart = std::ranges::find_if(
        records, [](const TavikDownloadProgress &record) { return record.currentFile == u"sub/two.bin"_s; });
    ASSERT_NE(secondStart, records.end());
    // Stepping back is within the list: the first two records were just found to be the empty one
    // and the start of one.bin.
    const TavikDownloadProgress &beforeSecond = *(secondStart - 1);
    // The record that opens the second file still carries the received bytes of the record before
    // it, while its fraction starts again at 0. The fraction therefore belongs to the current
    // file, not to the whole model.
    EXPECT_EQ(secondStart->receivedBytes, beforeSecond.receivedBytes);
    EXPECT_EQ(secondStart->fraction, 0);
    // At least one record must fall inside the first file, with an estimate of the time left and
    // that file's own size, 307200 bytes, as the total.
    const bool reportedMidway = std::ranges::any_of(records, [](const TavikDownloadProgress &record) {
        return record.currentFile == u"one.bin"_s && record.fraction > 0 && record.fraction < 1 && record.etaSeconds
            && record.totalBytes == 300 * 1024;
    });
    EXPECT_TRUE(reportedMidway);
    // The closing record only says that the download is complete: it holds fixed small numbers,
    // not the 512000 bytes of the two files.
    EXPECT_EQ(records.last(), (TavikDownloadProgress{1.0, 1, 1, 0, 0, std::nullopt}));
    EXPECT_EQ(contents(manager->modelFolder(asr) + u"/sub/two.bin"_s), second);
    // The new folder takes the place of the old one and is not merged into it, so a file that the
    // manifest does not list is gone.
    EXPECT_FALSE(QFileInfo::exists(manager->modelFolder(asr) + u"/stale.bin"_s));
    fixture.expectNoLeftovers("replace");

    const int manifestRequests = fixture.https->requestCount(u"/tavik/localmodel/manifest.json"_s);
    records.clear();
    awaitTask(manager->download(fixture.option(asr)));
    EXPECT_TRUE(records.isEmpty()) << "a downloaded model returns at once";
    EXPECT_EQ(fixture.https->requestCount(u"/tavik/localmodel/manifest.json"_s), manifestRequests);
    manager->refreshInstalledState();
    EXPECT_TRUE(manager->progress().isEmpty());
}

// Keeps one download standing still and checks that the requests refused meanwhile leave its state
// and its staging folder as they were.
TEST(ModelDownloadManager, RefusalsChangeNothing)
{
    ModelsFixture fixture;
    fixture.publish({QJsonObject{{u"id"_s, asr}, {u"files"_s, QJsonArray{fixture.file(u"a.bin"_s, "a")}}}});
    fixture.https->setRoute(u"/files/a.bin"_s, [] {
        standin::RouteScript script;
        // The body stalls before its first byte, so the download stays in progress until the test
        // cancels it.
        script.stallAfter = 0;
        return script;
    }());
    auto manager = fixture.manager();
    const tavik::test::LogCapture log;
    EXPECT_EQ(outcomeOf(fixture.clock, manager->download(fixture.option(u"qwen3-asr-1.7b"_s))),
              u"模型不由本机下载：qwen3-asr-1.7b"_s);
    // A refusal is not a failed download: the state stays as it was and no log line names the
    // model.
    EXPECT_EQ(manager->state(u"qwen3-asr-1.7b"_s).kind, TavikModelDownloadState::Kind::notDownloaded);
    EXPECT_FALSE(log.contains(u"qwen3-asr-1.7b"_s));

    CancelSource source;
    auto running = manager->download(fixture.option(asr), source.token());
    // From the first request on the download is surely running, which the two refusals below
    // depend on.
    ASSERT_TRUE(waitUntil([&] { return fixture.https->requestCount(u"/files/a.bin"_s) == 1; }));
    EXPECT_EQ(outcomeOf(fixture.clock, manager->download(fixture.option(asr))), u"模型正在下载："_s + asr);
    // The qualified name picks the helper that calls a function directly; the one in this file
    // awaits a task.
    EXPECT_EQ(tavik::test::outcomeOf([&] { manager->removeAllDownloadedModels(); }),
              u"模型仍在下载，请等待下载结束后再删除"_s);
    EXPECT_EQ(manager->state(asr).kind, TavikModelDownloadState::Kind::downloading);
    EXPECT_NE(hidden(fixture.options.modelsDir), QString()) << "the staging folder is kept while it runs";
    source.cancel();
    // Awaits the cancelled task, so that it has ended before the manager and the servers go.
    EXPECT_TRUE(tavik::test::errorOf<CancelledError>(std::move(running)));
}

// After a cancel the state follows what is on disk: downloaded if an older copy is still there,
// otherwise not downloaded, and never failed.
TEST(ModelDownloadManager, CancellingEndsByTheFolder)
{
    ModelsFixture fixture;
    fixture.publish(
        {QJsonObject{{u"id"_s, asr}, {u"files"_s, QJsonArray{fixture.file(u"a.bin"_s, QByteArray(1 << 20, 'a'))}}}});
    struct Case {
        const char *name;
        bool olderCopy;
        bool inTheWait;
    };
    const Case cases[] = {
        {"mid-transfer", false, false},
        {"mid-transfer over an older copy", true, false},
        {"mid-wait", false, true},
    };
    for (const Case &c : cases) {
        QDir(fixture.options.modelsDir).removeRecursively();
        if (c.olderCopy)
            writeFile(fixture.options.modelsDir + u'/' + asr + u"/old.bin"_s, "old");
        // A 503 fails the first attempt and sends the manager into its retry wait. Otherwise 1 MiB
        // at 64 KiB a second takes about 16 seconds, which leaves time to cancel during the
        // transfer.
        standin::RouteScript script;
        if (c.inTheWait)
            script.failStatus = 503;
        else
            script.dripBytesPerSecond = 64 * 1024;
        fixture.https->setRoute(u"/files/a.bin"_s, script);
        auto manager = fixture.manager();
        // An older copy that appears after the states were read, so that the download runs.
        if (c.olderCopy) {
            // The copy is moved away for the refresh and then put back, so the manager holds the
            // model for absent while its folder is there. Had it seen the copy, the download would
            // return at once and there would be nothing to cancel.
            QDir().rename(manager->modelFolder(asr), manager->modelFolder(asr) + u".keep"_s);
            manager->refreshInstalledState();
            QDir().rename(manager->modelFolder(asr) + u".keep"_s, manager->modelFolder(asr));
        }
        CancelSource source;
        const int before = fixture.https->requestCount(u"/files/a.bin"_s);
        auto task = manager->download(fixture.option(asr), source.token());
        // The clock is not moved in this test, so the wait cannot run out by itself before the
        // cancel.
        if (c.inTheWait)
            ASSERT_TRUE(waitUntil([&] { return fixture.clock.sleeperCount() == 1; })) << c.name;
        else
            ASSERT_TRUE(waitUntil([&] { return manager->progress().value(asr).receivedBytes > 0; })) << c.name;
        source.cancel();
        EXPECT_TRUE(tavik::test::errorOf<CancelledError>(std::move(task))) << c.name;
        // The cancel leads to no further attempt, neither from the transfer nor out of the wait.
        EXPECT_EQ(fixture.https->requestCount(u"/files/a.bin"_s) - before, 1) << c.name;
        EXPECT_EQ(manager->state(asr).kind,
                  c.olderCopy ? TavikModelDownloadState::Kind::downloaded
                              : TavikModelDownloadState::Kind::notDownloaded)
            << c.name;
        EXPECT_FALSE(manager->progress().contains(asr)) << c.name;
        // The older copy is untouched, since it would be replaced only once the new one is
        // complete.
        EXPECT_EQ(QFileInfo::exists(manager->modelFolder(asr) + u"/old.bin"_s), c.olderCopy) << c.name;
        fixture.expectNoLeftovers(c.name);
    }
}

// Removal takes the whole models folder, scratch included, but nothing beside it in the data
// folder.
TEST(ModelDownloadManager, RemovingAllModels)
{
    ModelsFixture fixture;
    auto manager = fixture.manager();
    manager->removeAllDownloadedModels(); // no models folder: no error
    writeFile(fixture.options.modelsDir + u'/' + asr + u"/a.bin"_s, "a");
    writeFile(fixture.options.modelsDir + u"/.staging-X/b.bin"_s, "b");
    writeFile(fixture.dir.path() + u"/data/keep.txt"_s, "k");
    manager->refreshInstalledState();
    // The staging folder is not counted as a model, so of the two folders only one counts.
    EXPECT_EQ(manager->downloadedModelCount(), 1);
    const tavik::test::LogCapture log;
    manager->removeAllDownloadedModels();
    EXPECT_FALSE(QFileInfo::exists(fixture.options.modelsDir));
    EXPECT_TRUE(QFileInfo::exists(fixture.dir.path() + u"/data/keep.txt"_s));
    EXPECT_EQ(manager->state(asr).kind, TavikModelDownloadState::Kind::notDownloaded);
    EXPECT_TRUE(log.contains(u"all downloaded models removed root="_s + fixture.options.modelsDir));
}

namespace {

// Sets the change time of `path` (a link itself, not its target) an hour back.
void age(const QString &path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    // The call takes the access time and the modification time; both are set to the same moment.
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW makes the call act on the link itself. A failed assertion here ends only
    // this helper, and the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

using tavik::test::FileSizeLimit;

} // namespace

// A quit, crash or kill mid-download leaves scratch of an earlier run; it goes when the manager
// is made, but nothing of this run (the downloads folder is shared with the runtime's install)
// and nothing outside the two folders.
TEST(ModelDownloadManager, LeftoversOfAnEarlierRunGoWhenTheManagerIsMade)
{
    ModelsFixture fixture;
    const QString models = fixture.options.modelsDir;
    const QString downloads = fixture.options.files.folder;
    writeFile(models + u"/.staging-OLD/weights.bin"_s, "w");
    writeFile(models + u"/.staging-OLD/.partial-OLD"_s, "p");
    // The backup of a replacement whose new copy is in place.
    const QString backup = u".backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'-' + asr;
    writeFile(models + u'/' + backup + u"/config.json"_s, "{}");
    writeFile(models + u"/.partial-OLD"_s, "p");
    writeFile(models + u'/' + asr + u"/config.json"_s, "{}");
    // These two files differ only in age once the first is set back below, so it is their time
    // that decides which one goes.
    writeFile(downloads + u"/tavik-model-OLD"_s, "d");
    writeFile(downloads + u"/tavik-model-NEW"_s, "d");
    writeFile(fixture.dir.path() + u"/outside/keep.txt"_s, "k");
    // The link has the name of a staging folder but leads outside. A removal that followed it
    // would delete keep.txt.
    ASSERT_TRUE(QFile::link(fixture.dir.path() + u"/outside"_s, models + u"/.staging-LINK"_s));
    // The times are set after all files are written, because adding a file to a folder renews the
    // folder's own time.
    for (const QString &old : {u"/.staging-OLD"_s, QString(u'/' + backup), u"/.partial-OLD"_s, u"/.staging-LINK"_s})
        age(models + old);
    age(downloads + u"/tavik-model-OLD"_s);

    const tavik::test::LogCapture log;
    auto manager = fixture.manager();
    // The sweep need not be over when the constructor returns, so the test waits for its result.
    ASSERT_TRUE(waitUntil([&] {
        return hidden(models).isEmpty() && !QFileInfo::exists(downloads + u"/tavik-model-OLD"_s);
    })) << hidden(models).toStdString();
    // Waiting for the log line as well means that the checks below look at the folders after the
    // sweep has done its work.
    EXPECT_TRUE(waitUntil([&] { return log.contains(u"model download leftovers removed"_s); }));
    EXPECT_TRUE(QFileInfo::exists(downloads + u"/tavik-model-NEW"_s)) << "a file of this run stays";
    EXPECT_TRUE(QFileInfo::exists(models + u'/' + asr + u"/config.json"_s));
    EXPECT_TRUE(QFileInfo::exists(fixture.dir.path() + u"/outside/keep.txt"_s)) << "a link goes, never its target";
    EXPECT_EQ(manager->state(asr).kind, TavikModelDownloadState::Kind::downloaded);
}

// With the downloads folder on another file system each file is copied into place, off the main
// thread: while the copy is being written to disk the main thread's timer keeps firing.
TEST(ModelDownloadManager, DownloadsFolderOnAnotherFileSystem)
{
    ModelsFixture fixture;
    // On Linux /dev/shm is normally held in memory, apart from the file system of the temporary
    // folder.
    QTemporaryDir shared(u"/dev/shm/tavik-test-XXXXXX"_s);
    struct stat here {
    }, there{};
    ASSERT_EQ(::stat(QFile::encodeName(fixture.dir.path()).constData(), &here), 0);
    // Two paths are on the same file system when their device numbers are equal; a rename would
    // then do and the copy would not be tested.
    if (!shared.isValid() || ::stat(QFile::encodeName(shared.path()).constData(), &there) != 0
        || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system";
    // Must be set before the manager is made below.
    fixture.options.files.folder = shared.path() + u"/downloads"_s;
    const QByteArray body(3 << 20, 'm');
    fixture.publish(
        {QJsonObject{{u"id"_s, asr}, {u"files"_s, QJsonArray{fixture.file(u"a.bin"_s, body, u"sub/a.bin"_s)}}}});
    auto manager = fixture.manager();

    // Guards ticks and ranDuringCopy, which the timer on the main thread and the thread that
    // writes the copy share.
    std::mutex lock;
    std::condition_variable ticked;
    int ticks = 0;
    bool ranDuringCopy = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        const std::lock_guard hold(lock);
        ++ticks;
        ticked.notify_all();
    });
    timer.start(1);
    // The copy is held once written, before it takes its name, until the main thread has run on.
    FileSystem::observeSyncsForTests([&](const QString &path) {
        // Other files are synced too; only the copy, which is written under a .partial- name
        // first, is held up.
        if (!QFileInfo(path).fileName().startsWith(u".partial-"_s))
            return;
        std::unique_lock hold(lock);
        // Counting starts from the ticks seen now, so earlier ones do not help: with 5 seen the
        // wait ends at 8. The wait lets go of the lock, without which the timer could not count
        // on.
        const int seen = ticks;
        // The bound only ends a hang: on the main thread the timer could never fire.
        ranDuringCopy = ticked.wait_for(hold, 60s, [&] { return ticks >= seen + 3; });
    });
    const QString outcome = outcomeOf(fixture.clock, manager->download(fixture.option(asr)));
    // The observer refers to locals of this test, so it is taken out before they go.
    FileSystem::observeSyncsForTests({});
    EXPECT_EQ(outcome, u"ok"_s);
    EXPECT_TRUE(ranDuringCopy);
    EXPECT_EQ(contents(manager->modelFolder(asr) + u"/sub/a.bin"_s), body);
    fixture.expectNoLeftovers("across file systems");
}

// A second tavik that starts while this one downloads leaves the download's staging folder alone,
// although nothing in it changed the folder's own time since long before it started.
TEST(ModelDownloadManager, ASecondRunSweepsNothingOfADownloadInProgress)
{
    ModelsFixture fixture;
    // The first file is in the staging folder while the second one's transfer stands still.
    fixture.publish({QJsonObject{{u"id"_s, asr},
                                 {u"files"_s,
                                  QJsonArray{fixture.file(u"a.bin"_s, "a", u"sub/a.bin"_s),
                                             fixture.file(u"b.bin"_s, QByteArray(64 * 1024, 'b'))}}}});
    standin::RouteScript stalled;
    // The transfer stops after 1024 of its 65536 bytes, which keeps the download open while the
    // second manager starts.
    stalled.stallAfter = 1024;
    fixture.https->setRoute(u"/files/b.bin"_s, stalled);
    auto manager = fixture.manager();
    CancelSource source;
    auto task = manager->download(fixture.option(asr), source.token());
    // Files are fetched in order, so once b.bin is the current one a.bin is already in the staging
    // folder.
    ASSERT_TRUE(waitUntil([&] {
        const TavikDownloadProgress progress = manager->progress().value(asr);
        return progress.currentFile == u"b.bin"_s && progress.receivedBytes > 0;
    }));
    // The name of the staging folder is chosen by the manager, so it is looked up by its prefix;
    // exactly one must exist before the leftover is added.
    const QStringList staging = QDir(fixture.options.modelsDir).entryList({u".staging-*"_s}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(staging.size(), 1);
    const QString folder = fixture.options.modelsDir + u'/' + staging.first();
    // Makes the folder look as old as a real leftover, so that its time alone cannot be what saves
    // it.
    age(folder);
    // A leftover beside it, so that the second run's sweep is seen to have run.
    writeFile(fixture.options.modelsDir + u"/.staging-OLD/weights.bin"_s, "w");
    age(fixture.options.modelsDir + u"/.staging-OLD"_s);

    const tavik::test::LogCapture log;
    // Takes the same options and so the same folders as the manager whose download is still open.
    auto second = fixture.manager();
    ASSERT_TRUE(waitUntil([&] { return log.contains(u"model download leftovers removed"_s); }));
    EXPECT_TRUE(log.contains(u"model download leftovers removed names=.staging-OLD"_s))
        << log.lines().join(u'\n').toStdString();
    // The file that was already fetched must still be there with its content, not just the folder.
    EXPECT_EQ(contents(folder + u"/sub/a.bin"_s), "a");
    source.cancel();
    EXPECT_TRUE(tavik::test::errorOf<CancelledError>(std::move(task)));
    // The cancelled download removes its own staging folder, and the sweep has removed the planted
    // one, so nothing hidden remains.
    fixture.expectNoLeftovers("after the cancel");
}

// A small file (a configuration or a tokenizer) reaches the disk only when it is closed; a disk
// or quota that refuses it then must not leave an empty file installed as verified.
TEST(ModelDownloadManager, AFileTheDiskRefusesIsNoModel)
{
    ModelsFixture fixture;
    // The served file of 12288 bytes is written here, before the limit of 4096 applies, so it is
    // the manager's own copy that is refused.
    fixture.publish({QJsonObject{
        {u"id"_s, asr}, {u"files"_s, QJsonArray{fixture.file(u"config.json"_s, QByteArray(12 * 1024, 'c'))}}}});
    auto manager = fixture.manager();
    QString outcome;
    {
        // The limit lives only as long as this block, so the checks after it run without it.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.isSet());
        outcome = outcomeOf(fixture.clock, manager->download(fixture.option(asr)));
    }
    // Only the start is compared, as the rest of the message is not fixed here.
    EXPECT_TRUE(outcome.startsWith(u"cannot write "_s)) << outcome.toStdString();
    EXPECT_EQ(manager->state(asr), TavikModelDownloadState::failed(outcome));
    EXPECT_FALSE(QFileInfo::exists(manager->modelFolder(asr)));
    fixture.expectNoLeftovers("refused at close");
}
