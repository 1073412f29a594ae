// A demo launch's own operations on the samples' backend and captures, and the compiled-in samples.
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
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

using Stage = UIPreviewStage;
using Phase = MeetingPhase;
using Kind = BackendState::Kind;

QList<qint64> segmentIDsOf(const QList<Segment> &segments)
{
    QList<qint64> ids;
    for (const Segment &segment : segments)
        ids.append(segment.id);
    return ids;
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
        fixture.emplace(uiPreviewLaunchSeams(stage, nullptr, clock), &clock);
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
        EXPECT_EQ(model.review().summary(),
                  row.generateSummary ? std::optional(UIPreviewFixtures::summary()) : std::optional(MeetingSummary()));
        EXPECT_EQ(model.review().player().durationMilliseconds() > 0, row.playsRecording);
        EXPECT_TRUE(log.contains(u"meeting finalized meeting=preview-meeting"_s));
        EXPECT_TRUE(log.contains(u"review loaded meeting=preview-meeting"_s));
    }
}

// A demo's review stays its stage's: a retry and a new meeting are refused with their log line, and
// the review (its phase, meeting, transcript, summary, error and gates) stays as it was.
TEST_F(DemoOperationsTest, ARetryAndANewMeetingAreRefusedAndTheReviewStays)
{
    struct Case {
        Stage stage;
        bool retry;
        QString refusal;
    };
    for (const Case &row : {Case{Stage::reviewError, true, u"review retry ignored in UI preview mode"_s},
                            Case{Stage::reviewError, false, u"new meeting ignored in UI preview mode"_s},
                            Case{Stage::review, false, u"new meeting ignored in UI preview mode"_s}}) {
        SCOPED_TRACE(QString(UIPreviewStages::rawValue(row.stage) + (row.retry ? u" retry"_s : u" new meeting"_s))
                         .toStdString());
        AppModel &model = launch(row.stage);
        const qsizetype refusals = log.countLines(row.refusal);
        const std::optional<QString> error = model.review().error();
        const std::optional<MeetingSummary> summary = model.review().summary();
        const QList<Segment> segments = model.segments();
        const bool retryable = model.review().canRetry();
        ASSERT_EQ(retryable, row.stage == Stage::reviewError);
        QSignalSpy phaseChanged(&model, &AppModel::phaseChanged);

        test::awaitTask(row.retry ? model.review().retry() : model.review().leaveForNewMeeting());
        QCoreApplication::processEvents();

        EXPECT_EQ(log.countLines(row.refusal), refusals + 1) << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(phaseChanged.size(), 0);
        EXPECT_EQ(model.phase(), Phase::review);
        EXPECT_EQ(model.meetingID(), u"preview-meeting"_s);
        EXPECT_EQ(model.segments(), segments);
        EXPECT_EQ(model.review().summary(), summary);
        EXPECT_EQ(model.review().error(), error);
        EXPECT_EQ(model.review().isReady(), row.stage == Stage::review);
        EXPECT_EQ(model.review().canRetry(), retryable);
        EXPECT_FALSE(model.review().isStartingNewMeeting());
        EXPECT_FALSE(model.notices().operationNotice());
        EXPECT_FALSE(log.contains(u"retrying review"_s));
        EXPECT_FALSE(log.contains(u"starting new meeting after review"_s));
    }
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
    // The transcript shows the rename; nothing claims a summary replaced.
    EXPECT_FALSE(model.notices().operationNotice()) << model.notices().operationNotice()->message.toStdString();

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

// The demo's save dialog never opens: an export writes nothing and shows nothing, and its log says
// so rather than blaming a backend that failed nobody.
TEST_F(DemoOperationsTest, AnExportWritesNothingAndBlamesNoBackend)
{
    for (const Stage stage : {Stage::review, Stage::reviewError}) {
        SCOPED_TRACE(UIPreviewStages::rawValue(stage).toStdString());
        AppModel &model = launch(stage);
        ASSERT_TRUE(model.review().canExport());
        const qsizetype ignored = log.countLines(u"markdown export ignored in UI preview mode"_s);
        const qsizetype failures = log.countLines(u"failed"_s);
        test::awaitTask(model.review().exportMarkdown());
        EXPECT_EQ(log.countLines(u"markdown export ignored in UI preview mode"_s), ignored + 1);
        EXPECT_EQ(log.countLines(u"failed"_s), failures) << log.lines().join(u'\n').toStdString();
        EXPECT_FALSE(model.review().isExporting());
        EXPECT_FALSE(model.notices().operationNotice());
    }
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

TEST(AppModelPreviewTest, ADemoHealthCheckAnswersFromTheSamplesOfItsStage)
{
    for (const Stage stage : {Stage::setup, Stage::setupUnavailable}) {
        SCOPED_TRACE(UIPreviewStages::rawValue(stage).toStdString());
        test::AppModelFixture fixture(uiPreviewLaunchSeams(stage));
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
    test::AppModelFixture fixture(uiPreviewLaunchSeams(Stage::setupPicker));
    AppModel &model = *fixture.model;
    test::uiPreviewDirector(model).configure(Stage::setupPicker);
    const AudioLevelHistory samples(24, UIPreviewFixtures::systemLevelHistory());
    ASSERT_TRUE(test::waitUntil([&] { return model.captures().systemLevelHistory() == samples; }, 30000));

    model.captures().selectSystemApplication(std::optional<qint32>(1004));
    EXPECT_TRUE(test::waitUntil([&] { return model.captures().systemLevelHistory() != samples; }, 30000))
        << "the preview restarts from an empty meter";
    EXPECT_TRUE(test::waitUntil([&] { return model.captures().systemLevelHistory() == samples; }, 30000))
        << "and shows every sample level in order";

    model.captures().restartPreview();
    EXPECT_EQ(model.captures().micLevelHistory(), AudioLevelHistory(24));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return model.captures().micLevelHistory() == AudioLevelHistory(24, UIPreviewFixtures::micLevelHistory());
        },
        5000));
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
    const QString markdown = test::awaitTask(client.exportMarkdown(u"preview-meeting"_s));
    EXPECT_TRUE(markdown.contains(u"preview-meeting"_s));
    EXPECT_TRUE(markdown.contains(u"Alice"_s)) << "the export has the edited transcript";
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
    EXPECT_FALSE(refusal(client.updateSpeaker(99, u"Bob"_s)).isEmpty()) << "no such segment";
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
    EXPECT_EQ(segmentIDsOf(failed), (QList<qint64>{21, 22, 23, 24, 25}));
    EXPECT_EQ(failed.at(3), UIPreviewFixtures::failedMeetingTranslationSegment());
    EXPECT_FALSE(failed.at(3).timing->translation_ms);
    EXPECT_EQ(segmentIDsOf(UIPreviewFixtures::meetingSegmentsWithLongCaption()),
              (QList<qint64>{21, 22, 23, 24, 25, 12}));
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
