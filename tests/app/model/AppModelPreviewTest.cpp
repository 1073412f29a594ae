// The demo stages' scenes, as the director sets them on the real view-model, and their animations on
// virtual time.
#include "AppModelFixture.h"
#include "AppModelTestAccess.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include "app/demo/UIPreviewBackendClient.h"
#include "app/demo/UIPreviewCaptureSources.h"
#include "app/demo/UIPreviewFixtures.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

using Stage = UIPreviewStage;
using Mode = MeetingExperienceMode;
using Phase = MeetingPhase;
using Kind = BackendState::Kind;

// Keeps the list's order, so a comparison with the result checks the sequence of the segments as
// well as which ones are present.
QList<qint64> idsOf(const QList<Segment> &segments)
{
    QList<qint64> ids;
    for (const Segment &segment : segments)
        ids.append(segment.id);
    return ids;
}

// Gives one flag per segment in list order, true where the translation is not empty. It tells
// whether a translation has arrived, not whether its text is right; the tests compare the texts
// themselves through the live caption.
QList<bool> translatedOf(const QList<Segment> &segments)
{
    QList<bool> translated;
    for (const Segment &segment : segments)
        translated.append(!segment.translation.isEmpty());
    return translated;
}

// Finds the sample a table row names by its ID, so the expected caption text comes from the
// fixtures and is not repeated in the rows. It returns a reference into the fixtures' own data,
// not a copy.
const Segment &segmentWithID(qint64 id)
{
    for (const QList<Segment> *list : {&UIPreviewFixtures::segments(), &UIPreviewFixtures::meetingSegments()}) {
        for (const Segment &segment : *list) {
            if (segment.id == id)
                return segment;
        }
    }
    // Reached only when neither list holds the ID. Of the IDs in the rows, 12 is the long caption
    // and 10 the first scrolling one. An unknown ID does not fail here: it gets the scroll
    // segment, so a mistyped row shows up as a text mismatch in the caption check.
    if (id == 12)
        return UIPreviewFixtures::liveLongCaptionSegment();
    return UIPreviewFixtures::liveScrollInitialSegment();
}

// One row of expectations, filled by position as an aggregate. A row may stop early and take the
// defaults for the rest, which is why the setup rows end after their empty ID list. The last three
// fields are all bool, so two swapped values still compile: "10, true, false, true" means caption
// 10, muted, unpinned, animated.
struct StageCase {
    Stage stage;
    Phase phase;
    Mode mode;
    // Compared in order. An empty list also stands for a stage without a meeting, as the expected
    // meeting ID is then empty too.
    QList<qint64> segmentIDs;
    // The segment the live caption shows; 0 for none, -1 for the streaming preview.
    qint64 liveCaptionID = 0;
    // Muted is the default because the stages outside the live phase expect it; a live row has to
    // pass false to expect a working microphone.
    bool micMuted = true;
    bool pinned = false;
    // Expected immediately after configure, before the clock moves. An animation that later runs
    // out, like the pin cycle, still counts as true here.
    bool animated = false;
};

class StageTable : public ::testing::TestWithParam<StageCase> {};

// Where a row uses one of these lists and names a caption, the caption is the list's last ID, 3 or
// 25. The long-caption meeting row appends 12 to its list and still expects 25.
const QList<qint64> general{1, 2, 3};
const QList<qint64> meeting{21, 22, 23, 24, 25};

// Runs once per row. It calls configure directly, without the bootstrap, and leaves the virtual
// clock alone, so it sees a stage's opening state; the animation tests below cover what follows.
TEST_P(StageTable, SetsTheStagesState)
{
    const StageCase &row = GetParam();
    // Declared before the fixture so that it records from the model's construction on. Locals are
    // destroyed in reverse order, so it also outlives the model.
    test::LogCapture log;
    test::AppModelFixture fixture(uiPreviewLaunchSeams(row.stage));
    AppModel &model = *fixture.model;
    const QString raw = UIPreviewStages::rawValue(row.stage);

    test::uiPreviewDirector(model).configure(row.stage);

    EXPECT_TRUE(test::uiPreviewDirector(model).isActive());
    EXPECT_EQ(test::uiPreviewDirector(model).stage(), row.stage);
    EXPECT_EQ(model.uiPreviewStageRawValue(), raw);
    EXPECT_EQ(model.phase(), row.phase);
    EXPECT_EQ(model.liveControls().sessionMode(), row.mode);
    // Follows the row's session mode, not its phase. The setup rows are in meeting mode as well
    // and so expect 0.3 and a visible speaker, while finishing and review are in captions mode and
    // expect 0.0.
    const bool meetingMode = row.mode == Mode::meeting;
    EXPECT_DOUBLE_EQ(model.liveControls().sessionBackgroundOpacity(), meetingMode ? 0.3 : 0.0);
    EXPECT_EQ(model.liveControls().sessionShowsSpeaker(), meetingMode);
    // The speaker editor stage keeps the history at its top, where the row with the editor is.
    const bool autoScrolls = meetingMode && row.stage != Stage::liveSpeakerEditor;
    EXPECT_EQ(model.liveControls().sessionAutoScrollsMeetingHistory(), autoScrolls);
    EXPECT_EQ(model.liveControls().isMicrophoneMuted(), row.micMuted);
    EXPECT_EQ(model.liveControls().isLiveWindowPinned(), row.pinned);
    EXPECT_EQ(AppModelTestAccess::hasUIPreviewAnimation(model), row.animated);
    EXPECT_FALSE(model.canEditConnectionSettings());

    // Backend, lists and meters.
    if (row.stage == Stage::setupUnavailable) {
        EXPECT_EQ(model.health().state().kind(), Kind::unavailable);
        EXPECT_EQ(model.health().stateMessage(), u"无法连接到服务器。"_s);
    } else {
        // An assertion and not an expectation, because the next line dereferences the health
        // value, which is present only in the ready state.
        ASSERT_EQ(model.health().state().kind(), Kind::ready);
        EXPECT_EQ(*model.health().state().health(), UIPreviewFixtures::health());
    }
    EXPECT_EQ(model.captures().micDevices(), (QList<MicDevice>{{u"preview-mic"_s, u"MacBook Pro 麦克风"_s, false}}));
    EXPECT_EQ(model.captures().selectedMicID(), u"preview-mic"_s);
    EXPECT_EQ(model.captures().systemApps().size(), row.stage == Stage::setupPicker ? 7u : 1u);
    // Both app lists begin with ID 1001, under different names, so the same selected ID is
    // expected whether the list has seven entries or one.
    EXPECT_EQ(model.captures().systemApps().front().id, 1001);
    EXPECT_EQ(model.captures().systemApps().front().name, row.stage == Stage::setupPicker ? u"腾讯会议"_s : u"Zoom"_s);
    EXPECT_EQ(model.captures().selectedSystemAppID(), 1001);
    // The demo's captures replay the sample levels to the start screen's previews and to a live
    // meeting's meters; a muted microphone shows none.
    const bool setupMeters = row.stage < Stage::starting;
    const bool liveMeters = row.phase == Phase::live;
    const AudioLevelHistory empty(24);
    // The two meters differ only in a live stage with a muted microphone: liveMuted expects an
    // empty microphone history beside a filled system one. Starting, finishing and both review
    // stages expect two empty ones.
    const AudioLevelHistory mic = setupMeters || (liveMeters && !row.micMuted)
        ? AudioLevelHistory(24, UIPreviewFixtures::micLevelHistory())
        : empty;
    const AudioLevelHistory system =
        setupMeters || liveMeters ? AudioLevelHistory(24, UIPreviewFixtures::systemLevelHistory()) : empty;
    // The levels may arrive after configure has returned, so this polls until both histories match
    // at the same moment. The two checks after it repeat the comparison so that a timeout reports
    // which history is wrong.
    EXPECT_TRUE(test::waitUntil(
        [&] { return model.captures().micLevelHistory() == mic && model.captures().systemLevelHistory() == system; },
        30000));
    EXPECT_EQ(model.captures().micLevelHistory(), mic);
    EXPECT_EQ(model.captures().systemLevelHistory(), system);

    // The dictation stages.
    const bool dictation = row.stage == Stage::dictationSetup || row.stage == Stage::dictationDraft
        || row.stage == Stage::dictationOverlay;
    // The dictation stages keep the setup phase and the meeting session mode, so this value and
    // the dictation controller's state are what sets them apart from the plain setup stage.
    EXPECT_EQ(model.liveControls().setupExperience(),
              dictation ? SetupExperience::dictation : SetupExperience::meeting);
    EXPECT_EQ(fixture.dictation->serviceState(),
              dictation ? DictationController::ServiceState::ready : DictationController::ServiceState::checking);
    EXPECT_EQ(fixture.dictation->shortcutLabel(), dictation ? u"Ctrl+Alt+L"_s : u"未设置"_s);
    // Leaves out dictationSetup, which has a ready service and a shortcut but is not recording, so
    // its controller is expected to be idle.
    const bool dictationSample = row.stage == Stage::dictationDraft || row.stage == Stage::dictationOverlay;
    EXPECT_EQ(fixture.dictation->phase(),
              dictationSample ? DictationController::Phase::recording : DictationController::Phase::idle);
    if (row.stage == Stage::dictationOverlay) {
        EXPECT_EQ(fixture.dictation->raw(), u"周五下午三点开会，会议名叫 GraphRAG v2"_s);
        // The size and the two neighbouring values pin where the sample drops to silence: index 15
        // is still 0.34 and index 16 is zero.
        EXPECT_EQ(fixture.dictation->microphoneHistory().values().size(), 19);
        EXPECT_FLOAT_EQ(fixture.dictation->microphoneHistory().values().at(15), 0.34f);
        EXPECT_FLOAT_EQ(fixture.dictation->microphoneHistory().values().at(16), 0.0f);
    }
    if (row.stage == Stage::dictationDraft) {
        EXPECT_EQ(fixture.dictation->polished(), u"周五下午三点开会，会议名叫 GraphRAG v2，预算是 1,280 元。"_s);
    }

    // The meeting's content.
    EXPECT_EQ(idsOf(model.segments()), row.segmentIDs);
    EXPECT_EQ(model.meetingID(), row.segmentIDs.isEmpty() ? QString() : u"preview-meeting"_s);
    // A caption ID of -1 matches neither branch, so the streaming row makes no check here; its
    // caption belongs to no segment, and a test of its own below compares the text.
    if (row.liveCaptionID > 0) {
        EXPECT_EQ(model.liveCaption().source(), segmentWithID(row.liveCaptionID).text);
        EXPECT_EQ(model.liveCaption().speaker(), segmentWithID(row.liveCaptionID).speaker);
    } else if (row.liveCaptionID == 0) {
        EXPECT_TRUE(model.liveCaption().source().isEmpty());
    }
    if (row.phase == Phase::live) {
        ASSERT_TRUE(model.liveStartedAt());
        // Measured against the fixture's virtual wall clock, which this test does not advance, so
        // the difference is exact: 2 × 60 + 5 = 125 seconds.
        EXPECT_EQ(model.liveStartedAt()->secsTo(QDateTime::fromMSecsSinceEpoch(fixture.clock.wallNowMs(), Qt::UTC)),
                  125)
            << "the elapsed time starts at 02:05";
    } else {
        EXPECT_FALSE(model.liveStartedAt());
    }
    const bool failedTranslation = row.stage == Stage::liveMeetingTranslationError;
    // Segment 24 is the fourth of 21 to 25, which is why the fourth flag is the only false one in
    // the translation check that follows. The other stages expect both sets to be empty.
    EXPECT_EQ(model.translationRetry().issueSegmentIDs(), failedTranslation ? QSet<qint64>{24} : QSet<qint64>{});
    EXPECT_EQ(model.translationRetry().failureSegmentIDs(), failedTranslation ? QSet<qint64>{24} : QSet<qint64>{});
    if (failedTranslation) {
        EXPECT_EQ(translatedOf(model.segments()), (QList<bool>{true, true, true, false, true}));
    }

    // The review.
    const bool review = row.stage == Stage::review;
    // True for the review stage alone. The review error stage shares its phase but has neither
    // summary nor metrics, only the error text checked below.
    EXPECT_EQ(model.review().isReady(), review);
    EXPECT_EQ(model.review().summary().has_value(), review);
    EXPECT_EQ(model.review().summaryMetrics().has_value(), review);
    EXPECT_EQ(model.review().error(),
              row.stage == Stage::reviewError ? std::optional<QString>(u"复盘未完成：推理服务暂时不可用"_s)
                                              : std::nullopt);

    EXPECT_TRUE(log.contains(u"UI preview mode active stage="_s + raw));
    // Matches the whole line, so the field order and the number format count too: the opacity is
    // written with six decimals, 0.300000 or 0.000000.
    EXPECT_TRUE(log.contains(u"UI preview defaults applied stage=%1 mode=%2 background_opacity=%3 shows_speaker=%4 "
                             u"meeting_history_auto_scroll=%5 microphone_muted=%6"_s.arg(
                                 raw, meetingMode ? u"meeting"_s : u"captions"_s,
                                 meetingMode ? u"0.300000"_s : u"0.000000"_s, meetingMode ? u"true"_s : u"false"_s,
                                 autoScrolls ? u"true"_s : u"false"_s, row.micMuted ? u"true"_s : u"false"_s)));
}

// The values after the ID list are caption, muted, pinned and animated, in that order. For
// example, "general, 3, false, false, true" is caption 3 with an open microphone, no pin and a
// running animation. The pinned cycle expects its pin because it is released only 1.5 seconds
// later.
INSTANTIATE_TEST_SUITE_P(
    EveryStage, StageTable,
    ::testing::Values(StageCase{Stage::setup, Phase::setup, Mode::meeting, {}},
                      StageCase{Stage::setupUnavailable, Phase::setup, Mode::meeting, {}},
                      StageCase{Stage::setupPicker, Phase::setup, Mode::meeting, {}},
                      StageCase{Stage::dictationSetup, Phase::setup, Mode::meeting, {}},
                      StageCase{Stage::dictationDraft, Phase::setup, Mode::meeting, {}},
                      StageCase{Stage::dictationOverlay, Phase::setup, Mode::meeting, {}},
                      StageCase{Stage::starting, Phase::starting, Mode::meeting, {}},
                      StageCase{Stage::live, Phase::live, Mode::captions, general, 3, false},
                      StageCase{Stage::liveMeeting, Phase::live, Mode::meeting, meeting, 25, false},
                      StageCase{Stage::liveMeetingWarning, Phase::live, Mode::meeting, meeting, 25, false, true, true},
                      StageCase{Stage::liveMeetingTranslationError, Phase::live, Mode::meeting, meeting, 25, false},
                      StageCase{Stage::liveMeetingLongCaption, Phase::live, Mode::meeting, meeting + QList<qint64>{12},
                                25, false},
                      StageCase{Stage::liveSpeakerEditor, Phase::live, Mode::meeting, meeting, 25, false},
                      StageCase{Stage::liveLongCaption, Phase::live, Mode::captions, {12}, 12, false},
                      StageCase{Stage::liveMuted, Phase::live, Mode::captions, general, 3, true},
                      StageCase{Stage::livePinned, Phase::live, Mode::captions, general, 3, false, true},
                      StageCase{Stage::livePinnedCycle, Phase::live, Mode::captions, general, 3, false, true, true},
                      StageCase{Stage::liveScroll, Phase::live, Mode::captions, {10}, 10, true, false, true},
                      StageCase{Stage::liveTransientError, Phase::live, Mode::captions, general, 3, false, false, true},
                      StageCase{Stage::liveStreamingPreview, Phase::live, Mode::captions, general, -1, false},
                      StageCase{Stage::finishing, Phase::finishing, Mode::captions, general, 3},
                      StageCase{Stage::review, Phase::review, Mode::captions, general, 3},
                      StageCase{Stage::reviewError, Phase::review, Mode::captions, general, 3}),
    [](const auto &info) {
        // GoogleTest does not accept a hyphen in a parameter name, so "review-error" becomes
        // "review_error". The raw values have to stay distinct after this change, as duplicate
        // test names are rejected.
        QString name = UIPreviewStages::rawValue(info.param.stage);
        return name.replace(u'-', u'_').toStdString();
    });

// The rows above are written by hand, one for each of the 23 stages. A new stage changes this
// count and so fails here, which is the cue to add its row.
TEST(AppModelPreviewTest, EveryStageIsInTheTableInOrder)
{
    QStringList raw;
    for (const Stage stage : UIPreviewStages::allCases)
        raw.append(UIPreviewStages::rawValue(stage));
    EXPECT_EQ(raw.size(), 23);
    EXPECT_EQ(raw.first(), u"setup"_s);
    EXPECT_EQ(raw.last(), u"review-error"_s);
    for (const QString &value : raw)
        EXPECT_EQ(UIPreviewStages::fromRawValue(value).has_value(), true) << value.toStdString();
    // Parsing is case-sensitive, and a null string gives no stage instead of a default one.
    EXPECT_FALSE(UIPreviewStages::fromRawValue(u"Setup"_s));
    EXPECT_FALSE(UIPreviewStages::fromRawValue(QString()));
}

// Covers the row marked -1 in the table. The segments there are still 1, 2 and 3, but the caption
// takes the preview's source and translation in place of segment 3's.
TEST(AppModelPreviewTest, TheStreamingPreviewStageShowsThePreviewAsTheLiveCaption)
{
    test::AppModelFixture fixture(uiPreviewLaunchSeams(Stage::liveStreamingPreview));
    test::uiPreviewDirector(*fixture.model).configure(Stage::liveStreamingPreview);
    EXPECT_EQ(fixture.model->liveCaption().source(),
              u"The streaming preview can revise this sentence before the final segment arrives."_s);
    EXPECT_EQ(fixture.model->liveCaption().translation(), u"流式预览可以在正式字幕到达前修订这句话。"_s);
}

TEST(AppModelPreviewTest, ARequestedOpacityReplacesTheModesDefault)
{
    for (const Stage stage : {Stage::setup, Stage::live, Stage::review}) {
        test::AppModelFixture fixture(uiPreviewLaunchSeams(stage));
        test::uiPreviewDirector(*fixture.model).configure(stage, 0.45);
        EXPECT_DOUBLE_EQ(fixture.model->liveControls().sessionBackgroundOpacity(), 0.45);
    }
}

// Compares with literal values instead of the fixtures, so a change to the sample itself fails
// here. The summary and metrics are dereferenced without a check; the review row of the table
// tests that they are present.
TEST(AppModelPreviewTest, TheReviewShowsTheSampleSummaryAndMetrics)
{
    test::AppModelFixture fixture(uiPreviewLaunchSeams(Stage::review));
    test::uiPreviewDirector(*fixture.model).configure(Stage::review);
    const MeetingSummary &summary = *fixture.model->review().summary();
    EXPECT_EQ(summary.summary, u"团队决定优先保证实时字幕清晰，并保留完整会议记录供会后复盘。"_s);
    ASSERT_EQ(summary.citations.size(), 1u);
    EXPECT_EQ(summary.citations.front().translation, u"实时字幕保持紧凑、清晰。"_s);
    EXPECT_FALSE(summary.review_warning);
    EXPECT_FALSE(summary.duration_ms);
    const SummaryMetrics &metrics = *fixture.model->review().summaryMetrics();
    EXPECT_DOUBLE_EQ(*metrics.first_attempt_success_rate, 0.8333333333333334);
    EXPECT_DOUBLE_EQ(*metrics.attempt_success_rate, 0.8571428571428571);
    EXPECT_EQ(metrics.latest_meeting->completed_at, u"2026-09-27T08:00:14+00:00"_s);
    EXPECT_FALSE(metrics.latest_meeting->failure_type);
}

// --- a demo launch: the model's own operations on the samples' backend and captures ---

TEST(AppModelPreviewTest, ADemoLaunchsOperationsKeepTheStageAndReachOnlyItsSamples)
{
    test::AppModelFixture fixture(uiPreviewLaunchSeams(Stage::live));
    AppModel &model = *fixture.model;
    // Only records the wish; the bootstrap that follows enters the stage. This is the path of a
    // real demo launch, unlike the direct configure calls of the other tests.
    test::uiPreviewDirector(model).request(Stage::live, std::nullopt);
    test::awaitTask(model.bootstrap());
    ASSERT_EQ(test::uiPreviewDirector(model).stage(), Stage::live) << "entered by the bootstrap";

    // From here to the start call, ordinary operations run that could disturb the stage: a second
    // bootstrap, a reload of the apps, another microphone, a window size and a meeting start. The
    // checks below expect the stage's values to be unchanged after them.
    test::awaitTask(model.bootstrap());
    test::awaitTask(model.captures().loadSystemApps());
    model.captures().selectMicrophone(u"fake-mic"_s);
    model.liveControls().liveWindowGeometryDidApply(760, 220);
    test::awaitTask(model.session().start());

    EXPECT_EQ(model.phase(), Phase::live) << "a demo launch starts no meeting";
    EXPECT_EQ(model.captures().selectedMicID(), u"preview-mic"_s);
    ASSERT_EQ(model.captures().systemApps().size(), 1u);
    EXPECT_EQ(model.captures().systemApps().front().name, u"Zoom"_s);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned()) << "the stage decides the pin, not the window's geometry";
    EXPECT_FALSE(model.health().hasPrewarmTask());
    EXPECT_EQ(idsOf(model.segments()), (QList<qint64>{1, 2, 3}));
    // The cast gives null for any other client type, so this checks the concrete class behind the
    // interface.
    EXPECT_TRUE(dynamic_cast<UIPreviewBackendClient *>(model.health().client().get())) << "the samples' backend";

    // The mute toggle changes the flag and empties the meter.
    ASSERT_FALSE(model.liveControls().isMicrophoneMuted());
    model.liveControls().toggleMicrophoneMute();
    EXPECT_TRUE(model.liveControls().isMicrophoneMuted());
    // Read directly after the toggle, with no wait and no clock step: muting has to clear the
    // history itself and not leave old levels standing until the next chunk.
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(24));
    model.liveControls().toggleMicrophoneMute();
    EXPECT_FALSE(model.liveControls().isMicrophoneMuted());
}

// --- animations on virtual time ---

class AppModelPreviewAnimationTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the log first, to record from the start,
    // then the fixture, and last the reference, which needs the finished fixture. Reordering them
    // would bind the reference before its model exists.
    test::LogCapture log;
    // The demo's captures: the stage does not matter to the animations.
    test::AppModelFixture fixture{uiPreviewLaunchSeams(Stage::live)};
    AppModel &model = *fixture.model;
};

TEST_F(AppModelPreviewAnimationTest, LiveScrollCyclesThroughItsFourStatesEveryThreeSeconds)
{
    test::uiPreviewDirector(model).configure(Stage::liveScroll);
    struct Step {
        QList<qint64> ids;
        QList<bool> translated;
        QString liveSource;
        QString liveTranslation;
    };
    const QString ten = u"We should keep the live captions compact."_s;
    const QString eleven = u"Make each new line scroll upward."_s;
    // In the third entry the source is already segment 11 while the translation is still segment
    // 10's: 11 has none yet, so the caption keeps the latest one available. The last two entries
    // repeat the first two, which shows that the cycle begins again after four steps, or 12
    // seconds.
    const QList<Step> cycle{
        {{10}, {false}, ten, QString()},
        {{10, 11}, {false, false}, eleven, QString()},
        {{10, 11}, {true, false}, eleven, u"实时字幕应该保持紧凑。"_s},
        {{10, 11}, {true, true}, eleven, u"让每条新字幕向上滚动切换。"_s},
        {{10}, {false}, ten, QString()},
        {{10, 11}, {false, false}, eleven, QString()},
    };
    // Entry i is due at 3 × i seconds, so the last one, index 5, is reached at 15. Splitting each
    // wait into 2999 ms and 1 ms checks that a step comes neither early nor late.
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        if (i > 0) {
            fixture.clock.advance(2999ms);
            EXPECT_EQ(idsOf(model.segments()), cycle.at(i - 1).ids) << "step " << i << " came early";
            fixture.clock.advance(1ms);
        }
        const Step &step = cycle.at(i);
        EXPECT_EQ(idsOf(model.segments()), step.ids) << "step " << i;
        EXPECT_EQ(translatedOf(model.segments()), step.translated) << "step " << i;
        EXPECT_EQ(model.liveCaption().source(), step.liveSource) << "step " << i;
        EXPECT_EQ(model.liveCaption().translation(), step.liveTranslation) << "step " << i;
    }
    EXPECT_TRUE(model.liveControls().isMicrophoneMuted());
}

TEST_F(AppModelPreviewAnimationTest, LeavingTheLivePhaseStopsTheAnimation)
{
    test::uiPreviewDirector(model).configure(Stage::liveScroll);
    fixture.clock.advance(3s);
    // The end button: the demo's finish waits one demo step on the clock; the animation's wait,
    // cancelled, ends at once.
    auto finishing = model.review().finish(false);
    ASSERT_EQ(model.phase(), Phase::finishing);
    // The cancelled wait ends through the event loop, so the queued events have to run before the
    // animation can be seen as gone. No virtual time passes here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(AppModelTestAccess::hasUIPreviewAnimation(model));
    EXPECT_EQ(fixture.clock.sleeperCount(), 1u) << "the finish's step alone";
    // Less than the three seconds of a demo step, so the finish is still waiting while the
    // segments are compared. The 30 seconds after that are more than enough to let it end.
    fixture.clock.advance(2s);
    EXPECT_EQ(idsOf(model.segments()), (QList<qint64>{10, 11})) << "no step of the animation";
    fixture.clock.advance(30s);
    test::awaitTask(std::move(finishing));
    EXPECT_EQ(model.phase(), Phase::review);
    EXPECT_FALSE(log.contains(u"UI preview animation wait failed"_s)) << "a cancelled wait ends silently";
}

// This animation runs once: nothing for three seconds, the warning for three, then the end at six.
// Afterwards no animation is left, and the pin set by the stage stays.
TEST_F(AppModelPreviewAnimationTest, ThePersistentWarningShowsFromThreeToSixSeconds)
{
    test::uiPreviewDirector(model).configure(Stage::liveMeetingWarning);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    fixture.clock.advance(2999ms);
    EXPECT_FALSE(model.notice());
    fixture.clock.advance(1ms);
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(*model.notice(),
              (UserNotice{UserNotice::Level::warning, u"实时字幕延迟，正在追赶音频"_s,
                          UserNotice::Presentation::persistent}));
    EXPECT_TRUE(log.contains(u"persistent warning preview activated meeting=preview-meeting"_s));
    fixture.clock.advance(2999ms);
    EXPECT_TRUE(model.notice()) << "persistent: no transient dismissal at 3 s";
    fixture.clock.advance(1ms);
    EXPECT_FALSE(model.notice());
    EXPECT_TRUE(log.contains(u"persistent warning preview cleared meeting=preview-meeting"_s));
    EXPECT_FALSE(AppModelTestAccess::hasUIPreviewAnimation(model));
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
}

TEST_F(AppModelPreviewAnimationTest, ThePinnedCycleReleasesThePinOnceAfterOneAndAHalfSeconds)
{
    test::uiPreviewDirector(model).configure(Stage::livePinnedCycle);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    fixture.clock.advance(1499ms);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    fixture.clock.advance(1ms);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned());
    // Reports a window size after the release and then lets ten seconds pass, to show that neither
    // brings the pin back.
    model.liveControls().liveWindowGeometryDidApply(760, 220);
    fixture.clock.advance(10s);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned()) << "no automatic pin in the demo mode";
    EXPECT_FALSE(AppModelTestAccess::hasUIPreviewAnimation(model));
}

TEST_F(AppModelPreviewAnimationTest, AHeldAnimationCountsFromTheStagesWindowOnScreen)
{
    // A launch with windows: the pinned stages count from the panel, the others from the main window.
    test::uiPreviewDirector(model).holdAnimationsUntilDrawn();
    test::uiPreviewDirector(model).configure(Stage::livePinnedCycle);
    fixture.clock.advance(10s);
    test::uiPreviewDirector(model).noteWindowDrawn(u"main"_s);
    fixture.clock.advance(10s);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned()) << "the main window is not where a pinned stage shows";
    test::uiPreviewDirector(model).noteWindowDrawn(u"floatingCaptionPanel"_s);
    fixture.clock.advance(1499ms);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    fixture.clock.advance(1ms);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned());
    EXPECT_TRUE(log.contains(u"UI preview animation started on screen window=floatingCaptionPanel"_s));
}

// Two drawings matter here. The first starts the three seconds before the warning; the second,
// reported once the warning is posted, starts the three seconds it stays. The ten seconds between
// them do not count, so a slow first picture cannot shorten the time the warning is visible.
TEST_F(AppModelPreviewAnimationTest, AHeldWarningShowsForThreeSecondsFromItsPicture)
{
    test::uiPreviewDirector(model).holdAnimationsUntilDrawn();
    test::uiPreviewDirector(model).configure(Stage::liveMeetingWarning);
    test::uiPreviewDirector(model).noteWindowDrawn(u"floatingCaptionPanel"_s);
    fixture.clock.advance(3s);
    ASSERT_TRUE(model.notice());
    fixture.clock.advance(10s);
    EXPECT_TRUE(model.notice()) << "not on screen yet";
    test::uiPreviewDirector(model).noteWindowDrawn(u"floatingCaptionPanel"_s);
    fixture.clock.advance(2999ms);
    EXPECT_TRUE(model.notice());
    // Brings the time since the drawing to 3099 ms, so the test asks only that the warning is gone
    // by then, not at an exact millisecond as in the unheld case.
    fixture.clock.advance(100ms);
    EXPECT_FALSE(model.notice());
}

TEST_F(AppModelPreviewAnimationTest, AHeldUnpinnedStageStartsWithTheMainWindow)
{
    test::uiPreviewDirector(model).holdAnimationsUntilDrawn();
    test::uiPreviewDirector(model).configure(Stage::liveTransientError);
    fixture.clock.advance(10s);
    EXPECT_FALSE(model.notice());
    test::uiPreviewDirector(model).noteWindowDrawn(u"main"_s);
    // No clock step or event processing comes between the drawing and this check, so the error has
    // to be posted within the call that reports the window.
    EXPECT_TRUE(model.notice()) << "posted as soon as the stage is on screen";
}

TEST_F(AppModelPreviewAnimationTest, TheTransientErrorShowsForThreeOfEveryFiveSeconds)
{
    const UserNotice error{UserNotice::Level::error, u"实时翻译失败，原文已保留；结束会议时将重试。"_s,
                           UserNotice::Presentation::transient};
    test::uiPreviewDirector(model).configure(Stage::liveTransientError);
    // A round is 2999 ms + 1 ms + 2 s = 5 s, so the error is expected from 0 to 3, 5 to 8 and 10
    // to 13 seconds. The first check of each round falls on the very moment of posting.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(model.notice(), error) << "round " << round;
        fixture.clock.advance(2999ms);
        EXPECT_EQ(model.notice(), error) << "round " << round;
        fixture.clock.advance(1ms);
        EXPECT_FALSE(model.notice()) << "round " << round;
        fixture.clock.advance(2s);
    }
    // The animation repeats without an end, so it is still held after 15 seconds, unlike the
    // warning and the pin cycle, which finish by themselves.
    EXPECT_TRUE(AppModelTestAccess::hasUIPreviewAnimation(model));
}

TEST_F(AppModelPreviewAnimationTest, ADemoStepWaitsThreeSecondsAndEndsQuietlyWhenCancelled)
{
    CancelSource source;
    bool finished = false;
    bool result = true;
    // The captures live in the lambda object and not in the coroutine's frame. It therefore has to
    // stay a named local that outlives both runs; a temporary would leave the resumed coroutine
    // with dangling references.
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await AppModelTestAccess::waitForUIPreviewStep(model, source.token());
        finished = true;
    };
    auto running = run();
    fixture.clock.advance(2999ms);
    EXPECT_FALSE(finished);
    fixture.clock.advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(result);

    // Only the flag is reset: the result is still true from the first run, so the false expected
    // below must come from the cancelled one. The clock is not advanced again, which leaves the
    // cancellation as the only thing that can end this wait.
    finished = false;
    auto cancelled = run();
    source.cancel();
    test::awaitTask(std::move(cancelled));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(result);
    EXPECT_FALSE(log.contains(u"UI preview animation wait failed"_s));
}

} // namespace
