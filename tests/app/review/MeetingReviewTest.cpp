// The review's finish, retry and edits on its own.
#include "ReviewFixture.h"

#include "app/connection/BackendHealthError.h"
#include "app/review/MeetingReviewError.h"
#include "app/speakers/SpeakerLabelEditorController.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using namespace tavik::test;

namespace {

// A live meeting on fake channels with `count` chunks of the microphone sent and unacknowledged.
void goLive(Review &fixture, qint64 count)
{
    FakeHost &host = fixture.host;
    host.runIn(MeetingExperienceMode::captions);
    // The review reads the host's state and the transport reads the delegate's, so the phase and
    // the meeting ID go into both. Setting only one would leave the transport and the review in
    // different meetings.
    host.state.setPhase(MeetingPhase::live);
    host.delegate.state.setPhase(MeetingPhase::live);
    host.delegate.state.setMeetingID(host.state.meetingID());
    // A dropped channel is reconnected as the view-model does while live and finishing.
    host.delegate.onChannelFailed = [&host](const QString &channel, const QString &reason) {
        host.transport.scheduleRealtimeReconnect(host.client(), channel, reason);
    };
    test::awaitTask(host.transport.openRealtimeConnections(host.client(), host.state.meetingID(), nullptr));
    host.transport.configureAudioUploadProtocol(1000);
    host.transport.setAudioUploadEnabled(true);
    // Sequence numbers start at 1 and leave no gap, so `count` is also the last number sent. After
    // goLive(fixture, 3) the finish is expected to report 3 for the microphone.
    for (qint64 seq = 1; seq <= count; ++seq) {
        AudioChunk chunk;
        chunk.source = u"mic"_s;
        chunk.seq = seq;
        // 320 bytes hold 160 samples of 16 bits, which is 10 ms of one channel at 16000 samples a
        // second. Silence is enough, as the tests look at sequence numbers and not at sound.
        chunk.pcm16 = QByteArray(320, '\0');
        chunk.sampleRate = 16000;
        host.transport.enqueueAudio(chunk);
    }
    // Lets the queued sends run on the event loop. The virtual clock stands still meanwhile, so no
    // delay or timeout can elapse here.
    Review::settle();
}

// Plays the backend's archive answer for one microphone chunk. The status is queued before the
// poke so that a receive woken by it finds something to read. The caller still has to run the
// event loop, by settle() or advanceUntil(), before the transport can act on it.
void acknowledge(test::FakeRealtimeChannel::State &channel, qint64 seq)
{
    AudioStatusMessage archived;
    archived.type = u"archived"_s;
    archived.source = u"mic"_s;
    archived.seq = seq;
    channel.statuses.push_back(archived);
    channel.poke();
}

TEST(MeetingReview, AFinishWhoseAudioChannelDropsReconnectsDrainsAndLoadsTheReview)
{
    Review fixture;
    // The host's transcript starts out empty, so the one segment counted at the end can only have
    // come from this list, through the review's load.
    fixture.client->stored = {test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s})};
    goLive(fixture, 3);
    // An assertion and not an expectation, because front() below would be undefined on an empty
    // list.
    ASSERT_EQ(fixture.client->audio.size(), 1u);

    bool finished = false;
    // Started without being awaited: the finish ends only after the acknowledgements sent further
    // down, so waiting for it here would block the test. markDone writes through a reference,
    // which is why `finished` is declared first and outlives the task.
    auto finishing = markDone(fixture.review.finish(true), finished);
    Review::settle();
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::finishing);
    // The socket drops as the drain begins; the chunks go again on the reconnected channel.
    fixture.client->audio.front()->fail(u"socket dropped"_s);
    // The reconnect needs virtual time, which settle() alone does not give. advanceUntil moves the
    // clock in steps of 100 ms and gives up after 30 virtual seconds, so a reconnect that never
    // comes fails the test instead of hanging it.
    ASSERT_TRUE(fixture.advanceUntil([&] { return fixture.client->audio.size() == 2; }));
    // The acknowledgements go to back(), the reconnected channel, since front() is the one that
    // has just failed.
    for (qint64 seq = 1; seq <= 3; ++seq)
        acknowledge(*fixture.client->audio.back(), seq);
    ASSERT_TRUE(fixture.advanceUntil([&] { return finished; }));

    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_EQ(fixture.review.error(), std::nullopt);
    EXPECT_TRUE(fixture.review.isReady());
    // One request in all, carrying the last captured number of the microphone: the dropped socket
    // neither repeated the finish nor lowered the count from 3.
    EXPECT_EQ(fixture.client->finishes, (std::vector<std::map<QString, qint64>>{{{u"mic"_s, 3}}}));
    EXPECT_TRUE(fixture.host.transport.pendingAudio().empty());
    EXPECT_EQ(fixture.host.segments().size(), 1);
    EXPECT_EQ(fixture.review.finalizationStage(), QString());
}

TEST(MeetingReview, AShutdownEndsAFinishStillWaitingForItsAudioToBeAcknowledged)
{
    Review fixture;
    goLive(fixture, 2);
    bool finished = false;
    auto finishing = markDone(fixture.review.finish(false), finished);
    Review::settle();
    // Makes sure the finish has really reached its wait. Had it ended earlier for some other
    // reason, the checks after the cancellation would pass without proving anything.
    ASSERT_EQ(fixture.review.finalizationStage(), u"waiting_for_audio_archive"_s);

    // No acknowledgement comes and no time passes: the shutdown alone ends the wait.
    fixture.host.shutdown.cancel();
    Review::settle();
    EXPECT_TRUE(finished);
    // The backend was never asked to finish, since the wait that comes before that request was cut
    // short.
    EXPECT_TRUE(fixture.client->finishes.empty());
}

TEST(MeetingReview, ARetryStillReconnectingEndsWithoutATraceWhenANewMeetingBegins)
{
    Review fixture;
    goLive(fixture, 2);
    // The first finish failed with audio still unacknowledged; the backend now never answers an
    // audio upgrade.
    test::awaitTask(fixture.host.transport.closeRealtimeConnections(false));
    // No finish runs before this point, so the state one would leave is set by hand, on the host
    // and the delegate together as enterReviewPhase does.
    fixture.host.state.setPhase(MeetingPhase::review);
    fixture.host.delegate.state.setPhase(MeetingPhase::review);
    fixture.review.showFailure(u"复盘未完成：仍有 2 个音频片段未获得服务端归档确认"_s);
    // The scripted client reads this flag when an upgrade is requested, so it has to be set before
    // the retry begins. From then on an upgrade sleeps for 24 virtual hours unless its token is
    // cancelled.
    fixture.client->audioUpgradeHangs = true;
    ASSERT_TRUE(fixture.review.canRetry());

    auto retrying = fixture.review.retry();
    // Gives the retry the chance to get as far as the hanging upgrade before the meeting is left.
    Review::settle();
    test::awaitTask(fixture.review.leaveForNewMeeting());
    // One hour more than the upgrade's sleep of 24. An upgrade that was not cancelled would throw
    // now, and what it did to the phase, the error or the channel would show in the checks below.
    fixture.host.clock.advance(25h);
    Review::settle();

    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::setup);
    EXPECT_EQ(fixture.review.error(), std::nullopt);
    EXPECT_FALSE(fixture.review.isStartingNewMeeting());
    EXPECT_TRUE(fixture.client->finishes.empty());
    EXPECT_FALSE(fixture.host.transport.hasAudioChannel());
}

// Runs the same scene for both kinds of edit, each on a fresh fixture so that no notice or error
// carries over from one row to the next.
TEST(MeetingReview, AnEditAnsweredAfterTheMeetingWasLeftShowsNothingOnTheStartScreen)
{
    struct Row {
        const char *name;
        bool correction;
    };
    for (const Row row : {Row{"rename", false}, Row{"correction", true}}) {
        SCOPED_TRACE(row.name);
        Review fixture;
        fixture.host.state.setPhase(MeetingPhase::live);
        const Segment first = test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s});
        fixture.client->stored = {first};
        fixture.host.showSegments(QList<Segment>{first});
        // The scripted rename answers at once and can only be held up in the listing, while a
        // correction is held up in updateSpeaker. With both delays set, either edit is still under
        // way when the meeting is left.
        fixture.client->listDelay = 1500ms;
        fixture.client->updateDelay = 1500ms;

        // Starts as true so that the later check for false proves the edit ended and reported
        // failure. An edit that never finished would leave it true.
        bool result = true;
        auto editing = storeOutcome(
            row.correction ? fixture.review.correctSpeaker(first, u"王芳"_s, false, std::nullopt)
                           : fixture.review.renameSpeakers(std::map<QString, QString>{{u"对话人1"_s, u"王芳"_s}},
                                                           std::nullopt, std::nullopt),
            result);
        Review::settle();
        // The meeting is discarded while the backend is still answering.
        fixture.host.leaveMeeting(std::nullopt);
        // Exactly the scripted delay, so the late answer arrives now, after leaveMeeting has
        // emptied the transcript and the banner.
        fixture.host.clock.advance(1500ms);
        Review::settle();

        EXPECT_FALSE(result);
        EXPECT_TRUE(fixture.host.segments().isEmpty());
        EXPECT_EQ(fixture.host.notice(), std::nullopt);
        EXPECT_EQ(fixture.review.speakerEditError(), std::nullopt);
        EXPECT_FALSE(fixture.review.isEditingSpeaker());
    }
}

TEST(MeetingReview, ACorrectionAnsweredDuringTheFinalizationIsFinalizedAgainAfterIt)
{
    Review fixture;
    fixture.host.runIn(MeetingExperienceMode::captions);
    fixture.host.state.setPhase(MeetingPhase::live);
    fixture.host.delegate.state.setPhase(MeetingPhase::live);
    const Segment first = test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s});
    fixture.client->stored = {first};
    fixture.host.showSegments(QList<Segment>{first});
    // Answered after the finish, while the review's transcript is still loading.
    fixture.client->updateDelay = 500ms;
    fixture.client->listDelay = 1000ms;

    bool corrected = false;
    // The correction starts before the finish, so its 500 ms run out while the 1000 ms of the
    // listing are still passing.
    auto correcting = storeOutcome(fixture.review.correctSpeaker(first, u"王芳"_s, false, std::nullopt), corrected);
    bool finished = false;
    auto finishing = markDone(fixture.review.finish(true), finished);
    // Both conditions are needed: the finish and the correction are separate tasks, and either may
    // end while the other is still at work.
    ASSERT_TRUE(fixture.advanceUntil([&] { return finished && !fixture.review.isEditingSpeaker(); }));

    EXPECT_TRUE(corrected);
    EXPECT_EQ(fixture.host.state.phase(), MeetingPhase::review);
    EXPECT_TRUE(fixture.review.isReady());
    EXPECT_EQ(fixture.review.error(), std::nullopt);
    // One request for the meeting itself and a second for the name that changed after the first
    // had been sent.
    EXPECT_EQ(fixture.client->finishes.size(), 2u);
    ASSERT_EQ(fixture.host.segments().size(), 1);
    EXPECT_EQ(fixture.host.segments().front().speaker, u"王芳"_s);
}

TEST(MeetingReviewError, Descriptions)
{
    using E = MeetingReviewError;
    EXPECT_EQ(E::missingMeeting().description(), u"当前没有可复盘的会议"_s);
    EXPECT_EQ(E::transcriptOnlyFinishReturnedSummary().description(),
              u"服务端未按“保留逐字稿”模式跳过会议总结，请先更新后端服务"_s);
    EXPECT_EQ(E::transcriptOnlySummaryMissing().description(), u"服务端未返回逐字稿复盘结果"_s);
}

// Before a health check has validated a client, every request of the review fails with the
// monitor's error.
TEST(MeetingReview, EveryVoiceOperationNeedsAValidatedClient)
{
    Review fixture;
    // The fixture's constructor has already handed over its scripted client, so null is adopted
    // here to put the monitor back to having none.
    fixture.host.useClient(nullptr);

    for (const auto &operation : std::vector<std::function<void()>>{
             [&] { test::awaitTask(fixture.review.loadSpeakerMemoryLibrary()); },
             [&] { test::awaitTask(fixture.review.forgetRememberedPerson(u"p"_s)); },
             [&] { test::awaitTask(fixture.review.renameRememberedPerson(u"p"_s, u"n"_s)); },
             [&] { test::awaitTask(fixture.review.loadSpeakerMemoryDiagnosis(1)); },
         }) {
        // The operation is a lambda so that its task is both created and awaited inside this
        // block. Reaching ADD_FAILURE means that nothing was thrown.
        try {
            operation();
            ADD_FAILURE() << "an operation ran without a client";
        } catch (const BackendHealthError &error) {
            EXPECT_EQ(error.kind(), BackendHealthError::Case::backendClientNotConfigured);
        }
        // Checked after each operation, so an editing flag left raised by the one that threw is
        // noticed at once.
        EXPECT_FALSE(fixture.review.isEditingSpeaker());
    }

    // The rename's failure path names the missing client.
    EXPECT_FALSE(test::awaitTask(fixture.review.renameSpeakers({{u"A"_s, u"B"_s}}, std::nullopt, std::nullopt)));
    // Unlike the four operations above, a rename does not throw: it returns false and leaves the
    // reason here for the editor to show.
    EXPECT_EQ(fixture.review.speakerEditError(), u"说话人名称更新失败：后端连接尚未通过健康检查"_s);
}

TEST(MeetingReview, ARenameWithVoiceMemoryRenamesEverywhereAndRemembersTheFirstNewName)
{
    struct Row {
        const char *name;
        MeetingPhase phase;
        std::optional<QString> voiceFailure;
        bool succeeds;
        // The banner's expected text. In the refused row the same text is also expected as the
        // speaker edit error.
        QString notice;
    };
    const Row rows[] = {
        {"in the review", MeetingPhase::review, std::nullopt, true, u"说话人名称已更新，全文档和总结已替换"_s},
        {"while live", MeetingPhase::live, std::nullopt, true, u"说话人名称已更新，后续实时字幕将使用新名称"_s},
        {"voice refused", MeetingPhase::review, u"voice print too short"_s, false,
         u"本场姓名已保存，但声纹登记失败：voice print too short"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Review fixture;
        fixture.host.state.setPhase(row.phase);
        fixture.client->voiceFailure = row.voiceFailure;
        // The latest segment is the renamed speaker's, as the live caption shows.
        fixture.client->stored = {
            test::segment({.id = 2, .meeting_id = u"m-1"_s, .speaker = u"对话人2"_s}),
            test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s, .start_ms = 1000})};
        fixture.host.showSegments(QList<Segment>(fixture.client->stored.cbegin(), fixture.client->stored.cend()));
        fixture.host.caption.refreshFromTranscript();
        ASSERT_EQ(fixture.host.caption.speaker(), u"对话人1"_s);
        fixture.review.showOutcome(std::nullopt, std::nullopt);
        // Connected after the setup, so the count holds only the changes that the rename itself
        // causes.
        int gateChanges = 0;
        QObject::connect(&fixture.review, &MeetingReview::gatesChanged, [&] { ++gateChanges; });

        const bool renamed =
            test::awaitTask(fixture.review.renameSpeakers({{u"对话人1"_s, u"王芳"_s}}, qint64(1), u"person-7"_s));

        // A refused voice makes the call return false although the names are already saved. That
        // is why the checks on the transcript and the caption that follow are the same for all
        // three rows: false does not mean that nothing changed.
        EXPECT_EQ(renamed, row.succeeds);
        EXPECT_EQ(fixture.client->renamedIn, u"m-1"_s);
        EXPECT_EQ(fixture.host.segments().at(0).speaker, u"对话人2"_s);
        EXPECT_EQ(fixture.host.segments().at(1).speaker, u"王芳"_s);
        EXPECT_EQ(fixture.host.caption.speaker(), u"王芳"_s);
        // The summary is reloaded only for a finished review.
        EXPECT_EQ(fixture.client->summaries, row.phase == MeetingPhase::review ? 1 : 0);
        if (row.succeeds) {
            EXPECT_EQ(fixture.client->remembered, (std::vector<ScriptedClient::Voice>{{1, u"王芳"_s, u"person-7"_s}}));
            EXPECT_EQ(fixture.review.speakerEditError(), std::nullopt);
        } else {
            EXPECT_EQ(fixture.review.speakerEditError(), row.notice);
        }
        ASSERT_TRUE(fixture.host.notice().has_value());
        EXPECT_EQ(fixture.host.notice()->message, row.notice);
        // Raised for the edit and lowered on every way out, which closed and reopened the gates.
        EXPECT_FALSE(fixture.review.isEditingSpeaker());
        EXPECT_TRUE(fixture.review.canEditSpeakers());
        // One change for raising the flag and one for lowering it. Further signals in between are
        // allowed, hence a lower bound and not an exact count.
        EXPECT_GE(gateChanges, 2);
    }
}

// The speaker chip's editor needs the review and nothing else: its gates follow the meeting's
// state as the review reports it, and a save renames through the review.
TEST(MeetingReview, TheSpeakerEditorWorksOnTheReviewAlone)
{
    Review fixture;
    fixture.host.state.setPhase(MeetingPhase::finishing);
    fixture.client->stored = {
        test::segment({.id = 1, .meeting_id = u"m-1"_s, .speaker = u"对话人1"_s}),
        test::segment({.id = 2, .meeting_id = u"m-1"_s, .speaker = u"对话人2"_s, .start_ms = 1000})};
    fixture.host.showSegments(QList<Segment>(fixture.client->stored.cbegin(), fixture.client->stored.cend()));
    fixture.review.showOutcome(std::nullopt, std::nullopt);
    SpeakerLabelEditorController editor;
    editor.setReview(&fixture.review);
    editor.setSegmentID(qint64(1));
    editor.setSpeaker(u"对话人1"_s);
    EXPECT_FALSE(editor.chipEnabled());

    // Connected after the editor has been set up, so only the phase change below is counted. The
    // editor was given the review and never the host, so the change has to reach it through the
    // review.
    int stateChanges = 0;
    QObject::connect(&editor, &SpeakerLabelEditorController::stateChanged, [&] { ++stateChanges; });
    fixture.host.state.setPhase(MeetingPhase::review);
    EXPECT_GE(stateChanges, 1);
    EXPECT_TRUE(editor.chipEnabled());
    EXPECT_EQ(editor.labelChoices(), (QList<SpeakerLabelChoice>{{u"对话人1"_s}, {u"对话人2"_s}}));

    editor.open();
    editor.setDraft(u"王芳"_s);
    editor.setRenameAll(true);
    test::awaitTask(editor.saveDraft());
    EXPECT_FALSE(editor.presented());
    EXPECT_EQ(editor.saveFailureText(), QString());
    EXPECT_EQ(fixture.host.segments().at(0).speaker, u"王芳"_s);
    // Renaming all covers the segments under the old name only; the other speaker keeps theirs.
    EXPECT_EQ(fixture.host.segments().at(1).speaker, u"对话人2"_s);
}

} // namespace
