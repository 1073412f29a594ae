// The model's side of the audio upload with scripted captures: the chunk callback across threads
// with the recording's failure, the model's error for failed stops, and the backlog limit.
#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "CapturedChunks.h"
#include "LogCapture.h"
#include "ScopedEnv.h"

#include "app/model/AppModelError.h"
#include "app/recording/MeetingAudioRecorder.h"

#include <QDir>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using test::capturedChunk;
using test::queuedChunks;

class AppModelUploadTest : public ::testing::Test {
protected:
    AppModelUploadTest() : fixture(test::AppModelFixture::fakeCaptures(fakes)), model(*fixture.model)
    {
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        AppModelTestAccess(model).setMeetingID(u"m-1"_s);
        AppModelTestAccess(model).setPhase(MeetingPhase::live);
        model.transport().inbox().open();
        model.transport().setAudioUploadEnabled(true);
    }

    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture;
    AppModel &model;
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
    } catch (const AppModelError &error) {
        EXPECT_EQ(error.kind(), AppModelError::Case::captureFailed);
        EXPECT_EQ(error.description(), u"音频采集失败：麦克风：设备已拔出；会议音频：应用已退出"_s);
    }
    EXPECT_EQ(queuedChunks(model.transport()), QStringList{u"mic:1"_s});
    EXPECT_TRUE(log.contains(u"microphone capture stop failed error=设备已拔出"_s));
    EXPECT_TRUE(log.contains(u"system capture stop failed error=应用已退出"_s));
}

TEST_F(AppModelUploadTest, TheCallbackHopsToTheMainThreadAndAFailedRecordingStillUploads)
{
    QTemporaryDir dataHome;
    test::ScopedEnv env("XDG_DATA_HOME", dataHome.path().toUtf8());
    AppModelTestAccess::setRecorder(model, std::make_unique<MeetingAudioRecorder>(u"m-1"_s));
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
    AppModelTestAccess::setRecorder(model, nullptr);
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

TEST_F(AppModelUploadTest, TheBacklogLimitWhileStartingFailsTheStart)
{
    AppModelTestAccess(model).setPhase(MeetingPhase::starting);
    model.transport().configureAudioUploadProtocol(1000);
    for (qint64 seq = 1; seq <= 301; ++seq)
        model.transport().enqueueAudio(capturedChunk(u"mic"_s, seq));
    EXPECT_EQ(model.phase(), MeetingPhase::starting);
    EXPECT_EQ(model.meeting().captureStartupFailure, u"音频缓存已满，正在停止采集以保护会议记录"_s);
}

} // namespace
