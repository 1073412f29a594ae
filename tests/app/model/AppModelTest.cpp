/*
 * Checks what the view-model derives from the meeting's phase, the backend's health, the chosen
 * experience and dictation: whether a start is allowed, whether connection settings can be edited,
 * when the window pin falls, how much history is shown and when dictation may take the microphone.
 * The first tests read a bare fixture. Most of the others drive a scripted meeting to a phase with
 * reach(), feed it segments with deliver() where needed, and then read the model. Experience and
 * mode are chosen before the meeting leaves the start screen.
 */
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"
#include "Segments.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

TEST(AppModelTest, StartsInSetupWaitingForTheBackend)
{
    test::LogCapture log;
    test::AppModelFixture fixture;
    const AppModel &model = *fixture.model;

    EXPECT_EQ(model.phase(), MeetingPhase::setup);
    EXPECT_EQ(model.health().state().kind(), BackendState::Kind::checking);
    EXPECT_TRUE(model.liveControls().isMicrophoneMuted());
    EXPECT_TRUE(model.liveControls().isLiveToolbarVisible());
    EXPECT_TRUE(model.review().finishGeneratesSummary());
    EXPECT_TRUE(model.liveControls().sessionShowsSpeaker());
    EXPECT_TRUE(model.liveControls().sessionAutoScrollsMeetingHistory());
    EXPECT_EQ(model.liveControls().sessionMode(), MeetingExperienceMode::meeting);
    EXPECT_EQ(model.liveControls().setupExperience(), SetupExperience::meeting);
    EXPECT_DOUBLE_EQ(model.liveControls().sessionBackgroundOpacity(), 0.3);
    EXPECT_EQ(model.sourceLang(), u"auto"_s);
    EXPECT_EQ(model.targetLang(), u"zh"_s);
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(24));
    // The history has its full length from the start, so a meter always has 24 values to draw,
    // even before any sound.
    EXPECT_EQ(model.captures().micLevelHistory().values().size(), 24);
    EXPECT_EQ(model.captures().systemLevelHistory(), AudioLevelHistory(24));
    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(model.captures().selectedSystemAppID());
    // Two things are lacking here, a ready backend and a chosen application. CanStartTest below
    // takes them away one at a time.
    EXPECT_FALSE(model.canStart());
    EXPECT_TRUE(model.canEditConnectionSettings());
    EXPECT_TRUE(log.contains(u"app model initialized default_mode=meeting background_opacity=0.300000 "
                             u"shows_speaker=true meeting_history_auto_scroll=true microphone_muted=true"_s));
}

TEST(AppModelTest, PublishedFieldsNotifyEvenWhenTheValueIsUnchanged)
{
    test::AppModelFixture fixture;
    AppModel &model = *fixture.model;
    QSignalSpy startedAt(&model, &AppModel::liveStartedAtChanged);
    QSignalSpy gates(&model, &AppModel::gatesChanged);

    // A fresh model has no start time to empty.
    model.resetMeetingContent();
    // This spy begins only after the reset, so the one signal counted below comes from the change
    // of mode. The mute stays true throughout, which makes that signal a notification without a
    // change.
    QSignalSpy muted(&model.liveControls(), &LiveSessionControls::isMicrophoneMutedChanged);
    // A new mode brings its defaults, the microphone muted as it was.
    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);

    EXPECT_EQ(startedAt.count(), 1);
    EXPECT_EQ(muted.count(), 1);
    // Only a lower bound, as the number of times the gates are announced is not part of what this
    // test fixes.
    EXPECT_GE(gates.count(), 1);
}

// One combination of the inputs to canStart() with the expected answer. The application flag is
// read only for rows in setup, because the scripted meeting brings its own application on the way
// to any other phase.
struct StartCase {
    const char *name;
    SetupExperience experience;
    MeetingPhase phase;
    // The last two both report a ready backend; they differ in whether its health answer says it
    // is well.
    enum { checking, unavailable, readyOk, readyNotOk } backend;
    bool appSelected;
    bool dictationActive;
    bool shuttingDown;
    bool expected;
};

class CanStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(CanStartTest, FollowsTheChosenExperience)
{
    const StartCase &row = GetParam();
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    // Chosen while the model is still in setup, as the experience belongs to the start screen; the
    // phase is reached afterwards.
    model.liveControls().selectSetupExperience(row.experience);
    if (row.phase != MeetingPhase::setup)
        scripted.meeting.reach(row.phase);
    else if (row.appSelected)
        model.captures().selectSystemApplication(test::ScriptedMeeting::applicationPID);
    // Applied after the phase, because a start on the way there makes its own health request and
    // would overwrite the row's state.
    switch (row.backend) {
    case StartCase::checking:
        model.health().showChecking();
        break;
    case StartCase::unavailable:
        model.health().showUnavailable(u"down"_s);
        break;
    case StartCase::readyOk:
        model.health().acceptHealth(test::AppModelFixture::readyHealth(true));
        break;
    case StartCase::readyNotOk:
        model.health().acceptHealth(test::AppModelFixture::readyHealth(false));
        break;
    }
    // Dictation and the shutdown come last, so neither gets in the way of reaching the row's
    // phase.
    scripted.fixture.dictation->setActive(row.dictationActive);
    if (row.shuttingDown)
        model.beginShutdown();

    EXPECT_EQ(model.canStart(), row.expected);
}

// Most rows differ in one respect from a row that may start. "meeting_ready_with_app" is true, and
// the same row without the application, with a backend still checking or during a shutdown is
// false. Dictation needs neither the backend nor an application, but not a dictation already
// running. The names become parts of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Gates, CanStartTest,
    ::testing::Values(StartCase{"dictation_while_backend_down", SetupExperience::dictation, MeetingPhase::setup,
                                StartCase::unavailable, false, false, false, true},
                      StartCase{"dictation_while_dictating", SetupExperience::dictation, MeetingPhase::setup,
                                StartCase::readyOk, true, true, false, false},
                      // Dictation is chosen only on the start screen: a meeting's review never has it.
                      StartCase{"review_where_dictation_cannot_be_chosen", SetupExperience::meeting,
                                MeetingPhase::review, StartCase::readyOk, true, false, false, false},
                      StartCase{"dictation_shutting_down", SetupExperience::dictation, MeetingPhase::setup,
                                StartCase::readyOk, true, false, true, false},
                      StartCase{"meeting_ready_with_app", SetupExperience::meeting, MeetingPhase::setup,
                                StartCase::readyOk, true, false, false, true},
                      StartCase{"meeting_ignores_dictation", SetupExperience::meeting, MeetingPhase::setup,
                                StartCase::readyOk, true, true, false, true},
                      StartCase{"captions_ready_with_app", SetupExperience::captions, MeetingPhase::setup,
                                StartCase::readyOk, true, false, false, true},
                      StartCase{"meeting_unhealthy_ready", SetupExperience::meeting, MeetingPhase::setup,
                                StartCase::readyNotOk, true, false, false, false},
                      StartCase{"meeting_checking", SetupExperience::meeting, MeetingPhase::setup, StartCase::checking,
                                true, false, false, false},
                      StartCase{"meeting_without_app", SetupExperience::meeting, MeetingPhase::setup,
                                StartCase::readyOk, false, false, false, false},
                      StartCase{"meeting_while_starting", SetupExperience::meeting, MeetingPhase::starting,
                                StartCase::readyOk, true, false, false, false},
                      StartCase{"meeting_shutting_down", SetupExperience::meeting, MeetingPhase::setup,
                                StartCase::readyOk, true, false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Each condition is set alone and undone before the next, so every refusal has one cause. The
// preview director comes last on this model because the test does not leave it again.
TEST(AppModelTest, ConnectionSettingsAreEditableOnlyInAQuietStartScreen)
{
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    EXPECT_TRUE(model.canEditConnectionSettings());

    scripted.meeting.reach(MeetingPhase::live);
    EXPECT_FALSE(model.canEditConnectionSettings());
    scripted.meeting.reach(MeetingPhase::setup);
    ASSERT_TRUE(model.canEditConnectionSettings());

    scripted.fixture.dictation->setActive(true);
    EXPECT_FALSE(model.canEditConnectionSettings());
    scripted.fixture.dictation->setActive(false);

    test::uiPreviewDirector(model).enter();
    EXPECT_FALSE(model.canEditConnectionSettings());

    // The main window closed on the start screen ended no meeting; closed on a live one, it did.
    test::AppModelFixture other;
    other.model->beginShutdown();
    EXPECT_TRUE(other.model->canEditConnectionSettings());
    test::ScriptedModel live;
    live.meeting.reach(MeetingPhase::live);
    live.model.beginShutdown();
    // Read after the shutdown has run to its end: the settings stay closed even when the live
    // meeting is over.
    test::awaitTask(live.model.waitForShutdown());
    EXPECT_FALSE(live.model.canEditConnectionSettings());
}

TEST(AppModelTest, LeavingLiveClearsThePinOnce)
{
    test::LogCapture log;
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    scripted.meeting.reach(MeetingPhase::live);
    model.liveControls().toggleLiveWindowPin();
    ASSERT_TRUE(model.liveControls().isLiveWindowPinned());

    // The finish leaves live; its review keeps the pin cleared.
    scripted.meeting.reach(MeetingPhase::review);
    // The way to review leads through finishing. The pin falls at that first step, so the log
    // names finishing and not review, and the later steps find nothing left to clear.
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned());

    // A discard leaves live for the start screen, which the way back sets again.
    scripted.meeting.reach(MeetingPhase::setup);
    scripted.meeting.reach(MeetingPhase::live);
    model.liveControls().toggleLiveWindowPin();
    test::awaitTask(model.review().discard());
    ASSERT_EQ(model.phase(), MeetingPhase::setup);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned());

    // Two pins were set and two lines are expected. The steps from finishing to review and from
    // review to setup write none, because the pin was already down.
    const QStringList cleared = log.lines().filter(u"live window pin cleared after phase transition"_s);
    ASSERT_EQ(cleared.size(), 2) << cleared.join(u'\n').toStdString();
    EXPECT_TRUE(cleared[0].endsWith(u"phase=finishing"_s));
    EXPECT_TRUE(cleared[1].endsWith(u"phase=setup"_s));
}

TEST(AppModelTest, CaptionsHistoryHoldsOnlyTheLatestSegment)
{
    // The same three segments are delivered in both modes: captions keep one of them, the meeting
    // layout all three. The last one is segment 3 either way, so captions drop the older ones and
    // not the newer.
    for (const auto &[mode, shown] :
         {std::pair{MeetingExperienceMode::captions, 1}, std::pair{MeetingExperienceMode::meeting, 3}}) {
        test::ScriptedModel scripted;
        AppModel &model = scripted.model;
        model.liveControls().selectSessionMode(mode);
        scripted.meeting.reach(MeetingPhase::live);
        EXPECT_TRUE(model.liveHistorySegments().isEmpty());

        for (const qint64 id : {1, 2, 3})
            scripted.meeting.deliver(test::segment({.id = id}));
        ASSERT_EQ(model.liveHistorySegments().size(), shown);
        EXPECT_EQ(model.liveHistorySegments().constLast().id, 3);
    }
}

} // namespace

namespace {

// The hot key's start gate: open only on the start screen with dictation chosen; it frees the
// microphone the start screen's preview holds and names it, or reports why it could not.
TEST(AppModelDictationGateTest, TakesTheMicrophoneFromThePreviewOrReportsWhyNot)
{
    // The gate is the one the model handed to the dictation fake, so it is asked here just as the
    // hot key would ask it.
    test::ScriptedModel scripted;
    AppModel &model = scripted.model;
    DictationStartGate &gate = scripted.fixture.dictation->gate;
    EXPECT_FALSE(gate.isOpen()) << "meeting experience chosen";
    // Dictation is chosen only on the start screen, which a review asks the user to go back to.
    scripted.meeting.reach(MeetingPhase::review);
    EXPECT_FALSE(gate.isOpen());
    EXPECT_EQ(gate.closedReason(), u"tavik 正在显示会议回顾，请回到开始界面并选择听写模式"_s);
    scripted.meeting.reach(MeetingPhase::setup);
    model.liveControls().selectSetupExperience(SetupExperience::dictation);
    EXPECT_TRUE(gate.isOpen());

    model.captures().selectMicrophone(u"alsa_input.usb"_s);
    // The phases above started and stopped captures too; cleared here, the journal shows only what
    // taking the microphone does.
    scripted.fakes.journal.clear();
    // Both previews are stopped, not just the microphone's, and the answer is the identifier
    // chosen in setup.
    EXPECT_EQ(test::awaitTask(gate.takeMicrophone()), std::optional(u"alsa_input.usb"_s));
    EXPECT_EQ(scripted.fakes.journal, (QStringList{u"mic stop"_s, u"system stop"_s}));

    // A capture that will not stop still holds the microphone, so no identifier is given out and
    // the cause goes into a notice. The caller has to treat an empty answer as a refusal.
    scripted.fakes.microphone->stopFailure = u"busy"_s;
    EXPECT_EQ(test::awaitTask(gate.takeMicrophone()), std::nullopt);
    const auto &notice = model.notices().operationNotice();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->message.startsWith(u"停止预览采集失败："_s)) << notice->message.toStdString();
}

} // namespace
