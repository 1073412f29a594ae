// The reconnection of the realtime channels as the view-model decides it, on virtual time: the
// gates by phase, one reconnect per episode that reopens only what failed, the retry delays of a
// live meeting and their restart after activity, and a teardown in the middle of it.
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"
#include "Segments.h"
#include "WaitUntil.h"

#include "app/meeting/MeetingTransport.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

class AppModelRealtimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        client->meetingToCreate = u"m1"_s;
        meeting.reach(MeetingPhase::live);
        ASSERT_EQ(client->subtitleOpenings, 1);
    }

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

    // The newest subtitle channel carries a caption.
    void deliverCaption()
    {
        client->subtitles.back()->deliver(test::segment({.id = 1, .meeting_id = u"m1"_s}));
        settle();
    }
    // The newest audio channel carries a status message.
    void acknowledgeAudioStatus()
    {
        AudioStatusMessage status;
        status.type = u"deferred"_s;
        status.source = u"mic"_s;
        status.seq = 1;
        client->audio.back()->statuses.push_back(status);
        client->audio.back()->poke();
        settle();
    }
    // A failed audio channel is reopened after the first delay, or not at all.
    bool reconnects()
    {
        const int before = client->audioOpenings;
        model().scheduleRealtimeReconnect(u"audio-send"_s, u"broken pipe"_s);
        advance(250ms);
        settle();
        return client->audioOpenings > before;
    }
    // A finish waits for the archive to acknowledge the microphone's chunks in flight, its
    // channels open meanwhile.
    void finishWithAudioInFlight()
    {
        finishing.emplace(model().review().finish(false));
        settle();
        ASSERT_EQ(model().phase(), MeetingPhase::finishing);
    }
    // The archive acknowledges every chunk up to `seq`, and the finish ends.
    void acknowledgeAndFinish(qint64 seq)
    {
        for (qint64 next = 1; next <= seq; ++next)
            acknowledge(*client->audio.front(), next);
        test::awaitTask(std::move(*finishing));
        finishing.reset();
        EXPECT_EQ(model().phase(), MeetingPhase::review);
    }
    // The archive acknowledged the microphone's chunk `seq`.
    static void acknowledge(test::FakeRealtimeChannel::State &channel, qint64 seq)
    {
        AudioStatusMessage archived;
        archived.type = u"archived"_s;
        archived.source = u"mic"_s;
        archived.seq = seq;
        channel.statuses.push_back(archived);
        channel.poke();
    }

    test::LogCapture log;
    test::AppModelFixture::Fakes fakes;
    std::shared_ptr<test::ScriptedBackendClient> client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture fixture{test::ScriptedMeeting::seams(fakes, client)};
    test::ScriptedMeeting meeting{model(), *client};
    std::optional<QCoro::Task<void>> finishing;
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
    // Open again, but recovered only once the channel carries a message.
    EXPECT_EQ(noticeText(), u"实时重连失败：HTTP 503"_s);
    client->subtitles.back()->deliver(SubtitleHeartbeat{});
    settle();
    EXPECT_EQ(noticeText(), u"实时重连失败：HTTP 503"_s);
    deliverCaption();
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

    // A heartbeat says nothing of the backend's progress: the next drop goes on with the delays.
    client->subtitles.back()->deliver(SubtitleHeartbeat{});
    settle();
    dropSubtitles(u"dropped again"_s);
    EXPECT_EQ(noticeText(), u"实时连接再次中断：dropped again"_s);
    EXPECT_EQ(transport().lastAudioFailure(), u"dropped again"_s);
    expectAttemptAfter(2000ms);

    // Neither does the audio channel's traffic: its acknowledgements end no episode of the captions.
    acknowledgeAudioStatus();
    EXPECT_TRUE(transport().channelAwaitsActivity(MeetingTransport::Channel::subtitles));
    dropSubtitles(u"dropped again"_s);
    expectAttemptAfter(4000ms);

    // A caption is activity: the recovery is told, and the next failure is a new episode,
    // reconnected after 250 ms, its retries from 0.5 s.
    deliverCaption();
    EXPECT_EQ(noticeText(), u"实时连接已恢复"_s);
    EXPECT_FALSE(transport().automaticReconnectAwaitingActivity());
    client->refuseOpenings = 1;
    dropSubtitles();
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);
    expectAttemptAfter(250ms);
    expectAttemptAfter(500ms);
    deliverCaption();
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
    meeting.reach(MeetingPhase::finishing);
    EXPECT_TRUE(reconnects()) << "finishing";
    meeting.release();
    ASSERT_TRUE(model().review().isReady());
    EXPECT_FALSE(reconnects()) << "review";
    meeting.reach(MeetingPhase::setup);
    EXPECT_FALSE(reconnects()) << "setup";

    // A review that failed before its finalization, with nothing left to upload.
    client->finishFailure = std::make_exception_ptr(std::runtime_error("refused"));
    meeting.reach(MeetingPhase::review);
    ASSERT_FALSE(model().review().isReady());
    ASSERT_TRUE(model().transport().pendingAudio().empty());
    EXPECT_FALSE(reconnects()) << "review not ready";
}

TEST_F(AppModelRealtimeTest, AFailedReconnectWhileTheFinishStopsTheCapturesIsNotRetried)
{
    // The finish stops the captures before any drain waits for the channels.
    Wake stopped;
    fakes.application->nextStopGate = &stopped;
    auto finishing = model().review().finish(false);
    settle();
    ASSERT_EQ(model().phase(), MeetingPhase::finishing);
    client->refuseOpenings = 5;
    dropSubtitles();
    advance(250ms);
    EXPECT_EQ(noticeText(), u"实时重连失败：HTTP 503"_s);
    EXPECT_FALSE(transport().isReconnectPending());
    advance(30s);
    EXPECT_EQ(client->subtitleOpenings, 2);
    EXPECT_EQ(client->audioOpenings, 1);
    stopped.wake();
    test::awaitTask(std::move(finishing));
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
    // Reopened, not recovered: the channel has carried nothing yet.
    EXPECT_EQ(noticeText(), u"实时连接中断，正在重连"_s);

    // Refused again before any activity: told, and retried on the episode's delays, still alone.
    dropSubtitles(refused);
    EXPECT_EQ(noticeText(), u"实时连接再次中断："_s + refused);
    advance(500ms);
    EXPECT_EQ(client->subtitleOpenings, 3);

    // At the finish the rule gives up: the refusal stays on the banner, nothing reopens.
    finishWithAudioInFlight();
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
    acknowledgeAndFinish(3);
}

// The subtitle channel drops while the application capture starts, the start's last step.
TEST(AppModelRealtimeStartTest, AFailureDuringTheStartFailsTheStart)
{
    test::LogCapture log;
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    scripted.meeting.prepare();
    std::optional<QString> failure;
    bool reconnectPending = true;
    scripted.fakes.application->whileStarting = [&] {
        if (model.phase() != MeetingPhase::starting || failure)
            return;
        scripted.client->subtitles.back()->fail(u"gone"_s);
        ASSERT_TRUE(test::waitUntil([&] { return model.meeting().captureStartupFailure.has_value(); }));
        failure = model.meeting().captureStartupFailure;
        reconnectPending = model.transport().isReconnectPending();
    };
    test::awaitTask(model.session().start());

    EXPECT_EQ(failure, u"实时连接启动失败：gone"_s);
    EXPECT_FALSE(reconnectPending);
    EXPECT_EQ(model.phase(), MeetingPhase::setup);
    // The channel failed, not a capture: the start says so.
    const auto &notice = model.notices().operationNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message, u"启动失败：实时连接启动失败：gone"_s);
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
    auto client = std::make_shared<test::ScriptedBackendClient>();
    client->meetingToCreate = u"m1"_s;
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client));
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting(model, *client);
    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);
    meeting.reach(MeetingPhase::live);
    fakes.journal.clear();
    MeetingTransport &transport = model.transport();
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
