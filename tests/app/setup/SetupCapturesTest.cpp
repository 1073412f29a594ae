// The start screen's captures on their own: scripted capture sources, a recording host with the
// meeting state the test sets, the banner they put their notices on, virtual time; no view-model
// and no sound server.
#include "FakeCaptureSources.h"

#include "app/capture/CaptureLevelHandOff.h"
#include "app/capture/CapturePermissions.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/connection/BackendHealthMonitor.h"
#include "app/notice/NoticeBoard.h"
#include "app/setup/SetupCaptures.h"
#include "app/setup/SetupCapturesError.h"
#include "AwaitTask.h"
#include "core/util/Clock.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// A meeting state with an ID and its default phase, which the tests here count as being on the
// start screen. A test that needs a running or starting meeting moves the phase with setPhase.
MeetingState meetingOnStartScreen()
{
    MeetingState state;
    state.setMeetingID(u"m1"_s);
    return state;
}

// No check ever runs: the previews read only the monitor's chunk duration.
class NoConnection final : public BackendConnectionSource {
public:
    bool isAwaitingCredentials() const override { return true; }
    BackendConnectionConfiguration connectionConfiguration() const override { return {}; }
    QString serverAddressForLog() const override { return {}; }
};

// Plays three roles for the captures and the banner at once, and keeps what it is told in lists,
// so a test can tell a failure reported to the start screen from one passed on to the meeting.
class RecordingHost final : public SetupCapturesHost, public NoticeBoardHost, public DictationActivity {
public:
    // Put on the banner as the model does: a missing permission's notice with its key.
    void reportCaptureFailure(const std::exception &error, const QString &context) override
    {
        // Keeps the full sentence, context first: a refused microphone is recorded as its preview
        // context, a full-width colon and the error's description. The banner may word it
        // differently, as the first test shows for a missing permission.
        failures << context + u"："_s + describeError(error);
        // The key ties the notice to the permission behind it, which is what lets a later grant
        // withdraw exactly this notice.
        board->raise(UserNotice::persistentError(failures.constLast()), SetupCaptures::permissionNoticeKey(error));
    }
    void meetingCaptureFailed(const QString &message) override { meetingFailures << message; }
    bool hasOutstandingMeetingIssue() const override { return false; }
    // No dictation runs.
    bool isActive() const override { return false; }

    MeetingState state = meetingOnStartScreen();
    // Set in the fixture's constructor body, because the board is itself built from this host. A
    // failure reported before that would go through a null pointer.
    NoticeBoard *board = nullptr;
    QStringList failures;
    QStringList meetingFailures;
};

// Runs the event queue several times, so that work queued while earlier work is handled gets its
// turn too. The fixed count keeps the helper from waiting without end.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class SetupCapturesTest : public ::testing::Test {
protected:
    // Both fakes are handed over to the captures as unique_ptr, while the raw pointers stay behind
    // for scripting them. The members are initialised in declaration order, so mic and app exist
    // before captures takes them.
    SetupCapturesTest()
        : mic(new test::FakeMicCaptureSource(&journal)), app(new test::FakeSystemCaptureSource(&journal)),
          captures(
              host,
              SetupCapturesPeers{.meetingState = host.state, .health = health, .dictation = host, .notices = board},
              clock, permissions, std::unique_ptr<MicCaptureSource>(mic), std::unique_ptr<SystemCaptureSource>(app))
    {
        host.board = &board;
    }

    // The placeholder keeps an empty banner apart from a notice whose message is empty.
    QString shown() const { return board.notice() ? board.notice()->message : u"<none>"_s; }

    QStringList journal;
    RecordingHost host;
    VirtualClock clock;
    NoticeBoard board{host, host.state, clock};
    NoConnection connection;
    // The factory returns no client; the monitor is here because the captures need one as a peer.
    BackendHealthMonitor health{host.state, connection, clock, [](const BackendConnectionConfiguration &) {
                                    return std::shared_ptr<MeetingBackendClient>();
                                }};
    test::GrantingPermissions permissions;
    test::FakeMicCaptureSource *mic;
    test::FakeSystemCaptureSource *app;
    // Declared last, so it is destroyed first, while the journal, host, board and clock it was
    // built on still exist.
    SetupCaptures captures;
};

TEST_F(SetupCapturesTest, TheMicrophonePreviewStartsOnlyWithAccessAndOnTheStartScreen)
{
    captures.loadDevices();
    ASSERT_EQ(captures.selectedMicID(), u"fake-mic"_s);

    mic->granted = false;
    test::awaitTask(captures.startPreview());
    EXPECT_TRUE(captures.microphonePermissionRequired());
    EXPECT_FALSE(mic->running);
    EXPECT_EQ(host.failures,
              QStringList{u"麦克风预览失败："_s + SetupCapturesError::microphonePermissionDenied().description()});

    EXPECT_EQ(shown(), CapturePermissionTexts::microphoneDenied());
    // Another notice took the banner's operation place meanwhile; the missing permission still outranks it.
    board.raise(UserNotice::persistentError(u"导出失败"_s));
    // The export failure is newer, yet the permission's notice stays in front; the next step shows
    // that the export failure was kept underneath and comes back.
    EXPECT_EQ(shown(), CapturePermissionTexts::microphoneDenied());

    // The grant takes the permission's notice away at once, whatever else the banner held.
    mic->granted = true;
    test::awaitTask(captures.startPreview());
    EXPECT_FALSE(captures.microphonePermissionRequired());
    EXPECT_EQ(shown(), u"导出失败"_s);
    // One start in the whole journal: the refused attempt before the grant never reached the
    // source.
    EXPECT_EQ(journal, QStringList{u"mic start fake-mic"_s});

    // Once the start screen is left, the captures are the meeting's.
    journal.clear();
    host.state.setPhase(MeetingPhase::live);
    // The previews above have already asked for access, so the count is reset to see whether the
    // calls below ask again.
    mic->accessRequests = 0;
    test::awaitTask(captures.startPreview());
    captures.selectMicrophone(u"other"_s);
    captures.selectSystemApplication(4242);
    settle();
    EXPECT_EQ(mic->accessRequests, 0);
    EXPECT_TRUE(journal.isEmpty()) << journal.join(u", "_s).toStdString();
    EXPECT_EQ(captures.selectedMicID(), u"fake-mic"_s);
}

TEST_F(SetupCapturesTest, TheApplicationPreviewFollowsTheSelectionAndDropsLateLevels)
{
    captures.selectSystemApplication(4242);
    settle();
    // A selection first stops whatever preview there was, here none, and then starts the one for
    // the new ID.
    EXPECT_EQ(journal, (QStringList{u"system stop"_s, u"system start 4242"_s}));
    ASSERT_TRUE(app->level);
    // A copy of the callback, because the test calls it once more after the preview it belongs to
    // has been stopped.
    const auto previewLevel = app->level;
    previewLevel(0.6f);
    settle();
    EXPECT_FLOAT_EQ(captures.systemLevelHistory().currentLevel(), 0.6f);

    captures.selectSystemApplication(std::nullopt);
    settle();
    EXPECT_EQ(journal.last(), u"system stop"_s);
    EXPECT_EQ(captures.systemLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));
    // A level already on its way from the stopped preview does not move the meter again.
    QThread::msleep(60);
    // At least 60 ms of real time have passed since the 0.6, so a rate limit as short as the 50 ms
    // used in the LevelMeterFeed test would not explain a meter that stays still.
    previewLevel(0.9f);
    settle();
    EXPECT_EQ(captures.systemLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));
}

TEST_F(SetupCapturesTest, AVanishedSelectionIsClearedWithAWarningUnlessAMeetingNeedsIt)
{
    // The chosen application quits.
    test::awaitTask(captures.loadSystemApps());
    captures.selectSystemApplication(4242);
    test::awaitTask(captures.waitForSystemPreview());
    app->applications = {{5151, u"Other"_s, u"other"_s, CaptureApplicationCategory::other}};
    journal.clear();
    // With true the refresh insists on the selection: it throws when 4242 is gone and leaves both
    // the choice and the notices as they were, so the caller decides what follows.
    try {
        test::awaitTask(captures.refreshSystemApps(true));
        FAIL() << "a vanished selection was accepted";
    } catch (const SetupCapturesError &error) {
        EXPECT_EQ(error, SetupCapturesError::selectedSystemAppUnavailable());
    }
    EXPECT_EQ(captures.selectedSystemAppID(), std::optional<qint32>(4242));
    EXPECT_FALSE(captures.applicationNotice());

    // The plain listing meets the same missing application without throwing: it clears the choice,
    // stops the preview and raises a warning instead.
    test::awaitTask(captures.loadSystemApps());
    EXPECT_EQ(captures.systemApps().size(), 1u);
    EXPECT_EQ(captures.selectedSystemAppID(), std::nullopt);
    EXPECT_EQ(journal, QStringList{u"system stop"_s});
    ASSERT_TRUE(captures.applicationNotice());
    EXPECT_EQ(captures.applicationNotice()->level, UserNotice::Level::warning);
    EXPECT_EQ(captures.applicationNotice()->message, u"所选会议应用已退出，请重新选择"_s);
    EXPECT_EQ(shown(), u"所选会议应用已退出，请重新选择"_s);
    EXPECT_FALSE(captures.isLoadingSystemApps());

    // Choosing again takes the warning away.
    captures.selectSystemApplication(4242);
    // The ID is not in the current list, yet choosing it withdraws the warning at once, before the
    // event loop runs.
    EXPECT_FALSE(captures.applicationNotice());
    EXPECT_EQ(shown(), u"<none>"_s);
}

TEST_F(SetupCapturesTest, ApplicationAudioAccessRaisesAndClearsItsFlagAndNotice)
{
    app->granted = false;
    // The direct check throws and sets the flag, while the listing below meets the same refusal
    // without throwing and leaves a notice.
    EXPECT_THROW(captures.requireScreenCaptureAccess(), SetupCapturesError);
    EXPECT_TRUE(captures.screenCapturePermissionRequired());

    test::awaitTask(captures.loadSystemApps());
    ASSERT_TRUE(captures.applicationNotice());
    EXPECT_EQ(captures.applicationNotice()->message, CapturePermissionTexts::applicationAudioDenied());
    EXPECT_EQ(shown(), CapturePermissionTexts::applicationAudioDenied());
    // Access is checked before the source is asked, so a refusal costs no listing.
    EXPECT_EQ(app->listings, 0);
    EXPECT_FALSE(captures.isLoadingSystemApps());

    app->granted = true;
    // The grant is noticed by the next check, which takes back the flag, the notice and the banner
    // together.
    captures.requireScreenCaptureAccess();
    EXPECT_FALSE(captures.screenCapturePermissionRequired());
    EXPECT_FALSE(captures.applicationNotice());
    EXPECT_EQ(shown(), u"<none>"_s);
}

// One reported failure and its expected outcome: the source's name and the phase go in, the
// remaining fields say what must stop, who is told and whether the permission flag rises.
struct FailureCase {
    const char *source;
    MeetingPhase phase;
    // Chooses between the application's denial text and a plain disconnect message. The two
    // system-preview rows differ in nothing else that goes in, so the text alone turns the flag
    // on.
    bool denialText;
    const char *stops; // the journal's entry, or empty
    bool toMeeting;
    bool screenFlag;
};

class CaptureFailureTest : public SetupCapturesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, EveryFailureIsShownAndStopsOnlyItsPreview)
{
    const FailureCase c = GetParam();
    host.state.setPhase(c.phase);
    const QString message = c.denialText ? CapturePermissionTexts::applicationAudioDenied() : u"设备已断开"_s;
    // A level the microphone reported.
    captures.micMeter()(0.5f);
    settle();
    // Makes sure the meter holds something, otherwise the last check could not tell a cleared
    // history from one that was never filled.
    ASSERT_NE(captures.micLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));
    captures.reportCaptureError(QString::fromLatin1(c.source), message);
    test::awaitTask(captures.waitForSystemPreview());

    EXPECT_EQ(board.operationNotice(), UserNotice::persistentError(message));
    // Only the application's denial is a notice its grant withdraws.
    EXPECT_EQ(board.showsOperationNotice(UserNoticeKey::applicationAudioDenied), c.screenFlag);
    // An empty string literal starts with its terminator, so *c.stops is 0 and the expected
    // journal is an empty list, not a list holding one empty entry.
    EXPECT_EQ(journal, *c.stops ? QStringList{QString::fromLatin1(c.stops)} : QStringList{});
    EXPECT_EQ(host.meetingFailures, c.toMeeting ? QStringList{message} : QStringList{});
    EXPECT_EQ(captures.screenCapturePermissionRequired(), c.screenFlag);
    // The microphone's meter is emptied exactly when its preview stops. The string_view makes this
    // a comparison of text; two const char pointers would be compared by address.
    EXPECT_EQ(captures.micLevelHistory() == AudioLevelHistory(SetupCaptures::levelHistoryCapacity),
              std::string_view(c.stops) == "mic stop");
}

// The preview sources stop their own preview and leave the meeting alone. The meeting's sources
// stop nothing here and are passed on to the host, in the starting phase as well as live.
INSTANTIATE_TEST_SUITE_P(
    Sources, CaptureFailureTest,
    ::testing::Values(FailureCase{"mic-preview", MeetingPhase::setup, false, "mic stop", false, false},
                      FailureCase{"system-preview", MeetingPhase::setup, false, "system stop", false, false},
                      FailureCase{"system-preview", MeetingPhase::setup, true, "system stop", false, true},
                      FailureCase{"system", MeetingPhase::live, true, "", true, true},
                      FailureCase{"mic", MeetingPhase::starting, false, "", true, false},
                      FailureCase{"meeting-recording", MeetingPhase::live, false, "", true, false}));

TEST_F(SetupCapturesTest, AMeetingCapturesCallbacksReachTheMainThread)
{
    QSignalSpy levels(&captures, &SetupCaptures::micLevelHistoryChanged);
    const auto meter = captures.micMeter();
    const auto failed = captures.failureReporter(u"system"_s);
    std::thread capture([&] {
        meter(0.4f);
        failed(u"断开"_s);
    });
    // Both callbacks have returned once the thread is joined, so the zero counts that follow mean
    // that they queued their work and did not touch the captures from the foreign thread.
    capture.join();
    EXPECT_EQ(levels.size(), 0);
    EXPECT_TRUE(host.meetingFailures.isEmpty());
    settle();
    EXPECT_EQ(levels.size(), 1);
    EXPECT_FLOAT_EQ(captures.micLevelHistory().currentLevel(), 0.4f);
    EXPECT_EQ(host.meetingFailures, QStringList{u"断开"_s});
}

TEST_F(SetupCapturesTest, TheMeetingMicrophoneGateEmptiesTheMeterOnlyWhenMuting)
{
    host.state.setPhase(MeetingPhase::live);
    // A level the meeting's microphone reported.
    captures.micMeter()(0.8f);
    settle();
    const AudioLevelHistory loud = captures.micLevelHistory();
    ASSERT_NE(loud, AudioLevelHistory(SetupCaptures::levelHistoryCapacity));

    // Opening the gate leaves the history as it was and muting empties it, yet both calls reach
    // the source, as the list of mutes shows.
    captures.gateMeetingMicrophone(false);
    EXPECT_EQ(captures.micLevelHistory(), loud);
    captures.gateMeetingMicrophone(true);
    EXPECT_EQ(captures.micLevelHistory(), AudioLevelHistory(SetupCaptures::levelHistoryCapacity));
    EXPECT_EQ(mic->mutes, (QList<bool>{false, true}));
}

TEST(LevelMeterFeedTest, HandsOnTheLoudestLevelAtMostOncePerInterval)
{
    LevelMeterFeed feed(50ms);
    // An hour past the clock's zero point, so the first offer is not within one interval of a
    // default time_point.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_TRUE(feed.offer(0.1f, start));
    EXPECT_FALSE(feed.offer(0.7f, start + 10ms)); // a hand-off is already pending
    // The loudest pending level wins: 0.7 replaced 0.1 although its own offer returned false.
    EXPECT_EQ(feed.take(), 0.7f);
    EXPECT_FALSE(feed.offer(0.2f, start + 20ms));
    EXPECT_FALSE(feed.offer(0.4f, start + 40ms));
    // 50 ms after the first hand-off a new one is due. The refused 0.2 and 0.4 were kept, so
    // take() gives 0.4 rather than the 0.3 that triggered it, and then has nothing left.
    EXPECT_TRUE(feed.offer(0.3f, start + 50ms));
    EXPECT_EQ(feed.take(), 0.4f);
    EXPECT_EQ(feed.take(), std::nullopt);
}

} // namespace
