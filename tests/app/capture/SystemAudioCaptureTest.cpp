#include "app/capture/SystemAudioCapture.h"
#include "app/capture/CapturePermissions.h"
#include "core/async/CancelToken.h"
#include "core/audio/AudioMath.h"
#include "core/util/Clock.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulsePlaybackStream.h"

#include "AwaitTask.h"
#include "CaptureTestSupport.h"
#include "LogCapture.h"
#include "PulseTestServer.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

using namespace tavik;
using namespace tavik::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tavik {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CaptureApp. It makes a failed comparison print readable fields, also for apps inside a vector.
void PrintTo(const CaptureApp &app, std::ostream *out)
{
    *out << "{" << app.id << ", " << app.name.toStdString() << ", " << app.bundleID.toStdString() << ", "
         << CaptureApplicationCategories::rawValue(app.category).toStdString() << "}";
}
} // namespace tavik

namespace {

// Adds the signal transitions to what the base recorder keeps, under the same inherited mutex, so
// that callbacks can write while the test reads.
struct SystemRecorder : CaptureRecorder {
    std::vector<SystemCaptureSignalTransition> transitions;
    void transition(const SystemCaptureSignalTransition &t)
    {
        QMutexLocker lock(&mutex);
        transitions.push_back(t);
    }
    // Returns a copy made under the lock: the caller may loop over it while further transitions
    // are appended.
    std::vector<SystemCaptureSignalTransition> transitionsSoFar() const
    {
        QMutexLocker lock(&mutex);
        return transitions;
    }
};

// Hands back the task of start itself. The four callbacks hold r by reference, so r must stay
// alive for as long as the capture can deliver anything.
QCoro::Task<CaptureApp> startOn(SystemAudioCapture &capture, qint32 pid, qint64 chunkMs, SystemRecorder &r)
{
    return capture.start(
        pid, chunkMs, [&r](float l) { r.level(l); }, [&r](const AudioChunk &c) { r.chunk(c); },
        [&r](const SystemCaptureSignalTransition &t) { r.transition(t); }, [&r](const QString &e) { r.error(e); });
}

// Makes mono 32-bit float samples at 16 kHz, 4 bytes a frame, at half scale: 1600 frames are 6400
// bytes and 100 ms. The phase starts at zero on each call, so pieces join without a click only
// when they hold whole cycles, as 1600 frames do at 440 Hz (44 cycles) and at 3000 Hz (300
// cycles).
QByteArray tone(int frames, double frequency)
{
    QByteArray bytes(frames * 4, '\0');
    auto *samples = reinterpret_cast<float *>(bytes.data());
    for (int i = 0; i < frames; ++i)
        samples[i] = 0.5f * float(std::sin(2 * M_PI * frequency * i / 16000.0));
    return bytes;
}

qint32 ownPid()
{
    return qint32(QCoreApplication::applicationPid());
}

// Waits until the server lists a playback stream of `pid` (paplay needs a moment to connect).
bool waitForApp(qint32 pid)
{
    return waitUntil([pid] {
        // Grants everything, so that a poll answering false means the process is not listed yet
        // and not that access was refused.
        class Always final : public CapturePermissions {
        public:
            MicrophoneAuthorization microphoneAuthorization() const override
            {
                return MicrophoneAuthorization::authorized;
            }
            QCoro::Task<bool> requestMicrophoneAccess() override { co_return true; }
            bool screenCapturePreflight() const override { return true; }
            bool requestScreenCaptureAccess() override { return true; }
        } permissions;
        for (const CaptureApp &app : awaitTask(SystemAudioCapture::apps({}, permissions)))
            if (app.id == pid)
                return true;
        return false;
    });
}

// This process plays a stream too, since its absence from the list would prove nothing if it were
// silent. The notes client is started before the zoom client, yet zoom is expected first: the
// category decides the order, not the time of connecting.
TEST(SystemAudioCaptureApps, ListsPlayingClientsByProcessRecommendedFirstWithoutThisProcess)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient notes(u"speech.wav"_s, u"other"_s, u"Notes Player"_s);
    PaplayClient zoom(u"speech.wav"_s, u"meeting"_s, u"Zoom Meeting"_s);
    PulseConnection own(u"tavik-tests"_s);
    own.connect();
    PulsePlaybackStream ownStream(own, u"own sound"_s);
    ownStream.open(u"meeting"_s);
    ownStream.write(tone(1600, 440));
    ASSERT_TRUE(waitForApp(qint32(notes.pid())) && waitForApp(qint32(zoom.pid())));

    const std::vector<CaptureApp> apps = awaitTask(SystemAudioCapture::apps());
    // Other programs may be playing on the same server, so the list is narrowed to the two
    // clients. Their relative order is kept, which lets the comparison below check the sorting as
    // well.
    std::vector<CaptureApp> ours;
    for (const CaptureApp &app : apps) {
        EXPECT_NE(app.id, ownPid()) << "this process is listed";
        if (app.id == qint32(zoom.pid()) || app.id == qint32(notes.pid()))
            ours.push_back(app);
    }
    // paplay is pacat under another name: its binary names it.
    const std::vector<CaptureApp> expected = {
        {qint32(zoom.pid()), u"Zoom Meeting"_s, u"pacat"_s, CaptureApplicationCategory::recommended},
        {qint32(notes.pid()), u"Notes Player"_s, u"pacat"_s, CaptureApplicationCategory::other},
    };
    EXPECT_EQ(ours, expected);
}

// Two clients play different tones at once and only one is chosen, so a wrong stream shows up as 3
// kHz power in the chunks.
TEST(SystemAudioCapture, CapturesTheChosenClientAloneAndFlushesTheTail)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient meeting(u"tone440.wav"_s, u"meeting"_s, u"Meeting Client"_s);
    PaplayClient other(u"tone3000.wav"_s, u"other"_s, u"Other Client"_s);
    ASSERT_TRUE(waitForApp(qint32(meeting.pid())) && waitForApp(qint32(other.pid())));

    SystemAudioCapture capture;
    SystemRecorder r;
    const CaptureApp app = awaitTask(startOn(capture, qint32(meeting.pid()), 500, r));
    EXPECT_EQ(app.id, qint32(meeting.pid()));
    EXPECT_EQ(app.name, u"Meeting Client"_s);
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 3; }));
    // Lets part of the next 500 ms chunk build up, so that stop(true) has a remainder to return.
    QThread::msleep(200);
    const std::optional<AudioChunk> tail = awaitTask(capture.stop(true));

    const auto chunks = r.chunksSoFar();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].source, u"system"_s);
        // Numbers count from 1 and times from 0: the third chunk (i = 2) has seq 3 and starts at
        // 1000 ms. A full chunk is 500 ms x 16 samples x 2 bytes = 16000 bytes.
        EXPECT_EQ(chunks[i].seq, qint64(i + 1));
        EXPECT_EQ(chunks[i].startMs, qint64(i) * 500);
        EXPECT_EQ(chunks[i].pcm16.size(), 16000);
    }
    // The meeting client's 440 Hz at half scale, nothing of the other client's 3 kHz: the two
    // would sum above half scale and leave 3 kHz power.
    const HalfScaleTone expected;
    // The first chunk is left out because it can include the moment at which the capture joins the
    // stream, where the level may not be steady.
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_GE(peakOf(chunks[i].pcm16), expected.peakMin) << "chunk " << i + 1;
        EXPECT_LE(peakOf(chunks[i].pcm16), expected.peakMax) << "chunk " << i + 1;
        EXPECT_GT(tonePower(chunks[i].pcm16, 440), 1000 * tonePower(chunks[i].pcm16, 3000)) << "chunk " << i + 1;
    }
    ASSERT_TRUE(tail.has_value());
    // The tail carries on the numbering and the timeline of the delivered chunks: after three of
    // them it has seq 4. It must be shorter than 16000 bytes, since a full chunk would have gone
    // to the callback instead.
    EXPECT_EQ(tail->seq, qint64(chunks.size() + 1));
    EXPECT_EQ(tail->startMs, chunks.back().endMs);
    EXPECT_GT(tail->pcm16.size(), 0);
    EXPECT_LT(tail->pcm16.size(), 16000);

    const auto transitions = r.transitionsSoFar();
    ASSERT_FALSE(transitions.empty());
    // The first signal clears no earlier warning, hence the empty optional; the silence test below
    // shows the other case.
    EXPECT_EQ(transitions.front(), SystemCaptureSignalTransition::becameActive(std::nullopt));
    EXPECT_TRUE(r.errorsSoFar().isEmpty());
    EXPECT_FALSE(r.levelsSoFar().empty());

    // Stopped, it delivers nothing more, and a second stop has nothing to return.
    const std::size_t count = r.chunkCount();
    QThread::msleep(200);
    EXPECT_EQ(r.chunkCount(), count);
    EXPECT_FALSE(awaitTask(capture.stop(true)).has_value());
}

TEST(SystemAudioCapture, FollowsAClientThatClosesAndReopensItsStreamAndMixesTwoStreams)
{
    TAVIK_REQUIRE_PULSE();
    // This process plays the part of the application: it may close and reopen its streams at will.
    PulseConnection client(u"tavik-tests player"_s);
    client.connect();
    auto first = std::make_unique<PulsePlaybackStream>(client, u"first"_s);
    first->open(u"meeting"_s);
    // A process without a stream is refused by start, so the first stream has to exist and hold
    // audio before the capture begins.
    first->write(tone(1600, 440));

    SystemAudioCapture capture;
    SystemRecorder r;
    // Created before the start, so that the attachment of the first stream is among the lines
    // counted at the end.
    LogCapture log;
    awaitTask(startOn(capture, ownPid(), 200, r));
    first->write(tone(8000, 440));
    // Draining lets the written half second (8000 frames) play out before the stream is destroyed;
    // without it the end of the tone could be cut off and never reach the capture.
    first->drain();
    first.reset();
    QThread::msleep(300);

    // A new stream, and a second one beside it: both are picked up and mixed.
    PulsePlaybackStream second(client, u"second"_s);
    PulsePlaybackStream third(client, u"third"_s);
    second.open(u"meeting"_s);
    third.open(u"other"_s);
    // Two seconds: on a loaded machine attaching a stream can take the better part of one.
    for (int i = 0; i < 20; ++i) {
        // Feeding both streams in turns of 100 ms keeps them level with each other, so that their
        // tones overlap in time; 20 rounds of 1600 frames give each stream its two seconds.
        second.write(tone(1600, 3000));
        third.write(tone(1600, 440));
    }
    second.drain();
    third.drain();
    awaitTask(capture.stop(true));

    const auto chunks = r.chunksSoFar();
    bool heardFirst = false, heardMix = false;
    // One matching chunk is enough for each flag, so silent chunks around the reopening do no
    // harm. For the first stream 440 Hz must outweigh 3 kHz a thousandfold; for the mix both must
    // be strong within the same chunk, which rules out streams heard one after the other.
    for (const AudioChunk &chunk : chunks) {
        const double low = tonePower(chunk.pcm16, 440), high = tonePower(chunk.pcm16, 3000);
        heardFirst = heardFirst || (low > 1e12 && high < low / 1000);
        heardMix = heardMix || (low > 1e12 && high > 1e12);
    }
    EXPECT_TRUE(heardFirst) << "the first stream was not captured";
    EXPECT_TRUE(heardMix) << "the reopened streams were not captured together";
    for (std::size_t i = 0; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].seq, qint64(i + 1));
    // One attachment for each of the three streams is the minimum; more are allowed.
    EXPECT_GE(log.lines().filter(u"system audio stream attached"_s).size(), 3);
    EXPECT_TRUE(r.errorsSoFar().isEmpty());
}

// Plays a short tone, then leaves the capture without any stream until the silence warning comes,
// and finally plays again to see that same warning cleared.
TEST(SystemAudioCapture, LastingSilenceRaisesTheWarningAndSignalClearsIt)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection client(u"tavik-tests player"_s);
    client.connect();
    auto stream = std::make_unique<PulsePlaybackStream>(client, u"brief"_s);
    stream->open(u"meeting"_s);
    stream->write(tone(1600, 440));

    SystemAudioCapture capture;
    SystemRecorder r;
    awaitTask(startOn(capture, ownPid(), 1000, r));
    stream->write(tone(3200, 440));
    stream->drain();
    stream.reset(); // the application falls silent and keeps no stream open

    // Searches the whole history rather than its last entry, so the wait ends as soon as a warning
    // has been raised at any point.
    const auto warned = [&] {
        for (const auto &t : r.transitionsSoFar())
            if (t.kind == SystemCaptureSignalTransition::Kind::warningActivated)
                return true;
        return false;
    };
    // The warning needs five seconds of silence, so this wait gets 30 seconds to leave room for a
    // slow machine.
    ASSERT_TRUE(waitUntil(warned, 30000)) << "no warning after lasting silence";
    const auto transitions = r.transitionsSoFar();
    EXPECT_EQ(transitions.front(), SystemCaptureSignalTransition::becameActive(std::nullopt));
    // Raised by the buffer that takes the silent run to 5 s; buffers vary in length, so a little over.
    ASSERT_EQ(transitions.back().kind, SystemCaptureSignalTransition::Kind::warningActivated);
    const qint64 warnedAfterMs = transitions.back().warning->durationMs;
    EXPECT_GE(warnedAfterMs, 5000);
    EXPECT_LT(warnedAfterMs, 5050);
    // Silence kept the timeline going: chunks went on while nothing played.
    EXPECT_GE(r.chunkCount(), 5u);
    // After 5 s of silence the latest full chunk of 1000 ms lies wholly inside the silent run, so
    // not one sample of the tone is left in it.
    EXPECT_TRUE(allZero(r.chunksSoFar().back().pcm16));

    PulsePlaybackStream back(client, u"back"_s);
    back.open(u"meeting"_s);
    back.write(tone(3200, 440));
    // Looks at the last transition only: the first one is of the same kind, and a search through
    // all of them would succeed at once.
    ASSERT_TRUE(waitUntil([&] {
        return r.transitionsSoFar().back().kind == SystemCaptureSignalTransition::Kind::becameActive;
    })) << "the warning was not cleared by signal";
    // The transition carries the warning it ends, with the duration it was raised with. A warning
    // raised at 5010 ms comes back as 5010 ms, however long the silence went on afterwards.
    EXPECT_EQ(
        r.transitionsSoFar().back(),
        SystemCaptureSignalTransition::becameActive(SystemCaptureSignalWarning::sustainedExactZero(warnedAfterMs)));
    back.drain();
    awaitTask(capture.stop(false));
}

// The longest run of samples near zero, in frames.
qsizetype longestQuiet(const std::vector<AudioChunk> &chunks)
{
    // The run is carried from one chunk to the next, so a gap across a border counts as one: 800
    // quiet frames at the end of a chunk and 900 at the start of the next give 1700.
    qsizetype longest = 0, run = 0;
    for (const AudioChunk &chunk : chunks) {
        // Samples are two bytes each; the bound i + 1 keeps a stray last byte from being read as
        // half a sample.
        for (qsizetype i = 0; i + 1 < chunk.pcm16.size(); i += 2) {
            // Widening to int first keeps the absolute value of -32768 in range. A strong 3 kHz
            // tone does not add up to a run by its zero crossings: at 16 kHz neighbouring samples
            // lie 67.5 degrees apart, so two in a row cannot both be near zero.
            run = std::abs(int(qFromLittleEndian<qint16>(chunk.pcm16.constData() + i))) < 50 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

TEST(SystemAudioCapture, AudioHandedOverLateAfterABusySecondIsKept)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient player(u"tone3000-30s.wav"_s, u"meeting"_s, u"Meeting Client"_s);
    ASSERT_TRUE(waitForApp(qint32(player.pid())));
    SystemAudioCapture capture;
    SystemRecorder r;
    awaitTask(startOn(capture, qint32(player.pid()), 200, r));
    // Five chunks of 200 ms put the capture a second into steady running before its thread is held
    // up.
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 5; }));
    {
        // The captures' loop thread is kept busy for a second: the server hands the application's
        // audio of that second over late, all at once.
        PulseConnection busy(u"tavik-tests busy"_s, {}, PulseConnection::LoopThread::sharedForCapture);
        busy.connect();
        // Declared after the connection, so it is released before the connection is torn down at
        // the end of the block.
        PulseLock lock(busy);
        QThread::msleep(1000);
    }
    // Counted once the lock is gone. Ten more chunks cover 2 s, longer than the busy second, so
    // the late audio and what follows it are both in the recording.
    const std::size_t before = r.chunkCount();
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= before + 10; }));
    awaitTask(capture.stop(false));

    // After the player's start, the tone goes on without a gap where the busy second was.
    const auto chunks = r.chunksSoFar();
    // Skips 600 ms of start-up. At least 15 chunks have arrived by now, so the offset of 3 stays
    // within the vector.
    const std::vector<AudioChunk> body(chunks.begin() + 3, chunks.end());
    // The limit of 1600 frames is 100 ms, as 16 frames make a millisecond. Losing the whole busy
    // second would show as about 16000 frames, or 1000 ms.
    EXPECT_LT(longestQuiet(body), 1600) << "a gap of " << longestQuiet(body) / 16 << " ms";
    EXPECT_TRUE(r.errorsSoFar().isEmpty());
}

TEST(SystemAudioCapture, FollowsTheApplicationPausingAndResumingItsStream)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection client(u"tavik-tests player"_s);
    client.connect();
    PulsePlaybackStream stream(client, u"pausing"_s);
    stream.open(u"meeting"_s);
    stream.write(tone(3200, 440));

    SystemAudioCapture capture;
    SystemRecorder r;
    LogCapture log;
    awaitTask(startOn(capture, ownPid(), 200, r));
    stream.write(tone(3200, 440));
    stream.setCorked(true);
    // The pause is taken from the log because the recorder alone could not tell a paused stream
    // from one that merely plays silence.
    ASSERT_TRUE(waitUntil([&] { return log.contains(u"system audio stream paused"_s); }));
    // Silence stands in for the paused stream.
    ASSERT_TRUE(waitUntil([&] {
        // One snapshot serves both tests, and the check for empty comes first because back() on an
        // empty vector is undefined.
        const auto chunks = r.chunksSoFar();
        return !chunks.empty() && allZero(chunks.back().pcm16);
    }));
    stream.setCorked(false);
    stream.write(tone(3200, 440));
    ASSERT_TRUE(waitUntil([&] { return log.contains(u"system audio stream resumed"_s); }));
    awaitTask(capture.stop(false));
    EXPECT_TRUE(r.errorsSoFar().isEmpty());
}

// This process has a playing stream, so the second refusal can come only from the 5 ms chunk
// duration and not from an unknown application.
TEST(SystemAudioCapture, RefusesAnUnknownProcessAndABadChunkDuration)
{
    TAVIK_REQUIRE_PULSE();
    PulseConnection client(u"tavik-tests player"_s);
    client.connect();
    PulsePlaybackStream stream(client, u"present"_s);
    stream.open(u"meeting"_s);
    stream.write(tone(1600, 440));

    SystemAudioCapture capture;
    SystemRecorder r;
    try {
        awaitTask(startOn(capture, 999999, 500, r));
        ADD_FAILURE() << "started on a process without streams";
    } catch (const SystemAudioCaptureError &error) {
        EXPECT_EQ(error, SystemAudioCaptureError::appNotFound());
    }
    EXPECT_THROW(awaitTask(startOn(capture, ownPid(), 5, r)), AudioMathError);
    // Nothing was left running by either failure.
    EXPECT_FALSE(awaitTask(capture.stop(true)).has_value());
    QThread::msleep(100);
    EXPECT_EQ(r.chunkCount(), 0u);
}

// Uses a server of its own, because it gets killed and the other tests must keep theirs.
TEST(SystemAudioCapture, TheServerGoingAwayEndsTheCaptureThroughOnErrorOnce)
{
    PrivatePulseServer server;
    ASSERT_TRUE(server.isRunning()) << "a private pulseaudio could not be started";
    const QString fixture = audioFixture(u"tone440.wav"_s);
    // Checked up front: without the fixture paplay would play nothing, and the retry loop below
    // would run into its timeout without saying why.
    ASSERT_TRUE(QFileInfo::exists(fixture)) << "missing fixture " << fixture.toStdString();
    PaplayClient player(u"tone440.wav"_s, u"sink"_s, u"Meeting Client"_s, server.server());

    SystemAudioCapture capture(server.server());
    SystemRecorder r;
    ASSERT_TRUE(waitUntil([&] {
        // The start itself serves as the poll: the same capture object is started again after each
        // refusal until the player is listed. Exceptions of another type are not caught here and
        // fail the test.
        try {
            awaitTask(startOn(capture, qint32(player.pid()), 200, r));
            return true;
        } catch (const SystemAudioCaptureError &) {
            return false; // paplay has not connected yet
        }
    }));
    ASSERT_TRUE(waitUntil([&] { return r.chunkCount() >= 1; }));

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !r.errorsSoFar().isEmpty(); }, 30000)) << "no error after the server died";
    // Leaves time for a second report to arrive, which the count of exactly one would then catch.
    QThread::msleep(100);
    const QStringList errors = r.errorsSoFar();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(u"会议软件音频已停止: "_s)) << errors[0].toStdString();

    // Capturing begins only now, so the line found below was written by the stop and not when the
    // server died.
    LogCapture log;
    awaitTask(capture.stop(true)); // returns instead of hanging on the dead server
    EXPECT_TRUE(log.contains(u"consuming terminal state"_s));
}

// Keeps every thread of the global pool busy until released, so that work started meanwhile has
// not finished when its caller looks: a start that finds its load already done goes on without
// waiting, which a loaded machine makes likely.
class GlobalPoolHold {
public:
    // Starts one blocking job per pool thread and returns only when all of them are running. Jobs
    // already in the pool have to finish first, so nothing that waits on this thread may occupy
    // it.
    GlobalPoolHold()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        m_threads = pool->maxThreadCount();
        for (int i = 0; i < m_threads; ++i) {
            // Each job owns a share of the gates, so the semaphores outlive this object while a
            // worker is still waking from them.
            pool->start([gates = m_gates] {
                gates->started.release();
                gates->released.acquire();
            });
        }
        m_gates->started.acquire(m_threads);
    }
    // Frees the pool also when a test leaves its scope early; otherwise the workers would stay
    // blocked for later tests.
    ~GlobalPoolHold() { release(); }
    // Safe to repeat: with 8 threads the first call releases 8 permits and sets the count to 0,
    // and the destructor's call then releases none.
    void release() { m_gates->released.release(std::exchange(m_threads, 0)); }

private:
    struct Gates {
        QSemaphore started;
        QSemaphore released;
    };
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
    int m_threads = 0;
};

TEST(SystemAudioCapture, DestroyedWhileItStartsTouchesNothingOfItAfterwards)
{
    TAVIK_REQUIRE_PULSE();
    PaplayClient player(u"tone440.wav"_s, u"meeting"_s, u"Meeting Client"_s);
    ASSERT_TRUE(waitForApp(qint32(player.pid())));
    // Once with a fresh connection made during the start, once with the connection of an earlier
    // capture (quit during a preview start).
    for (const bool warm : {false, true}) {
        SCOPED_TRACE(warm ? "warm" : "cold");
        auto capture = std::make_unique<SystemAudioCapture>();
        SystemRecorder r;
        if (warm) {
            awaitTask(startOn(*capture, qint32(player.pid()), 200, r));
            awaitTask(capture->stop(false));
        }
        // Taken after the warm-up capture has started and stopped, since awaiting those with all
        // pool threads blocked could wait forever.
        GlobalPoolHold hold;
        // A QCoro task runs at once up to its first suspension, so the start is already under way
        // when the capture is destroyed in the next step. Only then is the pool released, and the
        // start resumes without its object.
        QCoro::Task<CaptureApp> starting = startOn(*capture, qint32(player.pid()), 200, r);
        capture.reset();
        hold.release();
        EXPECT_THROW(awaitTask(std::move(starting)), CancelledError);
        // Gives late callbacks and queued events a chance to run while the recorder still exists,
        // so that a touch of the destroyed capture would show here.
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
}

// Refuses everything and counts the explicit requests for screen capture access.
class DeniedPermissions final : public CapturePermissions {
public:
    MicrophoneAuthorization microphoneAuthorization() const override { return MicrophoneAuthorization::denied; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return false; }
    bool screenCapturePreflight() const override { return false; }
    bool requestScreenCaptureAccess() override
    {
        ++requests;
        return false;
    }
    int requests = 0;
};

TEST(SystemAudioCapturePermission, ADeniedPermissionBlocksListingAndStarting)
{
    DeniedPermissions denied;
    EXPECT_THROW(awaitTask(SystemAudioCapture::apps({}, denied)), SystemAudioCaptureError);
    SystemAudioCapture capture({}, denied, Clock::system());
    SystemRecorder r;
    try {
        // This process has no stream in this test, so getting the permission error rather than
        // appNotFound shows that the permission is looked at first.
        awaitTask(startOn(capture, ownPid(), 500, r));
        ADD_FAILURE() << "started without the permission";
    } catch (const SystemAudioCaptureError &error) {
        EXPECT_EQ(error, SystemAudioCaptureError::screenCapturePermissionDenied());
    }
    EXPECT_FALSE(SystemAudioCapture::requestScreenCaptureAccess(denied));
    // Exactly one request, made by the call above: listing and starting were refused without
    // asking the user.
    EXPECT_EQ(denied.requests, 1);
    EXPECT_TRUE(SystemAudioCapture::requestScreenCaptureAccess(CapturePermissions::system()));
}

} // namespace
