// Speaker renames, corrections and the voice library of the view-model, against the stand-in
// backend on 127.0.0.1.
#include "AppModelTestAccess.h"
#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "ScriptedMeeting.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "WaitUntil.h"

#include "app/model/AppModelError.h"
#include "core/backend/TavikClientError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

class AppModelSpeakersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        test::awaitTask(fixture.settings.saveConnection(backend.origin().toString(), QString(),
                                                        BackendNetworkRoute::direct));
        test::awaitTask(model.health().check());
        ASSERT_TRUE(model.health().client());
    }

    // A meeting started on the backend with speakers A, B, A, which its channel delivered, shown
    // live or in its review; an unfinished review is one whose finish the backend refused.
    void openMeeting(MeetingPhase phase, bool finished)
    {
        arrangement.reach(MeetingPhase::live);
        meetingID = model.meetingID();
        for (const auto &[speaker, start] : {std::pair{u"A"_s, 0}, {u"B"_s, 1000}, {u"A"_s, 2000}})
            backend.addSegment(meetingID, test::segmentOf(speaker, start));
        for (const Segment &stored : backend.meeting(meetingID)->segments)
            arrangement.deliver(stored);
        if (phase == MeetingPhase::review) {
            if (!finished)
                backend.script("POST", u"/meetings/*/finish"_s, standin::ScriptedAnswer::failing(500));
            test::awaitTask(model.review().finish(true));
        }
        ASSERT_EQ(model.phase(), phase);
        ASSERT_EQ(model.review().isReady(), finished);
        ASSERT_EQ(model.segments().size(), 3);
        backend.clearReceived();
    }

    qsizetype requests(const QByteArray &method, const QString &pathEnd) const
    {
        return std::count_if(backend.received().cbegin(), backend.received().cend(), [&](const auto &request) {
            return request.method == method && QString::fromUtf8(request.target).endsWith(pathEnd);
        });
    }

    QStringList speakers() const
    {
        QStringList list;
        for (const Segment &segment : model.segments())
            list << segment.speaker;
        return list;
    }

    test::LogCapture log;
    standin::StandinBackend backend;
    standin::StandinRealtime realtime{backend};
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::AppModelFixture::fakeCaptures(fakes)};
    AppModel &model = *fixture.model;
    test::ScriptedMeeting arrangement{model};
    QString meetingID;
};

TEST_F(AppModelSpeakersTest, IdentityMappingsSendNoRenameButReloadTheReviewAndConfirm)
{
    openMeeting(MeetingPhase::review, true);
    // The same label, once composed and once decomposed.
    const bool renamed = test::awaitTask(
        model.review().renameSpeakers({{u"A"_s, u"A"_s}, {u"\u00e9"_s, u"e\u0301"_s}}, std::nullopt, std::nullopt));

    EXPECT_TRUE(renamed);
    EXPECT_EQ(requests("PATCH", u"/speakers"_s), 0);
    EXPECT_EQ(requests("GET", u"/meetings/"_s + meetingID + u"/segments"_s), 1);
    EXPECT_EQ(requests("GET", u"/meetings/"_s + meetingID + u"/summary"_s), 1);
    ASSERT_TRUE(model.notices().operationNotice());
    EXPECT_EQ(model.notices().operationNotice()->message, u"说话人名称已更新，全文档和总结已替换"_s);
    EXPECT_EQ(model.notices().operationNotice()->presentation, UserNotice::Presentation::persistent);
    EXPECT_FALSE(model.review().isEditingSpeaker());
}

TEST_F(AppModelSpeakersTest, LiveRenameChangesTheBackendTheTranscriptAndTheLiveSpeaker)
{
    openMeeting(MeetingPhase::live, false);
    // The newest segment, A's, arrives again as the live caption.
    AppModelTestAccess::transport(model).transportSegment(model.segments().constLast());
    ASSERT_EQ(model.liveCaption().speaker(), u"A"_s);
    AppModelTestAccess(model).setSpeakerEditError(u"older failure"_s);

    EXPECT_TRUE(test::awaitTask(model.review().renameSpeakers({{u"A"_s, u"王明"_s}}, std::nullopt, std::nullopt)));

    EXPECT_EQ(speakers(), (QStringList{u"王明"_s, u"B"_s, u"王明"_s}));
    EXPECT_EQ(backend.meeting(meetingID)->segments.front().speaker, u"王明"_s);
    EXPECT_EQ(model.liveCaption().speaker(), u"王明"_s);
    EXPECT_EQ(model.review().speakerEditError(), std::nullopt);
    EXPECT_EQ(requests("GET", u"/summary"_s), 0);
    EXPECT_EQ(model.notices().operationNotice()->message, u"说话人名称已更新，后续实时字幕将使用新名称"_s);
    EXPECT_EQ(model.review().speakerLabels(), (QStringList{u"B"_s, u"王明"_s}));
}

TEST_F(AppModelSpeakersTest, TheBatchEditorsMappingStartsTheRenameOnItsOwn)
{
    openMeeting(MeetingPhase::review, true);
    model.renameSpeakers(QVariantMap{{u"B"_s, u"Carol"_s}});
    EXPECT_TRUE(model.review().isEditingSpeaker());
    ASSERT_TRUE(test::waitUntil([&] { return !model.review().isEditingSpeaker(); }));
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"Carol"_s, u"A"_s}));
}

TEST_F(AppModelSpeakersTest, ReloadFailureReportsItAndLeavesTheShownTranscript)
{
    openMeeting(MeetingPhase::review, false);
    backend.script("GET", u"/meetings/*/segments"_s, standin::ScriptedAnswer::failing(500));

    EXPECT_FALSE(test::awaitTask(model.review().renameSpeakers({{u"B"_s, u"Carol"_s}}, std::nullopt, std::nullopt)));

    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"B"_s, u"A"_s}));
    // The backend accepted the rename; it stays in force there.
    EXPECT_EQ(backend.meeting(meetingID)->segments[1].speaker, u"Carol"_s);
    ASSERT_TRUE(model.review().speakerEditError());
    EXPECT_TRUE(model.review().speakerEditError()->startsWith(u"说话人名称更新失败："_s)) << model.review().speakerEditError()->toStdString();
    EXPECT_TRUE(model.review().speakerEditError()->contains(u"scripted failure"_s));
    EXPECT_EQ(model.notices().operationNotice()->level, UserNotice::Level::error);
    EXPECT_EQ(model.notices().operationNotice()->message, *model.review().speakerEditError());
    EXPECT_TRUE(log.contains(u"speaker rename failed meeting="_s + meetingID + u" error="_s));
    EXPECT_FALSE(model.review().isEditingSpeaker());
}

TEST_F(AppModelSpeakersTest, EnrolmentFailureReturnsFalseAndKeepsTheNewLabels)
{
    openMeeting(MeetingPhase::review, false);
    const qint64 segmentID = model.segments()[1].id;
    backend.script("POST", u"/segments/*/speaker-memory"_s, standin::ScriptedAnswer::failing(503));

    EXPECT_FALSE(test::awaitTask(model.review().renameSpeakers({{u"B"_s, u"Carol"_s}}, segmentID, std::nullopt)));

    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"Carol"_s, u"A"_s}));
    ASSERT_TRUE(model.review().speakerEditError());
    EXPECT_TRUE(model.review().speakerEditError()->startsWith(u"本场姓名已保存，但声纹登记失败："_s));
    EXPECT_EQ(model.notices().operationNotice()->message, *model.review().speakerEditError());
    EXPECT_TRUE(log.contains(u"voice enrollment failed after name edit meeting="_s + meetingID + u" segment="_s
                             + QString::number(segmentID)));
    EXPECT_TRUE(backend.people().empty());

    // Without the failure the voice is remembered under the new name.
    EXPECT_TRUE(test::awaitTask(model.review().renameSpeakers({{u"Carol"_s, u"Carol"_s}}, segmentID, std::nullopt)));
    ASSERT_EQ(backend.people().size(), 1u);
    EXPECT_EQ(backend.people().front().display_name, u"Carol"_s);
}

TEST_F(AppModelSpeakersTest, ClosedGateAndEmptyMappingAreRejectedWithoutChange)
{
    openMeeting(MeetingPhase::review, false);
    AppModelTestAccess(model).setSpeakerEditError(u"kept"_s);
    EXPECT_FALSE(test::awaitTask(model.review().renameSpeakers({}, std::nullopt, std::nullopt)));
    AppModelTestAccess(model).setExporting(true);
    EXPECT_FALSE(model.review().canEditSpeakers());
    EXPECT_FALSE(test::awaitTask(model.review().renameSpeakers({{u"A"_s, u"Z"_s}}, std::nullopt, std::nullopt)));
    EXPECT_FALSE(test::awaitTask(model.review().correctSpeaker(model.segments()[0], u"Z"_s, false, std::nullopt)));

    EXPECT_EQ(model.review().speakerEditError(), u"kept"_s);
    EXPECT_TRUE(backend.received().isEmpty());
    EXPECT_TRUE(log.contains(u"speaker rename rejected phase=review meeting="_s + meetingID));

    // Forgetting a person while an export runs fails as an unsupported voice memory, unsent.
    try {
        test::awaitTask(model.review().forgetRememberedPerson(u"p1"_s));
        ADD_FAILURE() << "forgot while exporting";
    } catch (const TavikClientError &error) {
        EXPECT_EQ(error.kind(), TavikClientError::Case::speakerMemoryUnsupported);
    }
    EXPECT_TRUE(backend.received().isEmpty());
}

TEST_F(AppModelSpeakersTest, CorrectionInTheReviewFinishesAgainAndReturnsToTheReview)
{
    openMeeting(MeetingPhase::review, true);
    QList<MeetingPhase> phases;
    QObject::connect(&model, &AppModel::phaseChanged, &model, [&] { phases << model.phase(); });
    QList<bool> editing;
    QObject::connect(&model.review(), &MeetingReview::isEditingSpeakerChanged, &model, [&] { editing << model.review().isEditingSpeaker(); });
    const Segment target = model.segments()[1];

    EXPECT_TRUE(test::awaitTask(model.review().correctSpeaker(target, u"A"_s, false, std::nullopt)));

    EXPECT_EQ(phases, (QList<MeetingPhase>{MeetingPhase::finishing, MeetingPhase::review}));
    EXPECT_EQ(editing, (QList<bool>{true, false}));
    EXPECT_EQ(backend.segment(target.id)->speaker, u"A"_s);
    EXPECT_EQ(model.segments()[1].speaker, u"A"_s);
    EXPECT_EQ(model.phase(), MeetingPhase::review);
    EXPECT_TRUE(log.contains(u"manual speaker correction saved meeting="_s + meetingID + u" segment="_s
                             + QString::number(target.id)));
    EXPECT_TRUE(log.contains(u"meeting finalized meeting="_s + meetingID));

    // The result is the enrolment's, although the correction was saved and the review re-run.
    backend.script("POST", u"/segments/*/speaker-memory"_s, standin::ScriptedAnswer::failing(500));
    phases.clear();
    EXPECT_FALSE(test::awaitTask(model.review().correctSpeaker(model.segments()[0], u"B"_s, true, std::nullopt)));
    EXPECT_EQ(phases, (QList<MeetingPhase>{MeetingPhase::finishing, MeetingPhase::review}));
    EXPECT_EQ(model.segments()[0].speaker, u"B"_s);
    EXPECT_FALSE(model.review().isEditingSpeaker());
}

TEST_F(AppModelSpeakersTest, VoiceOnlyCorrectionSendsOnlyTheEnrolment)
{
    openMeeting(MeetingPhase::review, true);
    QList<MeetingPhase> phases;
    QObject::connect(&model, &AppModel::phaseChanged, &model, [&] { phases << model.phase(); });

    EXPECT_FALSE(test::awaitTask(model.review().correctSpeaker(model.segments()[0], u"A"_s, true, u"missing"_s)));
    // An unknown person is the backend's refusal: reported as an enrolment failure.
    EXPECT_TRUE(model.review().speakerEditError()->startsWith(u"本场姓名已保存，但声纹登记失败："_s));
    EXPECT_TRUE(test::awaitTask(model.review().correctSpeaker(model.segments()[0], u"A"_s, true, std::nullopt)));

    EXPECT_EQ(requests("PATCH", u"/speaker"_s), 0);
    EXPECT_EQ(requests("POST", u"/speaker-memory"_s), 2);
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_TRUE(model.review().isReady());
    EXPECT_FALSE(log.contains(u"manual speaker correction saved"_s));
}

TEST_F(AppModelSpeakersTest, CorrectionWhileLiveClearsTheReviewWithoutFinishing)
{
    openMeeting(MeetingPhase::live, false);
    model.review().showOutcome(MeetingSummary{}, std::nullopt);
    QList<MeetingPhase> phases;
    QObject::connect(&model, &AppModel::phaseChanged, &model, [&] { phases << model.phase(); });

    Segment foreign = model.segments()[0];
    foreign.meeting_id = u"other"_s;
    EXPECT_FALSE(test::awaitTask(model.review().correctSpeaker(foreign, u"B"_s, false, std::nullopt)));
    EXPECT_TRUE(model.review().isReady());

    EXPECT_TRUE(test::awaitTask(model.review().correctSpeaker(model.segments()[2], u"B"_s, false, std::nullopt)));
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_FALSE(model.review().isReady());
    EXPECT_FALSE(model.review().summary());
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"B"_s, u"B"_s}));
}

TEST_F(AppModelSpeakersTest, CorrectionFailureReportsAndTouchesNothing)
{
    openMeeting(MeetingPhase::review, true);
    backend.script("PATCH", u"/segments/*/speaker"_s, standin::ScriptedAnswer::failing(500));
    const Segment target = model.segments()[0];

    EXPECT_FALSE(test::awaitTask(model.review().correctSpeaker(target, u"B"_s, false, std::nullopt)));

    EXPECT_TRUE(model.review().isReady());
    EXPECT_TRUE(model.review().summary());
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"B"_s, u"A"_s}));
    EXPECT_TRUE(model.review().speakerEditError()->startsWith(u"说话人归属更新失败："_s));
    EXPECT_TRUE(log.contains(u"manual speaker correction failed meeting="_s + meetingID + u" segment="_s
                             + QString::number(target.id) + u" error="_s));
}

TEST_F(AppModelSpeakersTest, VoiceLibraryIsListedRenamedForgottenAndExplained)
{
    openMeeting(MeetingPhase::review, false);
    const qint64 segmentID = model.segments()[1].id;
    ASSERT_TRUE(test::awaitTask(model.review().renameSpeakers({{u"B"_s, u"Carol"_s}}, segmentID, std::nullopt)));

    SpeakerMemoryLibrary library = test::awaitTask(model.review().loadSpeakerMemoryLibrary());
    ASSERT_EQ(library.people.size(), 1u);
    const QString personID = library.people.front().id;
    EXPECT_EQ(library.people.front().display_name, u"Carol"_s);

    test::awaitTask(model.review().renameRememberedPerson(personID, u" Carol Li "_s));
    EXPECT_EQ(backend.people().front().display_name, u" Carol Li "_s);
    const SpeakerMemoryDiagnosis diagnosis = test::awaitTask(model.review().loadSpeakerMemoryDiagnosis(segmentID));
    EXPECT_EQ(diagnosis.current_speaker, u"Carol"_s);

    test::awaitTask(model.review().forgetRememberedPerson(personID));
    EXPECT_TRUE(backend.people().empty());
    EXPECT_FALSE(model.review().isEditingSpeaker());

    // A failed request reaches the caller unchanged and lowers the flag.
    backend.script("DELETE", u"/speaker-memory/people/*"_s, standin::ScriptedAnswer::failing(500));
    EXPECT_THROW(test::awaitTask(model.review().forgetRememberedPerson(u"p9"_s)), TavikClientError);
    EXPECT_FALSE(model.review().isEditingSpeaker());
}

TEST(AppModelSpeakersWithoutBackend, EveryVoiceOperationNeedsAValidatedClient)
{
    test::AppModelFixture::Fakes fakes;
    auto client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client));
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting(model, *client);
    meeting.reach(MeetingPhase::review);
    model.health().adoptClient(nullptr);

    for (const auto &operation : std::vector<std::function<void()>>{
             [&] { test::awaitTask(model.review().loadSpeakerMemoryLibrary()); },
             [&] { test::awaitTask(model.review().forgetRememberedPerson(u"p"_s)); },
             [&] { test::awaitTask(model.review().renameRememberedPerson(u"p"_s, u"n"_s)); },
             [&] { test::awaitTask(model.review().loadSpeakerMemoryDiagnosis(1)); },
         }) {
        try {
            operation();
            ADD_FAILURE() << "an operation ran without a client";
        } catch (const AppModelError &error) {
            EXPECT_EQ(error.kind(), AppModelError::Case::backendClientNotConfigured);
        }
        EXPECT_FALSE(model.review().isEditingSpeaker());
    }

    // The rename's failure path names the missing client.
    EXPECT_FALSE(test::awaitTask(model.review().renameSpeakers({{u"A"_s, u"B"_s}}, std::nullopt, std::nullopt)));
    EXPECT_EQ(model.review().speakerEditError(), u"说话人名称更新失败：后端连接尚未通过健康检查"_s);
}

TEST(AppModelSpeakerLabels, DropTheUserAndBlanksAndSortByCodePointsOfComposedForms)
{
    test::AppModelFixture::Fakes fakes;
    auto client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture fixture(test::ScriptedMeeting::seams(fakes, client));
    AppModel &model = *fixture.model;
    test::ScriptedMeeting meeting(model, *client);
    meeting.reach(MeetingPhase::live);
    // U+FF21 sorts before U+1D400, though its UTF-16 unit is greater than the surrogate's; the
    // decomposed é composes to U+00E9, after "f", and is the same label as the composed one.
    qint64 id = 0;
    for (const QString &speaker : {u"B"_s, u"A"_s, u"B"_s, u"我"_s, QString(), u"\U0001D400"_s, u"\uFF21"_s,
                                   u"e\u0301"_s, u"f"_s, u"\u00e9"_s}) {
        Segment segment = test::segmentOf(speaker, 0);
        segment.id = ++id;
        meeting.deliver(segment);
    }

    EXPECT_EQ(model.review().speakerLabels(),
              (QStringList{u"A"_s, u"B"_s, u"f"_s, u"e\u0301"_s, u"\uFF21"_s, u"\U0001D400"_s}));
}

} // namespace
