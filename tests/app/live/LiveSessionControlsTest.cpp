// The session modes and the live window's controls on their own, against a scripted host and
// parts and a meeting state the test sets: no view-model, no captures.
#include "LogCapture.h"

#include "app/live/LiveSessionControls.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// One object stands in for the host and for all three parts the controls talk to. The tests set
// its flags to steer the controls and read its counters and lists to see what was asked of it.
class ScriptedHost final : public LiveSessionControlsHost,
                           public DictationActivity,
                           public DictationServiceCheck,
                           public MeetingMicrophoneGate {
public:
    bool isActive() const override { return dictationActive; }
    void checkService() override { ++dictationChecks; }
    bool hasAppliedDefaultLivePin() const override { return appliedDefaultPin; }
    void markDefaultLivePinApplied() override { appliedDefaultPin = true; }
    // Keeps every call in order, so a test can check the sequence and not just the last state.
    void gateMeetingMicrophone(bool muted) override { mutes << muted; }

    bool dictationActive = false;
    bool appliedDefaultPin = false;
    int dictationChecks = 0;
    QList<bool> mutes;
};

class LiveSessionControlsTest : public ::testing::Test {
protected:
    // The host and the meeting state are declared before the controls, which refer to both, so
    // they outlive them.
    ScriptedHost host;
    MeetingState meetingState;
    LiveSessionControls controls{
        host, meetingState, LiveSessionControlsParts{.dictation = host, .dictationService = host, .microphone = host}};
};

// --- modes ---

struct ModeCase {
    // One row: the mode to start in, the experience then chosen, and the mode and defaults
    // expected after it.
    MeetingExperienceMode from;
    SetupExperience choice;
    MeetingExperienceMode mode;
    double opacity;
    bool showsSpeaker;
    bool autoScroll;
};

// Takes the controls from the fixture and the row from the parameter interface, so the table tests
// share the setup of the plain ones.
class ModeDefaultsTest : public LiveSessionControlsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeDefaultsTest, SelectingAModeAppliesItsDefaultsAndReselectingKeepsTheUsersValues)
{
    const ModeCase &row = GetParam();
    controls.selectSessionMode(row.from);
    // Dictation leaves the session mode as it is. Going through it makes the later choice a real
    // change of experience even in the rows that come back to the same mode.
    controls.selectSetupExperience(SetupExperience::dictation);
    // The user's own values, set during a meeting, which only a change of mode replaces.
    controls.setSessionBackgroundOpacity(0.65);
    // Mute, pin and toolbar can be changed only while live, and an experience can be chosen only
    // in setup, so the phase goes to live and back.
    meetingState.setPhase(MeetingPhase::live);
    // The microphone starts muted, so one toggle unmutes it.
    controls.toggleMicrophoneMute();
    controls.toggleLiveWindowPin();
    controls.setLiveToolbarVisible(false);
    meetingState.setPhase(MeetingPhase::setup);

    controls.selectSetupExperience(row.choice);

    EXPECT_EQ(controls.sessionMode(), row.mode);
    // Same mode again: the user's opacity, open microphone and hidden toolbar all stay.
    if (row.from == row.mode) {
        EXPECT_DOUBLE_EQ(controls.sessionBackgroundOpacity(), 0.65);
        EXPECT_FALSE(controls.isMicrophoneMuted());
        EXPECT_FALSE(controls.isLiveToolbarVisible());
        return;
    }
    EXPECT_DOUBLE_EQ(controls.sessionBackgroundOpacity(), row.opacity);
    EXPECT_EQ(controls.sessionShowsSpeaker(), row.showsSpeaker);
    EXPECT_EQ(controls.sessionAutoScrollsMeetingHistory(), row.autoScroll);
    // A change of mode also puts back the controls that are not in the table: muted, toolbar
    // shown, not pinned.
    EXPECT_TRUE(controls.isMicrophoneMuted());
    EXPECT_TRUE(controls.isLiveToolbarVisible());
    EXPECT_FALSE(controls.isLiveWindowPinned());
}

// In the last two rows the mode does not change, so the test returns before it reads the opacity
// and the two flags; their values there mean nothing.
INSTANTIATE_TEST_SUITE_P(Modes, ModeDefaultsTest,
                         ::testing::Values(ModeCase{MeetingExperienceMode::meeting, SetupExperience::captions,
                                                    MeetingExperienceMode::captions, 0.0, false, false},
                                           ModeCase{MeetingExperienceMode::captions, SetupExperience::meeting,
                                                    MeetingExperienceMode::meeting, 0.3, true, true},
                                           ModeCase{MeetingExperienceMode::meeting, SetupExperience::meeting,
                                                    MeetingExperienceMode::meeting, 0, false, false},
                                           ModeCase{MeetingExperienceMode::captions, SetupExperience::captions,
                                                    MeetingExperienceMode::captions, 0, false, false}));

// Tries each reason to refuse on its own: dictation running, a live meeting, and shutting down.
// Each is undone before the next, so no refusal can hide behind another.
TEST_F(LiveSessionControlsTest, SelectionsAreRefusedSilentlyOutsideAQuietSetup)
{
    test::LogCapture log;
    host.dictationActive = true;
    controls.selectSetupExperience(SetupExperience::captions);
    host.dictationActive = false;
    meetingState.setPhase(MeetingPhase::live);
    controls.selectSetupExperience(SetupExperience::captions);
    controls.selectSessionMode(MeetingExperienceMode::captions);
    meetingState.setPhase(MeetingPhase::setup);
    meetingState.setShuttingDown(true);
    controls.selectSetupExperience(SetupExperience::captions);

    EXPECT_EQ(controls.setupExperience(), SetupExperience::meeting);
    EXPECT_EQ(controls.sessionMode(), MeetingExperienceMode::meeting);
    EXPECT_EQ(log.countLines(u"selected"_s), 0);
    // Refusals write nothing at all, not even a line saying that they were ignored.
    EXPECT_EQ(log.lines().size(), 0);
}

TEST_F(LiveSessionControlsTest, DictationChecksItsServiceAndKeepsTheMode)
{
    test::LogCapture log;
    controls.selectSetupExperience(SetupExperience::dictation);
    EXPECT_EQ(controls.setupExperience(), SetupExperience::dictation);
    EXPECT_EQ(controls.sessionMode(), MeetingExperienceMode::meeting);
    // Choosing dictation asks for the service check once, and it logs the experience but no change
    // of session mode.
    EXPECT_EQ(host.dictationChecks, 1);
    EXPECT_TRUE(log.contains(u"setup experience selected experience=dictation"_s));
    EXPECT_FALSE(log.contains(u"session mode selected"_s));
}

// --- live controls ---

struct GeometryCase {
    MeetingExperienceMode mode;
    double width;
    double height;
    bool pins;
};

class AutoPinTest : public LiveSessionControlsTest, public ::testing::WithParamInterface<GeometryCase> {};

// The mode is selected before the phase goes live, because a selection is refused afterwards. The
// geometry is then reported once, as the window would after applying it.
TEST_P(AutoPinTest, PinsOnlyWithinHalfAPointOfTheLiveSize)
{
    const GeometryCase &row = GetParam();
    test::LogCapture log;
    controls.selectSessionMode(row.mode);
    meetingState.setPhase(MeetingPhase::live);
    controls.liveWindowGeometryDidApply(row.width, row.height);

    EXPECT_EQ(controls.isLiveWindowPinned(), row.pins);
    // The host is told that the default pin was applied only when it was. After a mismatch the
    // mark stays unset, so a later geometry can still pin.
    EXPECT_EQ(host.appliedDefaultPin, row.pins);
    EXPECT_EQ(log.contains(u"live window auto-pin requested after geometry applied"_s), row.pins);
    EXPECT_EQ(log.contains(u"live default pin deferred for geometry mismatch"_s), !row.pins);
}

// The rows fit 760 by 220 for captions and 760 by 365 for a meeting. A width of 760.4 is 0.4 off
// and pins; 760.5 is exactly half a point off and does not. The last row gives the captions size
// in meeting mode, so the size must match the current mode.
INSTANTIATE_TEST_SUITE_P(Sizes, AutoPinTest,
                         ::testing::Values(GeometryCase{MeetingExperienceMode::captions, 760.4, 219.6, true},
                                           GeometryCase{MeetingExperienceMode::captions, 760.5, 220, false},
                                           GeometryCase{MeetingExperienceMode::captions, 760, 145, false},
                                           GeometryCase{MeetingExperienceMode::meeting, 759.6, 365.4, true},
                                           GeometryCase{MeetingExperienceMode::meeting, 760, 220, false}));

TEST_F(LiveSessionControlsTest, LiveTogglesRefuseOutsideLiveAsEachSays)
{
    test::LogCapture log;
    // These three do nothing and log nothing outside live, while the three toggles further down
    // each log why they were ignored.
    controls.toggleLiveSpeakerVisibility();
    controls.setLiveToolbarVisible(false);
    controls.clearLiveWindowPinForPresentationTeardown(u"bridge-dismantled"_s);
    EXPECT_EQ(log.lines().size(), 0) << log.lines().join(u'\n').toStdString();

    controls.toggleLiveWindowPin();
    controls.toggleMicrophoneMute();
    controls.toggleLiveMeetingHistoryAutoScroll();
    EXPECT_TRUE(log.contains(u"live window pin ignored from invalid phase=setup"_s));
    EXPECT_TRUE(log.contains(u"microphone mute ignored from invalid phase=setup"_s));
    EXPECT_TRUE(
        log.contains(u"meeting history auto-scroll toggle rejected phase=setup mode=meeting shutting_down=false"_s));
    EXPECT_TRUE(controls.sessionShowsSpeaker());
    EXPECT_TRUE(controls.isLiveToolbarVisible());
    EXPECT_FALSE(controls.isLiveWindowPinned());
    EXPECT_TRUE(controls.isMicrophoneMuted());
    // The refused mute never reached the capture, so the button and the microphone still agree.
    EXPECT_TRUE(host.mutes.isEmpty());

    // Captions mode refuses the auto-scroll toggle even while live.
    meetingState.setPhase(MeetingPhase::setup);
    // Selected in setup, since the mode can't change once live. The rejection then comes from the
    // mode alone.
    controls.selectSessionMode(MeetingExperienceMode::captions);
    meetingState.setPhase(MeetingPhase::live);
    controls.toggleLiveMeetingHistoryAutoScroll();
    EXPECT_TRUE(log.contains(u"meeting history auto-scroll toggle rejected phase=live mode=captions"_s));
}

TEST_F(LiveSessionControlsTest, LiveTogglesActWhileLive)
{
    test::LogCapture log;
    meetingState.setPhase(MeetingPhase::live);
    controls.toggleLiveSpeakerVisibility();
    EXPECT_FALSE(controls.sessionShowsSpeaker());
    controls.toggleLiveMeetingHistoryAutoScroll();
    EXPECT_FALSE(controls.sessionAutoScrollsMeetingHistory());
    controls.setLiveToolbarVisible(false);
    // Setting the value it already has is no change, so the log line below appears once for two
    // calls.
    controls.setLiveToolbarVisible(false);
    EXPECT_FALSE(controls.isLiveToolbarVisible());
    EXPECT_EQ(log.countLines(u"live toolbar geometry changed visible=false mode=meeting"_s), 1);
    controls.toggleLiveWindowPin();
    EXPECT_TRUE(controls.isLiveWindowPinned());
    // While live the teardown clears the pin and logs its reason. The meeting field is empty
    // because the test sets no meeting.
    controls.clearLiveWindowPinForPresentationTeardown(u"bridge-dismantled"_s);
    EXPECT_FALSE(controls.isLiveWindowPinned());
    EXPECT_TRUE(log.contains(
        u"live window pin cleared after presentation teardown reason=bridge-dismantled meeting= phase=live"_s));

    // The capture is gated before the button shows the change.
    QList<bool> mutedWhenGated;
    // Each signal reads the host's latest gate call. If the signal came first, the list would
    // still be empty at the first toggle and one step behind at the second.
    QObject::connect(&controls, &LiveSessionControls::isMicrophoneMutedChanged, &controls,
                     [&] { mutedWhenGated << host.mutes.constLast(); });
    controls.toggleMicrophoneMute();
    controls.toggleMicrophoneMute();
    // Muted at the start, so the first toggle opens the microphone (false) and the second closes
    // it (true).
    EXPECT_EQ(host.mutes, (QList<bool>{false, true}));
    EXPECT_EQ(mutedWhenGated, (QList<bool>{false, true}));
    EXPECT_TRUE(controls.isMicrophoneMuted());
}

TEST_F(LiveSessionControlsTest, OpacityChangesInAnyPhaseWithinItsRange)
{
    test::LogCapture log;
    QSignalSpy changed(&controls, &LiveSessionControls::sessionBackgroundOpacityChanged);
    meetingState.setPhase(MeetingPhase::review);
    controls.setSessionBackgroundOpacity(0.45);
    // The same value again emits nothing, so the spy counts one change.
    controls.setSessionBackgroundOpacity(0.45);
    EXPECT_DOUBLE_EQ(controls.sessionBackgroundOpacity(), 0.45);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(log.contains(u"session background opacity changed mode=meeting opacity=0.450000"_s));
    // Neither value is a valid opacity. The 7 is held to 1.0, the top of the range, and the NaN
    // before it does not get in the way.
    controls.setSessionBackgroundOpacity(std::nan(""));
    controls.setSessionBackgroundOpacity(7);
    EXPECT_DOUBLE_EQ(controls.sessionBackgroundOpacity(), 1.0);
}

// Each round changes the controls while live and then resets them, once per mode.
TEST_F(LiveSessionControlsTest, ANewMeetingShowsTheToolbarAndFollowsTheModesAutoScroll)
{
    for (const auto &[mode, scrolls] :
         {std::pair{MeetingExperienceMode::meeting, true}, std::pair{MeetingExperienceMode::captions, false}}) {
        // The second round starts with the phase still live from the first, and the mode can be
        // selected only in setup.
        meetingState.setPhase(MeetingPhase::setup);
        controls.selectSessionMode(mode);
        meetingState.setPhase(MeetingPhase::live);
        // The meeting layout's history can stop following; the captions layout has none to follow.
        if (mode == MeetingExperienceMode::meeting)
            controls.toggleLiveMeetingHistoryAutoScroll();
        // Hidden first, so that the toolbar showing again can only come from the reset.
        controls.setLiveToolbarVisible(false);
        ASSERT_FALSE(controls.isLiveToolbarVisible());
        controls.resetForNewMeeting();
        EXPECT_TRUE(controls.isLiveToolbarVisible());
        // In meeting mode the toggle had turned the scrolling off, so true here means the reset
        // restored the mode's default. Captions mode has it off by default, and the reset keeps it
        // off.
        EXPECT_EQ(controls.sessionAutoScrollsMeetingHistory(), scrolls);
    }
}

} // namespace
