// The meeting transport's teardown, without QML, sockets or sound server: scripted channels that
// record how they were closed, tasks that end when the test lets them, and fake channels whose
// traffic brings a meeting into the state a teardown or reset meets.
#include "AwaitTask.h"
#include "CapturedChunks.h"
#include "FakeRealtimeBackend.h"
#include "LogCapture.h"
#include "RecordingTransportDelegate.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "core/async/Wake.h"
#include "core/util/Clock.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class RecordingChannel final : public RealtimeChannel {
public:
    RecordingChannel(QString name, QStringList &journal) : name(std::move(name)), journal(journal) {}
    ~RecordingChannel() override { journal.append(name + u" destroyed"_s); }

    void close(QWebSocketProtocol::CloseCode code) override
    {
        journal.append(name + u" closed "_s + QString::number(int(code)));
    }
    QCoro::Task<AudioStatusMessage> receiveAudioStatus() override { co_return AudioStatusMessage{}; }
    QCoro::Task<SubtitleMessage> receiveSubtitle() override { co_return SubtitleHeartbeat{}; }
    QCoro::Task<void> sendAudio(QString, AudioChunk) override { co_return; }

    QString name;
    QStringList &journal;
};

// A task that, once cancelled, keeps running until the test releases it.
StoredTask::Body heldTask(QString name, QStringList &journal, Wake *&release)
{
    return [name, &journal, &release](CancelToken token) -> QCoro::Task<void> {
        Wake wake;
        release = &wake;
        co_await wake.woken();
        release = nullptr;
        journal.append(name + (token.isCancelled() ? u" ended cancelled"_s : u" ended"_s));
    };
}

AudioStatusMessage serverStatus(const QString &type, const QString &source, qint64 seq,
                                std::optional<QString> message = {})
{
    AudioStatusMessage status;
    status.type = type;
    status.source = source;
    status.seq = seq;
    status.message = std::move(message);
    return status;
}

class MeetingTransportTest : public ::testing::Test {
protected:
    // Receives still waiting on the fake sockets end with them.
    void TearDown() override
    {
        test::awaitTask(transport.closeRealtimeConnections(true));
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // A live meeting in trouble, reached through its traffic: mic 1 archived, mic 2 in flight,
    // mic 3 refused by the server (which paused the upload), the subtitle channel lost with its
    // reconnect still waiting, and a system chunk left in the inbox.
    void interruptMeeting()
    {
        delegate.onChannelFailed = [this](const QString &channel, const QString &reason) {
            transport.scheduleRealtimeReconnect(client, channel, reason);
        };
        test::awaitTask(transport.openRealtimeConnections(client, delegate.state.meetingID(), nullptr));
        transport.inbox().open();
        transport.setAudioUploadEnabled(true);
        for (qint64 seq = 1; seq <= 3; ++seq)
            transport.enqueueAudio(test::capturedChunk(u"mic"_s, seq));
        test::FakeRealtimeChannel::State &audio = *client->audio[0];
        audio.statuses.push_back(serverStatus(u"archived"_s, u"mic"_s, 1));
        audio.statuses.push_back(serverStatus(u"error"_s, u"mic"_s, 3, u"archive full"_s));
        audio.poke();
        settle();
        client->subtitles[0]->fail(u"subtitles lost"_s);
        settle();
        ASSERT_TRUE(transport.offer(test::capturedChunk(u"system"_s, 1)));

        ASSERT_EQ(transport.pendingAudio().size(), 2u);
        ASSERT_EQ(transport.uploadWindow().inFlightCount(), 1);
        ASSERT_EQ(transport.lastAcknowledgedSequences().value(u"mic"_s), 1);
        ASSERT_TRUE(transport.audioUploadPausedForServerError());
        ASSERT_TRUE(transport.automaticReconnectAwaitingActivity());
        ASSERT_TRUE(transport.isReconnectPending());
    }

    test::RecordingDelegate delegate;
    VirtualClock clock;
    std::shared_ptr<test::FakeRealtimeClient> client = std::make_shared<test::FakeRealtimeClient>();
    MeetingTransport transport{delegate, delegate.state, clock};
    QStringList journal;
};

TEST_F(MeetingTransportTest, TeardownClosesBothChannelsGoingAwayAndJoinsTheTasksInOrder)
{
    QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
    test::LogCapture log;
    transport.adoptChannels(std::make_unique<RecordingChannel>(u"audio"_s, journal),
                            std::make_unique<RecordingChannel>(u"subtitle"_s, journal));
    using Task = MeetingTransport::Task;
    const Task tasks[] = {Task::uploadWorker, Task::reconnect, Task::audioStatusLoop, Task::subtitleLoop};
    Wake *release[4] = {};
    for (int i = 0; i < 4; ++i)
        transport.startTask(tasks[i],
                            heldTask(QString::fromLatin1(MeetingTransport::taskName(tasks[i])), journal, release[i]));

    bool done = false;
    const auto close = [](MeetingTransport &target, bool &finished) -> QCoro::Task<void> {
        auto closing = target.closeRealtimeConnections(false);
        co_await closing;
        finished = true;
    };
    auto closing = close(transport, done);
    EXPECT_EQ(journal, (QStringList{u"audio closed 1001"_s, u"subtitle closed 1001"_s}));
    EXPECT_FALSE(transport.hasAudioChannel());
    EXPECT_FALSE(transport.hasSubtitleChannel());
    for (Task task : tasks)
        EXPECT_FALSE(transport.isTaskRunning(task)); // taken out before the wait

    // Released last task first: the teardown still joins them in its own order.
    for (int i = 3; i >= 0; --i)
        release[i]->wake();
    QCoreApplication::processEvents();
    ASSERT_TRUE(done);
    const QStringList lines = log.lines().filter(u"realtime task joined"_s);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains(u"task=upload_worker"_s));
    EXPECT_TRUE(lines[1].contains(u"task=reconnect"_s));
    EXPECT_TRUE(lines[2].contains(u"task=audio_status_loop"_s));
    EXPECT_TRUE(lines[3].contains(u"task=subtitle_loop"_s));
    // The channels outlive the tasks that read them.
    EXPECT_EQ(journal.indexOf(u"subtitle_loop ended cancelled"_s) < journal.indexOf(u"audio destroyed"_s), true);
}

TEST_F(MeetingTransportTest, ATeardownKeepsWhatTheDrainNeedsUnlessToldToClearIt)
{
    ASSERT_NO_FATAL_FAILURE(interruptMeeting());
    const qint64 upload = transport.uploadGeneration();
    const qint64 reconnect = transport.realtimeReconnectGeneration();
    test::awaitTask(transport.closeRealtimeConnections(false));
    EXPECT_EQ(transport.uploadGeneration(), upload + 1);
    EXPECT_EQ(transport.realtimeReconnectGeneration(), reconnect + 1);
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), 0);
    EXPECT_EQ(transport.uploadWindow().maxInFlight(), MeetingTransport::defaultMaxInFlight);
    // Without clearing, what the drain still needs stays.
    EXPECT_EQ(transport.pendingAudio().size(), 2u);
    EXPECT_EQ(transport.lastAcknowledgedSequences().value(u"mic"_s), 1);
    EXPECT_EQ(transport.capturedAudioFence().sequences().value(u"mic"_s), 3);
    EXPECT_EQ(transport.lastAudioFailure(), u"archive full"_s);
    EXPECT_EQ(transport.inbox().drain().size(), 1u);

    // Nothing is open any more, and the next teardown still raises both generations.
    ASSERT_TRUE(transport.offer(test::capturedChunk(u"system"_s, 2)));
    test::awaitTask(transport.closeRealtimeConnections(true));
    EXPECT_EQ(transport.uploadGeneration(), upload + 2);
    EXPECT_EQ(transport.realtimeReconnectGeneration(), reconnect + 2);
    EXPECT_TRUE(transport.pendingAudio().empty());
    EXPECT_TRUE(transport.lastAcknowledgedSequences().isEmpty());
    EXPECT_TRUE(transport.capturedAudioFence().sequences().isEmpty());
    EXPECT_FALSE(transport.lastAudioFailure());
    EXPECT_TRUE(transport.inbox().drain().empty());
    // The inbox keeps its state: still open.
    EXPECT_TRUE(transport.offer(AudioChunk{}));
    // The flags are the meeting reset's, not the teardown's.
    EXPECT_TRUE(transport.audioUploadPausedForServerError());
    EXPECT_TRUE(transport.automaticReconnectAwaitingActivity());
}

TEST_F(MeetingTransportTest, TheMeetingResetEmptiesEverythingAndClosesTheInbox)
{
    ASSERT_NO_FATAL_FAILURE(interruptMeeting());
    transport.resetForNewMeeting();
    EXPECT_TRUE(transport.pendingAudio().empty());
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), 0);
    EXPECT_TRUE(transport.lastAcknowledgedSequences().isEmpty());
    EXPECT_TRUE(transport.capturedAudioFence().sequences().isEmpty());
    EXPECT_FALSE(transport.lastAudioFailure());
    EXPECT_FALSE(transport.audioUploadPausedForServerError());
    EXPECT_FALSE(transport.automaticReconnectAwaitingActivity());
    EXPECT_FALSE(transport.offer(AudioChunk{}));
    EXPECT_TRUE(transport.inbox().drain().empty());
}

TEST_F(MeetingTransportTest, ClosingTheIntakeRefusesChunksAndDisablesTheUpload)
{
    transport.inbox().open();
    transport.setAudioUploadEnabled(true);
    transport.closeIntake();
    EXPECT_FALSE(transport.audioUploadEnabled());
    EXPECT_FALSE(transport.offer(AudioChunk{}));
}

// A caption that came with the reopened channel's handshake is read before the reconnect has
// ended; the recovery is told all the same, once it has.
TEST_F(MeetingTransportTest, ACaptionArrivingWithTheHandshakeStillTellsTheRecovery)
{
    delegate.onChannelFailed = [this](const QString &channel, const QString &reason) {
        transport.scheduleRealtimeReconnect(client, channel, reason);
    };
    test::awaitTask(transport.openRealtimeConnections(client, delegate.state.meetingID(), nullptr));
    client->subtitles[0]->fail(u"subtitles lost"_s);
    settle();
    ASSERT_TRUE(transport.isReconnectPending());
    Segment waiting;
    waiting.id = 1;
    waiting.meeting_id = delegate.state.meetingID();
    client->subtitlesWithHandshake.push_back(waiting);
    clock.advance(std::chrono::milliseconds(250));
    settle();
    ASSERT_EQ(client->subtitles.size(), 2u);
    EXPECT_FALSE(transport.isReconnectPending());
    EXPECT_FALSE(transport.automaticReconnectAwaitingActivity());
    ASSERT_FALSE(delegate.notices.isEmpty());
    EXPECT_EQ(delegate.notices.back().message, u"实时连接已恢复"_s);
}

} // namespace
