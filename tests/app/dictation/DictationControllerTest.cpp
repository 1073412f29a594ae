/*
 * Drives the dictation controller through whole sessions with a fake microphone, service, paste
 * target and panels, and with a virtual clock where time matters. A test puts service messages in
 * the queue, hands chunks to the microphone's callback and lets the event loop run; then it reads
 * the phase, the messages sent, and the calls the panels and the delivery recorded. Gates and hold
 * flags stop the fakes at a chosen point, so that a stop, a cancel or a second start can fall
 * between two steps. A task kept in a variable is one that cannot finish until the test releases
 * it, cancels it or lets its time run out.
 */
#include "DictationControllerFixture.h"

#include "app/dictation/DictationError.h"

#include "app/demo/UIPreviewDictation.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;
using ServiceState = DictationController::ServiceState;

namespace {

// The microphone gives up its tail only when it is stopped, so stop() has to send that last piece
// before "finish". Three chunks, the tail and "finish" make the five messages.
TEST_F(DictationControllerTest, ChunksLeaveInOrderAndStopSendsFinishLast)
{
    startRecording();
    for (qint64 seq = 1; seq <= 3; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    // Lets the first three chunks leave before the stop, so this test covers the ordinary path and
    // not a backlog.
    settle();
    fixture.mic->tail = dictationChunk(4, 1000, 640);
    awaitTask(fixture.controller->stop());
    const QList<QJsonObject> sent = sentMessages();
    ASSERT_EQ(sent.size(), 5);
    for (qint64 seq = 1; seq <= 4; ++seq) {
        EXPECT_EQ(sent[seq - 1].value(u"seq"_s).toInteger(), seq);
        EXPECT_EQ(sent[seq - 1].value(u"type"_s).toString(), u"audio"_s);
    }
    // The tail's 640 bytes arrive as 640: a last piece is sent at its own size, neither padded nor
    // dropped.
    EXPECT_EQ(QByteArray::fromBase64(sent[3].value(u"pcm16"_s).toString().toLatin1()).size(), 640);
    // Compared as bytes, so the closing message may carry no other field.
    EXPECT_EQ(network.state->sent.back(), R"({"type":"finish"})");
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
}

// With no chunk and no tail there is nothing to send, yet the service must still be told that the
// audio has ended, or it would have no "finish" to answer.
TEST_F(DictationControllerTest, StopBeforeAnyChunkSendsFinishAfterNoFrames)
{
    startRecording();
    LogCapture log;
    awaitTask(fixture.controller->stop());
    EXPECT_EQ(network.state->sent, QList<QByteArray>{R"({"type":"finish"})"});
    EXPECT_TRUE(log.contains(u"dictation capture stopped sent_frames=0"_s));
}

// Here the service ends the recording, not the user: its "processing" has to close the microphone
// and still bring out "finish", without any call to stop().
TEST_F(DictationControllerTest, ProcessingWhileRecordingStopsTheCaptureAndFinishes)
{
    startRecording();
    for (qint64 seq = 1; seq <= 10; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    network.push(serviceMessage({{u"type"_s, u"processing"_s}}));
    settle();
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    // Ten chunks and one "finish": the audio that was already captured is not lost when the
    // service ends the recording.
    ASSERT_EQ(network.state->sent.size(), 11);
    EXPECT_EQ(network.state->sent.back(), R"({"type":"finish"})");
    network.push(finalEvent(0, u"好。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready);
    EXPECT_EQ(fixture.controller->polished(), u"好。"_s);
}

// A cancel is no failure: it leaves no error and opens no draft window, even though the start it
// interrupts is still under way.
TEST_F(DictationControllerTest, CancelDuringTheHandshakeEndsQuietly)
{
    network.state->holdOpen = true;
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    fixture.controller->cancel();
    // The phase is read only after the interrupted start has returned, so a late failure written
    // by that start would show up here.
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::idle);
    EXPECT_FALSE(fixture.controller->errorMessage());
    EXPECT_FALSE(fixture.panels->calls.contains(u"draft"_s));
    // Both the cancel and the end of the start could close the connection; exactly one close may
    // come of it.
    EXPECT_EQ(network.state->closes, 1);
}

// Two health checks overlap and the older one ends last. Its result is out of date by then and
// must not replace what the newer one wrote.
TEST_F(DictationControllerTest, OnlyTheLaterOfTwoProbesWrites)
{
    Wake gate;
    network.state->healthGate = &gate;
    auto first = fixture.controller->checkServiceHealth();
    network.healthBody({}, 503);
    awaitTask(fixture.controller->checkServiceHealth());
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::unavailable);
    // Only now can the older check go on, after the newer one has set the state to unavailable;
    // state and message must stay as they are.
    gate.wake();
    awaitTask(std::move(first));
    EXPECT_EQ(fixture.controller->serviceState(), ServiceState::unavailable);
    EXPECT_EQ(fixture.controller->serviceStateMessage(), u"听写服务健康检查失败（HTTP 503）"_s);
}

// No "ready" is queued, so the start gets no further than waiting for the service. The clock moves
// to 59 s, where the phase must still be connecting, and then to 60 s, where the start fails; the
// two steps pin the limit from both sides.
TEST_F(DictationControllerTest, TheHandshakeAndFirstMessageAreBoundedBySixtySeconds)
{
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    clock.advance(std::chrono::seconds(59));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::connecting);
    clock.advance(std::chrono::seconds(1));
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), DictationError::serviceUnresponsive().description());
}

TEST_F(DictationControllerTest, AFinalThatNeverComesEndsThirtySecondsAfterTheFinishWithTheTextKept)
{
    startRecording();
    network.push(draft(1, u"a"_s, u""_s));
    network.push(segment(1, u"已整理。"_s));
    // The later draft carries the committed text along with new raw words. The text offered at the
    // end is the two joined, 已整理。 and 还在说; the raw "a" of the first draft is gone from it.
    network.push(draft(2, u"还在说"_s, u"已整理。"_s));
    settle();
    awaitTask(fixture.controller->stop());
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::processing);
    // Shows that "finish" has left, so the wait that follows is for the final alone.
    ASSERT_EQ(sentMessages().last().value(u"type"_s), u"finish"_s);
    clock.advance(std::chrono::seconds(29));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    // This wording offers the text for copying because there is some; when nothing can be
    // recovered, the message ends without that offer.
    EXPECT_EQ(fixture.controller->errorMessageText(),
              u"听写服务 30 秒内没有返回最终结果，听写已停止；可复制尚未提交的文字。"_s);
    EXPECT_TRUE(fixture.panels->calls.contains(u"draft"_s));
    EXPECT_EQ(fixture.controller->recoveryText(), u"已整理。还在说"_s);
}

// A service that stops reading: the audio and "finish" never leave, and the bound still runs
// from the user's stop.
TEST_F(DictationControllerTest, TheThirtySecondsRunFromTheStopEvenWhenNothingLeaves)
{
    startRecording();
    fixture.mic->chunk(dictationChunk(1));
    settle();
    // Set only after the first chunk has had its chance to leave, so the tail and "finish" are
    // what gets stuck.
    network.state->holdSends = true;
    fixture.mic->tail = dictationChunk(2, 1000, 640);
    // Not awaited here, because its sends are held; the task is collected once the limit has ended
    // the dictation.
    auto stopping = fixture.controller->stop();
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(29));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(1));
    settle();
    awaitTask(std::move(stopping));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    // Nothing came back: the window has no words to offer.
    EXPECT_EQ(fixture.controller->recoveryText(), QString());
    EXPECT_EQ(fixture.controller->errorMessageText(), u"听写服务 30 秒内没有返回最终结果，听写已停止。"_s);
    EXPECT_TRUE(network.state->closed);
}

// The microphone is heard from the press: what it captures while the service is checked and the
// stream opens leaves first, in order, then the rest.
TEST_F(DictationControllerTest, AudioFromThePressLeavesFirstAndInOrder)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    // Queued ahead of time, so the stream finds its "ready" as soon as it opens and only the
    // health check holds up the start.
    network.push(ready());
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    ASSERT_TRUE(fixture.mic->running);
    for (qint64 seq = 1; seq <= 3; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    // The chunks were taken while the health check was still open, so they must be waiting inside
    // the controller; the same three are expected first in the list below.
    EXPECT_TRUE(network.state->sent.isEmpty());
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    ASSERT_EQ(fixture.controller->phase(), Phase::recording) << fixture.controller->errorMessageText().toStdString();
    fixture.mic->chunk(dictationChunk(4));
    settle();
    awaitTask(fixture.controller->stop());
    const QList<QJsonObject> sent = sentMessages();
    ASSERT_EQ(sent.size(), 5);
    for (qint64 seq = 1; seq <= 4; ++seq)
        EXPECT_EQ(sent[seq - 1].value(u"seq"_s).toInteger(), seq);
    EXPECT_EQ(sent.back().value(u"type"_s).toString(), u"finish"_s);
}

// Audio waits for the service only so long: ten seconds of it, then the dictation ends.
TEST_F(DictationControllerTest, AudioWaitingForTheServiceIsBounded)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_TRUE(fixture.mic->running);
    // The virtual clock stands still, so it is the amount of audio that ends the dictation and not
    // the time. The loop looks at the microphone before each chunk, because its callback may be
    // gone once the controller has closed it.
    for (qint64 seq = 1; seq <= 51 && fixture.mic->running; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), DictationError::serviceUnresponsive().description());
    EXPECT_FALSE(fixture.mic->running);
    // The start is still waiting at the gate; it must return and leave the failed phase as it is.
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    // The dictation ended during the health check, so even the late answer may not lead to a
    // stream being opened.
    EXPECT_EQ(network.state->sockets, 0);
}

// A stop while the service is still checked and the stream opens ends the recording at once; what
// was heard leaves once the service is ready, and "finish" after it.
TEST_F(DictationControllerTest, AStopWhileConnectingEndsTheRecordingAndTheAudioWaitsForTheService)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    network.push(ready());
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    for (qint64 seq = 1; seq <= 3; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    fixture.mic->tail = dictationChunk(4, 1000, 640);
    // The stop completes although the service is not ready: it closes the microphone and moves to
    // processing, while the audio, tail included, stays queued.
    awaitTask(fixture.controller->stop());
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    EXPECT_TRUE(network.state->sent.isEmpty());

    // Ready 29 s after the stop: still within the bound.
    clock.advance(std::chrono::seconds(29));
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    settle();
    // The backlog comes out as chunks 1 to 3, then the tail as 4, then "finish", although the stop
    // came before the stream was open.
    const QList<QJsonObject> sent = sentMessages();
    ASSERT_EQ(sent.size(), 5);
    for (qint64 seq = 1; seq <= 4; ++seq)
        EXPECT_EQ(sent[seq - 1].value(u"seq"_s).toInteger(), seq);
    EXPECT_EQ(sent.back().value(u"type"_s).toString(), u"finish"_s);
    network.push(finalEvent(0, u"听到了。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready) << fixture.controller->errorMessageText().toStdString();
    EXPECT_EQ(fixture.controller->polished(), u"听到了。"_s);
}

// A service that never gets ready ends the dictation 30 s after the stop, and says who did not answer.
TEST_F(DictationControllerTest, AStopWhileConnectingToAServiceThatNeverAnswersEndsThirtySecondsLater)
{
    // The health check is free to answer here; it is the opening of the stream that never
    // completes.
    network.state->holdOpen = true;
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::connecting);
    for (qint64 seq = 1; seq <= 3; ++seq)
        fixture.mic->chunk(dictationChunk(seq));
    awaitTask(fixture.controller->stop());
    EXPECT_FALSE(fixture.mic->running);
    // Longer than the ten seconds of audio a dictation may hold back.
    clock.advance(std::chrono::seconds(29));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::processing);
    clock.advance(std::chrono::seconds(1));
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    // Not the sentence about a missing final result: the service never got as far as "ready", so
    // the message says that it did not respond.
    EXPECT_EQ(fixture.controller->errorMessageText(), u"听写服务没有响应，听写已停止。"_s);
    EXPECT_TRUE(fixture.panels->calls.contains(u"draft"_s));
}

// The final arrives with neither a stop nor a "processing" before it, and must close the
// microphone by itself.
TEST_F(DictationControllerTest, AFinalWhileRecordingStopsTheMicrophone)
{
    startRecording();
    ASSERT_TRUE(fixture.mic->running);
    network.push(finalEvent(0, u"完。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready);
    EXPECT_FALSE(fixture.mic->running);
}

// A service that answers "ready" and its final at once: the dictation ends there, with the
// microphone closed and nothing more sent or read.
TEST_F(DictationControllerTest, AFinalRightAfterReadyEndsTheDictationWithTheMicrophoneClosed)
{
    network.push(ready());
    network.push(finalEvent(0, u"完。"_s));
    awaitTask(fixture.controller->start(u"fake-mic"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready) << fixture.controller->errorMessageText().toStdString();
    EXPECT_FALSE(fixture.mic->running);
    EXPECT_TRUE(network.state->closed);
    // The callback may have been cleared by now, and calling an empty one would fail. If it is
    // still set, a late chunk must be ignored.
    if (fixture.mic->chunk)
        fixture.mic->chunk(dictationChunk(1));
    settle();
    EXPECT_TRUE(network.state->sent.isEmpty());
    EXPECT_EQ(fixture.controller->phase(), Phase::ready);
}

// A cancel while the final is being pasted, and a new start at once: the first dictation's end
// leaves the second alone.
TEST_F(DictationControllerTest, ACancelDuringTheFinalsPasteLeavesTheNextDictationRecording)
{
    startRecording();
    // Keeps the paste of the final unfinished, so the first dictation is still winding up when the
    // cancel and the new start come.
    fixture.delivery->holdCommits = true;
    network.push(finalEvent(0, u"第一次。"_s));
    settle();
    ASSERT_TRUE(fixture.delivery->calls.contains(u"commit"_s));
    fixture.controller->cancel();
    startRecording();
    // Both records are emptied once the second dictation is running, so whatever appears in them
    // later comes from the first one's end or wrongly from the second.
    fixture.panels->calls.clear();
    fixture.delivery->calls.clear();
    fixture.delivery->holdCommits = false;
    // The held paste resumes through the event loop, so the test waits until none is held before
    // it looks for traces of it.
    ASSERT_TRUE(waitUntil([&] { return fixture.delivery->holdCommitsHeld == 0; }));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::recording);
    EXPECT_TRUE(fixture.mic->running);
    EXPECT_FALSE(fixture.delivery->calls.contains(u"clear"_s));
    EXPECT_FALSE(fixture.panels->calls.contains(u"hide status"_s));
    EXPECT_FALSE(fixture.panels->calls.contains(u"close draft"_s));
}

// What was pasted is never pasted again, the draft window offers only what was not, and the next
// dictation begins with nothing pasted.
TEST_F(DictationControllerTest, TheLedgerKeepsWhatWasPastedForOneDictation)
{
    startRecording();
    network.push(draft(1, u"a"_s, u""_s));
    network.push(segment(1, u"第一句。"_s));
    settle();
    ASSERT_TRUE(fixture.delivery->scheduled);
    // The fake only notes the scheduled paste, so the test carries it out itself. From then on
    // 第一句。 counts as pasted.
    awaitTask(fixture.delivery->commitAvailable(*fixture.delivery->scheduled));
    network.push(finalEvent(1, u"第一句。第二句。"_s));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::ready) << fixture.controller->errorMessageText().toStdString();
    // The final repeats the whole text, 第一句。第二句。; the part already pasted is taken off the front
    // and only 第二句。 is added.
    EXPECT_EQ(fixture.delivery->pasted, (QStringList{u"第一句。"_s, u"第二句。"_s}));

    startRecording();
    // Revisions start at 1 again. If the ledger or the last revision survived from the first
    // dictation, this text could be taken for old.
    network.push(draft(1, u"b"_s, u""_s));
    network.push(segment(1, u"另一段。"_s));
    settle();
    ASSERT_TRUE(fixture.delivery->scheduled) << fixture.controller->errorMessageText().toStdString();
    awaitTask(fixture.delivery->commitAvailable(*fixture.delivery->scheduled));
    network.push(draft(2, u"还在说"_s, u"另一段。"_s));
    network.push(serviceMessage({{u"type"_s, u"error"_s}}));
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::failed);
    // The error message carries no text of its own, so the general wording stands in for it after
    // the prefix, and the phrase appears twice.
    EXPECT_EQ(fixture.controller->errorMessageText(), u"听写服务失败：听写服务失败"_s);
    // The fake's list runs on over both dictations, so it shows that the failure pasted nothing
    // more.
    EXPECT_EQ(fixture.delivery->pasted, (QStringList{u"第一句。"_s, u"第二句。"_s, u"另一段。"_s}));
    // The committed 另一段。 has already been pasted and is left out; only the raw words of the last
    // draft are offered.
    EXPECT_EQ(fixture.controller->recoveryText(), u"还在说"_s);
    EXPECT_EQ(fixture.controller->issuedPrefix(), u"另一段。"_s);
}

// The change of target is noticed when audio comes in: the flag is set first, and the next chunk
// ends the dictation with the reason the delivery gives.
TEST_F(DictationControllerTest, AChangedTargetFailsAtTheNextChunk)
{
    startRecording();
    fixture.delivery->targetChanged = true;
    fixture.mic->chunk(dictationChunk(1));
    settle();
    EXPECT_EQ(fixture.controller->phase(), Phase::failed);
    EXPECT_EQ(fixture.controller->errorMessageText(), u"the application in front changed"_s);
}

TEST_F(DictationControllerTest, ShutdownCancelsAndAStartAfterAFailureClosesTheDraftWindow)
{
    startRecording();
    network.push(serviceMessage({{u"type"_s, u"error"_s}}));
    settle();
    ASSERT_EQ(fixture.controller->phase(), Phase::failed);
    // Drops the calls made by the failure, so the first two entries below belong to the new start.
    fixture.panels->calls.clear();
    network.push(ready());
    awaitTask(fixture.controller->start(u"fake-mic"_s));
    // The order matters: the old draft window closes before the status panel appears, so the two
    // are not shown together.
    EXPECT_EQ(fixture.panels->calls.mid(0, 2), (QStringList{u"close draft"_s, u"status"_s}));
    EXPECT_EQ(fixture.controller->phase(), Phase::recording);
    LogCapture log;
    fixture.controller->shutdown();
    // Read straight after the call, without running the event loop: shutdown must have reached
    // idle by the time it returns.
    EXPECT_EQ(fixture.controller->phase(), Phase::idle);
    EXPECT_TRUE(log.contains(u"dictation session cancelled"_s));
}

// A status panel never shown before holds the main thread while it makes its first frame: it
// comes once the health request is on its way, whose answer it would otherwise hold up.
TEST_F(DictationControllerTest, TheStatusPanelShowsOnceTheHealthRequestIsOut)
{
    Wake healthGate;
    network.state->healthGate = &healthGate;
    // Starts at -1, so a panel that is never shown cannot be mistaken for one shown before any
    // request went out.
    qsizetype requestsAtShow = -1;
    // Counts at the moment of showing. A look afterwards could not tell which of the two came
    // first.
    fixture.panels->onStatus = [&] { requestsAtShow = network.state->requests.size(); };
    network.push(ready());
    auto starting = fixture.controller->start(u"fake-mic"_s);
    settle();
    EXPECT_EQ(requestsAtShow, 1);
    EXPECT_EQ(fixture.controller->phase(), Phase::connecting);
    healthGate.wakeLater();
    awaitTask(std::move(starting));
    EXPECT_EQ(fixture.controller->phase(), Phase::recording) << fixture.controller->errorMessageText().toStdString();
}

// With the demo's probe a health check leaves the state at checking and sends nothing. The same
// controller is given a preferences file with an old server address, which it has to remove.
TEST(DictationControllerSetupTest, DemoLeavesTheServiceCheckingAndObsoleteOriginIsRemoved)
{
    FakeDictationNetwork network;
    DictationFixture fixture({network.factory()});
    QTemporaryDir dir;
    {
        // The inner scope ends this object before the controller is made; QSettings writes its
        // pending changes to the file when it is destroyed.
        QSettings stored(dir.filePath(u"prefs.conf"_s), QSettings::IniFormat);
        stored.setValue(u"dictation.serverURL"_s, u"http://old.example"_s);
    }
    // Must exist before the controller, or a removal logged during construction would be missed.
    LogCapture log;
    DictationControllerParts parts;
    parts.microphone = std::make_unique<FakeMicCaptureSource>();
    parts.preferencesPath = dir.filePath(u"prefs.conf"_s);
    // The fake network is connected all the same, so a request sent by mistake would be recorded
    // and seen below.
    parts.transport = network.factory();
    parts.probe = std::make_unique<UIPreviewDictationProbe>(fixture.settings);
    DictationController controller(fixture.settings, std::move(parts));
    awaitTask(controller.checkServiceHealth());
    EXPECT_EQ(controller.serviceState(), ServiceState::checking);
    EXPECT_TRUE(network.state->requests.isEmpty());
    EXPECT_FALSE(QSettings(dir.filePath(u"prefs.conf"_s), QSettings::IniFormat).contains(u"dictation.serverURL"_s));
    EXPECT_TRUE(log.contains(u"removed obsolete independent dictation origin preference"_s));
}

} // namespace
