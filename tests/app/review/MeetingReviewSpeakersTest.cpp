// The review's speaker renames, corrections and voice library against the stand-in backend on
// 127.0.0.1, and the speaker labels it offers.
#include "LogCapture.h"
#include "ReviewFixture.h"
#include "StandinBackend.h"
#include "WaitUntil.h"

#include "core/backend/TavikClientError.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;

namespace {

// Drives the review's speaker edits through a real client against a local backend, so a test can
// compare three things: the requests sent, what the backend stores, and what the review shows.
// openMeeting() sets up all of these and then clears the request log; tests script an answer where
// a step has to fail or be slow.
class MeetingReviewSpeakersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Listening comes first, since the client is then built for the backend's origin.
        ASSERT_TRUE(backend.listen());
        // No recording to prepare for playback after a correction's finalization.
        fixture.host.runIn(MeetingExperienceMode::captions);
        fixture.host.useBackendAt(backend.origin());
    }

    // A meeting on the backend with speakers A, B, A, reviewed in `phase`.
    void openMeeting(MeetingPhase phase, bool finished)
    {
        // Tests address the three segments by position: 0 and 2 are A, 1 is B. Their ids come from
        // the backend, so tests read them from the shown segments.
        meetingID = backend.addMeeting();
        for (const auto &[speaker, start] : {std::pair{u"A"_s, 0}, {u"B"_s, 1000}, {u"A"_s, 2000}})
            backend.addSegment(meetingID, test::segment({.speaker = speaker, .start_ms = start}));
        if (finished) {
            // Finished through the client directly, not through the review, so the backend holds a
            // summary that a later reload can fetch.
            MeetingSummary summary = test::awaitTask(fixture.host.client()->finishMeeting(meetingID, {}, true));
            // The finalization's outcome.
            review.showOutcome(summary, std::nullopt);
        }
        // Set on the state itself, which adds nothing to the host's enteredPhases; tests then find
        // there only the phases an edit goes through.
        fixture.host.state.setMeetingID(meetingID);
        fixture.host.state.setPhase(phase);
        // The shown list is a copy of the backend's segments. A change made there reaches the
        // screen only when the review reloads, which lets tests tell a saved label from a shown
        // one.
        const std::vector<Segment> &stored = backend.meeting(meetingID)->segments;
        fixture.host.showSegments(QList<Segment>(stored.cbegin(), stored.cend()));
        // Drops the requests of the setup, so counts start at zero for the edit under test.
        backend.clearReceived();
    }

    // Matches the end of the path, so "/speaker" counts corrections of one segment and neither the
    // meeting-wide "/speakers" nor "/speaker-memory".
    qsizetype requests(const QByteArray &method, const QString &pathEnd) const
    {
        return backend.receivedCount(method, pathEnd);
    }

    // The labels as shown, in list order, not as the backend stores them.
    QStringList speakers() const
    {
        QStringList list;
        for (const Segment &segment : fixture.host.segments())
            list << segment.speaker;
        return list;
    }
    const std::optional<UserNotice> &notice() const { return fixture.host.notice(); }

    test::LogCapture log;
    // Declared before the Review, so it is destroyed after it and the client never outlives the
    // server it talks to.
    standin::StandinBackend backend;
    Review fixture;
    MeetingReview &review = fixture.review;
    QString meetingID;
};

// Labels are compared in composed form, so U+00E9 and e followed by U+0301 are one name and that
// entry is as empty of change as A to A. With nothing left to send, the edit still fetches
// segments and summary once each and counts as a success.
TEST_F(MeetingReviewSpeakersTest, IdentityMappingsSendNoRenameButReloadTheReviewAndConfirm)
{
    openMeeting(MeetingPhase::review, true);
    // The same label, once composed and once decomposed.
    const bool renamed = test::awaitTask(
        review.renameSpeakers({{u"A"_s, u"A"_s}, {u"\u00e9"_s, u"e\u0301"_s}}, std::nullopt, std::nullopt));

    EXPECT_TRUE(renamed);
    EXPECT_EQ(requests("PATCH", u"/speakers"_s), 0);
    EXPECT_EQ(requests("GET", u"/meetings/"_s + meetingID + u"/segments"_s), 1);
    EXPECT_EQ(requests("GET", u"/meetings/"_s + meetingID + u"/summary"_s), 1);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->message, u"说话人名称已更新，全文档和总结已替换"_s);
    EXPECT_EQ(notice()->presentation, UserNotice::Presentation::persistent);
    EXPECT_FALSE(review.isEditingSpeaker());
}

// A second save on a slow backend: the first one's confirmation must not stand for it while it runs.
TEST_F(MeetingReviewSpeakersTest, ASaveInProgressTakesDownTheLastConfirmation)
{
    openMeeting(MeetingPhase::review, true);
    ASSERT_TRUE(test::awaitTask(review.renameSpeakers({{u"B"_s, u"Carol"_s}}, std::nullopt, std::nullopt)));
    ASSERT_TRUE(notice());
    ASSERT_EQ(notice()->message, u"说话人名称已更新，全文档和总结已替换"_s);

    standin::ScriptedAnswer slow;
    // The delay keeps the save pending long enough to look at the review in between. The rename
    // itself still takes effect, as the Dora label after the reload shows.
    slow.delayMs = 300;
    slow.applyFirst = true;
    backend.script("PATCH", u"/meetings/*/speakers"_s, slow);
    // A QCoro task runs at once up to its first suspension, so the flag is up and the old
    // confirmation gone as soon as the call returns, before any answer arrives.
    QCoro::Task<bool> renaming = review.renameSpeakers({{u"Carol"_s, u"Dora"_s}}, std::nullopt, std::nullopt);
    EXPECT_TRUE(review.isEditingSpeaker());
    EXPECT_FALSE(notice()) << notice()->message.toStdString();

    EXPECT_TRUE(test::awaitTask(std::move(renaming)));
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->message, u"说话人名称已更新，全文档和总结已替换"_s);
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"Dora"_s, u"A"_s}));

    // A correction takes it down as well; a notice of something else stays.
    QCoro::Task<bool> correcting = review.correctSpeaker(fixture.host.segments()[0], u"Dora"_s, false, std::nullopt);
    // Checked before the task is awaited: the correction removes the confirmation when it starts,
    // not when it ends.
    EXPECT_FALSE(notice());
    EXPECT_TRUE(test::awaitTask(std::move(correcting)));
    fixture.host.notices.raise(UserNotice{UserNotice::Level::warning, u"麦克风已断开"_s});
    // Only the review's own confirmation is withdrawn; the microphone warning raised by something
    // else must survive the start of a save.
    QCoro::Task<bool> again = review.renameSpeakers({{u"Dora"_s, u"Eve"_s}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->message, u"麦克风已断开"_s);
    // Awaited to its end, so no save is still running on the fixture when the test tears it down.
    EXPECT_TRUE(test::awaitTask(std::move(again)));
}

// A rename has two steps, the PATCH and the reload, and false can mean that only the second
// failed. Backend and screen then differ: Carol is stored while B is still shown.
TEST_F(MeetingReviewSpeakersTest, ReloadFailureReportsItAndLeavesTheShownTranscript)
{
    openMeeting(MeetingPhase::review, false);
    backend.script("GET", u"/meetings/*/segments"_s, standin::ScriptedAnswer::failing(500));

    EXPECT_FALSE(test::awaitTask(review.renameSpeakers({{u"B"_s, u"Carol"_s}}, std::nullopt, std::nullopt)));

    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"B"_s, u"A"_s}));
    // The backend accepted the rename; it stays in force there.
    EXPECT_EQ(backend.meeting(meetingID)->segments[1].speaker, u"Carol"_s);
    ASSERT_TRUE(review.speakerEditError());
    EXPECT_TRUE(review.speakerEditError()->startsWith(u"说话人名称更新失败："_s))
        << review.speakerEditError()->toStdString();
    // The error is a fixed prefix followed by the backend's own message, and the notice repeats
    // the same text.
    EXPECT_TRUE(review.speakerEditError()->contains(u"scripted failure"_s));
    EXPECT_EQ(notice()->level, UserNotice::Level::error);
    EXPECT_EQ(notice()->message, *review.speakerEditError());
    EXPECT_TRUE(log.contains(u"speaker rename failed meeting="_s + meetingID + u" error="_s));
    EXPECT_FALSE(review.isEditingSpeaker());
}

// Given a segment id, the rename goes on to enrol that segment's voice. This comes after the
// labels are saved and reloaded, so its failure makes the result false without undoing the new
// names.
TEST_F(MeetingReviewSpeakersTest, EnrolmentFailureReturnsFalseAndKeepsTheNewLabels)
{
    openMeeting(MeetingPhase::review, false);
    const qint64 segmentID = fixture.host.segments()[1].id;
    // The scripted failure serves one request; the second attempt below gets the backend's regular
    // answer.
    backend.script("POST", u"/segments/*/speaker-memory"_s, standin::ScriptedAnswer::failing(503));

    EXPECT_FALSE(test::awaitTask(review.renameSpeakers({{u"B"_s, u"Carol"_s}}, segmentID, std::nullopt)));

    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"Carol"_s, u"A"_s}));
    ASSERT_TRUE(review.speakerEditError());
    EXPECT_TRUE(review.speakerEditError()->startsWith(u"本场姓名已保存，但声纹登记失败："_s));
    EXPECT_EQ(notice()->message, *review.speakerEditError());
    EXPECT_TRUE(log.contains(u"voice enrollment failed after name edit meeting="_s + meetingID + u" segment="_s
                             + QString::number(segmentID)));
    EXPECT_TRUE(backend.people().empty());

    // Without the failure the voice is remembered under the new name.
    EXPECT_TRUE(test::awaitTask(review.renameSpeakers({{u"Carol"_s, u"Carol"_s}}, segmentID, std::nullopt)));
    ASSERT_EQ(backend.people().size(), 1u);
    EXPECT_EQ(backend.people().front().display_name, u"Carol"_s);
}

// A rejected edit differs from a failed one: it returns false and sets no new error, so the text
// of the earlier failure stays as it was.
TEST_F(MeetingReviewSpeakersTest, ClosedGateAndEmptyMappingAreRejectedWithoutChange)
{
    openMeeting(MeetingPhase::review, false);
    // An earlier rename the backend refused left its error.
    backend.script("PATCH", u"/meetings/*/speakers"_s, standin::ScriptedAnswer::failing(500));
    EXPECT_FALSE(test::awaitTask(review.renameSpeakers({{u"B"_s, u"Carol"_s}}, std::nullopt, std::nullopt)));
    ASSERT_TRUE(review.speakerEditError());
    const QString kept = *review.speakerEditError();
    backend.clearReceived();

    EXPECT_FALSE(test::awaitTask(review.renameSpeakers({}, std::nullopt, std::nullopt)));
    // An export waiting for the user's answer in the save dialog.
    fixture.dialog->held = true;
    auto exporting = review.exportMarkdown();
    // The export has to reach the dialog first; from there it is held and keeps the edit gate
    // closed until the dialog is woken.
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.dialog->requests.isEmpty(); }));
    // Cleared again now that the export is waiting, so the checks below count only what the
    // refused edits would send.
    backend.clearReceived();
    EXPECT_FALSE(review.canEditSpeakers());
    EXPECT_FALSE(test::awaitTask(review.renameSpeakers({{u"A"_s, u"Z"_s}}, std::nullopt, std::nullopt)));
    EXPECT_FALSE(test::awaitTask(review.correctSpeaker(fixture.host.segments()[0], u"Z"_s, false, std::nullopt)));

    EXPECT_EQ(review.speakerEditError(), kept);
    EXPECT_TRUE(backend.received().isEmpty());
    EXPECT_TRUE(log.contains(u"speaker rename rejected phase=review meeting="_s + meetingID));

    // Forgetting a person while an export runs fails as an unsupported voice memory, unsent.
    try {
        // This call has no result to return false through, so a closed gate shows as an exception.
        // The try block is there to look at the error's kind.
        test::awaitTask(review.forgetRememberedPerson(u"p1"_s));
        ADD_FAILURE() << "forgot while exporting";
    } catch (const TavikClientError &error) {
        EXPECT_EQ(error.kind(), TavikClientError::Case::speakerMemoryUnsupported);
    }
    EXPECT_TRUE(backend.received().isEmpty());

    // The user cancels the dialog.
    fixture.dialog->answered.wake();
    // The export must end before the fixture goes, since it still works on the review.
    ASSERT_TRUE(test::waitUntil([&] { return !review.isExporting(); }));
}

// In a finished review a correction changes what the summary was made from, so the meeting is
// finalized again: the phase goes to finishing and back to review, and the new label is shown
// afterwards.
TEST_F(MeetingReviewSpeakersTest, CorrectionInTheReviewFinishesAgainAndReturnsToTheReview)
{
    openMeeting(MeetingPhase::review, true);
    // A reference to the host's own list, so it grows as phases are entered and clear() below
    // empties the host's record.
    QList<MeetingPhase> &phases = fixture.host.enteredPhases;
    // Collects each change of the flag. Exactly true then false means it stays up through the
    // correction and the whole second finalization, with no gap in which another edit could start.
    QList<bool> editing;
    QObject::connect(&review, &MeetingReview::isEditingSpeakerChanged, &review,
                     [&] { editing << review.isEditingSpeaker(); });
    // A copy, because the reload replaces the shown segments.
    const Segment target = fixture.host.segments()[1];

    EXPECT_TRUE(test::awaitTask(review.correctSpeaker(target, u"A"_s, false, std::nullopt)));

    EXPECT_EQ(phases, (QList<MeetingPhase>{MeetingPhase::finishing, MeetingPhase::review}));
    EXPECT_EQ(editing, (QList<bool>{true, false}));
    EXPECT_EQ(backend.segment(target.id)->speaker, u"A"_s);
    EXPECT_EQ(fixture.host.segments()[1].speaker, u"A"_s);
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_TRUE(log.contains(u"manual speaker correction saved meeting="_s + meetingID + u" segment="_s
                             + QString::number(target.id)));
    EXPECT_TRUE(log.contains(u"meeting finalized meeting="_s + meetingID));

    // The result is the enrolment's, although the correction was saved and the review re-run.
    backend.script("POST", u"/segments/*/speaker-memory"_s, standin::ScriptedAnswer::failing(500));
    phases.clear();
    EXPECT_FALSE(test::awaitTask(review.correctSpeaker(fixture.host.segments()[0], u"B"_s, true, std::nullopt)));
    EXPECT_EQ(phases, (QList<MeetingPhase>{MeetingPhase::finishing, MeetingPhase::review}));
    EXPECT_EQ(fixture.host.segments()[0].speaker, u"B"_s);
    EXPECT_FALSE(review.isEditingSpeaker());
}

// Segment 0 is already A, so asking for A leaves nothing to correct and only the voice is sent.
// Without a changed label there is no second finalization, and the review stays ready even when
// the enrolment is refused.
TEST_F(MeetingReviewSpeakersTest, VoiceOnlyCorrectionSendsOnlyTheEnrolment)
{
    openMeeting(MeetingPhase::review, true);
    QList<MeetingPhase> &phases = fixture.host.enteredPhases;

    EXPECT_FALSE(test::awaitTask(review.correctSpeaker(fixture.host.segments()[0], u"A"_s, true, u"missing"_s)));
    // An unknown person is the backend's refusal: reported as an enrolment failure.
    EXPECT_TRUE(review.speakerEditError()->startsWith(u"本场姓名已保存，但声纹登记失败："_s));
    EXPECT_TRUE(test::awaitTask(review.correctSpeaker(fixture.host.segments()[0], u"A"_s, true, std::nullopt)));

    EXPECT_EQ(requests("PATCH", u"/speaker"_s), 0);
    // One request for each of the two calls: the refused one was sent as well, since the unknown
    // person is found out by the backend.
    EXPECT_EQ(requests("POST", u"/speaker-memory"_s), 2);
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_TRUE(review.isReady());
    EXPECT_FALSE(log.contains(u"manual speaker correction saved"_s));
}

TEST_F(MeetingReviewSpeakersTest, CorrectionWhileLiveClearsTheReviewWithoutFinishing)
{
    openMeeting(MeetingPhase::live, false);
    // An empty summary is enough to make the review ready, which gives the correction something to
    // clear.
    review.showOutcome(MeetingSummary{}, std::nullopt);
    QList<MeetingPhase> &phases = fixture.host.enteredPhases;

    // A segment whose meeting id is not the current one is refused before anything changes, so the
    // review is still ready afterwards.
    Segment foreign = fixture.host.segments()[0];
    foreign.meeting_id = u"other"_s;
    EXPECT_FALSE(test::awaitTask(review.correctSpeaker(foreign, u"B"_s, false, std::nullopt)));
    EXPECT_TRUE(review.isReady());

    // The third label goes from A to B, giving A, B, B. The review on hand no longer fits and is
    // dropped, but while the meeting is live it is not rebuilt.
    EXPECT_TRUE(test::awaitTask(review.correctSpeaker(fixture.host.segments()[2], u"B"_s, false, std::nullopt)));
    EXPECT_TRUE(phases.isEmpty());
    EXPECT_FALSE(review.isReady());
    EXPECT_FALSE(review.summary());
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"B"_s, u"B"_s}));
}

// Here the first request fails, so nothing was saved: no reload, no new finalization, and summary
// and labels stay. Compare the failed reload of a rename, where the backend has already changed.
TEST_F(MeetingReviewSpeakersTest, CorrectionFailureReportsAndTouchesNothing)
{
    openMeeting(MeetingPhase::review, true);
    backend.script("PATCH", u"/segments/*/speaker"_s, standin::ScriptedAnswer::failing(500));
    const Segment target = fixture.host.segments()[0];

    EXPECT_FALSE(test::awaitTask(review.correctSpeaker(target, u"B"_s, false, std::nullopt)));

    EXPECT_TRUE(review.isReady());
    EXPECT_TRUE(review.summary());
    EXPECT_EQ(speakers(), (QStringList{u"A"_s, u"B"_s, u"A"_s}));
    EXPECT_TRUE(review.speakerEditError()->startsWith(u"说话人归属更新失败："_s));
    EXPECT_TRUE(log.contains(u"manual speaker correction failed meeting="_s + meetingID + u" segment="_s
                             + QString::number(target.id) + u" error="_s));
}

TEST_F(MeetingReviewSpeakersTest, VoiceLibraryIsListedRenamedForgottenAndExplained)
{
    openMeeting(MeetingPhase::review, false);
    const qint64 segmentID = fixture.host.segments()[1].id;
    // Renaming with a segment id is what puts the first person into the library.
    ASSERT_TRUE(test::awaitTask(review.renameSpeakers({{u"B"_s, u"Carol"_s}}, segmentID, std::nullopt)));

    SpeakerMemoryLibrary library = test::awaitTask(review.loadSpeakerMemoryLibrary());
    ASSERT_EQ(library.people.size(), 1u);
    const QString personID = library.people.front().id;
    EXPECT_EQ(library.people.front().display_name, u"Carol"_s);

    // The name is passed on as given, with its outer spaces.
    test::awaitTask(review.renameRememberedPerson(personID, u" Carol Li "_s));
    EXPECT_EQ(backend.people().front().display_name, u" Carol Li "_s);
    const SpeakerMemoryDiagnosis diagnosis = test::awaitTask(review.loadSpeakerMemoryDiagnosis(segmentID));
    // The diagnosis reports the label in the meeting, which renaming the remembered person does
    // not touch.
    EXPECT_EQ(diagnosis.current_speaker, u"Carol"_s);

    test::awaitTask(review.forgetRememberedPerson(personID));
    EXPECT_TRUE(backend.people().empty());
    EXPECT_FALSE(review.isEditingSpeaker());

    // A failed request reaches the caller unchanged and lowers the flag.
    backend.script("DELETE", u"/speaker-memory/people/*"_s, standin::ScriptedAnswer::failing(500));
    // Library calls throw where renames and corrections return false and set an error, so the
    // caller has to handle the failure; the busy flag must come down on that path too.
    EXPECT_THROW(test::awaitTask(review.forgetRememberedPerson(u"p9"_s)), TavikClientError);
    EXPECT_FALSE(review.isEditingSpeaker());
}

// Ten labels become six: the user's own and the empty one are dropped, and the second B and the
// second é are duplicates. Of two spellings the first one met is kept, here the decomposed one,
// while its place in the order follows the composed form: U+00E9 after f at U+0066, where a plain
// e at U+0065 would come before it.
TEST(MeetingReviewSpeakerLabels, DropTheUserAndBlanksAndSortByCodePointsOfComposedForms)
{
    Review fixture;
    // U+FF21 sorts before U+1D400, though its UTF-16 unit is greater than the surrogate's; the
    // decomposed é composes to U+00E9, after "f", and is the same label as the composed one.
    QList<Segment> segments;
    for (const QString &speaker :
         {u"B"_s, u"A"_s, u"B"_s, u"我"_s, QString(), u"\U0001D400"_s, u"\uFF21"_s, u"e\u0301"_s, u"f"_s, u"\u00e9"_s})
        segments << test::segment({.meeting_id = u"m-1"_s, .speaker = speaker});
    fixture.host.showSegments(segments);

    EXPECT_EQ(fixture.review.speakerLabels(),
              (QStringList{u"A"_s, u"B"_s, u"f"_s, u"e\u0301"_s, u"\uFF21"_s, u"\U0001D400"_s}));
}

} // namespace
