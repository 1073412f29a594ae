// The start of a meeting through the view-model, with scripted captures and a scripted backend
// client, on virtual time: what the model makes of the session's steps (its recording, channels,
// route and microphone gate), the retries of the backend steps against its client, the way back
// to setup after a failure with its notice, a shutdown in the middle, and the reset of what one
// meeting owns. The steps' order and the refusals are the session's (MeetingSessionTest).
#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "core/async/Wake.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ScriptedMeeting.h"
#include "Segments.h"

#include "StandinBackend.h"

#include "app/capture/SoundServerLoss.h"
#include "app/meeting/MeetingCaptureIntakeError.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "app/setup/SetupCapturesError.h"
#include "core/backend/TavikClientError.h"
#include "core/util/Json.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <utility>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using test::FakeRealtimeChannel;

namespace {

// Compared as a whole list with completedSteps(), so a step that is missing, renamed, doubled or
// out of order fails the test. A start that fails later than the tenth step still logs all ten.
const QStringList tenSteps{u"wait_system_preview"_s,   u"screen_capture_permission"_s, u"health"_s,
                           u"microphone_permission"_s, u"stop_preview_capture"_s,      u"refresh_system_apps"_s,
                           u"create_meeting"_s,        u"realtime_connections"_s,      u"mic_capture"_s,
                           u"system_capture"_s};

// The failure is made as an exception pointer, not thrown, so a test can hand it to the scripted
// client ahead of time. In these tests a 503 is retried, while a 401 and a 500 from the meeting's
// creation end the start at once.
std::exception_ptr httpError(int status)
{
    return std::make_exception_ptr(TavikClientError::httpStatus(status, u"scripted"_s));
}

// Expected notices are built with the same describeError() text, so the rows check which failures
// a notice names and in what order without repeating their wording.
QString descriptionOf(const std::exception_ptr &error)
{
    return describeError(error);
}

// Handling one event can post the next, so a single pass would stop halfway through a chain; eight
// rounds let it run out. The fixture's clock does not move here, so a retry wait stays pending
// until the test advances it.
void settle()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

using StartupClient = test::ScriptedBackendClient;

// A model in setup with an application chosen, scripted captures and the scripted client, its
// recordings in a private folder.
struct Harness {
    Harness()
    {
        // The start screen's preview of the application ran; the tests watch what a start does.
        meeting.prepare();
        // Entries from the preview are dropped, so the journal a test compares begins with the
        // start's own first stop.
        fakes.journal.clear();
    }
    // A microphone unmuted in an earlier meeting stays unmuted for the next: mute is a control of
    // the live window. The tests watch the next meeting's channels.
    void unmuteInAnEarlierMeeting()
    {
        meeting.reach(MeetingPhase::live);
        model.liveControls().toggleMicrophoneMute();
        meeting.reach(MeetingPhase::setup);
        // Without this, audio.front() would be the earlier meeting's channel and the opening
        // counts would begin at one. The journal is left as it is, so a test that compares it
        // after this call has to clear it.
        fakes.microphone->mutes.clear();
        client->audio.clear();
        client->subtitles.clear();
        client->audioOpenings = client->subtitleOpenings = 0;
    }
    // The body runs before the members are destroyed, so the model and the client are still there
    // while the channels close.
    ~Harness() { test::awaitTask(model.transport().closeRealtimeConnections(true)); }
    void start() { test::awaitTask(model.session().start()); }
    // Takes the word after the prefix, in the order of the log: "startup step completed
    // name=health elapsed_ms=12" gives "health". Lines without the prefix are skipped.
    QStringList completedSteps() const
    {
        QStringList names;
        for (const QString &line : log.lines()) {
            static const QString prefix = u"startup step completed name="_s;
            const qsizetype at = line.indexOf(prefix);
            if (at >= 0)
                names << line.mid(at + prefix.size()).section(u' ', 0, 0);
        }
        return names;
    }
    // One line for each retry that was scheduled, so an empty list shows that a failure ended the
    // start without another attempt.
    QStringList retryLines() const { return log.lines().filter(u"startup transient failure; retry scheduled"_s); }
    // Gives an empty text when there is no notice, so it can be compared or printed without a
    // check first.
    QString noticeText() const
    {
        return model.notices().operationNotice() ? model.notices().operationNotice()->message : QString();
    }
    // The index of the first matching line, or -1. Two indexes compared show which line was logged
    // first. As -1 is below every real index, a missing line can pass as the earlier one, so the
    // callers also check completedSteps().
    qsizetype lineIndex(const QString &fragment) const
    {
        const QStringList lines = log.lines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(fragment))
                return i;
        }
        return -1;
    }

    // The order of these members matters. The folder exists before the variable that names it, and
    // both before the model that records into it. The log listens before the model is built, and
    // the fakes and the client exist before the seams made from them. Destruction runs the other
    // way round.
    QTemporaryDir dataHome;
    test::ScopedEnv dataEnv{"XDG_DATA_HOME", QFile::encodeName(dataHome.path())};
    test::LogCapture log;
    std::shared_ptr<StartupClient> client = std::make_shared<StartupClient>();
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::ScriptedMeeting::seams(fakes, client)};
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting{model, *client};
};

// With Harness as a base, each TEST_F gets a fresh one and uses its members by name. The plain
// TESTs below build their own instead, since they need a new one for each row or mode.
class AppModelStartupTest : public ::testing::Test, protected Harness {};

TEST_F(AppModelStartupTest, TheStartScreensLateWorkLeavesTheNextMeetingsCaptureAlone)
{
    // After a meeting was left, the start screen's work waits for its health answer while the
    // next meeting starts.
    Wake healthAnswer;
    // Holds the health request of the start screen's work. The start's own request is not held, as
    // the start reaches live before the gate is woken.
    client->nextHealthGate = &healthAnswer;
    auto restarting = AppModelTestAccess::restartSetupBackgroundWork(model);
    start();
    ASSERT_EQ(model.phase(), MeetingPhase::live);
    ASSERT_TRUE(fakes.application->running);
    fakes.journal.clear();
    const int listings = fakes.application->listings;

    // The late answer arrives with the meeting already live. The work that continues from it, and
    // the explicit restart of the preview after it, must neither stop nor start a capture: the
    // journal, cleared just before, stays empty.
    healthAnswer.wake();
    test::awaitTask(std::move(restarting));
    model.captures().restartSystemPreview();
    settle();

    EXPECT_TRUE(fakes.application->running);
    EXPECT_TRUE(fakes.journal.isEmpty()) << fakes.journal.join(u", "_s).toStdString();
    EXPECT_EQ(fakes.application->listings, listings) << "no list of applications for a screen no longer shown";
    EXPECT_FALSE(model.health().hasPrewarmTask());
}

// The steps' order is the session's (MeetingSessionTest); here, what the model makes of them.
TEST_F(AppModelStartupTest, AStartGoesLiveWithTheModelsMeetingRecordingAndChannels)
{
    ASSERT_EQ(model.liveControls().sessionMode(), MeetingExperienceMode::meeting);
    start();

    EXPECT_EQ(completedSteps(), tenSteps) << log.lines().join(u'\n').toStdString();
    const qsizetype started =
        lineIndex(u"session started meeting=m-startup system_app=Fake Meeting pid=4242 "
                  u"mode=meeting muted=true shows_speaker=true meeting_history_auto_scroll=true"_s);
    // Checked first, because the comparison below says nothing about a line that was not found.
    ASSERT_GE(started, 0) << log.lines().join(u'\n').toStdString();
    EXPECT_GT(started, lineIndex(u"startup step completed name=system_capture"_s));
    EXPECT_TRUE(log.contains(u"starting session server="_s));
    EXPECT_TRUE(log.contains(u"meeting recording initialized meeting=m-startup"_s));

    EXPECT_EQ(model.phase(), MeetingPhase::live);
    EXPECT_EQ(model.meetingID(), u"m-startup"_s);
    EXPECT_EQ(model.captures().selectedSystemAppID(), 4242);
    EXPECT_TRUE(model.liveStartedAt());
    EXPECT_FALSE(model.sessionUsesRemoteBackend());
    EXPECT_EQ(model.health().stateRawValue(), u"ready"_s);
    EXPECT_TRUE(model.transport().audioUploadEnabled());
    EXPECT_EQ(client->audioOpenings, 1);
    EXPECT_EQ(client->subtitleOpenings, 1);
    // The previews stop before the meeting's captures start.
    EXPECT_EQ(fakes.journal,
              (QStringList{u"mic stop"_s, u"system stop"_s, u"mic start fake-mic"_s, u"system start 4242"_s}));

    // Both captures share one callback: each chunk reaches the recording and the upload.
    ASSERT_TRUE(model.meeting().recorder);
    const QString folder = model.meeting().recorder->directoryPath();
    // The size is compared with an earlier one and not with zero, so whatever the file held from
    // its creation does not count as recorded sound.
    const qint64 before = QFileInfo(QDir(folder).filePath(MeetingAudioRecorder::systemFileName)).size();
    fakes.application->chunk(AudioChunk{u"system"_s, QByteArray(3200, '\x01'), 16000, 1, 0, 100, 0, {}});
    fakes.microphone->chunk(AudioChunk{u"mic"_s, QByteArray(3200, '\0'), 16000, 1, 0, 100, 0, {}});
    settle();
    EXPECT_GT(QFileInfo(QDir(folder).filePath(MeetingAudioRecorder::systemFileName)).size(), before);
    // The chunks of both sources go through the one audio channel, hence two sent there although
    // only one came from each capture.
    EXPECT_EQ(client->audio.front()->sent, 2);
}

TEST_F(AppModelStartupTest, ACaptionsStartHasNoRecordingAndARemoteServerIsMarked)
{
    // The mode is chosen before the microphone is unmuted, because a newly chosen mode brings its
    // defaults, a muted microphone among them. The other order would start this meeting muted.
    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);
    unmuteInAnEarlierMeeting();
    // Set after the earlier meeting, so it is the start under test that has to notice the remote
    // address.
    client->url = QUrl(u"https://backend.example:8443"_s);
    start();

    ASSERT_EQ(model.phase(), MeetingPhase::live) << noticeText().toStdString();
    EXPECT_FALSE(model.meeting().recorder);
    EXPECT_FALSE(QFileInfo::exists(MeetingAudioRecorder::recordingDirectory(u"m-startup"_s)));
    EXPECT_TRUE(model.sessionUsesRemoteBackend());
    EXPECT_FALSE(model.liveControls().sessionAutoScrollsMeetingHistory());
    EXPECT_EQ(fakes.microphone->startedMuted, false);
    EXPECT_TRUE(log.contains(u"startup microphone gate applied muted=false mode=captions"_s));

    fakes.microphone->chunk(AudioChunk{u"mic"_s, QByteArray(3200, '\x02'), 16000, 1, 0, 100, 0, {}});
    settle();
    // Without a recorder the shared callback still passes the chunk on to the upload.
    EXPECT_EQ(client->audio.front()->sent, 1);
}

TEST_F(AppModelStartupTest, AMutedStartSilencesTheMicrophoneBeforeItsFirstBufferAndEmptiesItsMeter)
{
    // A level that reached the meter while the capture started.
    const auto loudMeter = [](AppModel &target) {
        // The level reaches the history through a posted event, so the events are sent before the
        // check. The check proves that the meter really was filled; otherwise an empty meter after
        // the start would prove nothing.
        target.captures().micMeter()(0.9f);
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(target.captures().micLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));
    };
    fakes.microphone->whileStarting = [&] { loudMeter(model); };
    ASSERT_TRUE(model.liveControls().isMicrophoneMuted());
    start();

    ASSERT_EQ(model.phase(), MeetingPhase::live);
    EXPECT_EQ(fakes.microphone->startedMuted, true);
    // The microphone is started muted and the gate is then applied exactly once. The first covers
    // the buffers that arrive before the second.
    EXPECT_EQ(fakes.microphone->mutes, QList<bool>{true});
    EXPECT_TRUE(log.contains(u"startup microphone gate applied muted=true mode=meeting"_s));
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));

    // Unmuted, the meter keeps what it shows.
    Harness unmuted;
    unmuted.unmuteInAnEarlierMeeting();
    unmuted.fakes.microphone->whileStarting = [&] { loudMeter(unmuted.model); };
    unmuted.start();
    EXPECT_EQ(unmuted.fakes.microphone->startedMuted, false);
    EXPECT_EQ(unmuted.fakes.microphone->mutes, QList<bool>{false});
    EXPECT_NE(unmuted.model.captures().micLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));
}

TEST_F(AppModelStartupTest, ACaptureErrorDuringTheStartFailsItOnlyAfterTheApplicationCaptureStarted)
{
    // Once: the application's preview starts the capture again after the failed start.
    bool reported = false;
    // std::exchange gives back the old value while it sets the new one: false on the first start,
    // which reports the error, and true on the preview's later start, which does not.
    fakes.application->whileStarting = [&] {
        if (!std::exchange(reported, true))
            model.captures().reportCaptureError(u"mic"_s, u"麦克风断开"_s);
    };
    start();

    // The error arrives during the tenth step, yet that step still completes. The start fails only
    // afterwards, which leaves both captures started and therefore both to be stopped.
    EXPECT_EQ(completedSteps(), tenSteps);
    EXPECT_FALSE(log.contains(u"session started"_s));
    EXPECT_GT(lineIndex(u"session start failed phase=starting meeting=m-startup"_s),
              lineIndex(u"startup step completed name=system_capture"_s));
    EXPECT_EQ(noticeText(), u"启动失败："_s + MeetingCaptureIntakeError::captureFailed(u"麦克风断开"_s).description());
    // Both captures were told to stop after they started.
    EXPECT_EQ(fakes.journal.mid(fakes.journal.indexOf(u"system start 4242"_s) + 1, 2),
              (QStringList{u"mic stop"_s, u"system stop"_s}));
    EXPECT_EQ(client->discarded, QStringList{u"m-startup"_s});
}

TEST_F(AppModelStartupTest, ALostSoundServerKeepsTheMeetingLiveAndIsOnTheBannerUntilBothCapturesAreBack)
{
    start();
    ASSERT_EQ(model.phase(), MeetingPhase::live);
    // The start has to give both captures this callback, as the events below are fired through it.
    ASSERT_TRUE(fakes.microphone->soundServer);
    ASSERT_TRUE(fakes.application->soundServer);

    // Two losses show one notice. It changes only when the last capture that still waits is
    // restored, so the application's recovery alone leaves the text as it was.
    fakes.application->soundServer(SoundServerEvent::lost);
    fakes.microphone->soundServer(SoundServerEvent::lost);
    settle();
    EXPECT_EQ(model.phase(), MeetingPhase::live);
    EXPECT_EQ(noticeText(), SoundServerLoss::lostText());

    fakes.application->soundServer(SoundServerEvent::restored);
    settle();
    EXPECT_EQ(noticeText(), SoundServerLoss::lostText()) << "the microphone still waits";
    fakes.microphone->soundServer(SoundServerEvent::restored);
    settle();
    EXPECT_EQ(noticeText(), SoundServerLoss::restoredText());
    EXPECT_EQ(model.phase(), MeetingPhase::live);
}

TEST(AppModelStartupFailureTest, AFailedStartCleansUpReturnsToSetupAndNamesEveryFailureInOneNotice)
{
    const QString unauthorised = descriptionOf(httpError(401));
    const QString serverDown = descriptionOf(httpError(500));
    // One row for each place a start can fail. The discarded list is empty for failures before the
    // backend has created a meeting, and holds its identifier for those after. When the clean-up
    // fails too, its text follows the first failure in the same notice, separated by "；".
    struct Row {
        const char *name;
        std::function<void(Harness &)> arrange;
        QString notice;
        QStringList discarded;
    };
    const std::vector<Row> rows{
        {"screen capture refused",
         [](Harness &h) { h.fakes.application->granted = false; },
         u"启动失败："_s + SetupCapturesError::screenCapturePermissionDenied().description(),
         {}},
        {"health refused without retry",
         [](Harness &h) { h.client->healthFailures.push_back(httpError(401)); },
         u"启动失败："_s + unauthorised,
         {}},
        {"meeting not created",
         [](Harness &h) { h.client->createFailure = httpError(500); },
         u"启动失败："_s + serverDown,
         {}},
        {"channels refused, discard failed too",
         [](Harness &h) {
             // The 401 ends the start without a retry, and the discard that follows fails with a
             // 500. The discard was still asked for, so the identifier is in the list even though
             // the notice names its failure.
             h.client->audioOpenFailures.push_back(httpError(401));
             h.client->discardFailure = httpError(500);
         },
         u"启动失败："_s + unauthorised + u"；清理服务端会议失败："_s + serverDown,
         {u"m-startup"_s}},
        {"captures cannot be stopped",
         [](Harness &h) {
             // The flag belongs to the lambda because the lambda runs long after arrange() has
             // returned; a local variable of arrange() would be gone by then. The harness is held
             // by reference and lives until the row's end.
             h.fakes.application->whileStarting = [&h, reported = false]() mutable {
                 if (std::exchange(reported, true))
                     return;
                 // Set only while the application's capture starts. Any sooner, the step that
                 // stops the previews would meet it, and the start would fail there instead of in
                 // the clean-up.
                 h.fakes.microphone->stopFailure = u"stuck"_s;
                 h.model.captures().reportCaptureError(u"system"_s, u"断开"_s);
             };
         },
         u"启动失败："_s + MeetingCaptureIntakeError::captureFailed(u"断开"_s).description() + u"；清理采集失败："_s
             + MeetingCaptureIntakeError::captureFailed(u"麦克风：stuck"_s).description(),
         {u"m-startup"_s}},
        {"identifier that cannot name a folder",
         [](Harness &h) { h.client->meetingToCreate = u"../escape"_s; },
         u"启动失败："_s + MeetingAudioRecorderError::invalidMeetingID(u"../escape"_s).description(),
         {u"../escape"_s}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        row.arrange(h);
        h.start();
        EXPECT_EQ(h.noticeText(), row.notice);
        EXPECT_EQ(h.client->discarded, row.discarded);
        EXPECT_EQ(h.model.phase(), MeetingPhase::setup);
        EXPECT_TRUE(h.model.meetingID().isEmpty());
        EXPECT_FALSE(h.model.meeting().recorder);
        EXPECT_FALSE(h.model.transport().audioUploadEnabled());
        // After the failure the transport takes no more chunks, so a late one from a capture
        // thread cannot slip into the next meeting.
        EXPECT_FALSE(h.model.transport().offer(AudioChunk{u"mic"_s, QByteArray(2, '\0'), 16000, 1, 0, 1, 0, {}}));
        EXPECT_TRUE(h.retryLines().isEmpty());
        EXPECT_TRUE(h.log.contains(u"session start failed phase=starting"_s));
        // The start screen's background work runs again, its microphone preview first.
        EXPECT_TRUE(h.model.health().hasPrewarmTask());
        // Only the journal's tail counts, since a start that failed late had already started the
        // microphone once itself.
        EXPECT_TRUE(h.fakes.journal.mid(h.fakes.journal.size() - 3).contains(u"mic start fake-mic"_s))
            << h.fakes.journal.join(u", "_s).toStdString();
        // The folder can be looked up only for an identifier that can name one, so the "../escape"
        // row is left out here, as are the rows where no meeting was created.
        if (!row.discarded.isEmpty() && MeetingAudioRecorder::isValidMeetingID(row.discarded.front())) {
            EXPECT_FALSE(QFileInfo::exists(MeetingAudioRecorder::recordingDirectory(row.discarded.front())));
        }
    }
}

TEST_F(AppModelStartupTest, ATransientHealthFailureGoneAtTheThirdAttemptIsRetriedOnVirtualTime)
{
    client->healthFailures = {httpError(503), httpError(503)};
    auto starting = model.session().start();
    settle();
    EXPECT_EQ(client->healthRequests, 1);
    // One millisecond short of the first delay of 500 ms nothing may be sent; the next millisecond
    // brings the second request. The second delay is 1000 ms, so the third request goes out after
    // 1500 ms of virtual time in all.
    fixture.clock.advance(499ms);
    settle();
    EXPECT_EQ(client->healthRequests, 1);
    fixture.clock.advance(1ms);
    settle();
    EXPECT_EQ(client->healthRequests, 2);
    fixture.clock.advance(1000ms);
    settle();
    test::awaitTask(std::move(starting));

    EXPECT_EQ(model.phase(), MeetingPhase::live) << noticeText().toStdString();
    const QStringList retries = retryLines();
    ASSERT_EQ(retries.size(), 2);
    EXPECT_TRUE(retries[0].contains(u"step=health attempt=1 next_attempt=2 delay_ms=500 error="_s));
    EXPECT_TRUE(retries[1].contains(u"step=health attempt=2 next_attempt=3 delay_ms=1000 error="_s));
}

TEST_F(AppModelStartupTest, AShutdownDuringARetryWaitEndsInTheCleanUpWithoutReopeningAnything)
{
    // A 503 leaves the start waiting for a retry of its eighth step, with the meeting already
    // created. The shutdown therefore has a wait to end and a meeting to discard.
    client->audioOpenFailures.push_back(httpError(503));
    auto starting = model.session().start();
    settle();
    ASSERT_EQ(retryLines().size(), 1);
    ASSERT_TRUE(retryLines().front().contains(u"step=realtime_connections"_s));
    // What the start itself journaled ends here, so a microphone start found beyond this point
    // could only be the preview coming back.
    const qsizetype journalBefore = fakes.journal.size();

    model.beginShutdown();
    settle();
    // Ten virtual seconds would wake a retry that was still waiting. The single opening counted
    // below shows that none was.
    fixture.clock.advance(10s);
    settle();
    test::awaitTask(std::move(starting));
    test::awaitTask(model.waitForShutdown());

    EXPECT_EQ(client->audioOpenings, 1);
    EXPECT_EQ(client->discarded, QStringList{u"m-startup"_s});
    EXPECT_EQ(model.phase(), MeetingPhase::setup);
    EXPECT_TRUE(model.meetingID().isEmpty());
    EXPECT_TRUE(noticeText().startsWith(u"启动失败："_s));
    EXPECT_FALSE(model.health().hasPrewarmTask());
    EXPECT_FALSE(fakes.journal.mid(journalBefore).contains(u"mic start fake-mic"_s))
        << fakes.journal.join(u", "_s).toStdString();
    EXPECT_FALSE(fakes.microphone->running);
}

TEST(AppModelStartupResetTest, TheResetEmptiesWhatOneMeetingOwnsAndKeepsTheRest)
{
    for (const MeetingExperienceMode mode : {MeetingExperienceMode::meeting, MeetingExperienceMode::captions}) {
        // A live meeting on a remote backend, with a caption whose network latency it measured.
        Harness h;
        AppModel &model = h.model;
        model.liveControls().selectSessionMode(mode);
        h.client->url = QUrl(u"https://backend.example:8443"_s);
        h.meeting.reach(MeetingPhase::live);
        // The third timing value lies 250 ms before the fixture's wall clock and the fourth is 50,
        // which gives the latency expected below: 250 - 50 = 200 ms. The clock must not advance in
        // between.
        h.meeting.deliver(test::segment({.id = 1,
                                         .text = u"stale caption"_s,
                                         .timing = SegmentTiming{120, 40, h.fixture.clock.wallNowMs() - 250, 50}}));
        model.liveControls().toggleMicrophoneMute();
        model.liveControls().setLiveToolbarVisible(false);
        // Only the meeting layout has a history to follow: in captions it stays off.
        if (mode == MeetingExperienceMode::meeting)
            model.liveControls().toggleLiveMeetingHistoryAutoScroll();
        // Its finish, without a summary, waits for the backend; the review is shown meanwhile.
        h.meeting.reach(MeetingPhase::finishing);
        ASSERT_FALSE(model.review().finalizationStage().isEmpty())
            << model.review().error().value_or(QString()).toStdString();
        ASSERT_FALSE(model.review().finishGeneratesSummary());
        model.review().showOutcome(std::nullopt, std::nullopt);
        ASSERT_EQ(model.liveCaption().source(), u"stale caption"_s);
        ASSERT_TRUE(model.sessionUsesRemoteBackend());
        ASSERT_EQ(model.segmentNetworkLatencyMilliseconds().value(1), 200u);
        ASSERT_TRUE(model.liveStartedAt());
        // Opened so that one chunk is waiting when the reset comes. The reset then has to do two
        // things: drop that chunk and refuse the next.
        model.transport().inbox().open();
        ASSERT_TRUE(model.transport().offer(AudioChunk{u"mic"_s, QByteArray(2, '\0'), 16000, 1, 0, 1, 0, {}}));

        model.resetMeetingContent();

        // The identifier, the ready review and the unmuted microphone survive the reset. The
        // values checked after them are emptied or go back to their defaults.
        EXPECT_EQ(model.meetingID(), u"m-startup"_s);
        EXPECT_TRUE(model.review().isReady());
        EXPECT_FALSE(model.liveControls().isMicrophoneMuted());
        EXPECT_TRUE(model.review().finalizationStage().isEmpty());
        EXPECT_TRUE(model.review().finishGeneratesSummary());
        EXPECT_FALSE(model.sessionUsesRemoteBackend());
        EXPECT_TRUE(model.segmentNetworkLatencyMilliseconds().isEmpty());
        EXPECT_FALSE(model.liveStartedAt());
        EXPECT_TRUE(model.liveCaption().source().isEmpty());
        EXPECT_TRUE(model.liveControls().isLiveToolbarVisible());
        EXPECT_EQ(model.liveControls().sessionAutoScrollsMeetingHistory(), mode == MeetingExperienceMode::meeting);
        EXPECT_TRUE(model.transport().pendingAudio().empty());
        // A chunk from a capture thread after the reset is refused.
        EXPECT_FALSE(model.transport().offer(AudioChunk{u"mic"_s, QByteArray(2, '\0'), 16000, 2, 1, 2, 0, {}}));
        // The finish is still being held here, so it is released before the harness is destroyed.
        h.meeting.release();
    }
}

} // namespace
