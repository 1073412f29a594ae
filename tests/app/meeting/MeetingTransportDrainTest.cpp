// The drain before finalization on virtual time: when it returns, when it fails at once, when it
// keeps polling, and the fence's detail.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "RecordingTransportDelegate.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/MeetingTransportError.h"
#include "core/async/Wake.h"
#include "core/util/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

class MeetingTransportDrainTest : public ::testing::Test {
protected:
    // Receives still waiting on the fake sockets end with them.
    void TearDown() override
    {
        test::awaitTask(transport.closeRealtimeConnections(true));
        settle();
    }
    // Starts the drain; the outcome lands in `done` and `failure`.
    QCoro::Task<void> drain()
    {
        try {
            auto waiting = transport.waitForAudioAcknowledgements();
            co_await waiting;
        } catch (const MeetingTransportError &error) {
            failure = error;
        }
        done = true;
    }
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    // Both channels open on fake sockets; a failed channel is reconnected as the view-model does.
    void connectChannels()
    {
        delegate.onChannelFailed = [this](const QString &channel, const QString &reason) {
            transport.scheduleRealtimeReconnect(client, channel, reason);
        };
        test::awaitTask(transport.openRealtimeConnections(client, delegate.state.meetingID(), nullptr));
        transport.configureAudioUploadProtocol(1000);
        transport.setAudioUploadEnabled(true);
    }
    void capture(qint64 count, const QString &source = u"mic"_s)
    {
        for (qint64 i = 0; i < count; ++i) {
            AudioChunk chunk;
            chunk.source = source;
            chunk.seq = ++cut[source];
            chunk.pcm16 = QByteArray(320, '\0');
            chunk.sampleRate = 16000;
            chunk.capturedAtMs = clock.wallNowMs();
            transport.enqueueAudio(chunk);
        }
        settle();
    }
    static void acknowledge(test::FakeRealtimeChannel::State &channel, qint64 seq, const QString &source = u"mic"_s)
    {
        AudioStatusMessage archived;
        archived.type = u"archived"_s;
        archived.source = source;
        archived.seq = seq;
        channel.statuses.push_back(archived);
        channel.poke();
    }

    test::RecordingDelegate delegate;
    VirtualClock clock;
    MeetingTransport transport{delegate, delegate.state, clock};
    bool done = false;
    std::optional<MeetingTransportError> failure;
    std::shared_ptr<test::FakeRealtimeClient> client = std::make_shared<test::FakeRealtimeClient>();
    // The last sequence number captured of each source.
    QMap<QString, qint64> cut;
};

TEST_F(MeetingTransportDrainTest, EverythingAcknowledgedReturnsAtOnce)
{
    connectChannels();
    capture(3);
    for (qint64 seq = 1; seq <= 3; ++seq)
        acknowledge(*client->audio[0], seq);
    settle();
    ASSERT_TRUE(transport.pendingAudio().empty());
    auto running = drain();
    EXPECT_TRUE(done);
    EXPECT_FALSE(failure);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(MeetingTransportDrainTest, APausedUploadFailsAtOnceWithTheServersMessage)
{
    connectChannels();
    capture(2);
    // An error naming no chunk pauses the upload and gives back everything in flight.
    AudioStatusMessage error;
    error.type = u"error"_s;
    error.message = u"archive full"_s;
    client->audio[0]->statuses.push_back(error);
    client->audio[0]->poke();
    settle();
    ASSERT_TRUE(transport.audioUploadPausedForServerError());
    auto running = drain();
    ASSERT_TRUE(done);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), MeetingTransportError::Case::audioQueueStalled);
    EXPECT_EQ(failure->description(), u"仍有 2 个音频片段未获得服务端归档确认：archive full"_s);
}

TEST_F(MeetingTransportDrainTest, NoAcknowledgementsFailAfterTwentySeconds)
{
    // An open audio channel that takes every chunk and never answers: the drain can only wait.
    transport.adoptChannels(
        std::make_unique<test::FakeRealtimeChannel>(std::make_shared<test::FakeRealtimeChannel::State>()), nullptr);
    transport.setAudioUploadEnabled(true);
    capture(4);
    auto running = drain();
    advance(19950ms);
    EXPECT_FALSE(done);
    advance(50ms);
    ASSERT_TRUE(done);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), u"仍有 4 个音频片段未获得服务端归档确认：等待服务端归档确认超时"_s);
}

TEST_F(MeetingTransportDrainTest, ARunningReconnectKeepsItPollingUntilItEnds)
{
    Wake *release = nullptr;
    const auto held = [&release](CancelToken) -> QCoro::Task<void> {
        Wake wake;
        release = &wake;
        co_await wake.woken();
        release = nullptr;
    };
    transport.startTask(MeetingTransport::Task::reconnect, held);
    // Captured while the reconnect is under way: it waits for the reopened channel.
    transport.setAudioUploadEnabled(true);
    capture(1);
    transport.setLastAudioFailure(u"HTTP 503"_s);
    auto running = drain();
    advance(5s);
    EXPECT_FALSE(done);

    // The reconnect ended without a worker: nothing can progress any more.
    release->wake();
    advance(50ms);
    ASSERT_TRUE(done);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), u"仍有 1 个音频片段未获得服务端归档确认：HTTP 503"_s);
}

TEST_F(MeetingTransportDrainTest, TheFenceNamesWhatWasCapturedAcknowledgedAndMissing)
{
    const auto failureOf = [this](const QMap<QString, qint64> &captured) -> QString {
        try {
            transport.assertCaptureFenceAcknowledged(captured);
        } catch (const MeetingTransportError &error) {
            EXPECT_EQ(error.kind(), MeetingTransportError::Case::audioQueueStalled);
            return error.description();
        }
        return {};
    };
    // Nothing acknowledged yet.
    EXPECT_TRUE(failureOf({{u"mic"_s, 1}}).contains(u"acknowledged=[:] missing=[\"mic\": 1]"_s));

    connectChannels();
    capture(3);
    capture(1, u"system"_s);
    for (qint64 seq = 1; seq <= 3; ++seq)
        acknowledge(*client->audio[0], seq);
    acknowledge(*client->audio[0], 1, u"system"_s);
    settle();
    ASSERT_TRUE(transport.pendingAudio().empty());
    EXPECT_EQ(failureOf({{u"mic"_s, 3}, {u"system"_s, 2}}),
              u"仍有 0 个音频片段未获得服务端归档确认："
              u"采集栅栏未归档 captured=[\"mic\": 3, \"system\": 2] "
              u"acknowledged=[\"mic\": 3, \"system\": 1] missing=[\"system\": 2]"_s);
    EXPECT_EQ(failureOf({{u"mic"_s, 3}, {u"system"_s, 1}}), QString());
}

// The channels are reconnected 250 ms after a drop; acknowledgements that the audio channel still
// brings meanwhile confirm their chunks, which are then not sent again.
TEST_F(MeetingTransportDrainTest, AcknowledgementsArrivingInAReconnectsWaitStillCount)
{
    connectChannels();
    capture(2);
    ASSERT_EQ(client->audio[0]->sent, 2);
    ASSERT_EQ(transport.uploadWindow().inFlightCount(), 2);

    // A failed send: the audio channel is reopened, its status loop still reads the old one.
    transport.scheduleRealtimeReconnect(client, u"audio-send"_s, u"broken pipe"_s);
    settle();
    ASSERT_TRUE(transport.isReconnectPending());
    EXPECT_EQ(transport.uploadWindow().inFlightCount(), 0);
    acknowledge(*client->audio[0], 1);
    acknowledge(*client->audio[0], 2);
    settle();
    EXPECT_TRUE(transport.pendingAudio().empty());
    EXPECT_EQ(transport.lastAcknowledgedSequences().value(u"mic"_s), 2);

    advance(250ms);
    ASSERT_FALSE(transport.isReconnectPending());
    ASSERT_EQ(client->audio.size(), 2u);
    EXPECT_EQ(client->audio[1]->sent, 0) << "an acknowledged chunk went again";
}

// A second drop during the drain, with nothing heard in between, is not reconnected: the drain
// fails at once with it instead of waiting its 20 s for chunks on the dead channel.
TEST_F(MeetingTransportDrainTest, ASecondDropDuringTheDrainFailsItAtOnce)
{
    connectChannels();
    capture(2);
    delegate.state.setPhase(MeetingPhase::finishing);
    auto running = drain();

    client->audio[0]->fail(u"dropped"_s);
    settle();
    advance(250ms);
    ASSERT_EQ(client->audio.size(), 2u);
    ASSERT_EQ(client->audio[1]->sent, 2);
    EXPECT_FALSE(done);

    client->audio[1]->fail(u"dropped again"_s);
    settle();
    advance(50ms);
    ASSERT_TRUE(done);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), u"仍有 2 个音频片段未获得服务端归档确认：dropped again"_s);
    EXPECT_EQ(client->audio.size(), 2u);
}

} // namespace
