#include "AppModelTestAccess.h"
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include "app/demo/UIPreviewBackendClient.h"
#include "app/demo/UIPreviewCaptureSources.h"
#include "app/demo/UIPreviewFiles.h"
#include "app/demo/UIPreviewFixtures.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

using Stage = UIPreviewStage;
using Mode = MeetingExperienceMode;
using Phase = MeetingPhase;
using Kind = BackendState::Kind;

QList<qint64> idsOf(const QList<Segment> &segments)
{
    QList<qint64> ids;
    for (const Segment &segment : segments)
        ids.append(segment.id);
    return ids;
}

QList<bool> translatedOf(const QList<Segment> &segments)
{
    QList<bool> translated;
    for (const Segment &segment : segments)
        translated.append(!segment.translation.isEmpty());
    return translated;
}

const Segment &segmentWithID(qint64 id)
{
    for (const QList<Segment> *list : {&UIPreviewFixtures::segments(), &UIPreviewFixtures::meetingSegments()}) {
        for (const Segment &segment : *list) {
            if (segment.id == id)
                return segment;
        }
    }
    if (id == 12)
        return UIPreviewFixtures::liveLongCaptionSegment();
    return UIPreviewFixtures::liveScrollInitialSegment();
}

struct StageCase {
    Stage stage;
    Phase phase;
    Mode mode;
    QList<qint64> segmentIDs;
    // The segment the live caption shows; 0 for none, -1 for the streaming preview.
    qint64 liveCaptionID = 0;
    bool micMuted = true;
    bool pinned = false;
    bool animated = false;
};

class StageTable : public ::testing::TestWithParam<StageCase> {};

const QList<qint64> general{1, 2, 3};
const QList<qint64> meeting{21, 22, 23, 24, 25};

TEST_P(StageTable, SetsTheStagesState)
{
    const StageCase &row = GetParam();
    test::LogCapture log;
    test::AppModelFixture fixture;
    AppModel &model = *fixture.model;
    const QString raw = UIPreviewStages::rawValue(row.stage);

    test::uiPreviewDirector(model).configure(row.stage);

    EXPECT_TRUE(test::uiPreviewDirector(model).isActive());
    EXPECT_EQ(test::uiPreviewDirector(model).stage(), row.stage);
    EXPECT_EQ(model.uiPreviewStageRawValue(), raw);
    EXPECT_EQ(model.phase(), row.phase);
    EXPECT_EQ(model.liveControls().sessionMode(), row.mode);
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
        ASSERT_EQ(model.health().state().kind(), Kind::ready);
        EXPECT_EQ(*model.health().state().health(), UIPreviewFixtures::health());
    }
    EXPECT_EQ(model.captures().micDevices(), (QList<MicDevice>{{u"preview-mic"_s, u"MacBook Pro 麦克风"_s, false}}));
    EXPECT_EQ(model.captures().selectedMicID(), u"preview-mic"_s);
    EXPECT_EQ(model.captures().systemApps().size(), row.stage == Stage::setupPicker ? 7u : 1u);
    EXPECT_EQ(model.captures().systemApps().front().id, 1001);
    EXPECT_EQ(model.captures().systemApps().front().name, row.stage == Stage::setupPicker ? u"腾讯会议"_s : u"Zoom"_s);
    EXPECT_EQ(model.captures().selectedSystemAppID(), 1001);
    const bool emptyMeter = row.stage == Stage::liveMuted;
    EXPECT_EQ(model.captures().micLevelHistory(),
              emptyMeter ? AudioLevelHistory(24) : AudioLevelHistory(24, UIPreviewFixtures::micLevelHistory()));
    EXPECT_EQ(model.captures().systemLevelHistory(), AudioLevelHistory(24, UIPreviewFixtures::systemLevelHistory()));

    // The dictation stages.
    const bool dictation =
        row.stage == Stage::dictationSetup || row.stage == Stage::dictationDraft || row.stage == Stage::dictationOverlay;
    EXPECT_EQ(model.liveControls().setupExperience(), dictation ? SetupExperience::dictation : SetupExperience::meeting);
    EXPECT_EQ(fixture.dictation->serviceState(), dictation ? DictationController::ServiceState::ready
                                                           : DictationController::ServiceState::checking);
    EXPECT_EQ(fixture.dictation->shortcutLabel(), dictation ? u"Ctrl+Alt+L"_s : u"未设置"_s);
    const bool dictationSample = row.stage == Stage::dictationDraft || row.stage == Stage::dictationOverlay;
    EXPECT_EQ(fixture.dictation->phase(),
              dictationSample ? DictationController::Phase::recording : DictationController::Phase::idle);
    if (row.stage == Stage::dictationOverlay) {
        EXPECT_EQ(fixture.dictation->raw(), u"周五下午三点开会，会议名叫 GraphRAG v2"_s);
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
    if (row.liveCaptionID > 0) {
        EXPECT_EQ(model.liveCaption().source(), segmentWithID(row.liveCaptionID).text);
        EXPECT_EQ(model.liveCaption().speaker(), segmentWithID(row.liveCaptionID).speaker);
    } else if (row.liveCaptionID == 0) {
        EXPECT_TRUE(model.liveCaption().source().isEmpty());
    }
    if (row.phase == Phase::live) {
        ASSERT_TRUE(model.liveStartedAt());
        EXPECT_EQ(model.liveStartedAt()->secsTo(QDateTime::fromMSecsSinceEpoch(fixture.clock.wallNowMs(), Qt::UTC)),
                  125) << "the elapsed time starts at 02:05";
    } else {
        EXPECT_FALSE(model.liveStartedAt());
    }
    const bool failedTranslation = row.stage == Stage::liveMeetingTranslationError;
    EXPECT_EQ(model.meeting().translationIssueSegmentIDs, failedTranslation ? QSet<qint64>{24} : QSet<qint64>{});
    EXPECT_EQ(model.meeting().translationFailureSegmentIDs, failedTranslation ? QSet<qint64>{24} : QSet<qint64>{});
    if (failedTranslation) {
        EXPECT_EQ(translatedOf(model.segments()), (QList<bool>{true, true, true, false, true}));
    }

    // The review.
    const bool review = row.stage == Stage::review;
    EXPECT_EQ(model.review().isReady(), review);
    EXPECT_EQ(model.review().summary().has_value(), review);
    EXPECT_EQ(model.review().summaryMetrics().has_value(), review);
    EXPECT_EQ(model.review().error(), row.stage == Stage::reviewError
                                       ? std::optional<QString>(u"复盘未完成：推理服务暂时不可用"_s)
                                       : std::nullopt);

    EXPECT_TRUE(log.contains(u"UI preview mode active stage="_s + raw));
    EXPECT_TRUE(log.contains(u"UI preview defaults applied stage=%1 mode=%2 background_opacity=%3 shows_speaker=%4 "
                             u"meeting_history_auto_scroll=%5 microphone_muted=true"_s.arg(
                                 raw, meetingMode ? u"meeting"_s : u"captions"_s,
                                 meetingMode ? u"0.300000"_s : u"0.000000"_s, meetingMode ? u"true"_s : u"false"_s,
                                 autoScrolls ? u"true"_s : u"false"_s)));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStage, StageTable,
    ::testing::Values(
        StageCase{Stage::setup, Phase::setup, Mode::meeting, {}},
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
        StageCase{Stage::liveMeetingLongCaption, Phase::live, Mode::meeting, meeting + QList<qint64>{12}, 25, false},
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
        QString name = UIPreviewStages::rawValue(info.param.stage);
        return name.replace(u'-', u'_').toStdString();
    });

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
    EXPECT_FALSE(UIPreviewStages::fromRawValue(u"Setup"_s));
    EXPECT_FALSE(UIPreviewStages::fromRawValue(QString()));
}

TEST(AppModelPreviewTest, TheStreamingPreviewStageShowsThePreviewAsTheLiveCaption)
{
    test::AppModelFixture fixture;
    test::uiPreviewDirector(*fixture.model).configure(Stage::liveStreamingPreview);
    EXPECT_EQ(fixture.model->liveCaption().source(),
              u"The streaming preview can revise this sentence before the final segment arrives."_s);
    EXPECT_EQ(fixture.model->liveCaption().translation(), u"流式预览可以在正式字幕到达前修订这句话。"_s);
}

TEST(AppModelPreviewTest, ARequestedOpacityReplacesTheModesDefault)
{
    for (const Stage stage : {Stage::setup, Stage::live, Stage::review}) {
        test::AppModelFixture fixture;
        test::uiPreviewDirector(*fixture.model).configure(stage, 0.45);
        EXPECT_DOUBLE_EQ(fixture.model->liveControls().sessionBackgroundOpacity(), 0.45);
    }
}

TEST(AppModelPreviewTest, TheReviewShowsTheSampleSummaryAndMetrics)
{
    test::AppModelFixture fixture;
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
    test::AppModelFixture fixture(uiPreviewCaptureOptions(Stage::live));
    AppModel &model = *fixture.model;
    test::uiPreviewDirector(model).request(Stage::live, std::nullopt);
    test::awaitTask(model.bootstrap());
    ASSERT_EQ(test::uiPreviewDirector(model).stage(), Stage::live) << "entered by the bootstrap";

    test::awaitTask(model.bootstrap());
    test::awaitTask(model.captures().loadSystemApps());
    model.selectMicrophone(u"fake-mic"_s);
    model.liveWindowGeometryDidApply(760, 220);
    test::awaitTask(model.session().start());

    EXPECT_EQ(model.phase(), Phase::live) << "a demo launch starts no meeting";
    EXPECT_EQ(model.captures().selectedMicID(), u"preview-mic"_s);
    ASSERT_EQ(model.captures().systemApps().size(), 1u);
    EXPECT_EQ(model.captures().systemApps().front().name, u"Zoom"_s);
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned()) << "the stage decides the pin, not the window's geometry";
    EXPECT_FALSE(model.health().hasPrewarmTask());
    EXPECT_EQ(idsOf(model.segments()), (QList<qint64>{1, 2, 3}));
    EXPECT_TRUE(dynamic_cast<UIPreviewBackendClient *>(model.health().client().get())) << "the samples' backend";

    // The mute toggle changes the flag and empties the meter.
    ASSERT_FALSE(model.liveControls().isMicrophoneMuted());
    model.toggleMicrophoneMute();
    EXPECT_TRUE(model.liveControls().isMicrophoneMuted());
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(24));
    model.toggleMicrophoneMute();
    EXPECT_FALSE(model.liveControls().isMicrophoneMuted());
}

// --- a demo launch's operations: the outcomes its fakes give, and the user's folders untouched ---

// Every file and folder under `root` with its content, so that a change anywhere shows.
std::map<QString, QByteArray> filesUnder(const QString &root)
{
    std::map<QString, QByteArray> files;
    QDirIterator walk(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        QByteArray content = "folder";
        if (entry.isFile()) {
            QFile file(entry.filePath());
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        }
        files.emplace(QDir(root).relativeFilePath(entry.filePath()), content);
    }
    return files;
}

// A demo launch as main makes it: its data and cache folders in a throwaway folder that holds the
// demo meeting's recording, the backend's finish on the model's virtual clock. The user's folders
// (a home of the test's own) hold a recording of a meeting that shares the demo's identifier, and
// every test ends by checking that they are as they were.
class DemoOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(user.isValid() && demo.isValid());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"})
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv("XDG_DATA_HOME", QFile::encodeName(user.filePath(u"data"_s)));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(user.filePath(u"cache"_s)));
        const QString recording = user.filePath(u"data/tavik/meeting-audio/preview-meeting/meeting.caf"_s);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(recording).absolutePath()));
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own recording");
        file.close();
        userFiles = filesUnder(user.path());

        UIPreviewFiles::useFolder(demo.path());
        UIPreviewFiles::writeMeetingRecording();
    }

    void TearDown() override
    {
        fixture.reset();
        for (const auto &[name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
        EXPECT_EQ(filesUnder(user.path()), userFiles) << "the demo touched the user's folders";
    }

    AppModel &launch(Stage stage)
    {
        fixture.emplace(uiPreviewCaptureOptions(stage, nullptr, clock), &clock);
        test::uiPreviewDirector(*fixture->model).configure(stage);
        return *fixture->model;
    }

    // Moves the clock half a second at a time until `done` holds; how far it moved.
    std::chrono::milliseconds advanceUntil(const std::function<bool()> &done)
    {
        std::chrono::milliseconds moved{0};
        const bool reached = test::waitUntil([&] {
            if (done())
                return true;
            clock.advance(500ms);
            moved += 500ms;
            return false;
        });
        EXPECT_TRUE(reached);
        return moved;
    }

    QTemporaryDir user;
    QTemporaryDir demo;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> saved;
    std::map<QString, QByteArray> userFiles;
    VirtualClock clock;
    std::optional<test::AppModelFixture> fixture;
    test::LogCapture log;
};

// A finish shows the finishing screen for the backend's step, then the review without an error; in
// the meeting experience the review plays the demo meeting's recording.
TEST_F(DemoOperationsTest, AFinishShowsTheFinishingScreenThenTheReview)
{
    struct Case {
        Stage stage;
        bool generateSummary;
        bool playsRecording;
    };
    for (const Case &row : {Case{Stage::liveMeeting, true, true}, Case{Stage::live, false, false}}) {
        SCOPED_TRACE(UIPreviewStages::rawValue(row.stage).toStdString());
        AppModel &model = launch(row.stage);
        auto finishing = model.review().finish(row.generateSummary);
        EXPECT_EQ(model.phase(), Phase::finishing);
        const auto moved = advanceUntil([&] { return model.phase() == Phase::review; });
        EXPECT_GE(moved, UIPreviewBackendClient::finishDuration) << "the finishing screen shows for a step";
        test::awaitTask(std::move(finishing));

        EXPECT_EQ(model.review().error(), std::nullopt);
        EXPECT_TRUE(model.review().isReady());
        EXPECT_EQ(model.review().summary(), row.generateSummary ? std::optional(UIPreviewFixtures::summary())
                                                             : std::optional(MeetingSummary()));
        EXPECT_EQ(model.review().player().durationMilliseconds() > 0, row.playsRecording);
        EXPECT_TRUE(log.contains(u"meeting finalized meeting=preview-meeting"_s));
        EXPECT_TRUE(log.contains(u"review loaded meeting=preview-meeting"_s));
    }
}

// The stage of an incomplete review has a backend that cannot complete it: a retry ends where it began.
TEST_F(DemoOperationsTest, ARetryOfTheIncompleteReviewEndsOnTheSameError)
{
    AppModel &model = launch(Stage::reviewError);
    const std::optional<QString> shown = model.review().error();
    ASSERT_EQ(shown, u"复盘未完成：推理服务暂时不可用"_s);
    ASSERT_TRUE(model.review().canRetry());
    auto retrying = model.review().retry();
    advanceUntil([&] { return model.phase() == Phase::review; });
    test::awaitTask(std::move(retrying));
    EXPECT_EQ(model.review().error(), shown);
    EXPECT_EQ(model.review().summary(), std::nullopt);
    EXPECT_FALSE(model.review().isReady());
    EXPECT_TRUE(model.review().canRetry()) << "and can be tried again";
}

// Speaker edits stay with the demo's transcript, and its voice library stays the samples'.
TEST_F(DemoOperationsTest, SpeakerEditsStayLocalAndTheVoiceLibraryKeepsItsPeople)
{
    AppModel &model = launch(Stage::review);
    const auto people = [&] {
        QStringList names;
        for (const RememberedPerson &person : test::awaitTask(model.review().loadSpeakerMemoryLibrary()).people)
            names << person.display_name;
        return names;
    };
    const QStringList samples{u"Alice"_s, u"Bob"_s};
    ASSERT_EQ(people(), samples);

    ASSERT_TRUE(test::awaitTask(model.review().renameSpeakers({{u"对话人1"_s, u"Ann"_s}}, 1, std::nullopt)));
    EXPECT_EQ(model.segments()[0].speaker, u"Ann"_s);
    EXPECT_EQ(people(), samples) << "remembering a voice keeps no one";

    // A correction in the review finishes the meeting again; the listing keeps it.
    auto correcting = model.review().correctSpeaker(model.segments()[1], u"Ann"_s, true, u"preview-bob"_s);
    advanceUntil([&] { return model.phase() == Phase::review && !model.review().isEditingSpeaker(); });
    ASSERT_TRUE(test::awaitTask(std::move(correcting)));
    EXPECT_EQ(model.segments()[1].speaker, u"Ann"_s);
    EXPECT_EQ(model.review().error(), std::nullopt);

    EXPECT_THROW(test::awaitTask(model.review().forgetRememberedPerson(u"preview-alice"_s)), UIPreviewBackendError);
    EXPECT_THROW(test::awaitTask(model.review().renameRememberedPerson(u"preview-bob"_s, u"Robert"_s)),
                 UIPreviewBackendError);
    EXPECT_EQ(people(), samples);
}

// The demo's save dialog never opens: an export writes nothing and shows nothing.
TEST_F(DemoOperationsTest, AnExportWritesNothing)
{
    AppModel &model = launch(Stage::review);
    ASSERT_TRUE(model.review().canExport());
    test::awaitTask(model.review().exportMarkdown());
    EXPECT_TRUE(log.contains(u"markdown export cancelled meeting=preview-meeting"_s));
    EXPECT_FALSE(model.review().isExporting());
    EXPECT_FALSE(model.notices().operationNotice());
}

// A discard returns to the start screen and removes the demo's recording, not the user's.
TEST_F(DemoOperationsTest, ADiscardReturnsToSetupAndRemovesOnlyTheDemosRecording)
{
    AppModel &model = launch(Stage::liveMeeting);
    test::awaitTask(model.review().discard());
    EXPECT_EQ(model.phase(), Phase::setup);
    EXPECT_EQ(model.meetingID(), QString());
    EXPECT_TRUE(model.segments().isEmpty());
    EXPECT_FALSE(model.notices().operationNotice());
    EXPECT_TRUE(log.contains(u"meeting discarded and setup restored meeting=preview-meeting"_s));
    EXPECT_FALSE(QFileInfo::exists(demo.filePath(u"data/tavik/meeting-audio/preview-meeting"_s)));
}

// A new meeting leaves the review for the demo's start screen, on its samples.
TEST_F(DemoOperationsTest, ANewMeetingReturnsToTheDemosStartScreen)
{
    AppModel &model = launch(Stage::review);
    test::awaitTask(model.review().startNewMeeting());
    EXPECT_EQ(model.phase(), Phase::setup);
    EXPECT_EQ(model.meetingID(), QString());
    EXPECT_EQ(model.captures().selectedMicID(), u"preview-mic"_s);
    EXPECT_EQ(model.health().state().kind(), Kind::ready);
}

TEST(AppModelPreviewTest, ADemoHealthCheckAnswersFromTheSamplesOfItsStage)
{
    for (const Stage stage : {Stage::setup, Stage::setupUnavailable}) {
        SCOPED_TRACE(UIPreviewStages::rawValue(stage).toStdString());
        test::AppModelFixture fixture(uiPreviewCaptureOptions(stage));
        AppModel &model = *fixture.model;
        test::uiPreviewDirector(model).configure(stage);
        const BackendState configured = model.health().state();
        test::awaitTask(model.health().check());
        EXPECT_EQ(model.health().state().kind(), configured.kind());
        EXPECT_EQ(model.health().stateMessage(), configured.message());
        EXPECT_EQ(model.health().state().health() != nullptr, configured.health() != nullptr);
    }
}

TEST(AppModelPreviewTest, ADemoPreviewShowsTheSampleLevelsAgain)
{
    test::AppModelFixture fixture(uiPreviewCaptureOptions(Stage::setupPicker));
    AppModel &model = *fixture.model;
    test::uiPreviewDirector(model).configure(Stage::setupPicker);

    model.captures().selectSystemApplication(std::optional<qint32>(1004));
    const AudioLevelHistory samples(24, UIPreviewFixtures::systemLevelHistory());
    EXPECT_TRUE(test::waitUntil([&] { return model.captures().systemLevelHistory() != samples; }, 30000))
        << "the preview restarts from an empty meter";
    EXPECT_TRUE(test::waitUntil([&] { return model.captures().systemLevelHistory() == samples; }, 30000))
        << "and shows every sample level in order";

    model.captures().restartPreview();
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(24));
    EXPECT_TRUE(test::waitUntil(
        [&] { return model.captures().micLevelHistory() == AudioLevelHistory(24, UIPreviewFixtures::micLevelHistory()); }, 5000));
}

TEST(UIPreviewBackendClientTest, AnswersFromTheSamplesAndKeepsTheEditsOfItsTranscript)
{
    UIPreviewBackendClient client(Stage::liveMeetingTranslationError, Clock::system());
    EXPECT_EQ(test::awaitTask(client.health()), UIPreviewFixtures::health());
    EXPECT_EQ(test::awaitTask(client.createMeeting(u"auto"_s, u"zh"_s)), u"preview-meeting"_s);
    EXPECT_EQ(test::awaitTask(client.getSummary(u"preview-meeting"_s)), UIPreviewFixtures::summary());

    const Segment retried = test::awaitTask(client.retrySegmentTranslation(24));
    EXPECT_EQ(retried.translation, u"最近五条内容可以在不改变逐字稿所有权的前提下展示。"_s);
    test::awaitTask(client.renameSpeakers(u"preview-meeting"_s, {{u"对话人1"_s, u"Alice"_s}}));
    EXPECT_EQ(test::awaitTask(client.updateSpeaker(22, u"Bob"_s)).speaker, u"Bob"_s);

    QStringList speakers;
    QList<bool> translated;
    for (const Segment &segment : test::awaitTask(client.listSegments(u"preview-meeting"_s))) {
        speakers << segment.speaker;
        translated << !segment.translation.isEmpty();
    }
    EXPECT_EQ(speakers, (QStringList{u"Alice"_s, u"Bob"_s, u"对话人2"_s, u"Alice"_s, u"我"_s}));
    EXPECT_EQ(translated, (QList<bool>{true, true, true, true, true}));
    EXPECT_EQ(test::awaitTask(client.speakerMemoryDiagnosis(21)).current_speaker, u"Alice"_s);
    EXPECT_EQ(test::awaitTask(client.speakerMemoryLibrary()), test::awaitTask(client.speakerMemoryLibrary()))
        << "answering leaves the library as it was";
}

TEST(UIPreviewBackendClientTest, RefusesWhatNeedsARealBackend)
{
    const auto refusal = [](auto task) -> QString {
        try {
            test::awaitTask(std::move(task));
        } catch (const UIPreviewBackendError &error) {
            return error.description();
        }
        return {};
    };
    UIPreviewBackendClient unreachable(Stage::setupUnavailable, Clock::system());
    EXPECT_EQ(refusal(unreachable.health()), u"无法连接到服务器。"_s);
    UIPreviewBackendClient client(Stage::review, Clock::system());
    EXPECT_FALSE(refusal(client.openAudioChannel()).isEmpty());
    EXPECT_FALSE(refusal(client.openSubtitleChannel(u"preview-meeting"_s)).isEmpty());
    EXPECT_FALSE(refusal(client.exportMarkdown(u"preview-meeting"_s)).isEmpty());
    EXPECT_FALSE(refusal(client.updateSpeaker(99, u"Bob"_s)).isEmpty()) << "no such segment";
}

// --- animations on virtual time ---

class AppModelPreviewAnimationTest : public ::testing::Test {
protected:
    test::LogCapture log;
    test::AppModelFixture fixture;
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
    const QList<Step> cycle{
        {{10}, {false}, ten, QString()},
        {{10, 11}, {false, false}, eleven, QString()},
        {{10, 11}, {true, false}, eleven, u"实时字幕应该保持紧凑。"_s},
        {{10, 11}, {true, true}, eleven, u"让每条新字幕向上滚动切换。"_s},
        {{10}, {false}, ten, QString()},
        {{10, 11}, {false, false}, eleven, QString()},
    };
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
    AppModelTestAccess(model).setPhase(Phase::finishing);
    fixture.clock.advance(30s);
    EXPECT_EQ(idsOf(model.segments()), (QList<qint64>{10, 11}));
    EXPECT_FALSE(AppModelTestAccess::hasUIPreviewAnimation(model));
    EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
    EXPECT_FALSE(log.contains(u"UI preview animation wait failed"_s)) << "a cancelled wait ends silently";
}

TEST_F(AppModelPreviewAnimationTest, ThePersistentWarningShowsFromThreeToSixSeconds)
{
    test::uiPreviewDirector(model).configure(Stage::liveMeetingWarning);
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    fixture.clock.advance(2999ms);
    EXPECT_FALSE(model.notice());
    fixture.clock.advance(1ms);
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(*model.notice(), (UserNotice{UserNotice::Level::warning, u"实时字幕延迟，正在追赶音频"_s,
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
    model.liveWindowGeometryDidApply(760, 220);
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
    EXPECT_TRUE(model.notice()) << "posted as soon as the stage is on screen";
}

TEST_F(AppModelPreviewAnimationTest, TheTransientErrorShowsForThreeOfEveryFiveSeconds)
{
    const UserNotice error{UserNotice::Level::error, u"实时翻译失败，原文已保留；结束会议时将重试。"_s,
                           UserNotice::Presentation::transient};
    test::uiPreviewDirector(model).configure(Stage::liveTransientError);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(model.notice(), error) << "round " << round;
        fixture.clock.advance(2999ms);
        EXPECT_EQ(model.notice(), error) << "round " << round;
        fixture.clock.advance(1ms);
        EXPECT_FALSE(model.notice()) << "round " << round;
        fixture.clock.advance(2s);
    }
    EXPECT_TRUE(AppModelTestAccess::hasUIPreviewAnimation(model));
}

TEST_F(AppModelPreviewAnimationTest, ADemoStepWaitsThreeSecondsAndEndsQuietlyWhenCancelled)
{
    CancelSource source;
    bool finished = false;
    bool result = true;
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

    finished = false;
    auto cancelled = run();
    source.cancel();
    test::awaitTask(std::move(cancelled));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(result);
    EXPECT_FALSE(log.contains(u"UI preview animation wait failed"_s));
}

// --- the compiled-in samples ---

TEST(UIPreviewFixturesTest, TheHealthSampleMeetsTheContract)
{
    EXPECT_NO_THROW(UIPreviewFixtures::health().validateContract());
    EXPECT_TRUE(UIPreviewFixtures::health().ok);
    EXPECT_EQ(UIPreviewFixtures::health().client_audio_chunk_ms, 80);
    EXPECT_NO_THROW(UIPreviewFixtures::load());
}

TEST(UIPreviewFixturesTest, TheTranslationFailureAndLongCaptionListsDeriveFromTheMeetingSamples)
{
    const QList<Segment> &failed = UIPreviewFixtures::meetingSegmentsWithTranslationFailure();
    EXPECT_EQ(idsOf(failed), (QList<qint64>{21, 22, 23, 24, 25}));
    EXPECT_EQ(failed.at(3), UIPreviewFixtures::failedMeetingTranslationSegment());
    EXPECT_FALSE(failed.at(3).timing->translation_ms);
    EXPECT_EQ(idsOf(UIPreviewFixtures::meetingSegmentsWithLongCaption()), (QList<qint64>{21, 22, 23, 24, 25, 12}));
    EXPECT_GT(UIPreviewFixtures::liveLongCaptionSegment().text.size(), 150);
    EXPECT_EQ(UIPreviewFixtures::liveScrollDelayedTranslationSegment().text,
              UIPreviewFixtures::liveScrollInitialSegment().text);
}

struct FixtureFailure {
    const char *name;
    std::function<void()> decode;
    QString expectedStart;
};

TEST(UIPreviewFixturesTest, ASampleThatDoesNotDecodeNamesItsType)
{
    const QList<FixtureFailure> cases{
        {"health", [] { UIPreviewFixtures::decodeHealth(R"({"ok": true})"); },
         u"invalid UI preview fixture for HealthResponse: "_s},
        {"segment", [] { UIPreviewFixtures::decodeSegment(R"({"id": "1"})"); },
         u"invalid UI preview fixture for Segment: "_s},
        {"segments", [] { UIPreviewFixtures::decodeSegments(R"({"id": 1})"); },
         u"invalid UI preview fixture for Array<Segment>: "_s},
        {"not_json", [] { UIPreviewFixtures::decodeSegments("[{"); },
         u"invalid UI preview fixture for Array<Segment>: "_s},
    };
    for (const FixtureFailure &failure : cases) {
        try {
            failure.decode();
            ADD_FAILURE() << failure.name << " decoded";
        } catch (const UIPreviewFixtureError &error) {
            EXPECT_TRUE(error.description().startsWith(failure.expectedStart))
                << failure.name << ": " << error.description().toStdString();
            EXPECT_GT(error.description().size(), failure.expectedStart.size()) << "the decoder's own error follows";
        }
    }
}

} // namespace
