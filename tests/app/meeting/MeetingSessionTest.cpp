// A meeting's start on its own, without a view-model: a host that journals what the start asks of
// it, a scripted backend client and virtual time.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "LogCapture.h"

#include "app/meeting/MeetingSession.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "core/backend/TavikClientError.h"
#include "core/util/Clock.h"
#include "core/util/LogText.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// Wraps the error without throwing it, so a test can hand it over as a value or describe it. The
// message is fixed: two errors of the same status yield the same text, which lets the retry test
// compare descriptions instead of types.
std::exception_ptr httpError(int status)
{
    return std::make_exception_ptr(TavikClientError::httpStatus(status, u"scripted"_s));
}

QString descriptionOf(const std::exception_ptr &error)
{
    return describeError(error);
}

// One pass may resume a coroutine that posts further events, so several passes are made to let
// such chains run out. The virtual clock is not touched: whatever sleeps on it stays asleep until
// a test advances it.
void settle()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Answers the two calls that a start and its cleanup make, and writes them into the host's own
// list, so that backend calls and host steps share one order. `journal` is dereferenced unchecked
// and has to be set before the first call; FakeHost does that in its constructor.
class ScriptedClient final : public test::UnusedBackendClient {
public:
    QString meetingID = u"m-1"_s;
    QStringList *journal = nullptr;

    QCoro::Task<QString> createMeeting(QString source, QString target, CancelToken) override
    {
        *journal << u"createMeeting %1 %2"_s.arg(source, target);
        co_return QString(meetingID);
    }
    QCoro::Task<void> discardMeeting(QString id, CancelToken) override
    {
        *journal << u"discardMeeting "_s + id;
        co_return;
    }
};

// With its defaults this host lets a start run through to live; a test changes just the field it
// is about. Steps of the start go through step(), which can be told to throw, while the cleanup
// calls append to the journal directly, so a scripted failure cannot strike them as well.
class FakeHost final : public MeetingSessionHost {
public:
    MeetingPhase phase = MeetingPhase::setup;
    bool dictationActive = false;
    bool shuttingDown = false;
    bool demo = false;
    SetupExperience experience = SetupExperience::meeting;
    // The number comes back in the journal as "startSystemCapture 7" and "enterLive 7".
    std::optional<qint32> chosenApp = 7;
    QString sourceLang = u"auto"_s;
    CancelSource shutdown;
    QString meetingID;
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    // The step that throws, by its journal name.
    QString failingStep;
    // Cancels the shutdown token inside openRealtimeConnections; together with failingStep this
    // makes a start fail when the shutdown is already under way.
    bool shutDownWhileConnecting = false;
    // Empty stands for captures that stopped cleanly; a text is the failure that the notice has to
    // carry along.
    std::optional<QString> captureStopFailure;
    QStringList journal;
    QStringList errors;

    // The client keeps a bare pointer into this object, so a copied host would share the client
    // and have it write into the first host's journal.
    FakeHost() { client->journal = &journal; }

    MeetingPhase sessionPhase() const override { return phase; }
    bool isDictationActive() const override { return dictationActive; }
    bool isShuttingDown() const override { return shuttingDown; }
    bool isDemo() const override { return demo; }
    SetupExperience sessionSetupExperience() const override { return experience; }
    std::optional<qint32> chosenSystemAppID() const override { return chosenApp; }
    QString sessionSourceLang() const override { return sourceLang; }
    QString sessionTargetLang() const override { return u"zh"_s; }
    CancelToken sessionShutdownToken() const override { return shutdown.token(); }

    void showPersistentError(const QString &message) override { errors << message; }
    void reportFailure(const std::exception &error, const QString &context) override
    {
        errors << context + u"："_s + QString::fromUtf8(error.what());
    }
    void markScreenCapturePermissionRequired(const std::exception &) override { step(u"markPermission"_s); }

    QCoro::Task<void> stopPreviewCaptures() override
    {
        step(u"stopPreviewCaptures"_s);
        co_return;
    }

    void enterStarting() override
    {
        phase = MeetingPhase::starting;
        step(u"enterStarting"_s);
    }
    QCoro::Task<void> waitForSystemPreview() override
    {
        step(u"waitForSystemPreview"_s);
        co_return;
    }
    void requireScreenCaptureAccess() override { step(u"requireScreenCaptureAccess"_s); }
    QCoro::Task<void> requireMicrophoneAccess() override
    {
        step(u"requireMicrophoneAccess"_s);
        co_return;
    }
    QCoro::Task<HealthResponse> fetchStartupHealth() override
    {
        step(u"fetchStartupHealth"_s);
        co_return HealthResponse();
    }
    void acceptStartupHealth(const HealthResponse &) override { step(u"acceptStartupHealth"_s); }
    void logStartingSession() const override {}
    QCoro::Task<void> refreshChosenSystemApp() override
    {
        step(u"refreshChosenSystemApp"_s);
        co_return;
    }
    std::shared_ptr<MeetingBackendClient> sessionClient() const override { return client; }
    void storeMeetingID(QString id) override { meetingID = std::move(id); }
    const QString &sessionMeetingID() const override { return meetingID; }
    void prepareMeetingContent(const MeetingBackendClient &) override { step(u"prepareMeetingContent"_s); }
    QCoro::Task<void> openRealtimeConnections() override
    {
        // The cancel has to come before step(), which may throw: the session then meets the
        // failure with the token already cancelled.
        if (shutDownWhileConnecting)
            shutdown.cancel();
        step(u"openRealtimeConnections"_s);
        co_return;
    }
    std::function<void(const AudioChunk &)> openAudioIntake() override
    {
        step(u"openAudioIntake"_s);
        return [](const AudioChunk &) {};
    }
    void startMicrophoneCapture(std::function<void(const AudioChunk &)> onChunk) override
    {
        // An empty std::function converts to false, so this catches a start that opens the
        // microphone without anywhere to send its chunks.
        EXPECT_TRUE(onChunk);
        step(u"startMicrophoneCapture"_s);
    }
    QCoro::Task<CaptureApp> startSystemCapture(qint32 appID, std::function<void(const AudioChunk &)>) override
    {
        step(u"startSystemCapture %1"_s.arg(appID));
        // Echoes the requested ID, so the number in the enterLive entry shows that the application
        // returned here is the one passed on.
        CaptureApp app;
        app.id = appID;
        co_return app;
    }
    void requireCapturesRunning() const override {}
    void enterLive(const CaptureApp &captured, quint64) override
    {
        phase = MeetingPhase::live;
        journal << u"enterLive %1"_s.arg(captured.id);
    }

    std::unique_ptr<MeetingAudioRecorder> closeAudioIntake() override
    {
        journal << u"closeAudioIntake"_s;
        // No recorder is handed back, so the cleanup has to cope with a start that has no
        // recording.
        return nullptr;
    }
    QCoro::Task<std::optional<QString>> stopCapturesDescribingFailure() override
    {
        journal << u"stopCaptures"_s;
        co_return captureStopFailure;
    }
    QCoro::Task<void> closeRealtimeConnections() override
    {
        journal << u"closeRealtimeConnections"_s;
        co_return;
    }
    // Leaves no journal entry; tests see it through the phase, the cleared meeting ID and the
    // message in `errors`.
    void leaveFailedStart(const QString &message) override
    {
        phase = MeetingPhase::setup;
        meetingID.clear();
        errors << message;
    }
    QCoro::Task<void> restartPreviews() override
    {
        journal << u"restartPreviews"_s;
        co_return;
    }

private:
    void step(const QString &name) const
    {
        // Journaled before the throw, so a failing step still appears and a test can look at what
        // follows it.
        const_cast<FakeHost *>(this)->journal << name;
        // Matches by prefix, so "startSystemCapture" also hits "startSystemCapture 7". The second
        // condition is needed because every string starts with the empty one: without it, the
        // default would fail the first step.
        if (name.startsWith(failingStep) && !failingStep.isEmpty())
            throw std::runtime_error("failed: " + name.toStdString());
    }
};

class MeetingSessionTest : public ::testing::Test {
protected:
    // The capture is not cleared between runs, so within one test the count covers all retries so
    // far.
    QStringList retryLines() const { return log.lines().filter(u"startup transient failure; retry scheduled"_s); }

    test::LogCapture log;
    VirtualClock clock;
    FakeHost host;
    // Built from the host and the clock, so it is declared after them and destroyed before them.
    MeetingSession session{host, clock};
};

TEST_F(MeetingSessionTest, AStartRunsItsStepsInOrderToLive)
{
    test::awaitTask(session.start());
    EXPECT_EQ(host.phase, MeetingPhase::live);
    EXPECT_EQ(host.meetingID, u"m-1"_s);
    // Comparing the whole list also catches extra, missing or swapped steps. Both access checks
    // come before createMeeting, so a refused permission leaves no meeting to discard on the
    // server.
    EXPECT_EQ(host.journal,
              (QStringList{u"enterStarting"_s, u"waitForSystemPreview"_s, u"requireScreenCaptureAccess"_s,
                           u"fetchStartupHealth"_s, u"acceptStartupHealth"_s, u"requireMicrophoneAccess"_s,
                           u"stopPreviewCaptures"_s, u"refreshChosenSystemApp"_s, u"createMeeting auto zh"_s,
                           u"prepareMeetingContent"_s, u"openRealtimeConnections"_s, u"openAudioIntake"_s,
                           u"startMicrophoneCapture"_s, u"startSystemCapture 7"_s, u"enterLive 7"_s}));
    EXPECT_TRUE(host.errors.isEmpty());
}

// Each case departs in one point from a host that would otherwise start. The first four are
// refused silently, the last two with a notice telling the user what to choose.
TEST_F(MeetingSessionTest, TheGuardAndTheStartScreensChoicesRefuseBeforeAnyStep)
{
    struct Case {
        const char *name;
        std::function<void(FakeHost &)> arrange;
        QStringList errors;
    };
    const Case cases[] = {
        {"not in setup", [](FakeHost &h) { h.phase = MeetingPhase::review; }, {}},
        {"dictating", [](FakeHost &h) { h.dictationActive = true; }, {}},
        {"shutting down", [](FakeHost &h) { h.shuttingDown = true; }, {}},
        {"demo", [](FakeHost &h) { h.demo = true; }, {}},
        {"no application", [](FakeHost &h) { h.chosenApp.reset(); }, {u"请选择会议应用后再开始"_s}},
        {"unsupported language", [](FakeHost &h) { h.sourceLang = u"xx-unknown"_s; }, {u"请选择支持的源语言后再开始"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        c.arrange(fresh);
        // Read after arrange(), because the first case itself moves the phase to review, and a
        // refusal must leave it there.
        const MeetingPhase before = fresh.phase;
        MeetingSession refusing(fresh, clock);
        test::awaitTask(refusing.start());
        EXPECT_TRUE(fresh.journal.isEmpty()) << fresh.journal.join(u", "_s).toStdString();
        EXPECT_EQ(fresh.errors, c.errors);
        EXPECT_EQ(fresh.phase, before);
    }
}

// A dictation starts through its own gate: a meeting start while dictation is chosen does nothing.
TEST_F(MeetingSessionTest, NoMeetingStartsWhileDictationIsChosen)
{
    host.experience = SetupExperience::dictation;
    test::awaitTask(session.start());
    EXPECT_TRUE(host.journal.isEmpty()) << host.journal.join(u", "_s).toStdString();
    EXPECT_EQ(host.phase, MeetingPhase::setup);
}

// A start that fails after its meeting was created: the captures and channels stop, the meeting is
// discarded on the server, one notice names every failure, and the start screen's previews return.
TEST_F(MeetingSessionTest, AFailedStartCleansUpAndReturnsToSetup)
{
    host.failingStep = u"startSystemCapture"_s;
    host.captureStopFailure = u"设备已拔出"_s;
    test::awaitTask(session.start());
    EXPECT_EQ(host.phase, MeetingPhase::setup);
    EXPECT_EQ(host.meetingID, QString());
    // Cuts the journal just behind the failed step, leaving only what the cleanup did and in which
    // order.
    const QStringList tail = host.journal.mid(host.journal.indexOf(u"startSystemCapture 7"_s) + 1);
    EXPECT_EQ(tail, (QStringList{u"markPermission"_s, u"closeAudioIntake"_s, u"stopCaptures"_s,
                                 u"closeRealtimeConnections"_s, u"discardMeeting m-1"_s, u"restartPreviews"_s}));
    // A single entry: the start's failure and the captures' failure to stop are joined into one
    // message rather than shown one after the other.
    EXPECT_EQ(host.errors, QStringList{u"启动失败：failed: startSystemCapture 7；清理采集失败：设备已拔出"_s});
}

TEST_F(MeetingSessionTest, AStartEndedByTheShutdownLeavesTheChannelsAndPreviewsToIt)
{
    host.failingStep = u"openRealtimeConnections"_s;
    host.shutDownWhileConnecting = true;
    test::awaitTask(session.start());
    EXPECT_EQ(host.phase, MeetingPhase::setup);
    EXPECT_FALSE(host.journal.contains(u"closeRealtimeConnections"_s));
    EXPECT_FALSE(host.journal.contains(u"restartPreviews"_s));
    // The meeting was created before the connections were opened, so it is still discarded even
    // though the shutdown token is cancelled by then.
    EXPECT_TRUE(host.journal.contains(u"discardMeeting m-1"_s));
}

TEST_F(MeetingSessionTest, TheRetryGivesUpAfterSixAttemptsAtOnceOnAPermanentErrorAndOnACancel)
{
    struct Outcome {
        int attempts = 0;
        QString error;
    };
    // `failure` gets the attempt's number, counted from 1, and returns the error to throw, or null
    // to let that attempt succeed.
    const auto run = [&](std::function<std::exception_ptr(int)> failure, CancelSource *cancel = nullptr,
                         std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
        Outcome outcome;
        auto retrying = session.retryStartupStep(
            u"realtime_connections"_s,
            [&outcome, failure]() -> QCoro::Task<void> {
                ++outcome.attempts;
                if (std::exception_ptr error = failure(outcome.attempts))
                    std::rethrow_exception(error);
                co_return;
            },
            cancel ? cancel->token() : CancelToken());
        // 40 rounds of 500 ms make 20 s of virtual time. The five waits add up to 500 + 1000 +
        // 2000 + 4000 + 8000 = 15500 ms, or 31 rounds, so the rest would expose a seventh attempt.
        for (int i = 0; i < 40; ++i) {
            settle();
            // Only the first round differs: 100 ms pass, less than the first wait of 500 ms, so
            // the cancel lands in the middle of that wait. The later rounds go on as usual and
            // would reveal a retry made despite it.
            if (cancel && cancelAfter && i == 0) {
                clock.advance(*cancelAfter);
                cancel->cancel();
            } else {
                clock.advance(500ms);
            }
        }
        // An error that ended the retries is rethrown when the task is awaited, so it is collected
        // here after the clock has run.
        try {
            test::awaitTask(std::move(retrying));
        } catch (const std::exception &error) {
            outcome.error = describeError(error);
        }
        return outcome;
    };

    // The sixth failure is the one the caller gets.
    const Outcome exhausted = run([](int attempt) { return httpError(attempt == 6 ? 504 : 503); });
    EXPECT_EQ(exhausted.attempts, 6);
    EXPECT_EQ(exhausted.error, descriptionOf(httpError(504)));
    QStringList delays;
    // Takes what follows "delay_ms=" up to the next space: "delay_ms=500 x" gives "500".
    for (const QString &line : retryLines())
        delays << line.section(u"delay_ms="_s, 1).section(u' ', 0, 0);
    // Six attempts have five waits between them, each double the one before; none follows the last
    // failure.
    EXPECT_EQ(delays, (QStringList{u"500"_s, u"1000"_s, u"2000"_s, u"4000"_s, u"8000"_s}));

    const Outcome permanent = run([](int) { return httpError(401); });
    EXPECT_EQ(permanent.attempts, 1);
    EXPECT_EQ(permanent.error, descriptionOf(httpError(401)));
    // Still the five lines of the first run: the 401 scheduled no retry.
    EXPECT_EQ(retryLines().size(), 5);

    CancelSource cancel;
    // A 503 is retried in the first run, so the single attempt here is due to the cancel, and the
    // caller gets the cancellation instead of the 503.
    const Outcome cancelled = run([](int) { return httpError(503); }, &cancel, 100ms);
    EXPECT_EQ(cancelled.attempts, 1);
    EXPECT_EQ(cancelled.error, CancelledError().description());
}


} // namespace
