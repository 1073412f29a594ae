// Collecting the feedback diagnostics from full logs: six 5 MiB log files (tavik.log and five
// rotated ones) of the last day, a third of the lines from other categories or at debug level.
// Beside it, the same files through `grep -h com.tavik.app | tail -c 2M`, the shell's way to the
// same tail. Goal: at most 0.5 s per collection.
#include "app/feedback/FeedbackDiagnosticBundle.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Writes the logs in its constructor, and its QTemporaryDir deletes them when it is destroyed. The
// file list runs from oldest to newest.
struct LogFolder {
    QTemporaryDir dir;
    QStringList files;

    LogFolder()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-20 * 3600);
        const char *categories[] = {"com.tavik.app.transport", "com.tavik.app.app", "qt.network.ssl"};
        const char *levels[] = {"info", "warning", "debug"};
        // Counts on across the files, so time stamps rise from tavik.log.5 to tavik.log. At 7 ms
        // an entry, they all fall within an hour of the start 20 hours ago.
        qint64 n = 0;
        for (const QString &name : {u"tavik.log.5"_s, u"tavik.log.4"_s, u"tavik.log.3"_s, u"tavik.log.2"_s,
                                    u"tavik.log.1"_s, u"tavik.log"_s}) {
            QByteArray data;
            // The loop stops only after passing 5 MiB, so the spare 512 bytes hold the last entry
            // without a reallocation.
            data.reserve(5 * 1024 * 1024 + 512);
            while (data.size() < 5 * 1024 * 1024) {
                const QByteArray stamp = start.addMSecs(n * 7).toString(Qt::ISODateWithMs).toLatin1();
                // Dividing by 3 first pairs each level with each category once in nine entries: n
                // = 5 gives debug with com.tavik.app.app.
                data += stamp + ' ' + levels[n % 3] + ' ' + categories[(n / 3) % 3]
                    + ": http response method=POST url=http://127.0.0.1:18080/meetings status=200 bytes=812 "
                      "elapsed_ms=41 字幕 "
                    + QByteArray::number(n) + '\n';
                // These lines have no stamp or category, so grep drops them.
                if (n % 50 == 0)
                    data += "  a continuation line of the entry above\n";
                ++n;
            }
            QFile file(dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(data);
            files.append(file.fileName());
        }
    }
};

LogFolder &folder()
{
    // Built on the first call and then shared, so repeated benchmark calls don't write the 30 MiB
    // again.
    static LogFolder logs;
    return logs;
}

void BM_CollectDiagnosticsFromSixFullLogs(benchmark::State &state)
{
    tavik::FeedbackDiagnosticBundle::Sources sources;
    sources.logsDirectory = folder().dir.path();
    // LogFolder creates neither this file nor the crash folder.
    sources.updaterLogPath = folder().dir.filePath(u"tavik-updater.log"_s);
    sources.crashDirectory = folder().dir.filePath(u"crash"_s);
    for (auto _ : state) {
        const QString text = tavik::FeedbackDiagnosticBundle::collect(sources, std::chrono::system_clock::now());
        benchmark::DoNotOptimize(text.size());
    }
    state.SetLabel("six 5 MiB log files; goal <= 0.5 s");
}
BENCHMARK(BM_CollectDiagnosticsFromSixFullLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrepAndTailOfTheSameLogs(benchmark::State &state)
{
    const QString script = u"grep -h com.tavik.app \"$@\" | tail -c 2M >/dev/null"_s;
    for (auto _ : state) {
        QProcess shell;
        // The extra "sh" becomes $0. Without it tavik.log.5 would take that place and be missing
        // from "$@".
        shell.start(u"sh"_s, QStringList{u"-c"_s, script, u"sh"_s} + folder().files);
        shell.waitForFinished(-1);
        benchmark::DoNotOptimize(shell.exitCode());
    }
    state.SetLabel("grep -h com.tavik.app | tail -c 2M");
}
// Wall time matters here, since grep and tail work in child processes whose CPU time isn't counted
// in this one.
BENCHMARK(BM_GrepAndTailOfTheSameLogs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Takes the library's own flags, such as a filter, out of argv before the run uses them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
