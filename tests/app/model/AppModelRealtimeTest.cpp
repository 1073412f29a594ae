// The reconnection of the realtime channels as the view-model decides it, on virtual time: the
// gates by phase, one reconnect per episode that reopens only what failed, the retry delays of a
// live meeting and their restart after activity, and a teardown in the middle of it.
#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "LogCapture.h"

#include "app/meeting/MeetingTransport.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using tavik::test::FakeRealtimeClient;

namespace {

class AppModelRealtimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        model().health().adoptClient(client);
        AppModelTestAccess(model()).setMeetingID(u"m1"_s);
        AppModelTestAccess(model()).setPhase(MeetingPhase::live);
        test::awaitTask(model().openRealtimeConnections());
        ASSERT_EQ(client->subtitleOpenings, 1);
    }
    void TearDown() override { test::awaitTask(model().transport().closeRealtimeConnections(true)); }

    AppModel &model() const { return *fixture.model; }
    MeetingTransport &transport() const { return model().transport(); }
    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void advance(std::chrono::milliseconds duration)
    {
        fixture.clock.advance(duration);
        settle();
    }
    // Fails the newest subtitle channel as a dropped socket would.
    void dropSubtitles(const QString &reason = u"connection reset"_s)
    {
        client->subtitles.back()->fail(reason);
        settle();
    }
    QString noticeText() const
    {
        const auto &notice = model().notices().operationNotice();
        return notice ? notice->message : QString();
    }
    int openings() const { return client->audioOpenings + client->subtitleOpenings; }
    // Advances to just before `delay` and then to it: the attempt, which reopens one channel,
    // comes exactly then.
    void expectAttemptAfter(std::chrono::milliseconds delay)
    {
        const int before = openings();
        advance(delay - 1ms);
        EXPECT_EQ(openings(), before) << "attempt came before " << delay.count() << " ms";
        advance(1ms);
        EXPECT_EQ(openings(), before + 1) << "no attempt after " << delay.count() << " ms";
    }

    test::LogCapture log;
    test::AppModelFixture fixture;
    std::shared_ptr<FakeRealtimeClient> client = std::make_shared<FakeRealtimeClient>();
};

TEST_F(AppModelRealtimeTest, AFailedReconnectIsRetriedOnTheGrowingScheduleUntilItSucceeds)
{
    client->refuseOpenings = 7;
    dropSubtitles();
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);
    EXPECT_TRUE(transport().automaticReconnectAwaitingActivity());

    expectAttemptAfter(250ms);
    EXPECT_EQ(noticeText(), u"实时重连失败：HTTP 503"_s);
    EXPECT_EQ(transport().lastAudioFailure(), u"HTTP 503"_s);
    for (auto delay : {500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms})
        expectAttemptAfter(delay);
    EXPECT_TRUE(transport().isReconnectPending());

    expectAttemptAfter(8000ms);
    EXPECT_EQ(noticeText(), u"实时连接已恢复"_s);
    EXPECT_FALSE(transport().lastAudioFailure());
    EXPECT_FALSE(transport().isReconnectPending());
    EXPECT_TRUE(transport().hasAudioChannel());
    EXPECT_TRUE(transport().hasSubtitleChannel());
    // Every channel that was replaced went away with 1001.
    EXPECT_EQ(client->subtitles.front()->closeCode, 1001);
}

TEST_F(AppModelRealtimeTest, TheDelaysStartAgainOnlyAfterActivityAndAHeartbeatIsNone)
{
    client->refuseOpenings = 2;
    dropSubtitles();
    expectAttemptAfter(250ms);
    expectAttemptAfter(500ms);
    expectAttemptAfter(1000ms);
    ASSERT_EQ(noticeText(), u"实时连接已恢复"_s);

    // A heartbeat says nothing of the backend's progress: the next drop goes on with the delays.
    client->subtitles.back()->deliver(SubtitleHeartbeat{});
    settle();
    dropSubtitles(u"dropped again"_s);
    EXPECT_EQ(noticeText(), u"实时连接再次中断：dropped again"_s);
    EXPECT_EQ(transport().lastAudioFailure(), u"dropped again"_s);
    expectAttemptAfter(2000ms);
    ASSERT_EQ(noticeText(), u"实时连接已恢复"_s);

    // A caption is activity: a new episode, reconnected after 250 ms, its retries from 0.5 s.
    client->subtitles.back()->deliver(
        Segment{1, u"m1"_s, u"mic"_s, u"A"_s, u"hello"_s, QString(), 0, 1000, 0.9, std::nullopt});
    settle();
    EXPECT_FALSE(transport().automaticReconnectAwaitingActivity());
    client->refuseOpenings = 1;
    dropSubtitles();
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);
    expectAttemptAfter(250ms);
    expectAttemptAfter(500ms);
    EXPECT_EQ(noticeText(), u"实时连接已恢复"_s);
}

TEST_F(AppModelRealtimeTest, BothChannelsFailingMakeOneReconnect)
{
    model().scheduleRealtimeReconnect(u"audio-status"_s, u"status lost"_s);
    dropSubtitles();
    EXPECT_EQ(log.lines().filter(u"realtime reconnect already scheduled meeting=m1 channel=subtitles"_s).size(), 1);
    advance(250ms);
    EXPECT_EQ(client->audioOpenings, 2);
    EXPECT_EQ(client->subtitleOpenings, 2);
    advance(20s);
    EXPECT_EQ(client->audioOpenings, 2);
}

TEST_F(AppModelRealtimeTest, TheGatesByPhase)
{
    struct Case {
        MeetingPhase phase;
        bool reviewReady;
        bool reconnected;
    };
    for (const Case &c : {Case{MeetingPhase::setup, false, false}, Case{MeetingPhase::review, true, false},
                          Case{MeetingPhase::review, false, false}, Case{MeetingPhase::finishing, false, true}}) {
        SCOPED_TRACE(int(c.phase));
        AppModelTestAccess(model()).setPhase(c.phase);
        if (c.reviewReady)
            model().review().showOutcome(std::nullopt, std::nullopt);
        else
            model().review().clear();
        const int before = client->audioOpenings;
        model().scheduleRealtimeReconnect(u"audio-send"_s, u"broken pipe"_s);
        advance(250ms);
        EXPECT_EQ(client->audioOpenings, before + (c.reconnected ? 1 : 0));
        settle();
    }
}

TEST_F(AppModelRealtimeTest, AFailedReconnectWhileFinishingIsNotRetried)
{
    AppModelTestAccess(model()).setPhase(MeetingPhase::finishing);
    client->refuseOpenings = 5;
    dropSubtitles();
    advance(250ms);
    EXPECT_EQ(noticeText(), u"实时重连失败：HTTP 503"_s);
    EXPECT_FALSE(transport().isReconnectPending());
    advance(30s);
    EXPECT_EQ(client->subtitleOpenings, 2);
    EXPECT_EQ(client->audioOpenings, 1);
}

// A channel that fails is reopened alone: the audio channel of a failed subtitle channel goes on
// with what it has in flight, and is neither closed nor sent anything again. A backend that keeps
// sending an oversized caption ends, once the reconnect gives up at the finish, with the clear
// error, the audio channel still open.
TEST_F(AppModelRealtimeTest, OnlyTheFailedChannelIsReopenedAndARepeatedRefusalEndsClearly)
{
    const QString refused = u"服务器发来的消息过大，未读取。"_s;
    MeetingTransport &t = transport();
    t.inbox().open();
    t.setAudioUploadEnabled(true);
    for (qint64 seq : {1, 2})
        t.enqueueAudio(AudioChunk{u"mic"_s, QByteArray(32000, 0), 16000, seq, (seq - 1) * 1000, seq * 1000, 0, {}});
    settle();
    const std::shared_ptr<test::FakeRealtimeChannel::State> audio = client->audio.back();
    ASSERT_EQ(audio->sent, 2);
    ASSERT_EQ(t.uploadWindow().inFlightCount(), 2);

    dropSubtitles(refused);
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);
    // The audio keeps going while the captions reconnect.
    t.enqueueAudio(AudioChunk{u"mic"_s, QByteArray(32000, 0), 16000, 3, 2000, 3000, 0, {}});
    settle();
    EXPECT_EQ(audio->sent, 3);
    advance(250ms);
    EXPECT_EQ(client->subtitleOpenings, 2);
    EXPECT_EQ(client->audioOpenings, 1);
    EXPECT_EQ(noticeText(), u"实时连接已恢复"_s);

    // Refused again before any activity: told, and retried on the episode's delays, still alone.
    dropSubtitles(refused);
    EXPECT_EQ(noticeText(), u"实时连接再次中断："_s + refused);
    advance(500ms);
    EXPECT_EQ(client->subtitleOpenings, 3);

    // At the finish the rule gives up: the refusal stays on the banner, nothing reopens.
    AppModelTestAccess(model()).setPhase(MeetingPhase::finishing);
    dropSubtitles(refused);
    advance(30s);
    EXPECT_EQ(noticeText(), u"实时连接再次中断："_s + refused);
    EXPECT_EQ(client->subtitleOpenings, 3);
    EXPECT_FALSE(t.hasSubtitleChannel());
    EXPECT_FALSE(t.isReconnectPending());

    ASSERT_EQ(client->audio.size(), 1u);
    EXPECT_FALSE(audio->closeCode);
    EXPECT_EQ(audio->sent, 3);
    EXPECT_EQ(t.uploadWindow().inFlightCount(), 3);
    EXPECT_TRUE(t.hasAudioChannel());
}

TEST_F(AppModelRealtimeTest, AFailureDuringTheStartFailsTheStart)
{
    AppModelTestAccess(model()).setPhase(MeetingPhase::starting);
    dropSubtitles(u"gone"_s);
    EXPECT_EQ(model().meeting().captureStartupFailure, u"实时连接启动失败：gone"_s);
    EXPECT_EQ(noticeText(), u"实时连接启动失败：gone"_s);
    EXPECT_FALSE(transport().isReconnectPending());
}

TEST_F(AppModelRealtimeTest, ATeardownDuringTheFirstWaitLeavesNothingRunning)
{
    dropSubtitles();
    ASSERT_TRUE(transport().isReconnectPending());
    advance(100ms);
    test::awaitTask(model().transport().closeRealtimeConnections(false));
    settle();
    EXPECT_FALSE(transport().isReconnectPending());
    EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
    advance(20s);
    EXPECT_EQ(client->audioOpenings, 1);
    EXPECT_FALSE(transport().lastAudioFailure());
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);
}

TEST_F(AppModelRealtimeTest, ASubtitleChannelThatCannotOpenClosesTheAudioChannel)
{
    client->refuseSubtitleOpenings = 1;
    EXPECT_THROW(test::awaitTask(model().reconnectRealtimeSockets()), std::runtime_error);
    ASSERT_EQ(client->audio.size(), 2u);
    EXPECT_EQ(client->audio.back()->closeCode, 1001);
    EXPECT_FALSE(transport().hasAudioChannel());
    EXPECT_FALSE(transport().hasSubtitleChannel());
}

// The captures stop once per meeting, flushing; what reached the inbox meanwhile is queued, and
// the intake stays closed.
TEST(AppModelCaptureDrainTest, CapturesStopOncePerMeetingAndTheIntakeCloses)
{
    QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
    test::LogCapture log;
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture(test::AppModelFixture::fakeCaptures(fakes));
    AppModel &model = *fixture.model;
    AppModelTestAccess(model).setMeetingID(u"m1"_s);
    MeetingTransport &transport = model.transport();
    transport.inbox().open();
    transport.setAudioUploadEnabled(true);
    AudioChunk late;
    late.source = u"system"_s;
    late.seq = 1;
    ASSERT_TRUE(transport.offer(late));

    test::awaitTask(model.captureIntake().prepareForReview());
    test::awaitTask(model.captureIntake().prepareForReview());
    EXPECT_EQ(fakes.journal.filter(u"stop"_s), (QStringList{u"mic stop flush"_s, u"system stop flush"_s}));
    EXPECT_EQ(log.lines().filter(u"capture stopped for review meeting=m1 queued="_s).size(), 1);
    ASSERT_EQ(transport.pendingAudio().size(), 1u);
    EXPECT_EQ(transport.pendingAudio().front().source, u"system"_s);
    EXPECT_FALSE(transport.audioUploadEnabled());
    EXPECT_FALSE(transport.offer(late));
    EXPECT_FALSE(model.meeting().recorder);
}

} // namespace
