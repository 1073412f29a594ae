/*
 * Checks the text of diagnostics sent with feedback, and the crash reports that feed it. The
 * fixture lays out a temporary state folder and fixes one moment, m_now; tests write logs, an
 * updater log or crash reports there, then compare what Bundle returns with a text built by hand
 * from the same moment. Limits are tested with content just over them, so that a cut in the wrong
 * place shows. The crash tests at the end start real programs, wait for them to die by a fault and
 * read the report left in the crash folder.
 */
#include "app/feedback/FeedbackDiagnosticBundle.h"
#include "app/feedback/FeedbackServiceError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "WaitUntil.h"

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {
namespace {

namespace Bundle = FeedbackDiagnosticBundle;

// Now, to the second, so that the header's time stamp is predictable.
Bundle::WallTime wholeSecondNow()
{
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

QByteArray stamp(Bundle::WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toLatin1();
}

// A throwaway state folder laid out as tavik's: logs/, crash/ and the updater's log beside them.
class DiagnosticsFixture : public ::testing::Test {
protected:
    // Only the logs folder is made here, since QFile does not create parent folders. The crash
    // folder and the log files stay absent until a test writes them.
    DiagnosticsFixture()
    {
        QDir(m_root.path()).mkpath(u"tavik/logs"_s);
        m_sources = {.logsDirectory = m_root.filePath(u"tavik/logs"_s),
                     .updaterLogPath = m_root.filePath(u"tavik-updater.log"_s),
                     .crashDirectory = m_root.filePath(u"tavik/crash"_s),
                     .version = u"1.2.3"_s,
                     .build = u"45"_s};
    }

    // Replaces the whole file, since WriteOnly truncates. A given modification time stands for the
    // file's age; without one the file counts as just written.
    static void write(const QString &path, const QByteArray &data, std::optional<QDateTime> modified = {})
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.flush(); // before the time is set, or the later write moves it
        if (modified)
            file.setFileTime(*modified, QFileDevice::FileModificationTime);
    }
    void writeLog(const QString &name, const QByteArray &data) { write(m_sources.logsDirectory + u'/' + name, data); }

    QByteArray line(std::chrono::seconds ago, const char *level, const char *category, const char *text) const
    {
        return stamp(m_now - ago) + ' ' + level + ' ' + category + ": " + text + '\n';
    }

    // Built by hand, so that a change in wording or spacing fails the tests. Unlike the log lines,
    // its stamp has no milliseconds.
    QString header() const
    {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_now.time_since_epoch()).count();
        return u"tavik feedback diagnostics\nversion=1.2.3 build=45 generated_at="_s
            + QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate) + u"\n\n"_s;
    }

    QTemporaryDir m_root;
    Bundle::Sources m_sources;
    // Read once per test: the lines written, the call under test and the expected header must
    // share this moment, or a second passing between them would break the comparison.
    Bundle::WallTime m_now = wholeSecondNow();
};

struct LogCase {
    const char *name;
    // Contents of tavik.log.10, tavik.log.2, tavik.log.1 and tavik.log; null: no such file.
    std::array<const char *, 4> files;
    const char *expected;
};

class ApplicationLogTable : public DiagnosticsFixture, public ::testing::WithParamInterface<LogCase> {};

// "@h" in a case stands for a stamp h hours ago.
QByteArray expand(const char *text, Bundle::WallTime now)
{
    QByteArray out = text;
    // Only these ages are replaced; a mark with another number stays in the text as typed, so add
    // its hours here first.
    for (int hours : {30, 25, 23, 1, 0})
        out.replace(QByteArray("@" + QByteArray::number(hours) + "h"), stamp(now - std::chrono::hours(hours)));
    return out;
}

// The names run in the same order as LogCase::files, oldest first. Comparing the entire text also
// shows that nothing unexpected slips in.
TEST_P(ApplicationLogTable, KeepsRecentApplicationLinesOldestFileFirst)
{
    const LogCase &row = GetParam();
    const std::array<QString, 4> names{u"tavik.log.10"_s, u"tavik.log.2"_s, u"tavik.log.1"_s, u"tavik.log"_s};
    for (size_t i = 0; i < names.size(); ++i) {
        if (row.files[i])
            writeLog(names[i], expand(row.files[i], m_now));
    }
    EXPECT_EQ(Bundle::recentApplicationLog(m_sources.logsDirectory, m_now).toUtf8(), expand(row.expected, m_now));
}

// The rows fix these rules. The age limit lies between 23 and 25 hours, debug lines are dropped,
// and a category must continue com.tavik.app with a dot, so com.tavik.appx fails. File 10 comes
// before file 2, which a descending sort by name would reverse. A line without a stamp shares the
// fate of the entry before it, even across files, and is dropped if there is none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationLogTable,
    ::testing::Values(LogCase{"OldDebugAndForeignLinesLeftOut",
                              {nullptr, nullptr, nullptr,
                               "@25h info com.tavik.app.app: too old\n"
                               "@23h info com.tavik.app.app: kept\n"
                               "@1h debug com.tavik.app.transport: debug line\n"
                               "@1h warning qt.network.ssl: foreign category\n"
                               "@1h warning com.tavik.appx: not below com.tavik.app\n"
                               "@1h error com.tavik.app.feedback: error kept\n"
                               "@0h fault com.tavik.app.window: fault kept"},
                              "@23h info com.tavik.app.app: kept\n"
                              "@1h error com.tavik.app.feedback: error kept\n"
                              "@0h fault com.tavik.app.window: fault kept"},
                      LogCase{"RotatedFilesInOrderByNumber",
                              {"@23h info com.tavik.app.app: ten\n", "@23h info com.tavik.app.app: two\n",
                               "@1h info com.tavik.app.app: one\n", "@0h info com.tavik.app.app: current\n"},
                              "@23h info com.tavik.app.app: ten\n@23h info com.tavik.app.app: two\n"
                              "@1h info com.tavik.app.app: one\n@0h info com.tavik.app.app: current\n"},
                      LogCase{"ContinuationLinesStayWithTheirLine",
                              {nullptr, nullptr,
                               "orphan before any entry\n"
                               "@1h info com.tavik.app.app: first\n  continued\n\n",
                               "still the first, across files\n"
                               "@1h debug com.tavik.app.app: hidden\n  hidden continuation\n"
                               "@0h info com.tavik.app.app: last\n"},
                              "@1h info com.tavik.app.app: first\n  continued\n\nstill the first, across files\n"
                              "@0h info com.tavik.app.app: last\n"},
                      LogCase{"NoLogFiles", {nullptr, nullptr, nullptr, nullptr}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiagnosticsFixture, WithoutUpdaterLogOrCrashReportsTheTextIsTheHeaderAndTheLog)
{
    writeLog(u"tavik.log"_s, line(10s, "info", "com.tavik.app.app", "hello"));
    EXPECT_EQ(Bundle::collect(m_sources, m_now),
              header() + QString::fromUtf8(line(10s, "info", "com.tavik.app.app", "hello")));
}

TEST_F(DiagnosticsFixture, UpdaterLogTailFollowsUnderItsHeading)
{
    writeLog(u"tavik.log"_s, line(10s, "info", "com.tavik.app.app", "hello"));
    // The content is 1000 bytes over the limit: 1000 o, limit - 4 u, and the 4 bytes of the
    // ending. The last limit bytes are therefore exactly the u run and the ending, without a
    // single o.
    const QByteArray updater = QByteArray(1000, 'o') + QByteArray(Bundle::updaterLogLimit - 4, 'u') + "end\n";
    write(m_sources.updaterLogPath, updater);
    EXPECT_EQ(Bundle::collect(m_sources, m_now),
              header() + QString::fromUtf8(line(10s, "info", "com.tavik.app.app", "hello"))
                  + u"\n\n--- updater log ---\n"_s + QString::fromUtf8(updater.right(Bundle::updaterLogLimit)));
}

TEST_F(DiagnosticsFixture, CrashReportsTakesTheThreeNewestRecentTavikReports)
{
    QDir(m_root.path()).mkpath(u"tavik/crash"_s);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto report = [&](const QString &name, qint64 hoursAgo, const QByteArray &data = "report\n") {
        write(m_sources.crashDirectory + u'/' + name, data, now.addSecs(-hoursAgo * 3600));
    };
    report(u"tavik-old.crash"_s, 8 * 24);
    // One byte over the limit: the report keeps its last crashReportLimit bytes, so one a goes
    // from the front and the closing A stays.
    report(u"tavik-a.ips"_s, 1, QByteArray(Bundle::crashReportLimit, 'a') + "A");
    report(u"TAVIK-x.CRASH"_s, 2);
    report(u"tavik-b.crash"_s, 3);
    report(u"tavik-c.ips"_s, 4);
    // This file and the two after it are the newest and would take the first places if they
    // passed. Each breaks one rule: the name must start with tavik, in either case, the extension
    // must be ips or crash, and a leading dot rules a file out.
    report(u"other.ips"_s, 0);
    report(u"tavik-d.log"_s, 0);
    report(u".tavik-hidden.ips"_s, 0);

    EXPECT_EQ(Bundle::recentCrashReports(m_sources.crashDirectory, m_now),
              u"\n\n--- crash report: tavik-a.ips ---\n"_s + QString(Bundle::crashReportLimit - 1, u'a') + u"A"_s
                  + u"\n\n--- crash report: TAVIK-x.CRASH ---\nreport\n"_s
                  + u"\n\n--- crash report: tavik-b.crash ---\nreport\n"_s);
    EXPECT_EQ(Bundle::recentCrashReports(m_root.filePath(u"missing"_s), m_now), QString());
}

TEST_F(DiagnosticsFixture, TheWholeTextIsCutFromTheFrontKeepingTheHeaderAndMarkingASplitCharacter)
{
    // One long entry of three-byte characters, then the updater log: together over the limit.
    QByteArray entry = stamp(m_now - 1s) + " info com.tavik.app.app: ";
    while (entry.size() < 2'000'000)
        entry += "中";
    entry += "x\n";
    writeLog(u"tavik.log"_s, entry);
    const QByteArray updater(Bundle::updaterLogLimit, 'u');
    write(m_sources.updaterLogPath, updater);

    const QString text = Bundle::collect(m_sources, m_now);
    const QByteArray headerBytes = header().toUtf8();
    const QByteArray body = entry + "\n\n--- updater log ---\n" + updater;
    // The limit counts bytes and includes the header, so the body may keep only what the header
    // leaves of it.
    const qint64 kept = Bundle::totalLimit - headerBytes.size();
    // Guards the test's own data: if the cut lay a multiple of three bytes after the first 中, it
    // would fall between two characters and no replacement character would appear. A new limit or
    // a header of another length can cause that. One more byte after the run of 中 moves the cut;
    // one before it does not, because the run shifts along with it.
    ASSERT_NE((body.size() - kept - qsizetype(entry.indexOf("中"))) % 3, 0) << "the cut must split a character";
    ASSERT_TRUE(text.startsWith(header()));
    EXPECT_EQ(text.at(header().size()), QChar::ReplacementCharacter);
    EXPECT_EQ(text, header() + QString::fromUtf8(body.right(kept)));
    EXPECT_TRUE(text.endsWith(u"\n--- updater log ---\n"_s + QString::fromLatin1(updater)));
}

TEST_F(DiagnosticsFixture, AnUnreadableLogFileEndsTheCollection)
{
    writeLog(u"tavik.log"_s, line(10s, "info", "com.tavik.app.app", "hello"));
    // A rotated file that is listed but cannot be opened.
    ASSERT_TRUE(QFile::link(m_root.filePath(u"gone"_s), m_sources.logsDirectory + u"/tavik.log.1"_s));
    // FAIL is reached only if collect returns without throwing. An exception of another type
    // passes this handler, and GoogleTest reports it as a failure.
    try {
        Bundle::collect(m_sources, m_now);
        FAIL() << "collected";
    } catch (const FeedbackServiceError &error) {
        EXPECT_EQ(error.kind(), FeedbackServiceError::Case::diagnosticsFailed);
        EXPECT_TRUE(error.description().startsWith(u"收集诊断日志失败：cannot read "_s + m_sources.logsDirectory
                                                   + u"/tavik.log.1: "_s))
            << error.description().toStdString();
    }
}

// The logs folder is never created, so the text is the header alone: it ends with the stamp's Z
// and a blank line.
TEST(FeedbackDiagnosticBundle, MissingVersionAndBuildPrintUnknown)
{
    QTemporaryDir empty;
    Bundle::Sources sources;
    sources.logsDirectory = empty.filePath(u"logs"_s);
    const QString text = Bundle::collect(sources, wholeSecondNow());
    EXPECT_TRUE(text.startsWith(u"tavik feedback diagnostics\nversion=unknown build=unknown generated_at="_s));
    EXPECT_TRUE(text.endsWith(u"Z\n\n"_s));
}

} // namespace
} // namespace tavik

// The crash reports the diagnostics read are written: the installer, killed by a fatal signal
// while it waits for the old build, leaves one there, and only the newest few are kept.
namespace tavik {
namespace {

// A sleep process plays the old build, which keeps the installer waiting and alive until the
// signal. The test then checks the new report, the removal of old ones, and that
// recentCrashReports picks the new one up.
TEST(CrashReportTest, AProgramKilledBySIGSEGVLeavesAReportTheDiagnosticsCarry)
{
    QTemporaryDir dir;
    const QString crashes = dir.filePath(u"state/tavik/crash"_s);
    QDir().mkpath(crashes);
    // Six reports of earlier runs, oldest first: four stay beside the new one.
    for (int i = 0; i < 6; ++i) {
        QFile old(crashes + u"/tavik-100%1-1.crash"_s.arg(i));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.flush();
        // Ages run from 60 minutes for file 1000 down to 55 for file 1005, so sorting by time has
        // one possible order.
        old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600 + i * 60), QFileDevice::FileModificationTime);
    }
    for (const QString &folder : {u"/Apps/tavik.app"_s, u"/staged.app"_s})
        QDir().mkpath(dir.path() + folder);
    QProcess oldBuild;
    oldBuild.start(u"sleep"_s, {u"60"_s});
    ASSERT_TRUE(oldBuild.waitForStarted());

    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_STATE_HOME"_s, dir.filePath(u"state"_s));
    installer.setProcessEnvironment(environment);
    installer.start(
        QStringLiteral(TAVIK_UPDATER_PATH),
        {dir.path() + u"/Apps/tavik.app"_s, dir.path() + u"/staged.app"_s, QString::number(oldBuild.processId())});
    ASSERT_TRUE(installer.waitForStarted());
    // Waiting for the old build: its start is logged, its handlers are in place.
    ASSERT_TRUE(test::waitUntil([&] {
        QFile log(dir.filePath(u"state/tavik-updater.log"_s));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("started current=");
    }));
    // Read while the process still runs: processId gives 0 once it has ended, and the report is
    // checked against this number.
    const qint64 pid = installer.processId();
    ::kill(pid_t(pid), SIGSEGV);
    ASSERT_TRUE(installer.waitForFinished(30'000));
    // Ended only after the installer is gone: if the old build went first, the installer's wait
    // would be over and it could move on before the signal came.
    oldBuild.kill();
    oldBuild.waitForFinished();

    // QDir::Time lists the newest first, so the fresh report leads. Of six old files and one new,
    // five remain: 1000 and 1001, the two oldest, are gone.
    const QStringList reports = QDir(crashes).entryList({u"*.crash"_s}, QDir::Files, QDir::Time);
    ASSERT_EQ(reports.size(), 5) << reports.join(u' ').toStdString();
    ASSERT_TRUE(reports.first().startsWith(u"tavik-updater-"_s)) << reports.join(u' ').toStdString();
    EXPECT_EQ(reports.mid(1),
              (QStringList{u"tavik-1005-1.crash"_s, u"tavik-1004-1.crash"_s, u"tavik-1003-1.crash"_s,
                           u"tavik-1002-1.crash"_s}));
    QFile report(crashes + u'/' + reports.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.startsWith(u"tavik-updater crashed\nsignal: 11 (SIGSEGV)\ntime: "_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\nversion: "_s) && text.contains(u"\nbuild: "_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\npid: "_s + QString::number(pid) + u"\nbacktrace:\n"_s));
    // The lines checked above, from the title to the backtrace heading, make seven newlines, so
    // more than eight needs at least two further lines.
    EXPECT_GT(text.count(u'\n'), 8) << "frames follow " << text.toStdString();

    // The full text must follow its heading, so a report longer than crashReportLimit, which would
    // lose its start, fails here.
    const QString diagnostics = Bundle::recentCrashReports(crashes, std::chrono::system_clock::now());
    EXPECT_TRUE(diagnostics.startsWith(u"\n\n--- crash report: "_s + reports.first() + u" ---\n"_s + text))
        << diagnostics.left(400).toStdString();
}

// A thread other than the main one whose stack runs out still leaves its report, named for the
// thread, in tavik itself. The sanitizer's own alternate stacks are turned off: only tavik's count.
TEST(CrashReportTest, TavikLeavesAReportOfAThreadWhoseStackRanOut)
{
#ifndef TAVIK_DEVELOPER_OVERRIDES
    // Returns from the test, so without developer overrides the program is not started.
    GTEST_SKIP() << "the fault is asked for through a developer override";
#endif
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    // With HOME and these four folders inside the temporary one, the program leaves the user's
    // files alone, and the crash folder holds just this run's report.
    for (const auto &[name, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                       std::pair{"XDG_STATE_HOME", "state"}, std::pair{"XDG_CACHE_HOME", "cache"}})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(folder)));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0:use_sigaltstack=0"_s);
    environment.insert(u"TAVIK_DEV_OVERFLOW_THREAD_STACK"_s, u"1"_s);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TAVIK_PROGRAM), QStringList{});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(program.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(program.readAll());
    // Ended by the signal, or by the sanitizer that takes it over after the report.
    EXPECT_TRUE(program.exitStatus() == QProcess::CrashExit || program.exitCode() != 0) << output.toStdString();

    const QString crashes = home.filePath(u"state/tavik/crash"_s);
    const QStringList reports = QDir(crashes).entryList({u"*.crash"_s}, QDir::Files);
    ASSERT_EQ(reports.size(), 1) << output.toStdString();
    // A name such as tavik-N-4211-4215.crash gives four parts, the last two being the process id
    // and the thread id. On Linux the main thread's id equals the process id, so different numbers
    // prove another thread.
    const QStringList parts = QString(reports.first()).remove(u".crash"_s).split(u'-');
    ASSERT_EQ(parts.size(), 4) << reports.first().toStdString();
    EXPECT_EQ(parts[0], u"tavik"_s);
    EXPECT_NE(parts[3], parts[2]) << "the thread is not the main one";
    QFile report(crashes + u'/' + reports.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(text.startsWith(u"tavik crashed\nsignal: 11 (SIGSEGV)\n"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\nthread: "_s + parts[3] + u"\npid: "_s + parts[2] + u"\nbacktrace:\n"_s))
        << text.toStdString();
}

} // namespace
} // namespace tavik
