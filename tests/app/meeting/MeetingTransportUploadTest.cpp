// The audio upload and its acknowledgements on virtual time: a scripted channel that records what
// was sent and hands out status messages, and a delegate that records what it was told.
#include "AwaitTask.h"
#include "LogCapture.h"
#include "RecordingTransportDelegate.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "core/async/Wake.h"
#include "core/util/Clock.h"
#include "core/util/Error.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using test::RecordingDelegate;

namespace {

// A concrete Error with a chosen text. The text reappears in what the transport reports: "socket
// closed" thrown from a send reaches the delegate as "audio-send socket closed".
class ScriptedError final : public Error {
public:
    explicit ScriptedError(QString description) : Error(std::move(description)) {}
};

// Both texts are compared for equality with what the transport's owner shows, so they must match
// the application's wording to the letter. Otherwise the checks that expect zero notices would
// pass without proving anything.
const QString captionDelay = u"实时字幕延迟，正在追赶音频"_s;
const QString backlogWarning = u"音频上传延迟，正在后台追赶"_s;

// Sends complete at once unless held or told to fail; received messages come from a queue.
class ScriptedChannel final : public RealtimeChannel {
public:
    void close(QWebSocketProtocol::CloseCode) override
    {
        // Set before the wake, so that a receiver resumed by it finds the flag and throws instead
        // of waiting again.
        closed = true;
        if (arrival)
            arrival->wake();
    }
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override
    {
        // Queued messages go out before a close or a scripted failure is looked at. A test can
        // therefore set receiveFailure, deliver one last message, and have both take effect in
        // that order.
        while (incoming.empty()) {
            if (closed)
                throw ScriptedError(u"channel closed"_s);
            if (receiveFailure)
                throw ScriptedError(*receiveFailure);
            Wake wake;
            // Points into this coroutine's own frame, so it is cleared as soon as the wait is
            // over. There is room for one waiting receiver at a time.
            arrival = &wake;
            co_await wake.woken();
            arrival = nullptr;
        }
        AudioStatusMessage message = incoming.front();
        incoming.pop_front();
        co_return message;
    }
    QCoro::Task<SubtitleMessage> receiveSubtitle() override { co_return SubtitleHeartbeat{}; }
    QCoro::Task<void> sendAudio(QString meetingID, AudioChunk chunk) override
    {
        // Recorded before any wait, so sent lists the order in which sends begin; a held send is
        // already in it.
        sent.append(chunk.source + u":"_s + QString::number(chunk.seq));
        meetings.insert(meetingID);
        ++sending;
        maxConcurrentSends = std::max(maxConcurrentSends, sending);
        if (holdSends) {
            Wake wake;
            held.push_back(&wake);
            co_await wake.woken();
        }
        // Counted down before the failure is thrown, so a failed send does not stay in the
        // concurrency count.
        --sending;
        // Looked at after the hold, so a test can decide that a send already under way will fail.
        // The text is cleared before the throw, which lets the following send succeed.
        if (failNextSend) {
            const QString failure = *failNextSend;
            failNextSend.reset();
            throw ScriptedError(failure);
        }
    }

    void prepareAudio(const AudioChunk &chunk) override
    {
        // Asked again for a chunk under way, the real channel does nothing.
        const QString key = chunk.source + u":"_s + QString::number(chunk.seq);
        if (!prepared.contains(key))
            prepared.append(key);
    }

    void deliver(AudioStatusMessage message)
    {
        // Queued before the wake, so the resumed receiver finds the message; with no receiver
        // waiting it stays for the next call.
        incoming.push_back(std::move(message));
        if (arrival)
            arrival->wake();
    }
    void releaseSends()
    {
        // A woken sender can finish at once and the next send can add its own Wake during this
        // loop. Hence the entry is popped before it is woken, and the queue is tested afresh on
        // every turn.
        while (!held.empty()) {
            Wake *wake = held.front();
            held.pop_front();
            wake->wake();
        }
    }

    QStringList sent;
    QStringList prepared;
    // A set, so that comparing it with a single ID also shows that no send used another one.
    QSet<QString> meetings;
    int sending = 0;
    int maxConcurrentSends = 0;
    bool holdSends = false;
    // The Wakes belong to suspended sendAudio frames; an entry is valid until its send is resumed.
    std::deque<Wake *> held;
    std::optional<QString> failNextSend;
    // Unlike failNextSend this is not cleared when thrown, so later receives on an empty queue
    // fail as well.
    std::optional<QString> receiveFailure;
    std::deque<AudioStatusMessage> incoming;
    Wake *arrival = nullptr;
    bool closed = false;
};

// Omitted arguments stay nullopt, not empty or zero, so tests can build acknowledgements that lack
// a source or a sequence number.
AudioStatusMessage status(std::optional<QString> type, std::optional<QString> source = std::nullopt,
                          std::optional<qint64> seq = std::nullopt, std::optional<QString> message = std::nullopt)
{
    AudioStatusMessage m;
    m.type = std::move(type);
    m.source = std::move(source);
    m.seq = seq;
    m.message = std::move(message);
    return m;
}

AudioStatusMessage archived(const QString &source, qint64 seq)
{
    return status(u"archived"_s, source, seq);
}

// Gives each test a live meeting "m-1", an open upload, and one scripted audio channel with no
// second channel beside it. Time moves when a test advances the clock, and the delegate and the
// log hold the results.
class MeetingTransportUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some expected log lines are debug output, which has to be enabled for the capture to see
        // them. The rule applies to the whole process, not just to this fixture.
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        auto owned = std::make_unique<ScriptedChannel>();
        // The raw pointer is taken before ownership moves to the transport; it is how the tests go
        // on scripting the channel.
        channel = owned.get();
        transport.adoptChannels(std::move(owned), nullptr);
        // One-second chunks give the numbers the tests below count on: a window of 4, a warning at
        // 48 queued chunks and a hard limit of 300.
        transport.configureAudioUploadProtocol(1000);
        transport.inbox().open();
        transport.setAudioUploadEnabled(true);
    }

    AudioChunk chunk(const QString &source = u"mic"_s)
    {
        AudioChunk c;
        c.source = source;
        // QMap starts an unknown source at 0, so the first chunk of each source is number 1. A
        // number is used up even if the transport then refuses the chunk, which leaves a gap in
        // the sequence.
        c.seq = ++seqs[source];
        c.pcm16 = QByteArray(320, '\0');
        c.sampleRate = 16000;
        // Chunk 3 covers 2000 to 3000 ms of the recording. That position is independent of the
        // virtual clock, which supplies the capture time below.
        c.startMs = (c.seq - 1) * 1000;
        c.endMs = c.seq * 1000;
        // Delays are measured from here: a test enqueues, advances the clock, then confirms, and
        // the advance is the delay.
        c.capturedAtMs = clock.wallNowMs();
        return c;
    }
    void enqueue(int count, const QString &source = u"mic"_s)
    {
        for (int i = 0; i < count; ++i)
            transport.enqueueAudio(chunk(source));
    }
    int noticesWith(const QString &message) const
    {
        // Counts the whole history, so a notice that has since been withdrawn or replaced still
        // counts.
        return int(std::count_if(delegate.notices.begin(), delegate.notices.end(),
                                 [&](const UserNotice &n) { return n.message == message; }));
    }

    RecordingDelegate delegate;
    VirtualClock clock;
    // Built from the delegate, its state and the clock, so it must be declared after them; members
    // are then also destroyed in the order it needs, the transport first.
    MeetingTransport transport{delegate, delegate.state, clock};
    ScriptedChannel *channel = nullptr;
    QMap<QString, qint64> seqs;
    test::LogCapture log;
};

TEST(MeetingTransportLimits, FollowTheChunkDuration)
{
    struct Row {
        qint64 chunkMs, window, warning, hardLimit;
    };
    // The rows agree with 4, 48 and 300 seconds of audio divided by the chunk length and rounded
    // up. With 80 ms that is 50, 600 and 3750; with 999 ms the quotients 4.004, 48.05 and 300.3
    // become 5, 49 and 301, which rounding down would miss.
    for (const Row row :
         {Row{1000, 4, 48, 300}, Row{80, 50, 600, 3750}, Row{20, 200, 2400, 15000}, Row{999, 5, 49, 301}}) {
        RecordingDelegate delegate;
        VirtualClock clock;
        MeetingTransport transport(delegate, delegate.state, clock);
        transport.configureAudioUploadProtocol(row.chunkMs);
        EXPECT_EQ(transport.uploadWindow().maxInFlight(), row.window) << row.chunkMs;
        EXPECT_EQ(MeetingTransport::backlogWarningThreshold(row.chunkMs), row.warning) << row.chunkMs;
        EXPECT_EQ(MeetingTransport::backlogHardLimit(row.chunkMs), row.hardLimit) << row.chunkMs;
    }
}

TEST_F(MeetingTransportUploadTest, AWindowOfFourOneSendAtATimeOldestFirst)
{
    // Held from the start, so mic:1 is still being sent while the other five chunks arrive.
    // Overlapping sends would show up in maxConcurrentSends.
    channel->holdSends = true;
    enqueue(3, u"mic"_s);
    enqueue(3, u"system"_s);
    // Ten rounds are more than four sends need, so it is the window that stops the upload at
    // system:1 and not a lack of releases.
    for (int i = 0; i < 10; ++i)
        channel->releaseSends();
    EXPECT_EQ(channel->maxConcurrentSends, 1);
    EXPECT_EQ(channel->sent, (QStringList{u"mic:1"_s, u"mic:2"_s, u"mic:3"_s, u"system:1"_s}));
    // Each send lets the next chunk's compression start beside it, also when the window is full.
    EXPECT_EQ(channel->prepared, (QStringList{u"mic:2"_s, u"mic:3"_s, u"system:1"_s, u"system:2"_s}));
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), 4);
    EXPECT_EQ(channel->meetings, QSet<QString>{u"m-1"_s});

    // Each acknowledgement frees a slot for the next oldest chunk.
    transport.handleAudioStatus(archived(u"mic"_s, 2));
    channel->releaseSends();
    EXPECT_EQ(channel->sent.last(), u"system:2"_s);
    // An acknowledgement covers its own chunk and not the earlier ones: six queued chunks less
    // mic:2 leave five, although the last acknowledged number is now 2.
    EXPECT_EQ(transport.pendingAudio().size(), 5u);
    EXPECT_EQ(transport.lastAcknowledgedSequences().value(u"mic"_s), 2);
    // The first chunk is still queued and in flight.
    EXPECT_TRUE(transport.uploadWindow().contains(AudioUploadKey(u"mic"_s, 1)));
}

TEST_F(MeetingTransportUploadTest, DroppedWhileTheUploadIsClosedOrWithoutAMeeting)
{
    transport.setAudioUploadEnabled(false);
    enqueue(1);
    // Opened again so that the second chunk can be dropped for one reason alone, the empty meeting
    // ID.
    transport.setAudioUploadEnabled(true);
    delegate.state.setMeetingID(QString());
    enqueue(1);
    EXPECT_TRUE(transport.pendingAudio().empty());
    // A dropped chunk must not enter the fence either, or it would count as captured although it
    // can never be uploaded.
    EXPECT_TRUE(transport.capturedAudioFence().sequences().isEmpty());
    EXPECT_EQ(log.lines().filter(u"dropping capture after upload closed"_s).size(), 2);
    EXPECT_TRUE(channel->sent.isEmpty());
}

TEST_F(MeetingTransportUploadTest, WarnsAtTheFortyEighthChunkAndStopsAfterTheThreeHundredFirst)
{
    // Nothing is acknowledged in this test, and chunks in flight stay in the queue, so its size is
    // simply the number enqueued.
    enqueue(47);
    EXPECT_EQ(noticesWith(backlogWarning), 0);
    enqueue(1);
    EXPECT_EQ(noticesWith(backlogWarning), 1);
    EXPECT_TRUE(delegate.shown->presentation == UserNotice::Presentation::transient);
    EXPECT_EQ(log.lines().filter(u"audio backlog warning without stopping capture"_s).size(), 1);
    // 48 and 252 make exactly 300, which the limit still allows; the stop comes with the 301st
    // chunk.
    enqueue(252);
    EXPECT_EQ(noticesWith(backlogWarning), 1); // once per episode
    EXPECT_TRUE(delegate.backlogFull.isEmpty());
    EXPECT_EQ(transport.pendingAudio().size(), 300u);

    enqueue(1);
    EXPECT_EQ(transport.pendingAudio().size(), 301u); // the chunk that hit the limit is uploaded too
    EXPECT_EQ(delegate.backlogFull, QStringList{u"音频缓存已满，正在停止采集并上传已采集内容"_s});
    EXPECT_EQ(delegate.forcedFinishes, QStringList{u"音频缓存已满，正在停止采集以保护会议记录"_s});
    EXPECT_TRUE(transport.audioBacklogStopScheduled());
    EXPECT_FALSE(transport.lastAudioFailure()); // live: the early finish reports it
    // The chunk refused here uses up mic:302. The two enqueued below are therefore 303 and 304,
    // while the queue grows from 301 to 303.
    EXPECT_FALSE(transport.offer(chunk()));

    // What was captured before the stop is still queued, without a second limit.
    enqueue(2);
    EXPECT_EQ(transport.pendingAudio().size(), 303u);
    EXPECT_EQ(transport.capturedAudioFence().sequences().value(u"mic"_s), 304); // 304: the refused offer left a gap
    EXPECT_EQ(log.lines().filter(u"audio backlog hard limit meeting="_s).size(), 1);
    EXPECT_EQ(log.lines().filter(u"pre-fence capture"_s).size(), 2);
    EXPECT_EQ(delegate.forcedFinishes.size(), 1);
}

TEST_F(MeetingTransportUploadTest, TheHardLimitWhileStartingBecomesTheUploadFailure)
{
    // Same overflow as in a live meeting, with one difference: during the start the forced-finish
    // message is also kept as the upload failure.
    delegate.state.setPhase(MeetingPhase::starting);
    enqueue(301);
    EXPECT_EQ(transport.lastAudioFailure(), u"音频缓存已满，正在停止采集以保护会议记录"_s);
    EXPECT_EQ(delegate.forcedFinishes.size(), 1);
}

TEST_F(MeetingTransportUploadTest, TheBacklogWarningReplacesOnlyTheDelayWarningAndIsReArmed)
{
    // An unrelated error is on display. The delegate's rules then refuse the backlog warning, yet
    // the transport marks it as logged, so that flag says nothing about what the user saw.
    delegate.shown = UserNotice{UserNotice::Level::error, u"别的错误"_s, UserNotice::Presentation::persistent};
    enqueue(48);
    EXPECT_EQ(noticesWith(backlogWarning), 0);
    EXPECT_TRUE(transport.audioBacklogWarningLogged());

    // The acknowledgement that brings the queue below the threshold re-arms the warning.
    transport.handleAudioStatus(archived(u"mic"_s, 1));
    // The archived chunk takes the queue from 48 to 47, below the threshold, so one more chunk
    // crosses it again.
    EXPECT_FALSE(transport.audioBacklogWarningLogged());
    // The delay warning is the notice that a backlog warning may replace, so this time the notice
    // is raised.
    delegate.shown = UserNotice{UserNotice::Level::warning, captionDelay, UserNotice::Presentation::persistent};
    enqueue(1);
    EXPECT_EQ(noticesWith(backlogWarning), 1);
}

TEST_F(MeetingTransportUploadTest, ASendFailureAsksForOneReconnectAndEverythingIsResentOldestFirst)
{
    enqueue(2);
    // The first two sends have completed and wait for acknowledgement. From here mic:3 hangs in
    // its send and mic:4 has to queue behind it.
    channel->holdSends = true;
    enqueue(1);
    enqueue(1);
    EXPECT_EQ(channel->sent, (QStringList{u"mic:1"_s, u"mic:2"_s, u"mic:3"_s}));
    // Takes effect on mic:3, whose send is already waiting and reads this after its release.
    channel->failNextSend = u"socket closed"_s;
    channel->releaseSends();
    EXPECT_FALSE(transport.uploadWindow().contains(AudioUploadKey(u"mic"_s, 3)));
    // The failed chunk leaves the window but not the queue. mic:1 and mic:2 stay in flight, and
    // mic:4 is not started on the broken channel.
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), 2);
    EXPECT_EQ(delegate.reconnects, QStringList{u"audio-send socket closed"_s});
    EXPECT_TRUE(log.contains(u"audio send failed meeting=m-1 source=mic seq=3 error=socket closed"_s));
    EXPECT_EQ(transport.pendingAudio().size(), 4u);

    // The reconnect's part: channels replaced, the window emptied, the worker started again.
    test::awaitTask(transport.closeRealtimeConnections(false));
    auto replacement = std::make_unique<ScriptedChannel>();
    ScriptedChannel *second = replacement.get();
    transport.adoptChannels(std::move(replacement), nullptr);
    transport.startUploadWorkerIfNeeded();
    // mic:1 and mic:2 go out a second time: they were sent but never acknowledged, so the new
    // connection cannot count on them having arrived.
    EXPECT_EQ(second->sent, (QStringList{u"mic:1"_s, u"mic:2"_s, u"mic:3"_s, u"mic:4"_s}));
    EXPECT_EQ(delegate.reconnects.size(), 1);
}

TEST_F(MeetingTransportUploadTest, WithoutAChannelTheWorkerStopsWithAFailure)
{
    // Removes the channel from SetUp while the upload stays enabled, so the chunk is accepted and
    // the worker is the one to find no connection.
    test::awaitTask(transport.closeRealtimeConnections(false));
    enqueue(1);
    EXPECT_EQ(transport.lastAudioFailure(), u"音频连接不可用"_s);
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), 0);
}

TEST_F(MeetingTransportUploadTest, AcknowledgementTable)
{
    // The starting point is pending 2, in flight 2, last acknowledged 1, so a row with these
    // numbers expects the message to change nothing there. A nullopt failure or notice means that
    // none may be present, and logLine need only be part of a logged line.
    struct Row {
        const char *name;
        AudioStatusMessage message;
        // After the message, on a queue of mic 1..3 all in flight and mic 1 archived before.
        qint64 pending, inFlight, lastAckMic;
        bool paused;
        std::optional<QString> failure;
        std::optional<QString> notice;
        const char *logLine;
    };
    const QString errorNotice = u"音频处理失败："_s;
    // The error rows differ in reach. One naming mic 2 takes that chunk out of the window and
    // pauses; one without a source or number empties the window and pauses; one for the already
    // archived mic 1 shows a notice and stops nothing. The queue keeps its chunks in all three.
    // Acknowledgements need an exact key in flight, so "MIC" 2, the unsent 9 and a repeated 1 are
    // ignored.
    const Row rows[] = {
        {"archived", archived(u"mic"_s, 3), 1, 1, 3, false, std::nullopt, std::nullopt,
         "audio archived meeting=m-1 source=mic seq=3"},
        {"archived without seq", status(u"archived"_s, u"mic"_s), 2, 2, 1, false,
         u"服务端 archived 状态缺少 source 或 seq"_s, u"服务端 archived 状态缺少 source 或 seq"_s,
         "invalid audio archive acknowledgement meeting=m-1"},
        {"archived without source", status(u"archived"_s, std::nullopt, 2), 2, 2, 1, false,
         u"服务端 archived 状态缺少 source 或 seq"_s, u"服务端 archived 状态缺少 source 或 seq"_s,
         "invalid audio archive acknowledgement"},
        {"archived for a chunk never sent", archived(u"mic"_s, 9), 2, 2, 1, false, std::nullopt, std::nullopt,
         "ignored archive acknowledgement not in flight meeting=m-1 source=mic seq=9"},
        {"archived twice", archived(u"mic"_s, 1), 2, 2, 1, false, std::nullopt, std::nullopt,
         "ignored archive acknowledgement not in flight"},
        {"archived in other case", archived(u"MIC"_s, 2), 2, 2, 1, false, std::nullopt, std::nullopt,
         "ignored archive acknowledgement not in flight"},
        {"error for one chunk", status(u"error"_s, u"mic"_s, 2, u"decoder broke"_s), 2, 1, 1, true, u"decoder broke"_s,
         errorNotice + u"decoder broke"_s,
         "audio server error meeting=m-1 source=mic seq=2 archived=false error=decoder broke"},
        {"error for an archived chunk", status(u"error"_s, u"mic"_s, 1, u"late"_s), 2, 2, 1, false, std::nullopt,
         errorNotice + u"late"_s, "archived=true error=late"},
        {"error without source or seq", status(u"error"_s), 2, 0, 1, true, u"服务端音频处理失败"_s,
         errorNotice + u"服务端音频处理失败"_s, "source=unknown seq=-1 archived=false"},
        {"deferred", status(u"deferred"_s, u"mic"_s, 2), 2, 2, 1, false, std::nullopt, std::nullopt,
         "audio deferred for review meeting=m-1 source=mic seq=2"},
        {"skip", status(u"skip"_s, std::nullopt, std::nullopt, u"silence"_s), 2, 2, 1, false, std::nullopt,
         std::nullopt, "audio skipped meeting=m-1 message=silence"},
        {"no type", status(std::nullopt), 2, 2, 1, false, std::nullopt, std::nullopt,
         "audio status received type=segment meeting=m-1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // These locals hide the fixture's members of the same names, so each row starts on a fresh
        // transport and no pause or failure carries over.
        RecordingDelegate delegate;
        VirtualClock clock;
        MeetingTransport transport(delegate, delegate.state, clock);
        auto owned = std::make_unique<ScriptedChannel>();
        transport.adoptChannels(std::move(owned), nullptr);
        transport.configureAudioUploadProtocol(1000);
        transport.setAudioUploadEnabled(true);
        for (qint64 seq = 1; seq <= 3; ++seq) {
            AudioChunk c;
            c.source = u"mic"_s;
            // Numbered by hand, as the fixture's counters would run on from one row to the next.
            c.seq = seq;
            c.pcm16 = QByteArray(2, '\0');
            c.capturedAtMs = clock.wallNowMs();
            transport.enqueueAudio(c);
        }
        transport.handleAudioStatus(archived(u"mic"_s, 1));
        // Read after the preparation, so that the comparison below measures the row's message
        // alone.
        const qint64 generation = transport.uploadGeneration();
        // Begun after mic 1 was archived, whose own log line could otherwise satisfy a row.
        test::LogCapture rowLog;

        transport.handleAudioStatus(row.message);
        EXPECT_EQ(qint64(transport.pendingAudio().size()), row.pending);
        EXPECT_EQ(transport.uploadWindow().inFlightCount(), row.inFlight);
        EXPECT_EQ(transport.lastAcknowledgedSequences().value(u"mic"_s), row.lastAckMic);
        EXPECT_EQ(transport.audioUploadPausedForServerError(), row.paused);
        // A pause raises the generation by exactly one; messages that do not pause leave it alone.
        EXPECT_EQ(transport.uploadGeneration(), generation + (row.paused ? 1 : 0));
        EXPECT_EQ(transport.lastAudioFailure(), row.failure);
        EXPECT_EQ(delegate.shown ? std::optional(delegate.shown->message) : std::nullopt, row.notice);
        EXPECT_TRUE(rowLog.contains(QString::fromUtf8(row.logLine))) << rowLog.lines().join(u"\n"_s).toStdString();
        EXPECT_FALSE(transport.automaticReconnectAwaitingActivity());
        // The delegate gets every status message, including errors, ignored acknowledgements and
        // those without a type.
        EXPECT_EQ(delegate.statuses.last(), row.message);
        // While paused nothing more is sent.
        if (row.paused) {
            // Both pausing rows leave queued chunks outside the window, so a worker that ignored
            // the pause would raise the count.
            transport.startUploadWorkerIfNeeded();
            EXPECT_EQ(transport.uploadWindow().inFlightCount(), row.inFlight);
        }
    }
}

TEST_F(MeetingTransportUploadTest, TheConfirmationThatEmptiesTheQueueClearsTheFailure)
{
    enqueue(1);
    // An acknowledgement without source and number records a failure but confirms nothing, so the
    // chunk stays queued for the valid one that follows.
    transport.handleAudioStatus(status(u"archived"_s));
    ASSERT_TRUE(transport.lastAudioFailure());
    transport.handleAudioStatus(archived(u"mic"_s, 1));
    EXPECT_FALSE(transport.lastAudioFailure());
}

// Late confirmations of a meeting that is ending start an episode, logged, but raise no notice.
TEST_F(MeetingTransportUploadTest, NoDelayNoticeOnceTheMeetingIsEnding)
{
    enqueue(4);
    delegate.state.setPhase(MeetingPhase::finishing);
    clock.advance(2500ms);
    transport.handleAudioStatus(archived(u"mic"_s, 1));
    EXPECT_TRUE(transport.audioDelayTracker().isActive());
    EXPECT_TRUE(log.contains(u"audio delay episode started meeting=m-1"_s));
    EXPECT_EQ(noticesWith(captionDelay), 0);
    EXPECT_FALSE(delegate.shown);
}

TEST_F(MeetingTransportUploadTest, ADelayEpisodeStartsIsSampledAndRecoversOnTheWallClock)
{
    // Chunks captured now, confirmed 2.5 s later: the episode starts with the first one.
    enqueue(4);
    clock.advance(2500ms);
    transport.handleAudioStatus(archived(u"mic"_s, 1));
    EXPECT_EQ(noticesWith(captionDelay), 1);
    EXPECT_TRUE(transport.audioDelayTracker().isActive());
    EXPECT_TRUE(log.contains(u"audio delay episode started meeting=m-1 duration_ms=0"_s));

    // mic:2 was captured with the first chunk, so it is confirmed 7.5 s late and the episode goes
    // on.
    clock.advance(5000ms);
    transport.handleAudioStatus(archived(u"mic"_s, 2));
    EXPECT_TRUE(log.contains(u"audio delay episode continuing"_s));

    // Healthy confirmations for a second end it, and the warning goes with it.
    enqueue(2);
    // mic:5 was captured at 7.5 s and is confirmed at 7.7 s. This 200 ms delay begins the healthy
    // stretch.
    clock.advance(200ms);
    transport.handleAudioStatus(archived(u"mic"_s, 5));
    clock.advance(1000ms);
    enqueue(1);
    // mic:7 is captured at 8.7 s and confirmed at 8.8 s, which is 1.1 s after mic:5 and so past
    // the healthy second. Both chunks must be in flight to be confirmed; with mic 3 and 4 still
    // open the window of four just has room for them.
    clock.advance(100ms);
    transport.handleAudioStatus(archived(u"mic"_s, 7));
    EXPECT_FALSE(transport.audioDelayTracker().isActive());
    EXPECT_TRUE(log.contains(u"audio delay episode recovered meeting=m-1"_s));
    EXPECT_FALSE(delegate.shown);

    // The next episode warns again, but not over an upload failure.
    enqueue(1);
    clock.advance(3000ms);
    // Records an upload failure first. The late mic:8 then starts an episode as before, but the
    // delegate's rules hold the notice back, so the count remains 1.
    transport.handleAudioStatus(status(u"archived"_s));
    transport.handleAudioStatus(archived(u"mic"_s, 8));
    EXPECT_EQ(noticesWith(captionDelay), 1);
    EXPECT_TRUE(transport.audioDelayTracker().isActive());
}

TEST_F(MeetingTransportUploadTest, RecoveryLeavesANoticeThatReplacedTheWarning)
{
    enqueue(2);
    clock.advance(2500ms);
    transport.handleAudioStatus(archived(u"mic"_s, 1));
    const UserNotice other{UserNotice::Level::error, u"别的错误"_s, UserNotice::Presentation::persistent};
    // Assigned directly, so it replaces what is shown without passing through the recorded
    // notices.
    delegate.shown = other;
    enqueue(1);
    clock.advance(100ms);
    transport.handleAudioStatus(archived(u"mic"_s, 3));
    clock.advance(1100ms);
    transport.handleAudioStatus(archived(u"mic"_s, 2)); // 3.7 s after capture: unhealthy
    enqueue(1);
    // mic:4 is confirmed at 3.8 s and mic:5 at 4.9 s, each 100 ms after capture. That gives 1.1 s
    // of healthy confirmations after the late mic:2 and ends the episode.
    clock.advance(100ms);
    transport.handleAudioStatus(archived(u"mic"_s, 4));
    clock.advance(1000ms);
    enqueue(1);
    clock.advance(100ms);
    transport.handleAudioStatus(archived(u"mic"_s, 5));
    EXPECT_FALSE(transport.audioDelayTracker().isActive());
    // Recovery may withdraw its own warning and nothing else, so the error put in its place has to
    // survive.
    EXPECT_EQ(delegate.shown, other);
}

TEST_F(MeetingTransportUploadTest, TheStatusLoopHandsMessagesOnAndAsksForAReconnectWhenItFails)
{
    enqueue(2);
    transport.listenForAudioStatus();
    // The loop is already waiting in the channel, so the message is handled inside this call and
    // the queue can be checked right after it.
    channel->deliver(archived(u"mic"_s, 1));
    EXPECT_EQ(transport.pendingAudio().size(), 1u);
    // The next message is still handed out first. The loop then asks again, finds the queue empty
    // and gets this failure, so one delivery shows both the last acknowledgement and the reconnect
    // request.
    channel->receiveFailure = u"connection reset"_s;
    channel->deliver(archived(u"mic"_s, 2));
    EXPECT_TRUE(transport.pendingAudio().empty());
    EXPECT_EQ(delegate.reconnects, QStringList{u"audio-status connection reset"_s});
    EXPECT_TRUE(log.contains(u"audio status receive failed meeting=m-1 error=connection reset"_s));
    EXPECT_FALSE(transport.isTaskRunning(MeetingTransport::Task::audioStatusLoop));
}

TEST_F(MeetingTransportUploadTest, ACancelledStatusLoopEndsQuietly)
{
    transport.listenForAudioStatus();
    // Closing from the owner's side is not a lost connection: the loop must end without a
    // reconnect request, which would otherwise reopen what was just closed.
    test::awaitTask(transport.closeRealtimeConnections(false));
    EXPECT_TRUE(delegate.reconnects.isEmpty());
    EXPECT_FALSE(log.contains(u"audio status receive failed"_s));
}

TEST_F(MeetingTransportUploadTest, TheCaptureThreadsHopToTheMainThreadOnce)
{
    // Two threads append; the hops drain the inbox in append order per source.
    std::thread mic([&] {
        // The threads number their chunks themselves because the fixture's chunk() writes to a map
        // that is not guarded against concurrent use. From the transport they call just offer and
        // scheduleInboxDrain.
        for (int i = 1; i <= 20; ++i) {
            AudioChunk c;
            c.source = u"mic"_s;
            c.seq = i;
            c.pcm16 = QByteArray(2, '\0');
            if (transport.offer(c))
                transport.scheduleInboxDrain();
        }
    });
    std::thread system([&] {
        for (int i = 1; i <= 20; ++i) {
            AudioChunk c;
            c.source = u"system"_s;
            c.seq = i;
            c.pcm16 = QByteArray(2, '\0');
            if (transport.offer(c))
                transport.scheduleInboxDrain();
        }
    });
    // Joined before any check, so all forty chunks are in the inbox and no thread touches the
    // transport any more.
    mic.join();
    system.join();
    EXPECT_TRUE(transport.pendingAudio().empty()); // nothing on the capture threads
    // Runs the drains that the threads posted; until the main thread processes its events, the
    // chunks stay in the inbox.
    QCoreApplication::processEvents();
    EXPECT_EQ(transport.pendingAudio().size(), 40u);
    EXPECT_EQ(transport.capturedAudioFence().sequences().value(u"mic"_s), 20);
    EXPECT_EQ(transport.capturedAudioFence().sequences().value(u"system"_s), 20);
}

} // namespace
