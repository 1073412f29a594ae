// The model's side of the audio upload with scripted captures: the chunk callback across threads
// with the recording's failure, the error of failed stops, and the backlog limit.
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "CapturedChunks.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"
#include "WaitUntil.h"

#include "app/meeting/MeetingCaptureIntakeError.h"

#include <QDir>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using test::capturedChunk;
using test::queuedChunks;

// A live meeting, recorded, started with scripted captures and backend.
class AppModelUploadTest : public ::testing::Test {
protected:
    AppModelUploadTest() : fixture(test::ScriptedMeeting::seams(fakes, client)), model(*fixture.model)
    {
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        client->meetingToCreate = u"m-1"_s;
    }
    void SetUp() override { meeting.reach(MeetingPhase::live); }
    // The drain pauses between its checks on virtual time: the next pause passes (never done).
    bool advanceDrain()
    {
        fixture.clock.advance(std::chrono::milliseconds(50));
        return false;
    }
    // The archive acknowledges the microphone's chunk `seq` on the meeting's audio channel.
    void acknowledge(qint64 seq)
    {
        AudioStatusMessage archived;
        archived.type = u"archived"_s;
        archived.source = u"mic"_s;
        archived.seq = seq;
        client->audio.back()->statuses.push_back(archived);
        client->audio.back()->poke();
    }
    // A forced finish waits for its audio's acknowledgements, which the channels send only when a
    // test says: the shutdown ends it.
    void TearDown() override
    {
        model.beginShutdown();
        test::awaitTask(model.waitForShutdown());
        EXPECT_TRUE(test::waitUntil([&] { return !model.review().isFinalizing() || advanceDrain(); }));
    }

    test::AppModelFixture::Fakes fakes;
    std::shared_ptr<test::ScriptedBackendClient> client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture fixture;
    AppModel &model;
    test::ScriptedMeeting meeting{model, *client};
};

TEST_F(AppModelUploadTest, BothStopFailuresAreReportedTogetherAfterQueuingWhatTheInboxHeld)
{
    ASSERT_TRUE(model.transport().offer(capturedChunk(u"mic"_s, 1)));
    fakes.microphone->stopFailure = u"设备已拔出"_s;
    fakes.application->stopFailure = u"应用已退出"_s;
    test::LogCapture log;
    try {
        test::awaitTask(model.captureIntake().stopCaptures(false));
        FAIL() << "the stop did not fail";
    } catch (const MeetingCaptureIntakeError &error) {
        EXPECT_EQ(error.description(), u"音频采集失败：麦克风：设备已拔出；会议音频：应用已退出"_s);
    }
    EXPECT_EQ(queuedChunks(model.transport()), QStringList{u"mic:1"_s});
    EXPECT_TRUE(log.contains(u"microphone capture stop failed error=设备已拔出"_s));
    EXPECT_TRUE(log.contains(u"system capture stop failed error=应用已退出"_s));
}

TEST_F(AppModelUploadTest, TheCallbackHopsToTheMainThreadAndAFailedRecordingStillUploads)
{
    ASSERT_TRUE(model.meeting().recorder);
    const auto callback = model.captureIntake().chunkCallback();

    test::LogCapture log;
    std::thread capture([&] {
        callback(capturedChunk(u"mic"_s, 1));
        callback(capturedChunk(u"mic"_s, 2, 3)); // an odd byte count: the recorder refuses it
    });
    capture.join();
    EXPECT_TRUE(model.transport().pendingAudio().empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(queuedChunks(model.transport()), (QStringList{u"mic:1"_s, u"mic:2"_s}));
    // The recording failure ends the live meeting early, as any capture failure does.
    EXPECT_NE(model.phase(), MeetingPhase::live);

    // A refused chunk reaches the model's log, not the queue.
    model.transport().closeIntake();
    std::thread late([&] { callback(capturedChunk(u"mic"_s, 3)); });
    late.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(model.transport().pendingAudio().size(), 2u);
    EXPECT_TRUE(log.contains(u"capture callback rejected after intentional ingress close source=mic seq=3"_s));

    // Both chunks reach the archive: the early finish ends in the review.
    for (const qint64 seq : {1, 2})
        acknowledge(seq);
    EXPECT_TRUE(test::waitUntil([&] { return model.phase() == MeetingPhase::review || advanceDrain(); }));
}

TEST_F(AppModelUploadTest, TheBacklogLimitFinishesALiveMeetingWithTheMessageItShowed)
{
    model.transport().configureAudioUploadProtocol(1000);
    for (qint64 seq = 1; seq <= 301; ++seq)
        model.transport().enqueueAudio(capturedChunk(u"mic"_s, seq));
    EXPECT_EQ(model.phase(), MeetingPhase::finishing);
    EXPECT_EQ(model.meeting().forcedFinishMessage, u"音频缓存已满，正在停止采集并上传已采集内容"_s);
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, u"音频缓存已满，正在停止采集并上传已采集内容"_s);
}

// The backlog fills while the application capture starts, the start's last step.
TEST(AppModelUploadStartTest, TheBacklogLimitWhileStartingFailsTheStart)
{
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    scripted.meeting.prepare();
    std::optional<MeetingPhase> phase;
    std::optional<QString> failure;
    scripted.fakes.application->whileStarting = [&] {
        if (model.phase() != MeetingPhase::starting || phase)
            return;
        model.transport().configureAudioUploadProtocol(1000);
        for (qint64 seq = 1; seq <= 301; ++seq)
            model.transport().enqueueAudio(capturedChunk(u"mic"_s, seq));
        phase = model.phase();
        failure = model.meeting().captureStartupFailure;
    };
    test::awaitTask(model.session().start());
    EXPECT_EQ(phase, MeetingPhase::starting);
    EXPECT_EQ(failure, u"音频缓存已满，正在停止采集以保护会议记录"_s);
    EXPECT_EQ(model.phase(), MeetingPhase::setup);
    ASSERT_TRUE(model.notices().operationNotice());
    EXPECT_EQ(model.notices().operationNotice()->message, u"启动失败：音频缓存已满，正在停止采集以保护会议记录"_s);
}

} // namespace
