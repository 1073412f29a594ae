// The drain before finalization on virtual time: when it returns, when it fails at once, when it
// keeps polling, and the fence's detail.
#include "AwaitTask.h"
#include "RecordingTransportDelegate.h"

#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/model/AppModelError.h"
#include "core/async/Wake.h"
#include "core/util/Clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace tavik {

class MeetingTransportTestAccess {
public:
    // `count` queued chunks of the microphone, the last captured one being `count`.
    static void queue(MeetingTransport &transport, qint64 count)
    {
        for (qint64 seq = 1; seq <= count; ++seq) {
            AudioChunk chunk;
            chunk.source = u"mic"_s;
            chunk.seq = seq;
            transport.m_pendingAudio.push_back(chunk);
            transport.m_capturedAudioFence.record(AudioUploadKey(chunk));
        }
    }
    static void acknowledgeAll(MeetingTransport &transport)
    {
        transport.m_pendingAudio.clear();
        transport.m_lastAcknowledgedSequences = transport.m_capturedAudioFence.sequences();
    }
    static void pause(MeetingTransport &transport, const QString &message)
    {
        transport.m_audioUploadPausedForServerError = true;
        transport.m_lastAudioFailure = message;
    }
    static void setAcknowledged(MeetingTransport &transport, QMap<QString, qint64> acknowledged)
    {
        transport.m_lastAcknowledgedSequences = std::move(acknowledged);
    }
};

} // namespace tavik

namespace {

class MeetingTransportDrainTest : public ::testing::Test {
protected:
    // Starts the drain; the outcome lands in `done` and `failure`.
    QCoro::Task<void> drain()
    {
        try {
            auto waiting = transport.waitForAudioAcknowledgements();
            co_await waiting;
        } catch (const AppModelError &error) {
            failure = error;
        }
        done = true;
    }
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        QCoreApplication::processEvents();
    }

    test::RecordingDelegate delegate;
    VirtualClock clock;
    MeetingTransport transport{delegate, clock};
    bool done = false;
    std::optional<AppModelError> failure;
};

using Access = MeetingTransportTestAccess;

TEST_F(MeetingTransportDrainTest, EverythingAcknowledgedReturnsAtOnce)
{
    Access::queue(transport, 3);
    Access::acknowledgeAll(transport);
    auto running = drain();
    EXPECT_TRUE(done);
    EXPECT_FALSE(failure);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(MeetingTransportDrainTest, APausedUploadFailsAtOnceWithTheServersMessage)
{
    Access::queue(transport, 2);
    Access::pause(transport, u"archive full"_s);
    auto running = drain();
    ASSERT_TRUE(done);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), AppModelError::Case::audioQueueStalled);
    EXPECT_EQ(failure->description(), u"仍有 2 个音频片段未获得服务端归档确认：archive full"_s);
}

TEST_F(MeetingTransportDrainTest, NoAcknowledgementsFailAfterTwentySeconds)
{
    Access::queue(transport, 4);
    auto running = drain();
    advance(19950ms);
    EXPECT_FALSE(done);
    advance(50ms);
    ASSERT_TRUE(done);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(),
              u"仍有 4 个音频片段未获得服务端归档确认：等待服务端归档确认超时"_s);
}

TEST_F(MeetingTransportDrainTest, ARunningReconnectKeepsItPollingUntilItEnds)
{
    Access::queue(transport, 1);
    Wake *release = nullptr;
    const auto held = [&release](CancelToken) -> QCoro::Task<void> {
        Wake wake;
        release = &wake;
        co_await wake.woken();
        release = nullptr;
    };
    transport.startTask(MeetingTransport::Task::reconnect, held);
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
    const QMap<QString, qint64> captured{{u"mic"_s, 3}, {u"system"_s, 2}};
    Access::setAcknowledged(transport, {{u"mic"_s, 3}, {u"system"_s, 1}});
    try {
        transport.assertCaptureFenceAcknowledged(captured);
        FAIL() << "no failure";
    } catch (const AppModelError &error) {
        EXPECT_EQ(error.kind(), AppModelError::Case::audioQueueStalled);
        EXPECT_EQ(error.description(),
                  u"仍有 0 个音频片段未获得服务端归档确认："
                  u"采集栅栏未归档 captured=[\"mic\": 3, \"system\": 2] "
                  u"acknowledged=[\"mic\": 3, \"system\": 1] missing=[\"system\": 2]"_s);
    }

    Access::setAcknowledged(transport, {});
    EXPECT_THROW(transport.assertCaptureFenceAcknowledged(captured), AppModelError);
    try {
        transport.assertCaptureFenceAcknowledged({{u"mic"_s, 1}});
    } catch (const AppModelError &error) {
        EXPECT_TRUE(error.description().contains(u"acknowledged=[:] missing=[\"mic\": 1]"_s));
    }
    Access::setAcknowledged(transport, {{u"mic"_s, 5}});
    EXPECT_NO_THROW(transport.assertCaptureFenceAcknowledged({{u"mic"_s, 5}}));
}

} // namespace
