#include "AwaitTask.h"
#include "Segments.h"
#include "SendChunk.h"
#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "StandinScript.h"
#include "SyntheticAudio.h"
#include "WaitUntil.h"

#include "core/backend/NetworkError.h"
#include "core/backend/TavikClient.h"
#include "core/backend/TavikClientError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using standin::FinishBehaviour;
using standin::RetryOutcome;
using standin::ScriptedAnswer;
using standin::StandinBackend;
using standin::StandinRealtime;
using test::awaitTask;
using test::errorOf;
using test::waitUntil;

namespace {

// Each test gets a backend of its own, so scripts, meetings and stored voices cannot leak from one
// test into the next. On destruction the client and the realtime object go before the backend.
class StandinScriptingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listening);
        meeting = backend.addMeeting();
    }

    StandinBackend backend;
    const bool listening = backend.listen(0); // before the client takes the origin
    StandinRealtime realtime{backend};
    TavikClient client{backend.origin(), std::nullopt, BackendNetworkRoute::direct};
    QString meeting;
};

// Fills in just the status and the body. A case that wants the request carried out first, or the
// connection closed without an answer, sets that on the result.
ScriptedAnswer answer(int status, const QByteArray &body)
{
    ScriptedAnswer scripted;
    scripted.status = status;
    scripted.body = body;
    return scripted;
}

} // namespace

TEST_F(StandinScriptingTest, TheSubtitleChannelCarriesEveryScriptedKind)
{
    const std::unique_ptr<WebSocketChannel> subtitles = awaitTask(client.subtitleSocket(meeting));
    ASSERT_TRUE(waitUntil([&] { return realtime.openSubtitleChannels() == 1; }));

    // The returned segment carries the id that it was stored under. The revision starts as a copy
    // of it, and this shared id makes the second publication a revision instead of a new segment.
    Segment first = realtime.publishSegment(test::segment({.meeting_id = meeting}));
    Segment revised = first;
    revised.translation = u"你好"_s;
    revised.timing = SegmentTiming{12, 30, 1'700'000'000'000, 40};
    revised = realtime.publishSegment(revised);
    EXPECT_EQ(revised.id, first.id) << "a revision keeps the segment's id";
    const SubtitleEvent delayed{u"translation_delayed"_s, meeting, first.id, u"queue"_s, u"translation is late"_s};
    const SubtitleEvent failed{u"translation_error"_s, meeting, first.id, u"engine"_s, u"translation failed"_s};
    // An event of a kind the test calls unknown must arrive with its fields intact, just like the
    // two translation events.
    const SubtitleEvent unknown{u"speaker_hint"_s, meeting, first.id, u"x"_s, u"something else"_s};
    const SubtitlePreview preview{u"preview"_s, meeting, u"system"_s,  3,    2,    7,
                                  u"partial"_s, u""_s,   std::nullopt, 1000, 1500, false};
    const SubtitlePreviewEvent previewError{
        u"preview_error"_s, meeting, u"system"_s, std::nullopt, std::nullopt, u"busy"_s, u"preview engine busy"_s};
    for (const SubtitleEvent &event : {delayed, failed, unknown})
        realtime.sendEvent(event);
    realtime.sendPreview(preview);
    realtime.sendPreviewError(previewError);
    realtime.sendHeartbeat(meeting);
    // The id is text where a number belongs, so decoding must fail. The segment published next
    // shows that the channel can still be read after a bad message.
    realtime.sendSubtitleMessage(meeting, R"({"id": "not a number"})");
    const Segment second = realtime.publishSegment(test::segment(
        {.meeting_id = meeting, .speaker = u"B"_s, .text = u"after the malformed one"_s, .start_ms = 1000}));

    // Listed in the order of sending, since the channel has to keep it. These are messages one to
    // eight; the malformed one comes ninth and the last segment tenth.
    const std::vector<SubtitleMessage> expected = {first,   revised, delayed,      failed,
                                                   unknown, preview, previewError, SubtitleHeartbeat{}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(awaitTask(TavikClient::receiveSubtitle(*subtitles)), expected[i]);
    }
    EXPECT_TRUE(errorOf<JsonDecodingError>(TavikClient::receiveSubtitle(*subtitles)));
    EXPECT_EQ(awaitTask(TavikClient::receiveSubtitle(*subtitles)), SubtitleMessage(second));
    // The revision took the place of the first segment in the store, so three publications leave
    // two segments.
    EXPECT_EQ(awaitTask(client.listSegments(meeting)), (std::vector<Segment>{revised, second}));
}

TEST_F(StandinScriptingTest, TheStandinsOwnSegmentsGetTheirTranslationAsARevision)
{
    standin::SubtitleChannelBehaviour behaviour;
    behaviour.previews = false;
    // The chunk sent below lasts 1000 ms, which fills one segment of this length. Its text
    // therefore names the range from 0 to 1000.
    behaviour.segmentMs = 1000;
    behaviour.translationDelayMs = 200;
    realtime.setSubtitleBehaviour(behaviour);
    const std::unique_ptr<WebSocketChannel> subtitles = awaitTask(client.subtitleSocket(meeting));
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(client.audioSocket());
    awaitTask(test::sendChunk(client, *audio, meeting, u"system"_s, test::speechLikePcm16(1000), 16000, 1, 0, 1000, 0));

    std::vector<Segment> received;
    // Collects two Segment messages and passes over the other kinds. The first is the segment
    // without a translation, and the second is its revision under the same id.
    while (received.size() < 2) {
        const SubtitleMessage message = awaitTask(TavikClient::receiveSubtitle(*subtitles));
        if (const auto *s = std::get_if<Segment>(&message))
            received.push_back(*s);
    }
    EXPECT_EQ(received[0].id, received[1].id);
    EXPECT_TRUE(received[0].translation.isEmpty());
    EXPECT_TRUE(received[0].text.startsWith(u"听到会议软件：0–1000 毫秒，音量 "_s)) << received[0].text.toStdString();
    EXPECT_EQ(received[1].translation, u"[zh] "_s + received[0].text);
    ASSERT_TRUE(received[1].timing);
    // The scripted delay of 200 ms is reported as the translation time.
    EXPECT_EQ(received[1].timing->translation_ms, 200);
}

// The run command's script: the stand-in's own segments are translated shortly after and report
// recognition and translation times, so that every part of a live row shows.
TEST_F(StandinScriptingTest, TheRunCommandsScriptTranslatesWithPlausibleTimes)
{
    QFile file(QStringLiteral(TAVIK_STANDIN_RUN_SCRIPT));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject script = QJsonDocument::fromJson(file.readAll()).object();
    // The result is an error text when the script is refused, so nullopt means that it was
    // accepted.
    ASSERT_EQ(standin::applyStandinScript(backend, realtime, script), std::nullopt);
    const std::unique_ptr<WebSocketChannel> subtitles = awaitTask(client.subtitleSocket(meeting));
    const std::unique_ptr<WebSocketChannel> audio = awaitTask(client.audioSocket());
    awaitTask(test::sendChunk(client, *audio, meeting, u"system"_s, test::speechLikePcm16(2000), 16000, 1, 0, 2000, 0));

    std::vector<Segment> received;
    // A segment and its later revision are both needed, since the translation arrives only with
    // the second. Messages of other kinds are skipped.
    while (received.size() < 2) {
        const SubtitleMessage message = awaitTask(TavikClient::receiveSubtitle(*subtitles));
        if (const auto *s = std::get_if<Segment>(&message))
            received.push_back(*s);
    }
    EXPECT_EQ(received[0].id, received[1].id);
    EXPECT_EQ(received[1].translation, u"[zh] "_s + received[0].text);
    // The recognition time has to be in both versions. The limits are wide, above 0 and below 2000
    // ms, so they check for plausible times and not for the exact numbers in the script.
    for (const Segment &segment : received) {
        ASSERT_TRUE(segment.timing);
        EXPECT_GT(segment.timing->speech_to_text_ms, 0);
        EXPECT_LT(segment.timing->speech_to_text_ms, 2000);
    }
    // The translation time is optional, and reading an empty one would be undefined behaviour, so
    // its presence is asserted first.
    ASSERT_TRUE(received[1].timing->translation_ms);
    EXPECT_GT(*received[1].timing->translation_ms, 0);
    EXPECT_LT(*received[1].timing->translation_ms, 2000);
}

TEST_F(StandinScriptingTest, TranslationRetryAnswersAsScripted)
{
    // The last three flags describe the answered segment. They are not looked at when
    // failureStatus is set, because such a case ends with the error.
    struct Case {
        const char *name;
        RetryOutcome outcome;
        std::optional<int> failureStatus;
        bool sameMeeting;
        bool sameSegment;
        bool translated;
    };
    // The translating case comes last because it is the one that changes the stored segment. The
    // cases before it all work on a segment that has no translation yet.
    const Case cases[] = {
        {"fails", RetryOutcome::fail, 502, true, true, false},
        {"answers for another meeting", RetryOutcome::otherMeeting, std::nullopt, false, true, true},
        {"answers for another segment", RetryOutcome::otherSegment, std::nullopt, true, false, true},
        {"stays untranslated", RetryOutcome::untranslated, std::nullopt, true, true, false},
        {"translates", RetryOutcome::translate, std::nullopt, true, true, true},
    };
    const qint64 id = backend.addSegment(meeting, test::segment({.meeting_id = meeting}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.scriptTranslationRetry(c.outcome);
        if (c.failureStatus) {
            const auto error = errorOf<TavikClientError>(client.retrySegmentTranslation(id));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->statusCode(), *c.failureStatus);
            continue;
        }
        const Segment answered = awaitTask(client.retrySegmentTranslation(id));
        // Comparing the two truth values tests both directions: the meeting must match where the
        // case says so and must differ where it does not. The next two lines work the same way.
        EXPECT_EQ(answered.meeting_id == meeting, c.sameMeeting);
        EXPECT_EQ(answered.id == id, c.sameSegment);
        EXPECT_EQ(answered.translation == u"[zh] hello"_s, c.translated);
    }
    EXPECT_EQ(backend.segment(id)->translation, u"[zh] hello"_s) << "only the real retry changes the stored segment";
}

TEST_F(StandinScriptingTest, ASlowFinishWhileTheStatusWalksTheScriptedStages)
{
    backend.addSegment(meeting, test::segment({.meeting_id = meeting}));
    // The finish request is answered after 800 ms, which leaves time to query the status while it
    // is pending.
    backend.setFinishBehaviour(FinishBehaviour{800, std::nullopt});
    backend.scriptFinalizationStages({u"not_started"_s, u"rebuilding_audio"_s, u"some_new_stage"_s});
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    std::optional<MeetingSummary> summary;
    const std::map<QString, qint64> sequences{{u"mic"_s, 4}};
    // A coroutine reaches its captures through the lambda object, so the lambda is kept in a named
    // variable that outlives the task. Called as a temporary, it would leave the coroutine with
    // dangling captures after its first suspension.
    const auto finish = [&]() -> QCoro::Task<void> {
        summary = co_await client.finishMeeting(meeting, sequences, true);
        finished = true;
    };
    // A QCoro task starts running when it is called, so the request goes out here and the test
    // continues beside it.
    auto finishing = finish();
    // This stage shows that the finish request has reached the backend, so the status queries
    // below run during the finish and not before it.
    ASSERT_TRUE(waitUntil([&] { return backend.meeting(meeting)->stage == u"waiting_for_realtime"_s; }));
    // Each query uses up one scripted stage. After the three scripted ones the fourth query shows
    // the meeting's actual stage again.
    for (const QString &stage :
         {u"not_started"_s, u"rebuilding_audio"_s, u"some_new_stage"_s, u"waiting_for_realtime"_s})
        EXPECT_EQ(awaitTask(client.finalizationStatus(meeting)).stage, stage);
    // This holds only while the status queries together take less than the 800 ms delay.
    EXPECT_FALSE(finished);
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // The timer started before the request, so it covers the whole delay, with 10 ms of slack.
    EXPECT_GE(timer.elapsed(), 790);
    EXPECT_TRUE(summary->containsGeneratedSummary());
    // Without a scripted stage left, the status shows how far the finish really got.
    EXPECT_EQ(awaitTask(client.finalizationStatus(meeting)).stage, u"saving_review"_s);
    EXPECT_EQ(backend.meeting(meeting)->lastSequences, sequences);
    EXPECT_EQ(awaitTask(client.summaryMetrics(meeting, 7)).requested_meetings, 1);
    EXPECT_EQ(awaitTask(client.getSummary(meeting)), *summary);
}

TEST_F(StandinScriptingTest, FinishAnswersWithTheScriptedSummary)
{
    // A summary text of nothing but white space must not count as generated.
    MeetingSummary blank;
    blank.summary = u"  \n\t "_s;
    // A single decision is enough to count as generated, even though the summary text stays empty.
    MeetingSummary decided;
    decided.decisions = {u"ship it"_s};
    struct Case {
        const char *name;
        std::optional<MeetingSummary> scripted;
        bool generate;
        bool generated;
    };
    // Without a scripted summary the generate flag decides the outcome. With one, the script
    // decides: the decision counts as generated although generate is false.
    const Case cases[] = {
        {"transcript only", std::nullopt, false, false},
        {"white space only", blank, false, false},
        {"a decision", decided, false, true},
        {"generated by the stand-in", std::nullopt, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case finishes a meeting of its own, so no summary from an earlier case can show up
        // in the checks.
        const QString id = backend.addMeeting();
        backend.setFinishBehaviour(FinishBehaviour{0, c.scripted});
        const MeetingSummary summary = awaitTask(client.finishMeeting(id, {}, c.generate));
        EXPECT_EQ(summary.containsGeneratedSummary(), c.generated);
        if (c.scripted) {
            EXPECT_EQ(summary, *c.scripted);
        }
        // The review reloads the summary after a rename, also of a meeting finished without one.
        EXPECT_EQ(awaitTask(client.getSummary(id)), summary);
        // The export has the summary heading only when there is generated content, so a finished
        // meeting without one must not show an empty section.
        EXPECT_EQ(awaitTask(client.exportMarkdown(id)).contains(u"## 摘要"_s), c.generated);
    }
}

TEST_F(StandinScriptingTest, DeleteAnswersAsScriptedAndTheExistenceCheckTellsTheTruth)
{
    // With applyFirst the deletion is carried out and the scripted answer then replaces the usual
    // one. Without it the scripted answer is all that happens, and the meeting stays.
    ScriptedAnswer ok = answer(200, R"({"deleted":true})");
    ok.applyFirst = true;
    // The meeting is deleted but the connection closes without an answer, so the client sees a
    // transport failure for a deletion that worked.
    ScriptedAnswer lost;
    lost.applyFirst = true;
    lost.closeWithoutAnswer = true;
    struct Case {
        const char *name;
        std::optional<ScriptedAnswer> scripted;
        // How many requests get the scripted answer; 0 goes with the case that scripts none.
        int times;
        std::optional<int> status; // of the failure; none: success or a transport failure
        bool transportFailure;
        bool existsAfter;
    };
    const Case cases[] = {
        {"default 204", std::nullopt, 0, std::nullopt, false, false},
        {"200 with a body", ok, 1, std::nullopt, false, false},
        {"404 with the exact body", answer(404, R"({"detail":"Not Found"})"), 1, 404, false, true},
        {"404 with a spaced body", answer(404, R"({"detail": "Not Found"})"), 1, 404, false, true},
        {"500 while the meeting exists", answer(500, R"({"detail":"database locked"})"), 1, 500, false, true},
        // Qt sends an idempotent request once more on a dropped connection: both answers are lost.
        {"deleted, answer lost", lost, 2, std::nullopt, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = backend.addMeeting();
        if (c.scripted)
            backend.script("DELETE", u"/meetings/*"_s, *c.scripted, c.times);
        if (c.status) {
            const auto error = errorOf<TavikClientError>(client.discardMeeting(id));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->statusCode(), *c.status);
            // The body is compared as raw bytes, so the space in one of the two 404 bodies has to
            // come through unchanged.
            EXPECT_EQ(error->body().toUtf8(), c.scripted->body);
        } else if (c.transportFailure) {
            EXPECT_TRUE(errorOf<NetworkError>(client.discardMeeting(id)));
        } else {
            awaitTask(client.discardMeeting(id));
        }
        // The client's existence check and the backend's own store must both match the
        // expectation. This matters most for the lost answer, where the failed call alone does not
        // tell whether the meeting is gone.
        EXPECT_EQ(awaitTask(client.meetingExists(id)), c.existsAfter);
        EXPECT_EQ(backend.meeting(id) != nullptr, c.existsAfter);
    }
    // The existence check reads the meeting's segments, so a failure scripted for that route
    // reaches it. It must end in an error and not in false, which would report a meeting as gone
    // when the server is merely busy.
    backend.script("GET", u"/meetings/*/segments"_s, answer(503, R"({"detail":"busy"})"));
    EXPECT_TRUE(errorOf<TavikClientError>(client.meetingExists(meeting))) << "a failing check is no answer";
}

TEST_F(StandinScriptingTest, SpeakersAndTheVoiceLibrary)
{
    // The second meeting has a speaker A as well, which shows whether a rename reaches beyond its
    // own meeting.
    const QString other = backend.addMeeting();
    const qint64 untouched = backend.addSegment(other, test::segment({.meeting_id = other, .text = u"elsewhere"_s}));
    const qint64 s1 = backend.addSegment(meeting, test::segment({.meeting_id = meeting, .text = u"one"_s}));
    const qint64 s2 = backend.addSegment(
        meeting, test::segment({.meeting_id = meeting, .speaker = u"B"_s, .text = u"two"_s, .start_ms = 1000}));
    // Finishing with a generated summary creates the citations that the rename below has to
    // update.
    awaitTask(client.finishMeeting(meeting, {}, true));

    // A swap applies to the transcript and to the summary's citations, in this meeting only.
    awaitTask(client.renameSpeakers(meeting, {{u"A"_s, u"B"_s}, {u"B"_s, u"A"_s}}));
    const std::vector<Segment> renamed = awaitTask(client.listSegments(meeting));
    EXPECT_EQ(renamed[0].speaker, u"B"_s);
    EXPECT_EQ(renamed[1].speaker, u"A"_s);
    EXPECT_EQ(awaitTask(client.getSummary(meeting)).citations.front().speaker, u"B"_s);
    EXPECT_EQ(backend.segment(untouched)->speaker, u"A"_s);

    EXPECT_EQ(awaitTask(client.updateSpeaker(s2, u"Carol"_s)).speaker, u"Carol"_s);
    // The speaker of this segment was just set by hand, and the diagnosis reports that as manual.
    EXPECT_TRUE(awaitTask(client.speakerMemoryDiagnosis(s2)).manual);
    // No voice has been remembered yet, so there is nothing to match against, and the reason says
    // so.
    EXPECT_EQ(awaitTask(client.speakerMemoryDiagnosis(s1)).decisions.front().reason,
              u"empty_or_incompatible_library"_s);

    // Without a person id this creates a new person. The second call passes the id, so its sample
    // joins the same person, who ends with 2 samples.
    awaitTask(client.rememberVoice(s1, u"Alice"_s, std::nullopt));
    std::vector<RememberedPerson> people = awaitTask(client.speakerMemoryLibrary()).people;
    ASSERT_EQ(people.size(), 1u);
    awaitTask(client.rememberVoice(s2, u"Alice"_s, people[0].id));
    awaitTask(client.renameRememberedPerson(people[0].id, u"Alicia"_s));
    people = awaitTask(client.speakerMemoryLibrary()).people;
    EXPECT_EQ(people, (std::vector<RememberedPerson>{{people[0].id, u"Alicia"_s, 2}}));
    // The same segment now finds a match, and the candidate shows the new name, so the diagnosis
    // reads the library as it is at the time of the call.
    const SpeakerMemoryDiagnosis matched = awaitTask(client.speakerMemoryDiagnosis(s1));
    EXPECT_EQ(matched.decisions.front().reason, u"matched"_s);
    EXPECT_EQ(matched.decisions.front().candidates.front().display_name, u"Alicia"_s);

    awaitTask(client.forgetPerson(people[0].id));
    EXPECT_TRUE(awaitTask(client.speakerMemoryLibrary()).people.empty());
    EXPECT_EQ(awaitTask(client.speakerMemoryDiagnosis(s1)).decisions.front().reason,
              u"empty_or_incompatible_library"_s);
    // The person is already gone, so forgetting them again is answered with 404.
    EXPECT_EQ(errorOf<TavikClientError>(client.forgetPerson(people[0].id))->statusCode(), 404);

    // Scripted failures, and an enrolment answered for someone else.
    backend.script("PATCH", u"/meetings/*/speakers"_s, answer(500, R"({"detail":"locked"})"));
    EXPECT_EQ(errorOf<TavikClientError>(client.renameSpeakers(meeting, {{u"B"_s, u"Bob"_s}}))->statusCode(), 500);
    // The scripted 500 replaces the rename instead of following it, so the name from the swap is
    // still stored.
    EXPECT_EQ(backend.segment(s1)->speaker, u"B"_s);
    backend.script("POST", u"/segments/*/speaker-memory"_s,
                   answer(200, R"({"person_id":"person-9","sample_id":"sample-9","display_name":"Mallory"})"));
    // The answer has status 200 and is valid JSON, but its display name is not the one that was
    // asked for. The client has to report that as a decoding error instead of accepting another
    // identity.
    const auto corrupted = errorOf<JsonDecodingError>(client.rememberVoice(s1, u"Alice"_s, std::nullopt));
    ASSERT_TRUE(corrupted);
    EXPECT_TRUE(corrupted->description().contains(u"Voice enrollment returned a different identity"_s));
}
