// The toggle command's way to the running tavik: a real local socket in a private folder, and the
// command itself, the tavik program run with --toggle-dictation.
#include "app/dictation/DictationToggleChannel.h"
#include "core/async/Wake.h"
#include "WaitUntil.h"

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// The exit code stays -1 unless the program ended normally, so a crash can't be taken for the
// codes 0 and 1 the tests expect.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// `tavik --toggle-dictation` with `runtime` as the user's runtime folder, while this thread answers.
CommandRun runCommand(const QTemporaryDir &runtime)
{
    QProcess command;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The command looks for the socket in this folder, so the tests must listen on the name
    // `tavik-dictation` inside it.
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    // A leak report would add lines to the error output and change the exit code, and the tests
    // compare both exactly.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    command.setProcessEnvironment(environment);
    command.start(QStringLiteral(TAVIK_PROGRAM), {u"--toggle-dictation"_s});
    EXPECT_TRUE(command.waitForStarted(30000));
    // Waits with the event loop running, since the channel answers from this thread. A blocking
    // waitForFinished() would leave the command waiting for an answer that couldn't be given.
    EXPECT_TRUE(waitUntil([&] { return command.state() == QProcess::NotRunning; }, 120000));
    return {command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1,
            QString::fromUtf8(command.readAllStandardOutput()), QString::fromUtf8(command.readAllStandardError())};
}

// Makes a handler that answers at once with `outcome` and counts its calls. The outcome is copied
// but the counter is held by reference, so the counter must still exist whenever a press can
// arrive.
DictationToggleChannel::Handler answering(DictationPressOutcome outcome, int &requests)
{
    return [outcome, &requests]() -> QCoro::Task<DictationPressOutcome> {
        ++requests;
        co_return outcome;
    };
}

TEST(DictationToggleChannelTest, TheCommandSaysWhatThePressDidAndFailsWhenItDidNothing)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(u"tavik-dictation"_s);
    // Nobody serves: the command's own words alone, none of the toolkit's.
    CommandRun run = runCommand(runtime);
    EXPECT_EQ(run.exitCode, 1);
    // Compared whole, newline included, so any extra warning on the error output fails the test.
    EXPECT_EQ(run.err, u"没有正在运行的 tavik，听写未切换\n"_s);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();

    DictationToggleChannel channel(path);
    ASSERT_TRUE(channel.listen());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // 0077 picks out the bits of group and others: mode 0700 leaves 0, while 0755 would leave 055.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is the owner's alone";

    // Before tavik has said how to handle a press, nothing happens, and the command says so.
    run = runCommand(runtime);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, u"tavik 还没有准备好听写\n"_s);

    struct Case {
        DictationPressOutcome outcome;
        int exitCode;
    };
    // A press that acted prints its message to the standard output and exits with 0; one that
    // didn't prints to the error output and exits with 1.
    for (const Case &c : {Case{{true, u"已开始听写"_s}, 0}, Case{{true, u"已结束录音，正在整理文字"_s}, 0},
                          Case{{false, u"开始界面选的是会议模式，请先切换到听写模式"_s}, 1},
                          Case{{false, u"听写未能开始：听写服务不可用"_s}, 1}}) {
        int requests = 0;
        channel.setHandler(answering(c.outcome, requests));
        run = runCommand(runtime);
        EXPECT_EQ(requests, 1);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.outcome.message.toStdString();
        EXPECT_EQ(c.outcome.acted ? run.out : run.err, c.outcome.message + u"\n"_s);
        // The message goes to one output only, and the other stays empty.
        EXPECT_TRUE((c.outcome.acted ? run.err : run.out).isEmpty());
    }

    // A second tavik leaves the channel to the first.
    DictationToggleChannel second(path);
    EXPECT_FALSE(second.listen());
    int requests = 0;
    // The first channel must still be reachable after the second one's failed attempt, which must
    // not have removed or taken over the socket.
    channel.setHandler(answering({true, u"已开始听写"_s}, requests));
    EXPECT_EQ(runCommand(runtime).exitCode, 0);
    EXPECT_EQ(requests, 1);
}

TEST(DictationToggleChannelTest, AnIdlePeerIsClosedWhileAnAskingOneWaitsForItsAnswer)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(u"tavik-dictation"_s);
    // Peers that ask nothing are given 300 ms here, so the test needn't sit through the usual
    // limit.
    DictationToggleChannel channel(path, std::chrono::milliseconds(300));
    ASSERT_TRUE(channel.listen());
    // The press ends only when the test says so: well after the idle peer was closed.
    Wake release;
    // The captured reference lives in the lambda and not in the coroutine, so the handler must not
    // be replaced while a press is waiting.
    channel.setHandler([&release]() -> QCoro::Task<DictationPressOutcome> {
        co_await release.woken();
        co_return DictationPressOutcome{true, u"已开始听写"_s};
    });

    QLocalSocket asking;
    asking.connectToServer(path);
    ASSERT_TRUE(asking.waitForConnected(10000));
    // Sent before the idle peer even connects. By the time that one is closed, this one has waited
    // longer than the limit.
    asking.write("toggle-dictation\n");
    QLocalSocket idle;
    idle.connectToServer(path);
    ASSERT_TRUE(idle.waitForConnected(10000));
    EXPECT_TRUE(waitUntil([&] { return idle.state() == QLocalSocket::UnconnectedState; }, 60000))
        << "a peer that asks nothing is closed";
    EXPECT_EQ(asking.state(), QLocalSocket::ConnectedState) << "a request being handled is not idle";

    release.wakeLater();
    EXPECT_TRUE(waitUntil([&] { return asking.canReadLine(); }, 60000));
    // The answer is one line: the word "done", a space, then the message for the user.
    EXPECT_EQ(QString::fromUtf8(asking.readLine()), u"done 已开始听写\n"_s);
}

TEST(DictationToggleChannelTest, ASocketLeftByATavikThatEndedIsReplacedAndNoiseIsRefused)
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(u"tavik-dictation"_s);
    // What a tavik that crashed leaves: a name nobody answers on.
    QFile leftover(path);
    // An empty plain file takes the socket's name. listen() has to clear it away, whereas it gives
    // way to a channel that still answers, as the first test shows.
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    DictationToggleChannel channel(path);
    ASSERT_TRUE(channel.listen());
    int requests = 0;
    channel.setHandler(answering({true, u"已开始听写"_s}, requests));
    EXPECT_EQ(runCommand(runtime).exitCode, 0);
    EXPECT_EQ(requests, 1);

    QLocalSocket noise;
    noise.connectToServer(path);
    ASSERT_TRUE(noise.waitForConnected(10000));
    noise.write("open-the-pod-bay-doors\n");
    EXPECT_TRUE(waitUntil([&] { return noise.state() == QLocalSocket::UnconnectedState; }, 60000));
    // Still the one request from the command above: the unknown line closed the connection without
    // reaching the handler.
    EXPECT_EQ(requests, 1);
}

TEST(DictationToggleChannelTest, OnlyTheExactArgumentIsTheCommand)
{
    // The argument must match in full, so "--toggle-dictation=1" starts the program as usual. The
    // count decides how far the list is read: with 1, only the program's name is looked at
    // although the array holds more.
    const char *command[] = {"tavik", "--toggle-dictation"};
    const char *launch[] = {"tavik", "--toggle-dictation=1", "--ui-preview=setup"};
    EXPECT_TRUE(DictationToggleChannel::isRequested(2, command));
    EXPECT_FALSE(DictationToggleChannel::isRequested(3, launch));
    EXPECT_FALSE(DictationToggleChannel::isRequested(1, command));
}

} // namespace
