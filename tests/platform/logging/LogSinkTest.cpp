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
    const QString logs = dir.path() + u"/state/tavik/logs"_s;
    {
        LogSink sink({.directory = logs, .echoToStderr = false});
        qCInfo(lcTransport).noquote() << "http request started method=GET path=/health";
        qCWarning(lcMicCapture).noquote() << "capture failed 麦克风";
        qCDebug(lcTransport) << "debug lines are off by default";
    }
    const QStringList lines = readAll(logs + u"/tavik.log"_s).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(u" info com.tavik.app.transport: http request started method=GET path=/health"_s))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(u" warning com.tavik.app.mic-capture: capture failed 麦克风"_s));
}

TEST(LogSink, RotatesBySizeAndKeepsABoundedNumberOfFiles)
{
    QTemporaryDir dir;
    {
        LogSink sink({.directory = dir.path(), .maxFileBytes = 1000, .keptFiles = 2, .echoToStderr = false});
        for (int i = 0; i < 100; ++i)
            qCInfo(lcApp).noquote() << "line" << i << QString(40, u'x');
    }
    const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{u"tavik.log"_s, u"tavik.log.1"_s, u"tavik.log.2"_s}));
    for (const QString &file : files)
        EXPECT_LE(QFileInfo(dir.filePath(file)).size(), 1000);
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
        for (auto &thread : threads)
            thread->wait();
    }
    const QStringList lines = readAll(dir.filePath(u"tavik.log"_s)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 800);
    for (const QString &line : lines)
        EXPECT_TRUE(line.endsWith(u" end"_s)) << line.toStdString();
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
