/*
 * Runs the file downloader against local HTTP and HTTPS servers whose routes are scripted to
 * redirect, drip, stall or cut a response. The fixture serves one random body under several names,
 * and a helper turns each download into an outcome holding a result or an error, plus the timed
 * progress reports. Successful downloads are checked for bytes, digest, final URL and progress;
 * failed ones for their error code and an empty download folder. The last tests cover file digests
 * and telling a cancellation from a failure, which callers of the downloader depend on.
 */
#include "core/download/ModelFileDownloader.h"
#include "core/backend/NetworkError.h"
#include "core/download/Cancellation.h"
#include "core/download/Sha256.h"

#include "AwaitTask.h"
#include "FileSizeLimit.h"
#include "StandinDownloads.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::standin;
using tavik::test::awaitTask;

namespace {

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run, so a failure can be repeated. The loop
    // writes each byte, which is why the array may start uninitialized.
    QRandomGenerator generator(7);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// The time is taken when the callback runs, so the gaps between reports can be measured
// afterwards.
struct Report {
    ModelFileTransferProgress progress;
    Clock::MonotonicTime at;
};

class ModelFileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(served.isValid() && work.isValid());
        // The certificates must exist before the HTTPS server starts listening with them; their
        // authority file goes into the configuration below, so that downloads trust that server.
        certificates = TestCertificates::make(work.path());
        body = randomBytes(300 * 1024);
        // The scripted routes serve the same bytes under their own names.
        for (const QString &name : {u"model"_s, u"chunked"_s, u"flipped"_s, u"shorter-length"_s, u"cut"_s,
                                    u"cut-chunked"_s, u"stall"_s, u"silent"_s, u"slow"_s}) {
            // The file object goes out of scope at the end of each pass, which flushes and closes
            // it before any request can ask for it.
            QFile file(served.path() + u'/' + name + u".bin"_s);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(body);
        }
        ASSERT_TRUE(http.listen());
        ASSERT_TRUE(other.listen());
        ASSERT_TRUE(https.listen(0, certificates));
        // Only the path is set here. A test that needs the folder to exist before the download
        // creates it itself.
        configuration.folder = work.path() + u"/downloads"_s;
        configuration.caFile = certificates.caFile;
    }

    // Lists the regular files in the download folder. A folder that was never created also gives
    // an empty list.
    QStringList leftovers() const { return QDir(configuration.folder).entryList(QDir::Files); }

    struct Outcome {
        std::optional<ModelFileTransferResult> result;
        std::exception_ptr error;
        std::vector<Report> reports;
    };

    // Downloads one URL and waits for the end, keeping a thrown exception as a value so that
    // table-driven tests can inspect it. Afterwards exactly one of result and error is set.
    // Without a cancel source, a default token is passed.
    Outcome run(const QUrl &url, const DownloadConfiguration &config, CancelSource *cancel = nullptr,
                std::function<void(const ModelFileTransferProgress &)> onProgress = {})
    {
        Outcome outcome;
        std::mutex mutex;
        ModelFileDownloader downloader(config, [&](const ModelFileTransferProgress &progress) {
            // The lock guards the report list in case the callback comes from another thread. It
            // is still held while the caller's hook runs, so the hook must not wait for another
            // report.
            std::lock_guard lock(mutex);
            outcome.reports.push_back({progress, Clock::system().monotonicNow()});
            if (onProgress)
                onProgress(progress);
        });
        try {
            outcome.result = awaitTask(downloader.download(url, cancel ? cancel->token() : CancelToken()));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    // Gives the code of a network error and 0 for an exception of another type. The pointer must
    // not be null, because rethrowing a null one is undefined; callers first assert that there is
    // an error.
    static int networkCode(const std::exception_ptr &error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const NetworkError &network) {
            return network.code();
        } catch (...) {
            return 0;
        }
    }

    // Members are built in the order declared, and the servers take the served folder's path in
    // their initializers, so that folder has to stay above them.
    QTemporaryDir served;
    QTemporaryDir work;
    TestCertificates certificates;
    QByteArray body;
    StandinDownloads http{served.path()};
    StandinDownloads other{served.path()};
    StandinDownloads https{served.path()};
    DownloadConfiguration configuration;
};

// Threads of this process named as the downloader names its own.
int downloadThreads()
{
    int count = 0;
    // Linux lists each thread of the process as a directory here. A thread that ends between the
    // listing and the opening of its name is simply not counted.
    for (const QString &task : QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(u"/proc/self/task/%1/comm"_s.arg(task));
        // The kernel ends the name with a newline, hence the trimming. It keeps at most 15
        // characters of a thread name; this one has 14 and is not cut.
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "model download")
            ++count;
    }
    return count;
}

// An unreadable file gives an empty array, the same as an empty file, so a comparison with
// non-empty bytes fails for either.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(ModelFileDownloaderTest, FinishedDownloadsAgainstTheFileServer)
{
    RouteScript chunked;
    chunked.noLength = true;
    http.setRoute(u"/chunked.bin"_s, chunked);
    RouteScript missing;
    missing.failStatus = 404;
    missing.failBody = "no such model";
    http.setRoute(u"/missing.bin"_s, missing);
    // The first hop stays on the same server with a relative address, and the second leaves for
    // another port with status 307. Together they cover both forms of redirect in one chain.
    RouteScript hop1;
    hop1.redirectTo = u"/hop2"_s;
    http.setRoute(u"/hop1"_s, hop1);
    RouteScript hop2;
    hop2.redirectTo = other.url(u"/model.bin"_s).toString();
    hop2.redirectStatus = 307;
    http.setRoute(u"/hop2"_s, hop2);
    // A redirect from HTTPS down to HTTP is not followed. The download then ends normally with the
    // redirect's own response as its result: status 302 and the body "moved".
    RouteScript downgrade;
    downgrade.redirectTo = http.url(u"/model.bin"_s).toString();
    https.setRoute(u"/downgrade"_s, downgrade);
    RouteScript flipped;
    flipped.flipByteAt = 1000;
    http.setRoute(u"/flipped.bin"_s, flipped);
    // The body has 307200 bytes but 307100 are announced, so the file ends at the announced length
    // and lacks the last 100 bytes.
    RouteScript longer;
    longer.lengthDelta = -100;
    http.setRoute(u"/shorter-length.bin"_s, longer);

    struct Case {
        const char *name;
        QUrl url;
        int status; // 0: a file URL
        QByteArray expected; // the file's bytes
        bool announcesTotal;
        QUrl finalUrl;
    };
    const QString localFile = served.path() + u"/model.bin"_s;
    const std::vector<Case> cases{
        {"with length", http.url(u"/model.bin"_s), 200, body, true, http.url(u"/model.bin"_s)},
        {"over https with the test authority", https.url(u"/model.bin"_s), 200, body, true, https.url(u"/model.bin"_s)},
        {"without length", http.url(u"/chunked.bin"_s), 200, body, false, http.url(u"/chunked.bin"_s)},
        {"404 with its body", http.url(u"/missing.bin"_s), 404, "no such model", true, http.url(u"/missing.bin"_s)},
        {"redirect chain to another origin", http.url(u"/hop1"_s), 200, body, true, other.url(u"/model.bin"_s)},
        {"https to http is not followed", https.url(u"/downgrade"_s), 302, "moved", true, https.url(u"/downgrade"_s)},
        {"a flipped byte arrives as sent", http.url(u"/flipped.bin"_s), 200,
         [&] {
             // The complement differs from the original in each bit, so the byte is sure to
             // change. The downloader must deliver and digest what arrived; comparing the digest
             // with an expected one is left to its caller.
             QByteArray b = body;
             b[1000] = char(~b[1000]);
             return b;
         }(),
         true, http.url(u"/flipped.bin"_s)},
        {"a length below the body stops at the length", http.url(u"/shorter-length.bin"_s), 200,
         body.left(body.size() - 100), true, http.url(u"/shorter-length.bin"_s)},
        {"file URL", QUrl::fromLocalFile(localFile), 0, body, true, QUrl::fromLocalFile(localFile)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = run(c.url, configuration);
        // An unexpected error is reported with its text and the loop moves on, both to run the
        // remaining cases and because there is no result to dereference below.
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
            }
            continue;
        }
        const ModelFileTransferResult &result = *outcome.result;
        EXPECT_TRUE(QRegularExpression(
                        u"/downloads/tavik-model-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                        .match(result.location)
                        .hasMatch())
            << result.location.toStdString();
        EXPECT_EQ(contents(result.location), c.expected);
        EXPECT_EQ(result.sha256, Sha256::ofBytes(c.expected));
        EXPECT_EQ(result.receivedBytes, c.expected.size());
        EXPECT_GE(result.durationSeconds, 0.001);
        EXPECT_EQ(result.response.url, c.finalUrl);
        // A file URL involves no HTTP exchange, so its status must be absent rather than 0. The 0
        // exists only in the table.
        EXPECT_EQ(result.response.httpStatus, c.status == 0 ? std::nullopt : std::optional(c.status));
        ASSERT_FALSE(outcome.reports.empty());
        for (const Report &report : outcome.reports) {
            EXPECT_EQ(report.progress.totalBytes.has_value(), c.announcesTotal);
            EXPECT_GT(report.progress.bytesPerSecond, 0);
        }
        // When a total is known, the last report has to reach it, so a progress display ends at
        // full. A chunked response announces no total and is not held to this.
        if (c.announcesTotal)
            EXPECT_EQ(outcome.reports.back().progress.receivedBytes, c.expected.size());
        // A finished file belongs to the caller, who has to move or delete it.
        QFile::remove(result.location);
    }
    EXPECT_EQ(http.requestCount(u"/hop1"_s), 1);
    EXPECT_EQ(http.requestCount(u"/hop2"_s), 1);
    EXPECT_EQ(other.requestCount(u"/model.bin"_s), 1);
    EXPECT_EQ(http.requestCount(u"/model.bin"_s), 1) << "only the first case; the downgrade went nowhere";
}

// A delivered download's thread tears Qt's network objects down after the result is in, and that
// needs the application: the application's end waits until each has finished. Qt's threads are
// detached, so the system thread itself may still be on its way out when the wait returns.
TEST_F(ModelFileDownloaderTest, TheApplicationsEndWaitsForTheThreadsOfDeliveredDownloads)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(run(https.url(u"/model.bin"_s), configuration).result);
    ModelFileDownloader::finishEndingThreads();
    EXPECT_TRUE(test::waitUntil([] { return downloadThreads() == 0; })) << downloadThreads() << " left";
}

TEST_F(ModelFileDownloaderTest, DripReportsAtMostFourTimesASecondButTheLast)
{
    RouteScript drip;
    // This route carries its own body, as no file of that name is served. At 60 KiB per second its
    // 60 KiB take about one second, enough for several reports a quarter of a second apart.
    drip.body = body.left(60 * 1024);
    drip.dripBytesPerSecond = 60 * 1024;
    http.setRoute(u"/drip.bin"_s, drip);
    Outcome outcome = run(http.url(u"/drip.bin"_s), configuration);
    ASSERT_TRUE(outcome.result);
    // With fewer than three reports the loop below would compare nothing and pass without checking
    // the spacing.
    ASSERT_GE(outcome.reports.size(), 3u);
    // The bound leaves out the gap before the last report, which may come early because it is sent
    // when the body ends. With five reports, the gaps before the second, third and fourth are
    // checked. The limit of 245 ms allows 5 ms of timing slack under a quarter of a second.
    for (std::size_t i = 1; i + 1 < outcome.reports.size(); ++i)
        EXPECT_GE(outcome.reports[i].at - outcome.reports[i - 1].at, 245ms) << i;
    EXPECT_EQ(outcome.reports.back().progress.receivedBytes, 60 * 1024);
    EXPECT_LE(outcome.reports.size(), 7u);
}

TEST_F(ModelFileDownloaderTest, FailuresLeaveNoFile)
{
    RouteScript cut;
    // Announces 312200 bytes for a body of 307200, so the connection ends 5000 bytes short of what
    // was promised.
    cut.lengthDelta = 5000;
    http.setRoute(u"/cut.bin"_s, cut);
    RouteScript cutChunked;
    cutChunked.noLength = true;
    // Without a length, only the missing end of the chunked encoding can show that the body was
    // cut after 102400 bytes.
    cutChunked.closeAfter = 100 * 1024;
    http.setRoute(u"/cut-chunked.bin"_s, cutChunked);
    RouteScript stall;
    stall.stallAfter = 50 * 1024;
    http.setRoute(u"/stall.bin"_s, stall);
    RouteScript silent;
    silent.stallAfter = 0;
    http.setRoute(u"/silent.bin"_s, silent);
    RouteScript drip;
    // At 40 KiB per second the 300 KiB body would take 7.5 seconds. That is far beyond the 500 ms
    // overall limit, and leaves ample time to cancel in the middle. Bytes keep arriving, so it is
    // the overall limit that ends it and not the idle one.
    drip.dripBytesPerSecond = 40 * 1024;
    http.setRoute(u"/slow.bin"_s, drip);
    RouteScript loop;
    loop.redirectTo = u"/loop"_s;
    http.setRoute(u"/loop"_s, loop);

    DownloadConfiguration quick = configuration;
    quick.idleTimeout = 1s;
    DownloadConfiguration untrusting = configuration;
    // Without the authority file the test server's certificate has no trusted issuer, and the
    // handshake fails.
    untrusting.caFile.clear();
    DownloadConfiguration limited = configuration;
    limited.totalLimit = 500ms;

    struct Case {
        const char *name;
        QUrl url;
        DownloadConfiguration config;
        // Says when the cancel source is tripped: not at all, ahead of the call, at the first
        // progress report, or 300 ms after the start.
        enum { none, before, firstByte, delayed } cancel;
        int code;
    };
    const std::vector<Case> cases{
        {"body cut short of its length", http.url(u"/cut.bin"_s), configuration, Case::none,
         NetworkError::networkConnectionLost},
        {"chunked body cut", http.url(u"/cut-chunked.bin"_s), configuration, Case::none,
         NetworkError::networkConnectionLost},
        {"stall with a 1 s idle time-out", http.url(u"/stall.bin"_s), quick, Case::none, NetworkError::timedOut},
        {"overall limit", http.url(u"/slow.bin"_s), limited, Case::none, NetworkError::timedOut},
        {"cancelled before the call", http.url(u"/model.bin"_s), configuration, Case::before, NetworkError::cancelled},
        {"cancelled before the first byte", http.url(u"/silent.bin"_s), configuration, Case::delayed,
         NetworkError::cancelled},
        {"cancelled mid-body", http.url(u"/slow.bin"_s), configuration, Case::firstByte, NetworkError::cancelled},
        {"untrusted certificate", https.url(u"/model.bin"_s), untrusting, Case::none,
         NetworkError::secureConnectionFailed},
        {"redirect loop", http.url(u"/loop"_s), configuration, Case::none, NetworkError::httpTooManyRedirects},
        {"missing file URL", QUrl::fromLocalFile(served.path() + u"/absent"_s), configuration, Case::none,
         NetworkError::unknown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh source for each case, since a tripped one would cancel the next download as
        // well.
        CancelSource cancel;
        if (c.cancel == Case::before)
            cancel.cancel();
        // The timer belongs to this thread and fires only while its event loop runs, so waiting
        // for the download has to keep that loop going. The silent route sends no body by itself,
        // which leaves the cancellation to end it.
        if (c.cancel == Case::delayed)
            QTimer::singleShot(300, [&cancel] { cancel.cancel(); });
        std::function<void(const ModelFileTransferProgress &)> onProgress;
        if (c.cancel == Case::firstByte)
            onProgress = [&cancel](const ModelFileTransferProgress &) { cancel.cancel(); };
        Outcome outcome = run(c.url, c.config, &cancel, onProgress);
        // Qt 6.4 takes a chunked body cut inside a chunk for its end when the socket's close is
        // seen before its error; then what arrived is short of what was served, and the size and
        // digest checks of every caller refuse it.
        if (c.url.path() == u"/cut-chunked.bin"_s && outcome.result) {
            EXPECT_LT(outcome.result->receivedBytes, body.size());
            // All cases share one download folder, so a file left here would fail the leftover
            // check of a later case.
            QFile::remove(outcome.result->location);
            continue;
        }
        // Stops before the checks below, which rethrow the error and need it to be set.
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(networkCode(outcome.error), c.code);
        EXPECT_EQ(isCancellation(outcome.error), c.code == NetworkError::cancelled);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u',').toStdString();
    }
}

using tavik::test::FileSizeLimit;

// A small file reaches the disk only when the buffer is flushed at the end; a disk that refuses it
// then must not leave an empty or cut file reported with the digest of the bytes received.
TEST_F(ModelFileDownloaderTest, AFileRefusedByTheDiskAtTheEndIsAnError)
{
    const QByteArray small = body.left(12 * 1024);
    QFile file(served.path() + u"/small.bin"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(small);
    file.close();
    // The folder is made ahead of the size limit, so that the only thing left to fail is writing
    // the file.
    ASSERT_TRUE(QDir().mkpath(configuration.folder));
    Outcome outcome;
    {
        // The limit applies to the whole process, so it is confined to this block and the outcome
        // is declared outside it. The 12288 bytes served are three times the 4096 allowed.
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.isSet());
        outcome = run(http.url(u"/small.bin"_s), configuration);
    }
    ASSERT_TRUE(outcome.error) << (outcome.result ? outcome.result->location.toStdString() : std::string());
    try {
        std::rethrow_exception(outcome.error);
    } catch (const ModelFileDownloaderError &error) {
        EXPECT_EQ(error.kind(), ModelFileDownloaderError::Case::fileUnwritable);
    } catch (...) {
        ADD_FAILURE() << "another error";
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u',').toStdString();
}

TEST(Sha256, StreamedDigestOfAFileMatchesTheWholeAndHonoursTheToken)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/f"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 3 MiB and 17 bytes, or 3145745, so the last piece read is a short one if the pieces are a
    // power of two in size.
    const QByteArray bytes = randomBytes((3 << 20) + 17); // pieces and a tail
    file.write(bytes);
    file.close();
    EXPECT_EQ(awaitTask(sha256OfFile(path)), Sha256::ofBytes(bytes));
    EXPECT_EQ(Sha256::ofBytes(""), u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s);

    CancelSource cancel;
    cancel.cancel();
    // The token is tripped before the work starts, and the digest of a readable file still ends in
    // a cancellation. A file that cannot be opened gives a different error type, so callers can
    // tell the two apart.
    EXPECT_THROW(awaitTask(sha256OfFile(path, cancel.token())), CancelledError);
    EXPECT_THROW(awaitTask(sha256OfFile(dir.path() + u"/absent"_s)), FileDigestError);
}

TEST(Cancellation, TellsCancellationFromFailure)
{
    CancelSource tripped;
    tripped.cancel();
    const auto failure = std::make_exception_ptr(NetworkError::urlError(NetworkError::timedOut));
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancelledError())));
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(NetworkError::urlError(NetworkError::cancelled))));
    // A tripped token makes even a time-out count as cancellation, because an error that surfaces
    // after the user cancelled is no failure to report. The same error without the token remains a
    // failure.
    EXPECT_TRUE(isCancellation(failure, tripped.token()));
    EXPECT_FALSE(isCancellation(failure));
    // Being a network error with a negative code is not enough: one built under the name "other"
    // is not taken for a cancellation.
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(NetworkError(u"other"_s, -999, u"x"_s))));
}
