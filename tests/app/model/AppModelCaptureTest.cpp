// The view-model's lists and previews against the test command's sound server (null sinks and
// remapped microphones), and its capture-failure routing.
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "PulseTestServer.h"
#include "ScriptedMeeting.h"

#include "StandinBackend.h"
#include "WaitUntil.h"

#include "app/capture/CapturePermissions.h"
#include "app/capture/CapturePermissionTexts.h"
#include "app/model/AppModelError.h"
#include "app/setup/SetupCapturesError.h"
#include "core/session/ApplicationRefreshPolicy.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// Built once, when the program starts, and shared by the permission tests and the table of capture
// failures, which tell a denied permission by exactly this text.
const QString screenRecordingText = CapturePermissionTexts::applicationAudioDenied();

// The history must not be empty, because the result of max_element is dereferenced without a
// check.
float peak(const AudioLevelHistory &history)
{
    const QList<float> &values = history.values();
    return *std::max_element(values.cbegin(), values.cend());
}

// Answers as the test says; the system's own answer on Linux is always "granted".
class ScriptedPermissions final : public CapturePermissions {
public:
    MicrophoneAuthorization microphoneAuthorization() const override
    {
        return microphone ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
    }
    // Completes without suspending and gives the value of the flag at the time of the call, so a
    // test can change the answer between two attempts.
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return microphone; }
    bool screenCapturePreflight() const override { return screen; }
    bool requestScreenCaptureAccess() override { return screen; }

    bool microphone = true;
    bool screen = true;
};

class AppModelCaptureTest : public ::testing::Test {
protected:
    // The options keep a pointer to the permissions, so these have to outlive the model. As a
    // fixture member they do, since the tests build their models as locals.
    static LaunchSeams captures(CapturePermissions &permissions, bool watch)
    {
        LaunchSeams options;
        options.permissions = &permissions;
        options.watchApplications = watch;
        return options;
    }

    // Placed in this fixture because its tests need real sound streams. The capture-failure tests
    // use another base class and run without the server.
    void SetUp() override { TAVIK_REQUIRE_PULSE(); }

    bool hasApp(const AppModel &model, qint64 pid) const
    {
        return std::any_of(model.captures().systemApps().cbegin(), model.captures().systemApps().cend(),
                           [pid](const CaptureApp &app) { return app.id == pid; });
    }

    // Reloads the list until it holds the process (a new player takes a moment to appear).
    bool listsApp(AppModel &model, qint64 pid) const
    {
        // Each poll waits for a complete load before looking, so the answer comes from a finished
        // list and not from one still being read.
        return test::waitUntil([&] {
            auto loading = model.captures().loadSystemApps();
            test::awaitTask(std::move(loading));
            return hasApp(model, pid);
        });
    }

    test::LogCapture log;
    ScriptedPermissions permissions;
};

TEST_F(AppModelCaptureTest, BootstrapLoadsTheListsChecksTheBackendAndStartsTheMicrophonePreview)
{
    // The backend has to listen before its address is saved, and the address has to be saved
    // before bootstrap checks the backend.
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    test::awaitTask(
        fixture.settings.saveConnection(backend.origin().toString(), QString(), BackendNetworkRoute::direct));

    test::awaitTask(model.bootstrap());

    // Asserted and not just expected, because constFirst below requires a list with at least one
    // element.
    ASSERT_FALSE(model.captures().micDevices().isEmpty());
    EXPECT_EQ(model.captures().micDevices().constFirst().id, u"tavik_mic"_s);
    EXPECT_EQ(model.captures().selectedMicID(), u"tavik_mic"_s);
    EXPECT_TRUE(log.contains(u"loaded microphone devices count="_s));
    EXPECT_TRUE(log.contains(u"selected=tavik_mic selected_name=Test Microphone selected_built_in=true"_s));
    EXPECT_TRUE(log.contains(u"loaded system capture apps count="_s));
    EXPECT_EQ(model.health().state().kind(), BackendState::Kind::ready);
    EXPECT_TRUE(model.health().hasPrewarmTask());
    EXPECT_TRUE(log.contains(u"starting microphone preview device=tavik_mic"_s));

    // A second bootstrap does nothing.
    test::awaitTask(model.bootstrap());
    // Both runs share one log, so a count of 1 shows that the second call returned before
    // repeating the work.
    EXPECT_EQ(log.countLines(u"bootstrap phase="_s), 1);
}

TEST_F(AppModelCaptureTest, MicrophonePreviewLevelsRiseWhileTheSourcePlaysSpeech)
{
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    model.captures().loadDevices();
    test::awaitTask(model.captures().startPreview());
    // The meter must be at 0 before the player starts. Otherwise the later rise could come from
    // something other than the speech.
    EXPECT_FLOAT_EQ(peak(model.captures().micLevelHistory()), 0.0f);

    test::PaplayClient speech(u"speech.wav"_s, u"mic_feed"_s, u"speaker"_s);
    ASSERT_TRUE(test::waitUntil([&] { return peak(model.captures().micLevelHistory()) > 0.05f; }));

    // Choosing another microphone restarts the preview on an empty meter.
    model.captures().selectMicrophone(u"usb_mic"_s);
    // Compared right after the call, with no event loop run by the test in between, so the
    // clearing belongs to the selection itself and does not wait for the new preview.
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(24));
    EXPECT_TRUE(log.contains(u"microphone selection changed device=usb_mic"_s));
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(u"starting microphone preview device=usb_mic"_s); }));
}

TEST_F(AppModelCaptureTest, ApplicationListFollowsAPlayerComingAndGoing)
{
    // Watching is on here, unlike in the other list tests, so the reloads below come from real
    // players appearing and leaving.
    test::AppModelFixture fixture(captures(permissions, true));
    AppModel &model = *fixture.model;
    test::awaitTask(model.captures().loadSystemApps());

    // Held by a pointer so that the player can be ended in the middle of the test.
    auto player = std::make_unique<test::PaplayClient>(u"tone440.wav"_s, u"meeting"_s, u"Meeting Player"_s);
    const qint64 pid = player->pid();
    ASSERT_TRUE(test::waitUntil([&] {
        return log.contains(
            u"workspace application change name=application-launched app=Meeting Player bundle=pacat pid=%1"_s.arg(
                pid));
    }));
    // The change has been logged, but the reload waits on the virtual clock, which stands still
    // until the test advances it.
    EXPECT_FALSE(hasApp(model, pid));
    fixture.clock.advance(250ms);
    ASSERT_TRUE(test::waitUntil([&] { return hasApp(model, pid); })) << log.lines().join(u'\n').toStdString();

    // The chosen application goes away: the selection is dropped with a warning.
    model.captures().selectSystemApplication(std::optional<qint32>(qint32(pid)));
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(u"system audio preview started app=Meeting Player"_s); }));
    // A preview with a visible level is needed first; otherwise the empty meter at the end would
    // prove nothing about the preview being stopped.
    ASSERT_TRUE(test::waitUntil([&] { return peak(model.captures().systemLevelHistory()) > 0.05f; }));
    player.reset();
    ASSERT_TRUE(test::waitUntil([&] {
        return log.contains(
            u"workspace application change name=application-terminated app=Meeting Player bundle=pacat pid=%1"_s.arg(
                pid));
    }));
    fixture.clock.advance(250ms);
    ASSERT_TRUE(test::waitUntil([&] { return !hasApp(model, pid); }));
    // The application can vanish from the list while the load is still busy, so its end is awaited
    // too before the selection and the notice are read.
    ASSERT_TRUE(test::waitUntil([&] { return !model.captures().isLoadingSystemApps(); }));

    EXPECT_FALSE(model.captures().selectedSystemAppID());
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->level, UserNotice::Level::warning);
    EXPECT_EQ(model.notice()->message, u"所选会议应用已退出，请重新选择"_s);
    EXPECT_EQ(model.captures().systemLevelHistory(), AudioLevelHistory(24));
    EXPECT_TRUE(log.contains(u"selected system audio app is unavailable pid=%1"_s.arg(pid)));
}

TEST_F(AppModelCaptureTest, ApplicationPreviewStopsWithItsSelectionAndIgnoresLateLevels)
{
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    test::PaplayClient player(u"tone440.wav"_s, u"meeting"_s, u"Call"_s);
    ASSERT_TRUE(listsApp(model, player.pid()));

    model.captures().selectSystemApplication(std::optional<qint32>(qint32(player.pid())));
    ASSERT_TRUE(test::waitUntil([&] { return peak(model.captures().systemLevelHistory()) > 0.05f; }));

    model.captures().selectSystemApplication(std::optional<qint32>());
    // Equality with a new history means that the meter was emptied, which is stricter than finding
    // the current level low.
    ASSERT_TRUE(test::waitUntil([&] { return model.captures().systemLevelHistory() == AudioLevelHistory(24); }));
    // Levels already on their way from the stopped preview must not move the meter again.
    test::waitUntil([] { return false; }, 300);
    // The wait before this has a condition that cannot come true, so it uses its whole limit and
    // gives late levels time to arrive.
    EXPECT_EQ(model.captures().systemLevelHistory(), AudioLevelHistory(24));
    // A cleared selection is logged as -1, there being no pid to name.
    EXPECT_TRUE(log.contains(u"system audio selection changed pid=-1"_s));
}

TEST_F(AppModelCaptureTest, BurstOfChangesLeadsToOneReloadAfterTheLast)
{
    // Watching is off, so players on the sound server cannot add changes to the four made here.
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    const QString launched(ApplicationRefreshPolicy::applicationLaunched);

    // The changes come at 0, 100, 200 and 300 ms, and the reload is due 250 ms after the last, at
    // 550. A delay that did not start again with each change would already have fired when the
    // clock passed 250.
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            fixture.clock.advance(100ms);
        model.captures().scheduleSystemAppsRefresh(launched, u"app"_s, u"bundle"_s, 4242);
    }
    fixture.clock.advance(249ms);
    // The clock stands at 549 ms. Processing events lets a reload that came too early show itself
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.captures().isLoadingSystemApps());
    fixture.clock.advance(1ms);
    // The last millisecond starts the load within advance itself, so the flag is up before events
    // are processed again.
    EXPECT_TRUE(model.captures().isLoadingSystemApps());
    ASSERT_TRUE(test::waitUntil([&] { return !model.captures().isLoadingSystemApps(); }));
    // Gives a second reload the chance to start and be counted before the log is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.countLines(u"loaded system capture apps count="_s), 1);
    EXPECT_EQ(
        log.countLines(u"workspace application change name=application-launched app=app bundle=bundle pid=4242"_s), 4);
}

TEST_F(AppModelCaptureTest, IgnoredChangesScheduleNothing)
{
    auto client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client, &permissions));
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting(model, *client);
    const QString launched(ApplicationRefreshPolicy::applicationLaunched);

    // A change that concerns this very process is ignored, even though its kind is one that
    // normally leads to a reload.
    model.captures().scheduleSystemAppsRefresh(launched, u"tavik"_s, u"tavik"_s,
                                               qint32(QCoreApplication::applicationPid()));
    model.captures().scheduleSystemAppsRefresh(u"volume-changed"_s, u"app"_s, u"bundle"_s, 4242);
    meeting.reach(MeetingPhase::live);
    // The same call does schedule a reload in the burst test above, so here the live phase is what
    // stops it.
    model.captures().scheduleSystemAppsRefresh(launched, u"app"_s, u"bundle"_s, 4242);

    // A scheduled reload would be asleep on the virtual clock, so an empty clock shows that
    // nothing is pending without waiting for it.
    EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
    EXPECT_FALSE(log.contains(u"workspace application change"_s));
}

TEST_F(AppModelCaptureTest, LoadsArrivingDuringALoadCauseExactlyOneMore)
{
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;

    // The task runs up to its first suspension and is kept unawaited, which leaves the load open
    // while further requests come in.
    auto first = model.captures().loadSystemApps();
    ASSERT_TRUE(model.captures().isLoadingSystemApps());
    for (int i = 0; i < 3; ++i)
        test::awaitTask(model.captures().loadSystemApps());
    // The first task covers the repeated load as well: once it ends, both loads are in the log and
    // the loading flag is down.
    test::awaitTask(std::move(first));

    EXPECT_EQ(log.countLines(u"system app refresh coalesced while another refresh is active"_s), 3);
    // One load for the first call and one more for the three that came during it, however many
    // those were.
    EXPECT_EQ(log.countLines(u"loaded system capture apps count="_s), 2);
    EXPECT_FALSE(model.captures().isLoadingSystemApps());
}

TEST_F(AppModelCaptureTest, MeetingStartRefreshRequiresAnAvailableSelection)
{
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture(test::AppModelFixture::fakeCaptures(fakes, &permissions));
    AppModel &model = *fixture.model;

    // Caught by hand because the test compares which error was thrown, and not just its type. FAIL
    // covers the case where nothing is thrown.
    try {
        test::awaitTask(model.captures().refreshSystemApps(true));
        FAIL() << "no selection was accepted";
    } catch (const SetupCapturesError &error) {
        EXPECT_EQ(error, SetupCapturesError::systemApplicationSelectionRequired());
    }

    // The chosen application quits before the start.
    test::awaitTask(model.captures().loadSystemApps());
    model.captures().selectSystemApplication(4242);
    // The preview started by the selection is finished with first, so its outcome cannot mix with
    // that of the refresh.
    test::awaitTask(model.captures().waitForSystemPreview());
    fakes.application->applications.clear();
    try {
        test::awaitTask(model.captures().refreshSystemApps(true));
        FAIL() << "a vanished selection was accepted";
    } catch (const SetupCapturesError &error) {
        EXPECT_EQ(error, SetupCapturesError::selectedSystemAppUnavailable());
    }
    // The caller learns of the problem from the exception, so the selection stays and no notice is
    // raised. An ordinary reload differs: it drops the selection and shows a warning.
    EXPECT_EQ(model.captures().selectedSystemAppID(), std::optional<qint32>(4242));
    EXPECT_FALSE(model.notice());
}

TEST_F(AppModelCaptureTest, WithoutScreenRecordingAccessTheListIsLeftAlone)
{
    permissions.screen = false;
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    model.captures().selectSystemApplication(4242);
    // With the preview's own attempt over, the notice checked below is the one in force after the
    // load.
    test::awaitTask(model.captures().waitForSystemPreview());

    test::awaitTask(model.captures().loadSystemApps());

    EXPECT_TRUE(model.captures().screenCapturePermissionRequired());
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, screenRecordingText);
    // No list was read, so there is no ground for calling the selection gone. Dropping it here
    // would lose the user's choice over a missing permission.
    EXPECT_EQ(model.captures().selectedSystemAppID(), std::optional<qint32>(4242));
    EXPECT_FALSE(model.captures().isLoadingSystemApps());
    EXPECT_FALSE(log.contains(u"loaded system capture apps"_s));

    // Access granted later: the next load clears the flag and the notice.
    permissions.screen = true;
    test::awaitTask(model.captures().loadSystemApps());
    EXPECT_FALSE(model.captures().screenCapturePermissionRequired());
    // The load may leave a different notice, so only this text is ruled out. With no notice at
    // all, the empty default is compared.
    EXPECT_NE(model.notice().value_or(UserNotice{}).message, screenRecordingText);
}

TEST_F(AppModelCaptureTest, RefusedMicrophoneShowsThePermissionNoticeUntilGranted)
{
    permissions.microphone = false;
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;

    test::awaitTask(model.captures().startPreview());
    EXPECT_TRUE(model.captures().microphonePermissionRequired());
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, u"缺少麦克风权限"_s);
    EXPECT_TRUE(log.contains(u"context=麦克风预览失败"_s));

    // Access is asked about again at the next start of the preview, so granting it needs no other
    // step to clear the flag and the notice.
    permissions.microphone = true;
    test::awaitTask(model.captures().startPreview());
    EXPECT_FALSE(model.captures().microphonePermissionRequired());
    EXPECT_FALSE(model.notice());
}

// A grant withdraws its own denial's notice, not another that only quotes the denial's text.
TEST_F(AppModelCaptureTest, AGrantedMicrophoneWithdrawsOnlyItsOwnNotice)
{
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    // The text ends with the microphone denial but as a whole is another notice. Matching by a
    // part of the text would wrongly withdraw it.
    const UserNotice ended =
        UserNotice::persistentError(u"音频采集失败，会议已提前结束："_s + CapturePermissionTexts::microphoneDenied());
    model.notices().raise(ended);

    test::awaitTask(model.captures().startPreview());
    EXPECT_FALSE(model.captures().microphonePermissionRequired());
    EXPECT_EQ(model.notice(), std::optional<UserNotice>(ended));
}

TEST_F(AppModelCaptureTest, SelectionsThatChangeNothingAreIgnored)
{
    test::AppModelFixture fixture(captures(permissions, false));
    AppModel &model = *fixture.model;
    model.captures().selectMicrophone(u"tavik_mic"_s);
    // While dictation is active a change of microphone is refused without an error, so the next
    // call leaves tavik_mic selected.
    fixture.dictation->setActive(true);
    model.captures().selectMicrophone(u"usb_mic"_s);
    EXPECT_EQ(model.captures().selectedMicID(), u"tavik_mic"_s);

    // Nothing is selected yet, so clearing the selection changes nothing and must not be logged.
    model.captures().selectSystemApplication(std::optional<qint32>());
    EXPECT_FALSE(log.contains(u"system audio selection changed"_s));

    // The preview of this pid fails, but the selection itself stays. Clearing it afterwards is
    // therefore a real change and is logged, unlike the first clearing.
    model.captures().selectSystemApplication(std::optional<qint32>(4242));
    ASSERT_TRUE(test::waitUntil([&] { return log.contains(u"会议音频预览失败"_s); }));
    model.captures().selectSystemApplication(std::optional<qint32>());
    EXPECT_TRUE(log.contains(u"system audio selection changed pid=-1"_s));
}

} // namespace

// Capture failures need no sound server: they are routed by source and phase.
namespace {

struct FailureCase {
    // Becomes part of the test's name, so it may hold only letters and digits and must differ from
    // case to case.
    const char *name;
    const char *source;
    MeetingPhase phase;
    bool screenText;
    bool expectPermissionFlag;
    bool expectStartupFailure;
    bool expectFinishing;
};

class CaptureFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CaptureFailureTest, IsShownAndActedOnBySourceAndPhase)
{
    const FailureCase &c = GetParam();
    test::LogCapture log;
    auto client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client));
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting(model, *client);
    // The model starts in setup, so the other phases alone have to be reached.
    if (c.phase != MeetingPhase::setup)
        meeting.reach(c.phase);
    const QString message = c.screenText ? screenRecordingText : u"device lost"_s;

    model.captures().reportCaptureError(QString::fromLatin1(c.source), message);

    // The flag depends on the text and the source together: the denial's text raises it from
    // "system" and "system-preview", but not from "mic".
    EXPECT_EQ(model.captures().screenCapturePermissionRequired(), c.expectPermissionFlag);
    EXPECT_EQ(model.notices().operationNotice().value_or(UserNotice{}).message, message);
    // During a start the failure is stored with the meeting, and the phase does not turn to
    // finishing. In the live phase it is the other way round.
    EXPECT_EQ(model.meeting().captureStartupFailure.has_value(), c.expectStartupFailure);
    EXPECT_EQ(model.phase() == MeetingPhase::finishing, c.expectFinishing);
    // The meeting's id appears in the live case only; in setup and while starting it is still
    // empty.
    EXPECT_TRUE(log.contains(u"capture failed meeting=%1 source=%2 phase=%3 error=%4"_s.arg(
        c.phase == MeetingPhase::live ? u"m-startup"_s : QString(), QString::fromLatin1(c.source),
        MeetingPhases::rawValue(c.phase), message)));
    if (c.expectFinishing) {
        EXPECT_EQ(model.meeting().forcedFinishMessage, u"音频采集失败，会议已提前结束：device lost"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureFailureTest,
    ::testing::Values(
        FailureCase{"MicInSetupOnlyShows", "mic", MeetingPhase::setup, false, false, false, false},
        FailureCase{"SystemWhileStarting", "system", MeetingPhase::starting, false, false, true, false},
        FailureCase{"RecordingWhileLive", "meeting-recording", MeetingPhase::live, false, false, false, true},
        FailureCase{"ScreenTextFromSystem", "system", MeetingPhase::setup, true, true, false, false},
        FailureCase{"ScreenTextFromSystemPreview", "system-preview", MeetingPhase::setup, true, true, false, false},
        FailureCase{"ScreenTextFromMic", "mic", MeetingPhase::setup, true, false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureFailureLiveTest, SecondFailureWhileFinishingOnlyReplacesTheNotice)
{
    auto client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client));
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting(model, *client);
    meeting.reach(MeetingPhase::live);

    model.captures().reportCaptureError(u"mic"_s, u"first"_s);
    // The first report has already moved the meeting to finishing, so this one meets a meeting
    // that is ending and must not replace the reason given for it.
    model.captures().reportCaptureError(u"system"_s, u"second"_s);

    EXPECT_EQ(model.phase(), MeetingPhase::finishing);
    EXPECT_EQ(model.meeting().forcedFinishMessage, u"音频采集失败，会议已提前结束：first"_s);
    EXPECT_EQ(model.notices().operationNotice().value_or(UserNotice{}).message, u"second"_s);
}

} // namespace

namespace {

// Record streams that this process holds open on the test sound server.
int ownRecordStreams()
{
    QProcess pactl;
    pactl.start(u"pactl"_s, {u"list"_s, u"source-outputs"_s});
    // Also false when pactl cannot be started. The result -1 matches no expected count, so a
    // failed query is not taken for "no streams".
    if (!pactl.waitForFinished(10000))
        return -1;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // The closing quote belongs to the search text. Without it, pid 123 would also match the
    // streams of process 1234.
    return QString::fromUtf8(pactl.readAllStandardOutput()).count(u"application.process.id = \""_s + pid + u'"');
}

struct ShutdownStreamsCase {
    MeetingPhase phase;
    int streamsLeft; // the application capture, left to a start-up
};

// The base fixture is not parameterized, so the parameter comes in through the interface class
// beside it.
class ShutdownStreamsTest : public AppModelCaptureTest, public ::testing::WithParamInterface<ShutdownStreamsCase> {};

TEST_P(ShutdownStreamsTest, NoRecordStreamOutlivesAShutdown)
{
    auto client = std::make_shared<test::ScriptedBackendClient>();
    // Real captures are combined with a scripted backend: the streams exist on the sound server,
    // while the test decides how far the meeting gets.
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(captures(permissions, true), client));
    AppModel &model = *fixture.model;
    test::PaplayClient player(u"tone440.wav"_s, u"meeting"_s, u"Call"_s);
    // The scripted meeting gets the player's pid, so it captures the same application as the
    // preview.
    test::ScriptedMeeting meeting(model, *client, qint32(player.pid()));
    ASSERT_TRUE(listsApp(model, player.pid()));
    model.captures().loadDevices();
    test::awaitTask(model.captures().startPreview());
    model.captures().selectSystemApplication(std::optional<qint32>(qint32(player.pid())));
    // A visible level proves that the application's stream is open and delivering, so the count
    // after the shutdown has something to lose.
    ASSERT_TRUE(test::waitUntil([&] { return peak(model.captures().systemLevelHistory()) > 0.05f; }));
    // At least the microphone and the application. If fewer were open, a count of 0 at the end
    // would say little.
    ASSERT_GE(ownRecordStreams(), 2);

    // The meeting's captures are the previews' own objects; a start still checking the backend
    // has its previews running.
    if (GetParam().phase != MeetingPhase::setup)
        meeting.reach(GetParam().phase);
    model.beginShutdown();
    test::awaitTask(model.waitForShutdown());

    // The count is polled, since the server may still list a stream for a moment after the
    // shutdown has finished here.
    EXPECT_TRUE(test::waitUntil([&] { return ownRecordStreams() == GetParam().streamsLeft; }, 30000))
        << "record streams left: " << ownRecordStreams();
    // In the starting phase the application capture is still open. The test stops it in the
    // start-up's place, so the stream is not counted against a later test in this process.
    if (GetParam().streamsLeft > 0) {
        test::awaitTask(model.captures().application().stop(false));
        EXPECT_TRUE(test::waitUntil([&] { return ownRecordStreams() == 0; }, 30000));
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, ShutdownStreamsTest,
                         ::testing::Values(ShutdownStreamsCase{MeetingPhase::setup, 0},
                                           ShutdownStreamsCase{MeetingPhase::live, 0},
                                           ShutdownStreamsCase{MeetingPhase::finishing, 0},
                                           ShutdownStreamsCase{MeetingPhase::starting, 1}));

} // namespace
