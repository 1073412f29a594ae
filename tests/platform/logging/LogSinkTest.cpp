/*
 * Checks what the log sink leaves on disk. Each sink test logs through Qt's categories inside an
 * inner scope and reads the files only after that scope has ended the sink, because the end of the
 * sink also writes the repeat counts still open. Warnings and errors that repeat are folded into
 * one line and a count, while information lines are all kept. The last test uses LogCapture
 * instead, which holds the lines in memory.
 */
#include "platform/logging/LogSink.h"

#include "core/util/LogCategories.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// A file that cannot be opened reads as empty, so a missing log shows up in the tests as a wrong
// number of lines.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(LogSink, WritesCategorisedLinesToTheLogFile)
{
    QTemporaryDir dir;
    // None of these nested folders exists yet; the sink has to make them.
    const QString logs = dir.path() + u"/state/tavik/logs"_s;
    {
        LogSink sink({.directory = logs, .echoToStderr = false});
        qCInfo(lcTransport).noquote() << "http request started method=GET path=/health";
        qCWarning(lcMicCapture).noquote() << "capture failed 麦克风";
        qCDebug(lcTransport) << "debug lines are off by default";
    }
    const QStringList lines = readAll(logs + u"/tavik.log"_s).split(u'\n', Qt::SkipEmptyParts);
    // Three messages were logged and two arrive: the debug line is dropped.
    ASSERT_EQ(lines.size(), 2);
    // Compared from the end, since each line begins with a time stamp that differs from run to
    // run.
    EXPECT_TRUE(lines[0].endsWith(u" info com.tavik.app.transport: http request started method=GET path=/health"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u" warning com.tavik.app.mic-capture: capture failed 麦克风"_s));
}

TEST(LogSink, RotatesBySizeAndKeepsABoundedNumberOfFiles)
{
    QTemporaryDir dir;
    {
        // Two kept files beside the current one allow 3 x 1000 bytes in all.
        LogSink sink({.directory = dir.path(), .maxFileBytes = 1000, .keptFiles = 2, .echoToStderr = false});
        // A hundred lines with 40 filler characters each come to more than 4000 bytes, over the
        // 3000 the files may hold, so the oldest lines have to be dropped.
        for (int i = 0; i < 100; ++i)
            qCInfo(lcApp).noquote() << "line" << i << QString(40, u'x');
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{u"tavik.log"_s, u"tavik.log.1"_s, u"tavik.log.2"_s}));
    for (const QString &file : files)
        EXPECT_LE(QFileInfo(dir.filePath(file)).size(), 1000);
    // The newest line is in the file without a number. The space after 99 belongs to the match, as
    // the filler follows it.
    EXPECT_TRUE(readAll(dir.filePath(u"tavik.log"_s)).contains(u"line 99 "_s));
}

TEST(LogSink, LinesFromManyThreadsStayWhole)
{
    QTemporaryDir dir;
    {
        LogSink sink({.directory = dir.path(), .echoToStderr = false});
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < 200; ++i)
                    qCInfo(lcApp).noquote() << "thread=" << t << " index=" << i << " end";
            }));
            threads.back()->start();
        }
        // The threads must be done before the scope ends the sink they log to.
        for (auto &thread : threads)
            thread->wait();
    }
    const QStringList lines = readAll(dir.filePath(u"tavik.log"_s)).split(u'\n', Qt::SkipEmptyParts);
    // 4 threads with 200 lines each. Two lines run together would lower the count, and a line
    // broken in two would leave a piece without its end mark.
    EXPECT_EQ(lines.size(), 800);
    for (const QString &line : lines)
        EXPECT_TRUE(line.endsWith(u" end"_s)) << line.toStdString();
}

// A flood of identical failures, two lines each time as a skipped message makes them, costs two
// lines and their counts; repeated information lines are all kept.
TEST(LogSink, RepeatedWarningsAreWrittenOnceAndCountedInterleavedOrNot)
{
    QTemporaryDir dir;
    {
        LogSink sink({.directory = dir.path(), .echoToStderr = false});
        // The two messages alternate, so a sink that compared a line only with the one before it
        // would fold nothing. The single counts expected below also need the whole loop to fit
        // into one repeat window.
        for (int i = 0; i < 1000; ++i) {
            qCCritical(lcTransport).noquote() << "subtitle websocket decode failed bytes=0";
            qCWarning(lcApp).noquote() << "subtitle message skipped meeting=m1";
        }
        // Differs from the repeated warning only in the meeting, which is enough to make it a line
        // of its own.
        qCWarning(lcApp).noquote() << "subtitle message skipped meeting=m2";
        for (int i = 0; i < 3; ++i)
            qCInfo(lcApp).noquote() << "realtime channels reopened meeting=m1";
    }
    const QStringList lines = readAll(dir.filePath(u"tavik.log"_s)).split(u'\n', Qt::SkipEmptyParts);
    // 2 first occurrences, 1 warning for m2, 3 information lines and 2 counts make 8. Each count
    // is 999 because the first of the 1000 was written in full.
    ASSERT_EQ(lines.size(), 8) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(u" error com.tavik.app.transport: subtitle websocket decode failed bytes=0"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u" warning com.tavik.app.app: subtitle message skipped meeting=m1"_s));
    EXPECT_TRUE(lines[2].endsWith(u"meeting=m2"_s));
    for (int i = 3; i < 6; ++i)
        EXPECT_TRUE(lines[i].endsWith(u" info com.tavik.app.app: realtime channels reopened meeting=m1"_s));
    // Counted at the end: the sink's own end closes the windows still open.
    EXPECT_TRUE(lines[6].endsWith(
        u" error com.tavik.app.transport: subtitle websocket decode failed bytes=0 (repeated 999 times)"_s))
        << lines[6].toStdString();
    EXPECT_TRUE(
        lines[7].endsWith(u" warning com.tavik.app.app: subtitle message skipped meeting=m1 (repeated 999 times)"_s))
        << lines[7].toStdString();
}

// A failure that keeps repeating is counted once per window, with the next line after it.
TEST(LogSink, RepeatsAreCountedOncePerWindow)
{
    QTemporaryDir dir;
    // Stands in for the clock, so no real time has to pass. The sink reads it by reference, hence
    // its place outside the sink's scope.
    qint64 nowMs = 0;
    {
        LogSink sink({.directory = dir.path(),
                      .echoToStderr = false,
                      .repeatWindow = std::chrono::milliseconds(1000),
                      .monotonicMs = [&] { return nowMs; }});
        // The loop variable is the clock itself: 25 warnings at 0, 100, up to 2400 ms. The one at
        // 0 is written and those at 100 to 900 are counted, 9 in all. The one at 1000 brings out
        // that count and is written anew, and the same happens at 2000, which leaves 4 repeats for
        // 2100 to 2400.
        for (nowMs = 0; nowMs < 2500; nowMs += 100)
            qCWarning(lcApp).noquote() << "realtime reconnect failed";
        // At 3000 the last window is over, so its count of 4 comes out before the unrelated line
        // that follows.
        nowMs = 3000;
        qCInfo(lcApp).noquote() << "meeting finished";
    }
    QStringList lines = readAll(dir.filePath(u"tavik.log"_s)).split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.section(u' ', 1); // without the time stamp
    EXPECT_EQ(lines,
              (QStringList{
                  u"warning com.tavik.app.app: realtime reconnect failed"_s,
                  u"warning com.tavik.app.app: realtime reconnect failed (repeated 9 times)"_s,
                  u"warning com.tavik.app.app: realtime reconnect failed"_s,
                  u"warning com.tavik.app.app: realtime reconnect failed (repeated 9 times)"_s,
                  u"warning com.tavik.app.app: realtime reconnect failed"_s,
                  u"warning com.tavik.app.app: realtime reconnect failed (repeated 4 times)"_s,
                  u"info com.tavik.app.app: meeting finished"_s,
              }));
}

TEST(LogCapture, CollectsLinesWhileItExists)
{
    {
        test::LogCapture capture;
        qCInfo(lcApp).noquote() << "session start rejected phase=live";
        EXPECT_TRUE(capture.contains(u"com.tavik.app.app: session start rejected phase=live"_s));
        EXPECT_EQ(capture.lines().size(), 1);
    }
}
