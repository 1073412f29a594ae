// The model's side of the audio upload with scripted captures: the chunk callback across threads,
// the stop of both captures with their tails, and the log of refused chunks.
#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScopedEnv.h"

#include "app/model/AppModelError.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "platform/audio/SoundFile.h"

#include <QDir>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

AudioChunk chunk(const QString &source, qint64 seq, qsizetype bytes = 320)
{
    AudioChunk c;
    c.source = source;
    c.seq = seq;
    c.pcm16 = QByteArray(bytes, '\0');
    c.sampleRate = 16000;
    c.startMs = (seq - 1) * 10;
    c.endMs = seq * 10;
    return c;
}

QStringList queued(const MeetingTransport &transport)
{
    QStringList keys;
    for (const AudioChunk &c : transport.pendingAudio())
        keys << c.source + u":"_s + QString::number(c.seq);
    return keys;
}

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

TEST_F(AppModelUploadTest, StoppingQueuesTheInboxFirstThenTheTailsMicrophoneFirst)
{
    MeetingTransport &transport = model.transport();
    ASSERT_TRUE(transport.offer(chunk(u"system"_s, 1)));
    ASSERT_TRUE(transport.offer(chunk(u"mic"_s, 1)));
    fakes.microphone->tail = chunk(u"mic"_s, 2, 100);
    fakes.application->tail = chunk(u"system"_s, 2, 100);
    AppModelTestAccess(model).setMicLevelHistory(AudioLevelHistory(24, {0.5}));

    test::awaitTask(model.stopCaptureSources(true));
    EXPECT_EQ(fakes.journal, (QStringList{u"mic stop flush"_s, u"system stop flush"_s}));
    EXPECT_EQ(queued(transport), (QStringList{u"system:1"_s, u"mic:1"_s, u"mic:2"_s, u"system:2"_s}));
    EXPECT_EQ(model.micLevelHistory(), AudioLevelHistory(24));
}

TEST_F(AppModelUploadTest, TheTailsOfTheStopForTheReviewAreRecordedAsWellAsQueued)
{
    QTemporaryDir dataHome;
    test::ScopedEnv env("XDG_DATA_HOME", dataHome.path().toUtf8());
    AppModelTestAccess::setRecorder(model, std::make_unique<MeetingAudioRecorder>(u"m-1"_s));
    const auto callback = model.captureChunkCallback();
    callback(chunk(u"mic"_s, 1, 3200));
    QCoreApplication::sendPostedEvents();
    // One second of the microphone still in the capture when it stops.
    fakes.microphone->tail = chunk(u"mic"_s, 2, 32000);

    test::awaitTask(model.prepareCaptureForReview());

    EXPECT_EQ(queued(model.transport()), (QStringList{u"mic:1"_s, u"mic:2"_s}));
    const QString folder = MeetingAudioRecorder::recordingDirectory(u"m-1"_s);
    const SoundFile track = SoundFile::openForReading(QDir(folder).filePath(MeetingAudioRecorder::microphoneFileName));
    EXPECT_EQ(track.frames(), 1600 + 16000);
}

TEST_F(AppModelUploadTest, BothStopFailuresAreReportedTogetherAfterQueuingWhatTheInboxHeld)
{
    ASSERT_TRUE(model.transport().offer(chunk(u"mic"_s, 1)));
    fakes.microphone->stopFailure = u"设备已拔出"_s;
    fakes.application->stopFailure = u"应用已退出"_s;
    test::LogCapture log;
    try {
        test::awaitTask(model.stopCaptureSources(false));
        FAIL() << "the stop did not fail";
    } catch (const AppModelError &error) {
        EXPECT_EQ(error.kind(), AppModelError::Case::captureFailed);
        EXPECT_EQ(error.description(), u"音频采集失败：麦克风：设备已拔出；会议音频：应用已退出"_s);
    }
    EXPECT_EQ(queued(model.transport()), QStringList{u"mic:1"_s});
    EXPECT_TRUE(log.contains(u"microphone capture stop failed error=设备已拔出"_s));
    EXPECT_TRUE(log.contains(u"system capture stop failed error=应用已退出"_s));
}

TEST_F(AppModelUploadTest, RefusedChunksAreLoggedByWhyTheIntakeClosed)
{
    struct Row {
        const char *name;
        bool backlogStop, uploadEnabled, shuttingDown;
        const char *line;
    };
    const Row rows[] = {
        {"after the backlog stop", true, true, false, "capture callback arrived after backlog capture stop"},
        {"across the stop fence", false, true, false, "capture callback crossed stop fence"},
        {"after an intentional close", false, false, false, "capture callback rejected after intentional ingress close"},
        {"while shutting down", true, true, true, "capture callback rejected after intentional ingress close"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        test::AppModelFixture::Fakes rowFakes;
        test::AppModelFixture rowFixture(test::AppModelFixture::fakeCaptures(rowFakes));
        AppModel &m = *rowFixture.model;
        AppModelTestAccess(m).setMeetingID(u"m-1"_s);
        AppModelTestAccess(m).setPhase(MeetingPhase::live);
        m.transport().setAudioUploadEnabled(row.uploadEnabled);
        if (row.backlogStop)
            m.transport().scheduleFinishForAudioBacklog();
        if (row.shuttingDown)
            m.beginShutdown();
        test::LogCapture log;
        m.reportRejectedCaptureChunk(chunk(u"mic"_s, 7));
        const QString expected = QString::fromUtf8(row.line) + u" source=mic seq=7 phase="_s;
        EXPECT_TRUE(log.contains(expected)) << log.lines().join(u"\n"_s).toStdString();
    }
}

TEST_F(AppModelUploadTest, TheCallbackHopsToTheMainThreadAndAFailedRecordingStillUploads)
{
    QTemporaryDir dataHome;
    test::ScopedEnv env("XDG_DATA_HOME", dataHome.path().toUtf8());
    AppModelTestAccess::setRecorder(model, std::make_unique<MeetingAudioRecorder>(u"m-1"_s));
    const auto callback = model.captureChunkCallback();

    test::LogCapture log;
    std::thread capture([&] {
        callback(chunk(u"mic"_s, 1));
        callback(chunk(u"mic"_s, 2, 3)); // an odd byte count: the recorder refuses it
    });
    capture.join();
    EXPECT_TRUE(model.transport().pendingAudio().empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(queued(model.transport()), (QStringList{u"mic:1"_s, u"mic:2"_s}));
    // The recording failure ends the live meeting early, as any capture failure does.
    EXPECT_NE(model.phase(), MeetingPhase::live);

    // A refused chunk reaches the model's log, not the queue.
    model.transport().closeIntake();
    std::thread late([&] { callback(chunk(u"mic"_s, 3)); });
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
        model.transport().enqueueAudio(chunk(u"mic"_s, seq));
    EXPECT_EQ(model.phase(), MeetingPhase::finishing);
    EXPECT_EQ(model.forcedFinishMessage(), u"音频缓存已满，正在停止采集并上传已采集内容"_s);
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, u"音频缓存已满，正在停止采集并上传已采集内容"_s);
}

TEST_F(AppModelUploadTest, TheBacklogLimitWhileStartingFailsTheStart)
{
    AppModelTestAccess(model).setPhase(MeetingPhase::starting);
    model.transport().configureAudioUploadProtocol(1000);
    for (qint64 seq = 1; seq <= 301; ++seq)
        model.transport().enqueueAudio(chunk(u"mic"_s, seq));
    EXPECT_EQ(model.phase(), MeetingPhase::starting);
    EXPECT_EQ(model.captureStartupFailure(), u"音频缓存已满，正在停止采集以保护会议记录"_s);
}

} // namespace
