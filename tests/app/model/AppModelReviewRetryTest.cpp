// Leaving a review: the retry that reconnects for audio still waiting, and the new meeting, against
// the stand-in backend on 127.0.0.1.
#include "FinishingFixture.h"

#include <QMetaProperty>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::test;

namespace {

class AppModelReviewRetryTest : public FinishingFixture {
protected:
    // Runs `task` to its end while virtual time passes, for the drain's pauses between checks.
    void awaitAdvancing(QCoro::Task<void> task)
    {
        bool done = false;
        auto runner = [&]() -> QCoro::Task<void> {
            co_await task;
            done = true;
        };
        auto running = runner();
        for (int round = 0; !done && round < 400; ++round) {
            waitUntil([&] { return done; }, 25);
            fixture.clock.advance(50ms);
        }
        ASSERT_TRUE(done);
    }
    // The meeting finished and reviewed; what the finish asked of the captures and the backend is
    // forgotten.
    void reachReview()
    {
        awaitTask(model().review().finish(true));
        ASSERT_EQ(model().phase(), MeetingPhase::review);
        fakes.journal.clear();
        backend.clearReceived();
    }
};

// Audio that never reached the backend, whose audio channel dropped and refuses to come back: the
// first retry cannot reconnect, the second uploads it over new channels and finishes the meeting
// with it.
TEST_F(AppModelReviewRetryTest, RetryReconnectsForPendingAudio)
{
    realtime.refuseUpgradesFor(u"audio"_s, 503, 3'600'000);
    realtime.dropChannels(u"audio"_s, standin::DropStyle::abort);
    ASSERT_TRUE(waitUntil([&] { return model().transport().isReconnectPending(); }));
    model().transport().enqueueAudio(chunk(u"mic"_s, 1));
    awaitAdvancing(model().review().finish(true));
    ASSERT_EQ(model().phase(), MeetingPhase::review);
    ASSERT_TRUE(model().review().error());
    EXPECT_TRUE(model().review().error()->startsWith(
        u"复盘未完成：仍有 1 个音频片段未获得服务端归档确认：音频 WebSocket 握手失败（HTTP 503"_s))
        << model().review().error()->toStdString();
    ASSERT_EQ(model().transport().pendingAudio().size(), 1u);

    realtime.acceptUpgrades();
    realtime.refuseUpgrades(u"audio"_s, 503);
    awaitAdvancing(model().review().retry());
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    ASSERT_TRUE(model().review().error());
    EXPECT_TRUE(model().review().error()->startsWith(u"复盘未完成：无法重连音频上传："_s))
        << model().review().error()->toStdString();
    EXPECT_TRUE(log.contains(u"audio retry reconnect failed meeting=%1 pending=1 error="_s.arg(meeting)));
    EXPECT_TRUE(model().review().canRetry());

    awaitAdvancing(model().review().retry());
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_FALSE(model().review().error()) << model().review().error()->toStdString();
    EXPECT_TRUE(model().review().isReady());
    EXPECT_TRUE(log.contains(
        u"audio retry reconnected meeting=%1 pending=1 captured=[\"mic\": 1] acknowledged=[:]"_s.arg(meeting)));
    const standin::StandinMeeting *stored = backend.meeting(meeting);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->archive.contains({u"mic"_s, 1}));
    EXPECT_EQ(stored->lastSequences, (std::map<QString, qint64>{{u"mic"_s, 1}}));
    EXPECT_EQ(count(u"POST "_s + path(u"finish"_s)), 1);
}

// The published state of a model, read as QML reads it; objects are left out.
QVariantMap publishedState(const AppModel &model)
{
    QVariantMap state;
    const QMetaObject *meta = model.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().flags() & QMetaType::PointerToQObject)
            continue;
        state.insert(QString::fromLatin1(property.name()), property.read(&model));
    }
    return state;
}

TEST_F(AppModelReviewRetryTest, NewMeetingLeavesAFreshStartScreen)
{
    addSegment(u"mic"_s, 0, u"上一场会议"_s);
    awaitTask(model().review().finish(true));
    ASSERT_EQ(model().phase(), MeetingPhase::review);
    ASSERT_FALSE(model().review().error());
    model().notices().replace(UserNotice{UserNotice::Level::error, u"旧提示"_s, UserNotice::Presentation::persistent});
    model().transport().enqueueAudio(chunk(u"system"_s, 1));
    backend.clearReceived();

    awaitTask(model().review().leaveForNewMeeting());

    // What a fresh model shows once its start screen has checked the backend and listed the
    // applications, as the new meeting does.
    AppModelFixture::Fakes freshFakes;
    AppModelFixture fresh{AppModelFixture::fakeCaptures(freshFakes)};
    fresh.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct);
    fresh.model->liveControls().selectSessionMode(MeetingExperienceMode::captions);
    awaitTask(fresh.model->health().check());
    awaitTask(fresh.model->captures().loadSystemApps());
    fresh.model->captures().selectSystemApplication(ScriptedMeeting::applicationPID);
    awaitTask(fresh.model->captures().startPreview());

    QVariantMap left = publishedState(model());
    QVariantMap expected = publishedState(*fresh.model);
    // Follows the experience after a reset (off for captions), not the model's first default.
    EXPECT_FALSE(model().liveControls().sessionAutoScrollsMeetingHistory());
    left.remove(u"sessionAutoScrollsMeetingHistory"_s);
    expected.remove(u"sessionAutoScrollsMeetingHistory"_s);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(left.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(model().segments().size(), 0);
    EXPECT_FALSE(model().meeting().captureStoppedForReview);
    EXPECT_TRUE(model().transport().pendingAudio().empty());
    EXPECT_TRUE(model().transport().capturedAudioFence().sequences().isEmpty());
    EXPECT_FALSE(model().notices().operationNotice());
    EXPECT_TRUE(model().health().hasPrewarmTask());
    EXPECT_TRUE(requests().contains(u"GET /health"_s));
    EXPECT_TRUE(fakes.journal.contains(u"mic stop"_s));
}

TEST_F(AppModelReviewRetryTest, NewMeetingStaysInTheReviewWhenTheCaptureCannotStop)
{
    reachReview();
    fakes.application->stopFailure = u"应用无响应"_s;
    awaitTask(model().review().leaveForNewMeeting());
    EXPECT_EQ(model().phase(), MeetingPhase::review);
    EXPECT_EQ(model().review().error(),
              std::optional(u"无法开始新会议：停止采集失败：音频采集失败：会议音频：应用无响应"_s));
    EXPECT_FALSE(model().review().isStartingNewMeeting());
    EXPECT_EQ(model().meetingID(), meeting);
    EXPECT_FALSE(model().transport().audioUploadEnabled());
    EXPECT_TRUE(log.contains(u"new meeting capture cleanup failed error=音频采集失败：会议音频：应用无响应"_s));
}

} // namespace
