// The captures' way into a meeting's upload without a view-model: scripted captures, a real
// transport, and a meeting state whose meeting, phase and shutdown the test sets.
#include "AwaitTask.h"
#include "CapturedChunks.h"
#include "FakeCaptureSources.h"
#include "LogCapture.h"
#include "RecordingTransportDelegate.h"
#include "ScopedEnv.h"

#include "app/meeting/MeetingCaptureIntake.h"
#include "app/meeting/MeetingCaptureIntakeError.h"
#include "app/meeting/MeetingContent.h"
#include "app/meeting/MeetingTransport.h"
#include "app/meeting/MeetingTransportError.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/util/Clock.h"
#include "platform/audio/SoundFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

using test::capturedChunk;
using test::queuedChunks;

// The captures the intake takes over and the meeting it reads.
struct ScriptedCaptures {
    // Both fakes write to this one journal, which makes the order between the two captures
    // visible. It comes first because they take its address.
    QStringList journal;
    test::FakeMicCaptureSource microphone{&journal};
    test::FakeSystemCaptureSource application{&journal};
    MeetingState state = test::liveMeetingState();
};

class MeetingCaptureIntakeTest : public ::testing::Test {
protected:
    MeetingCaptureIntakeTest()
    {
        // Enables this category's debug messages, so that a LogCapture can see lines logged at
        // that level. Filter rules apply to the whole process.
        QLoggingCategory::setFilterRules(u"com.tavik.app.app.debug=true"_s);
        // The tests offer chunks directly to the transport, so its inbox is opened and uploading
        // switched on before each of them.
        transport.inbox().open();
        transport.setAudioUploadEnabled(true);
        QObject::connect(&intake, &MeetingCaptureIntake::recordingFailed,
                         [this](const QString &message) { recordingFailures << message; });
        QObject::connect(&intake, &MeetingCaptureIntake::capturesStopped, [this] { ++stops; });
    }

    ScriptedCaptures host;
    test::RecordingDelegate delegate;
    VirtualClock clock;
    MeetingTransport transport{delegate, delegate.state, clock};
    MeetingContent meeting;
    // Declared last because it works on the members above, and so it is destroyed before them.
    MeetingCaptureIntake intake{host.state, meeting, transport, host.microphone, host.application};
    QStringList recordingFailures;
    int stops = 0;
};

TEST_F(MeetingCaptureIntakeTest, StoppingQueuesTheInboxFirstThenTheTailsMicrophoneFirst)
{
    // The system chunk goes in first on purpose: inbox chunks keep their arrival order, while the
    // tails come out microphone first whatever that order was.
    ASSERT_TRUE(transport.offer(capturedChunk(u"system"_s, 1)));
    ASSERT_TRUE(transport.offer(capturedChunk(u"mic"_s, 1)));
    host.microphone.tail = capturedChunk(u"mic"_s, 2, 100);
    host.application.tail = capturedChunk(u"system"_s, 2, 100);

    test::awaitTask(intake.stopCaptures(true));
    // The captures stop in the same order as their tails are queued, and both are told to flush.
    EXPECT_EQ(host.journal, (QStringList{u"mic stop flush"_s, u"system stop flush"_s}));
    EXPECT_EQ(queuedChunks(transport), (QStringList{u"system:1"_s, u"mic:1"_s, u"mic:2"_s, u"system:2"_s}));
    EXPECT_EQ(stops, 1);
}

TEST_F(MeetingCaptureIntakeTest, BothStopFailuresAreOneFailureAfterQueuingWhatTheInboxHeld)
{
    ASSERT_TRUE(transport.offer(capturedChunk(u"mic"_s, 1)));
    // Both stops fail, which shows that the first failure does not keep the second capture from
    // being stopped.
    host.microphone.stopFailure = u"设备已拔出"_s;
    host.application.stopFailure = u"应用已退出"_s;
    test::LogCapture log;

    // The two reasons are joined into one message, microphone first, while the log gets a line for
    // each capture.
    EXPECT_EQ(test::awaitTask(intake.stopCapturesDescribingFailure()),
              u"音频采集失败：麦克风：设备已拔出；会议音频：应用已退出"_s);
    EXPECT_EQ(stops, 1) << "the meters fall silent however the captures stopped";
    EXPECT_EQ(queuedChunks(transport), QStringList{u"mic:1"_s});
    EXPECT_TRUE(log.contains(u"microphone capture stop failed error=设备已拔出"_s));
    EXPECT_TRUE(log.contains(u"system capture stop failed error=应用已退出"_s));

    // Unlike the preparation for review, this stop can be repeated: with the failures gone it runs
    // again and reports nothing.
    host.microphone.stopFailure.reset();
    host.application.stopFailure.reset();
    EXPECT_EQ(test::awaitTask(intake.stopCapturesDescribingFailure()), std::nullopt);
}

TEST_F(MeetingCaptureIntakeTest, AFailureDuringTheStartIsTheCapturesOnlyWhenACaptureReportedIt)
{
    // With no startup failure noted in the meeting, the check passes.
    EXPECT_NO_THROW(intake.requireCapturesRunning());

    meeting.captureStartupFailure = u"麦克风断开"_s;
    // This flag alone picks the exception type. When it is set, description() puts the capture
    // prefix before the text and reason() keeps the bare text; when it is cleared, the same field
    // is thrown as a transport error without a prefix.
    meeting.captureStartupFailureIsCapture = true;
    try {
        intake.requireCapturesRunning();
        // Reached only if nothing was thrown. An exception of another type passes the catch and
        // fails the test through the framework.
        ADD_FAILURE() << "a capture's failure must fail the start";
    } catch (const MeetingCaptureIntakeError &error) {
        EXPECT_EQ(error.description(), u"音频采集失败：麦克风断开"_s);
        EXPECT_EQ(error.reason(), u"麦克风断开"_s);
    }

    meeting.captureStartupFailure = u"实时字幕连接失败"_s;
    meeting.captureStartupFailureIsCapture = false;
    try {
        intake.requireCapturesRunning();
        ADD_FAILURE() << "a channel's failure must fail the start";
    } catch (const MeetingTransportError &error) {
        EXPECT_EQ(error.kind(), MeetingTransportError::Case::startupFailed);
        EXPECT_EQ(error.text(), u"实时字幕连接失败"_s);
    }
}

TEST_F(MeetingCaptureIntakeTest, TheTailsOfTheStopForTheReviewAreRecordedAsWellAsQueued)
{
    QTemporaryDir dataHome;
    // Set before the recorder is made, so the recording lands in the temporary folder. It has to
    // stay in force until the end, because recordingDirectory is asked for the path again below.
    test::ScopedEnv env("XDG_DATA_HOME", dataHome.path().toUtf8());
    meeting.recorder = std::make_unique<MeetingAudioRecorder>(u"m-1"_s);
    const auto callback = intake.chunkCallback();
    callback(capturedChunk(u"mic"_s, 1, 3200));
    // Runs what the callback posted to this thread, so the first chunk has been taken in before
    // the captures stop.
    QCoreApplication::sendPostedEvents();
    // One second of the microphone still in the capture when it stops.
    host.microphone.tail = capturedChunk(u"mic"_s, 2, 32000);

    test::awaitTask(intake.prepareForReview());

    EXPECT_EQ(queuedChunks(transport), (QStringList{u"mic:1"_s, u"mic:2"_s}));
    // The recorder has to be gone before the track is opened for reading below.
    EXPECT_FALSE(meeting.recorder) << "released for the review";
    EXPECT_FALSE(transport.offer(capturedChunk(u"mic"_s, 3))) << "the intake is closed for good";
    const QString folder = MeetingAudioRecorder::recordingDirectory(u"m-1"_s);
    const SoundFile track = SoundFile::openForReading(QDir(folder).filePath(MeetingAudioRecorder::microphoneFileName));
    // The callback's chunk of 3200 gives 1600 frames and the tail of 32000 gives 16000, two bytes
    // to a frame. If the tail were only queued for upload, the track would end at 1600.
    EXPECT_EQ(track.frames(), 1600 + 16000);

    // Once per meeting: a second preparation stops nothing again.
    host.journal.clear();
    test::awaitTask(intake.prepareForReview());
    EXPECT_TRUE(host.journal.isEmpty());
}

TEST_F(MeetingCaptureIntakeTest, RefusedChunksAreLoggedByWhyTheIntakeClosed)
{
    // The three flags decide the line. Shutting down wins over the backlog stop, as the last row
    // shows against the first. With no flag to explain the refusal and uploading still enabled,
    // the chunk is said to have crossed the stop fence.
    struct Row {
        const char *name;
        bool backlogStop, uploadEnabled, shuttingDown;
        const char *line;
    };
    const Row rows[] = {
        {"after the backlog stop", true, true, false, "capture callback arrived after backlog capture stop"},
        {"across the stop fence", false, true, false, "capture callback crossed stop fence"},
        {"after an intentional close", false, false, false,
         "capture callback rejected after intentional ingress close"},
        {"while shutting down", true, true, true, "capture callback rejected after intentional ingress close"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row builds its own state, transport and intake, so the backlog stop of the first
        // row cannot colour the later ones. Only the clock is shared.
        ScriptedCaptures rowHost;
        test::RecordingDelegate rowDelegate;
        MeetingTransport rowTransport(rowDelegate, rowDelegate.state, clock);
        MeetingContent rowMeeting;
        MeetingCaptureIntake rowIntake(rowHost.state, rowMeeting, rowTransport, rowHost.microphone,
                                       rowHost.application);
        rowTransport.setAudioUploadEnabled(row.uploadEnabled);
        if (row.backlogStop)
            rowTransport.scheduleFinishForAudioBacklog();
        rowHost.state.setShuttingDown(row.shuttingDown);
        test::LogCapture log;
        // Calls the report directly, without a refused offer before it, so the wording depends on
        // nothing but the flags set above.
        rowIntake.reportRejectedChunk(capturedChunk(u"mic"_s, 7));
        // Source and number come from the chunk, the phase from the scripted meeting state, which
        // is live in each row, even while shutting down.
        const QString expected = QString::fromUtf8(row.line) + u" source=mic seq=7 phase=live"_s;
        EXPECT_TRUE(log.contains(expected)) << log.lines().join(u"\n"_s).toStdString();
    }
}

} // namespace
