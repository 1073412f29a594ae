/*
 * Runs the PulseAudio wrappers against real sound servers. Tones are played into a test sink and
 * recorded from its monitor, which shows that the audio really passed through. Recorded data
 * arrives in callbacks on a loop thread, so record streams are made, used and freed under
 * PulseLock, and what the callbacks share with the test is atomic. The later tests start a private
 * server and hang it, to show that blocking calls give up by themselves and that closing a stream
 * frees a waiting writer.
 */
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseIntrospection.h"
#include "platform/pulse/PulsePlaybackStream.h"
#include "platform/pulse/PulseRecordStream.h"

#include "PulseTestServer.h"

#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <pulse/def.h>
#include <pulse/error.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace tavik;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Mono samples of 4 bytes at 16000 frames a second: 8000 frames are 32000 bytes and last half a
// second.
QByteArray sineFloat32(int frames, double frequency, float amplitude)
{
    QByteArray bytes(frames * 4, '\0');
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * i / 16000.0));
    return bytes;
}

TEST(PulseConnection, UnreachableServerFailsInChineseWithTheLibraryTextForTheLog)
{
    PulseConnection connection(QStringLiteral("tavik-tests"), QStringLiteral("unix:/nonexistent/socket"));
    try {
        connection.connect(2s);
        FAIL() << "connected to a server that does not exist";
    } catch (const PulseError &error) {
        EXPECT_EQ(error.code(), PA_ERR_CONNECTIONREFUSED);
        EXPECT_EQ(error.description(), QStringLiteral("无法连接到声音服务器。"));
        EXPECT_EQ(error.detail(), QStringLiteral("Connection refused"));
    }
}

TEST(PulseError, EveryKindOfFailureIsWordedForTheUser)
{
    // Several codes share one wording, and the last two stand for failures that get only the
    // general text.
    const std::pair<int, const char *> cases[] = {
        {PA_ERR_CONNECTIONREFUSED, "无法连接到声音服务器。"},
        {PA_ERR_INVALIDSERVER, "无法连接到声音服务器。"},
        {PA_ERR_CONNECTIONTERMINATED, "与声音服务器的连接已断开。"},
        {PA_ERR_KILLED, "与声音服务器的连接已断开。"},
        {PA_ERR_TIMEOUT, "声音服务器没有及时响应。"},
        {PA_ERR_ACCESS, "声音服务器拒绝了访问。"},
        {PA_ERR_NOENTITY, "声音服务器上找不到所需的设备或程序。"},
        {PA_ERR_BADSTATE, "声音服务器出错。"},
        {PA_ERR_INTERNAL, "声音服务器出错。"},
    };
    for (const auto &[code, text] : cases) {
        const PulseError error = PulseError::fromCode(code);
        EXPECT_EQ(error.description(), QString::fromUtf8(text)) << code;
        EXPECT_EQ(error.detail(), QString::fromUtf8(pa_strerror(code))) << code;
    }
    // A timeout noticed on our side reads the same to the user as the library's, but its detail
    // names what was waited for.
    const PulseError ours = PulseError::timedOut(QStringLiteral("the sound server's answer"));
    EXPECT_EQ(ours.description(), QStringLiteral("声音服务器没有及时响应。"));
    EXPECT_EQ(ours.detail(), QStringLiteral("the sound server's answer timed out"));
}

TEST(PulseStreams, PlaybackIsHeardOnTheSinkMonitorAndReportsItsPosition)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection connection(QStringLiteral("tavik-tests"));
    connection.connect();

    // Written by the data callback on the loop thread while the test's thread reads them.
    std::atomic<float> peak = 0;
    std::atomic<qint64> recordedBytes = 0;
    std::unique_ptr<PulseRecordStream> record;
    {
        // Held only while the recording is set up. It has to be released before the tone is
        // played, because the loop cannot deliver data while the lock is taken.
        PulseLock lock(connection);
        const auto sources = PulseIntrospection::sources(connection);
        ASSERT_TRUE(std::any_of(sources.begin(), sources.end(), [](const auto &s) {
            return s.name == QStringLiteral("other.monitor") && s.isMonitor;
        }));
        record = std::make_unique<PulseRecordStream>(connection, QStringLiteral("probe"), PulseStreamFormat{});
        // Set before connecting, so that no early block goes uncounted.
        record->setOnData([&](const void *data, qsizetype bytes) {
            recordedBytes += bytes;
            // PulseAudio reports a hole in the recording as a length without data: the bytes
            // count, but there are no samples to read.
            if (!data)
                return;
            const auto *samples = static_cast<const float *>(data);
            // Comparing and storing are separate steps, which is enough because only this callback
            // writes the peak.
            for (qsizetype i = 0; i < bytes / 4; ++i)
                if (std::fabs(samples[i]) > peak)
                    peak = std::fabs(samples[i]);
        });
        record->connect(QStringLiteral("other.monitor"), 1280, true);
        record->waitUntilReady();
        EXPECT_EQ(record->deviceName(), QStringLiteral("other.monitor"));
        EXPECT_TRUE(record->actualFormat().isFloat32LE);
    }

    PulsePlaybackStream playback(connection, QStringLiteral("tone"));
    playback.open(QStringLiteral("other"));
    EXPECT_EQ(playback.sinkName(), QStringLiteral("other"));
    // Half a second at amplitude 0.5. The checks after the drain leave room for delay and
    // resampling: 450 of 500 ms, a peak of 0.4, and 16000 of the tone's 32000 bytes.
    playback.write(sineFloat32(8000, 440, 0.5f));
    playback.drain();
    EXPECT_GE(playback.position(), 450ms);
    EXPECT_GT(peak.load(), 0.4f);
    EXPECT_GT(recordedBytes.load(), 16000 * 4 / 4);

    // Corked, the position stands still even though audio is queued.
    playback.setCorked(true);
    EXPECT_TRUE(playback.isCorked());
    // These 800 frames last 50 ms. If the cork did not hold, the position could run through all of
    // them during the sleep and pass the 20 ms limit.
    playback.write(sineFloat32(800, 440, 0.5f));
    const auto corkedAt = playback.position();
    QThread::msleep(200);
    EXPECT_LT(playback.position() - corkedAt, 20ms);
    // Drops the queued 50 ms while the stream is still corked, so they are not played once it is
    // released.
    playback.flush();
    playback.setCorked(false);
    playback.close();

    // The record stream is freed under the lock, so its callback cannot be running on the loop
    // thread at the same time.
    PulseLock lock(connection);
    record.reset();
}

// A recording of the test sink's monitor on a connection of the captures' shared loop.
struct CaptureRecording {
    void start()
    {
        connection = std::make_unique<PulseConnection>(QStringLiteral("tavik-tests"), QString(),
                                                       PulseConnection::LoopThread::sharedForCapture);
        connection->connect();
        // Taken after connecting and held until the stream is ready, since the stream's setup must
        // not run alongside the loop.
        PulseLock lock(*connection);
        stream = std::make_unique<PulseRecordStream>(*connection, QStringLiteral("probe"), PulseStreamFormat{});
        // The callback keeps a pointer to this object, which must stay in place until stop() has
        // freed the stream.
        stream->setOnData([this](const void *, qsizetype count) {
            thread = std::this_thread::get_id();
            bytes += count;
        });
        stream->connect(QStringLiteral("other.monitor"), 1280, true);
        stream->waitUntilReady();
    }

    void stop()
    {
        {
            // The stream goes first because it belongs to the connection. The inner scope releases
            // the lock before the connection it refers to is destroyed.
            PulseLock lock(*connection);
            stream.reset();
        }
        connection.reset();
    }

    std::unique_ptr<PulseConnection> connection;
    std::unique_ptr<PulseRecordStream> stream;
    std::atomic<qint64> bytes = 0;
    std::atomic<std::thread::id> thread{};
};

TEST(PulseConnection, CaptureConnectionsShareOneLoopThatOutlivesEachOfThem)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection player(QStringLiteral("tavik-tests"));
    player.connect();
    PulsePlaybackStream playback(player, QStringLiteral("tone"));
    playback.open(QStringLiteral("other"));

    CaptureRecording first, second;
    first.start();
    second.start();
    playback.write(sineFloat32(8000, 440, 0.5f));
    playback.drain();
    // Checked before the threads are compared: without any data both ids would still be empty, and
    // two empty ids are equal.
    ASSERT_GT(first.bytes.load(), 0);
    ASSERT_GT(second.bytes.load(), 0);
    EXPECT_EQ(first.thread.load(), second.thread.load()) << "both are read by one loop thread";

    // The first one gone, the loop goes on for the second.
    first.stop();
    // Read once the first recording has stopped, so that the growth measured below belongs to the
    // second tone: at least 16000 of its 32000 bytes.
    const qint64 before = second.bytes.load();
    playback.write(sineFloat32(8000, 440, 0.5f));
    playback.drain();
    EXPECT_GT(second.bytes.load(), before + 8000 * 4 / 2);
    second.stop();

    // A later capture starts a loop of its own once the last one has ended.
    CaptureRecording third;
    third.start();
    playback.write(sineFloat32(4000, 440, 0.5f));
    playback.drain();
    EXPECT_GT(third.bytes.load(), 0);
    third.stop();
    playback.close();
}

// Whether the test server lists a record stream of that media name, asked as another client.
bool serverListsRecordStream(const QString &name)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
    // No answer counts as still listed, so the caller goes on asking instead of passing without
    // proof.
    if (!pactl.waitForFinished(10000))
        return true;
    // The closing quote is part of the match, so a longer name with the same beginning does not
    // count.
    return QString::fromUtf8(pactl.readAllStandardOutput()).contains(u"media.name = \""_s + name + u'"');
}

TEST(PulseStreams, ARecordStreamGoneBeforeTheServerMadeItEndsOnceMade)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection connection(QStringLiteral("tavik-tests"));
    connection.connect();
    const QString name = QStringLiteral("tavik-gone-while-made");
    {
        // The lock keeps the server's answer from being read: the stream is still being made.
        PulseLock lock(connection);
        // Declared after the lock and therefore destroyed before it is released, while the
        // server's answer is still unread.
        PulseRecordStream stream(connection, name, PulseStreamFormat{});
        stream.connect(QStringLiteral("other.monitor"), 1280, true);
        ASSERT_EQ(stream.state(), PulseRecordStream::State::connecting);
    }
    // Answers come in order: after two more round trips the server has made the stream and heard
    // whatever was asked of it once it was made.
    for (int i = 0; i < 2; ++i) {
        // Taken anew in each round, so that the loop can run between the two.
        PulseLock lock(connection);
        (void)PulseIntrospection::sources(connection);
    }
    // Asked repeatedly, because the server may need a moment to drop the stream from its list.
    EXPECT_TRUE(tavik::test::waitUntil([&] { return !serverListsRecordStream(name); }))
        << "the stream records on for a connection that still lives";
}

TEST(PulseStreams, PlaybackOnAMissingSinkFails)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection connection(QStringLiteral("tavik-tests"));
    connection.connect();
    PulsePlaybackStream playback(connection, QStringLiteral("nowhere"));
    // PipeWire's session manager sends a stream whose sink is missing to the default one instead;
    // tavik plays on the default output anyway.
    if (tavik::test::soundServerIsPipeWire())
        EXPECT_NO_THROW(playback.open(QStringLiteral("no-such-sink")));
    else
        EXPECT_THROW(playback.open(QStringLiteral("no-such-sink")), PulseError);
}

} // namespace

namespace {

// Runs `call` against a server that has hung, expecting a timeout error well before the watchdog
// of HungServerScope would let it return.
void expectTimeoutOnHungServer(tavik::test::PrivatePulseServer &server, const std::function<void()> &call)
{
    // Far beyond the call's own time-out, so that a loaded machine never reaches it while a call
    // that waited for the server always does.
    constexpr int watchdogMs = 30000;
    // Started before the server hangs and read after it goes on, so the time covers the whole
    // call. A call that returned only when the watchdog woke the server would reach 30000 ms and
    // fail the check.
    QElapsedTimer elapsed;
    elapsed.start();
    {
        const tavik::test::HungServerScope hung(server, watchdogMs);
        try {
            call();
            ADD_FAILURE() << "the call succeeded on a hung server";
        } catch (const PulseError &error) {
            // Another error, such as a refused connection, would mean that the call failed without
            // waiting at all.
            EXPECT_EQ(error.code(), PA_ERR_TIMEOUT) << error.description().toStdString();
        }
    }
    EXPECT_LT(elapsed.elapsed(), watchdogMs) << "the call waited for the hung server";
}

// Each block connects while the server still answers and hangs it only for the call under test. It
// takes a new connection, because one that has timed out is no longer ready.
TEST(PulseConnection, EveryBlockingCallGivesUpOnAHungServer)
{
    tavik::test::PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";

    {
        SCOPED_TRACE("listing");
        PulseConnection connection(QStringLiteral("tavik-tests"), server.server());
        connection.connect(2s);
        expectTimeoutOnHungServer(server, [&] {
            PulseLock lock(connection);
            PulseIntrospection::sources(connection);
        });
        // A server that hung once is not trusted again.
        PulseLock lock(connection);
        EXPECT_FALSE(connection.isReady());
    }
    {
        SCOPED_TRACE("record stream start");
        PulseConnection connection(QStringLiteral("tavik-tests"), server.server());
        connection.connect(2s);
        expectTimeoutOnHungServer(server, [&] {
            PulseLock lock(connection);
            PulseRecordStream stream(connection, QStringLiteral("hung"), PulseStreamFormat{});
            stream.connect(QStringLiteral("mic"), 3200, true);
            stream.waitUntilReady();
        });
    }
    {
        SCOPED_TRACE("playback open");
        PulseConnection connection(QStringLiteral("tavik-tests"), server.server());
        connection.connect(2s);
        PulsePlaybackStream stream(connection, QStringLiteral("hung"));
        expectTimeoutOnHungServer(server, [&] { stream.open(QStringLiteral("sink")); });
    }
    {
        SCOPED_TRACE("playback write and drain");
        PulseConnection connection(QStringLiteral("tavik-tests"), server.server());
        connection.connect(2s);
        PulsePlaybackStream stream(connection, QStringLiteral("hung"));
        // Opened before the hang, so that only writing and draining meet the silent server.
        stream.open(QStringLiteral("sink"));
        expectTimeoutOnHungServer(server, [&] {
            // Five writes of one second each. Whichever write, or the drain after them, first has
            // to wait for the server is expected to time out.
            const QByteArray second = sineFloat32(16000, 440, 0.2f);
            for (int i = 0; i < 5; ++i)
                stream.write(second);
            stream.drain();
        });
    }
}

TEST(PulseStreams, ClosingAPlaybackStreamReleasesAWriterThatWaitsForAHungServer)
{
    tavik::test::PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";
    PulseConnection connection(QStringLiteral("tavik-tests"), server.server());
    connection.connect(2s);
    PulsePlaybackStream stream(connection, QStringLiteral("hung"));
    stream.open(QStringLiteral("sink"));

    constexpr int watchdogMs = 30000;
    // Declared after the stream and the connection, so it is destroyed first and the server runs
    // again before they are taken down.
    const tavik::test::HungServerScope hung(server, watchdogMs);
    std::atomic<bool> ended = false;
    std::thread writer([&] {
        // An exception leaving the thread's function would end the whole program. A write cut
        // short by the close may throw or return, and both are accepted.
        try {
            const QByteArray second = sineFloat32(16000, 440, 0.2f);
            for (int i = 0; i < 5; ++i)
                stream.write(second);
        } catch (const PulseError &) {
        }
        ended = true;
    });
    // Gives the writer time to fill the buffer and start waiting before the stream is closed under
    // it.
    QThread::msleep(300);
    QElapsedTimer elapsed;
    elapsed.start();
    stream.close();
    writer.join();
    EXPECT_TRUE(ended);
    // Half the watchdog's time shows that the close released the writer, not the server coming
    // back.
    EXPECT_LT(elapsed.elapsed(), watchdogMs / 2) << "the writer kept waiting after the stream was closed";
}

} // namespace
