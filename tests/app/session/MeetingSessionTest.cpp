// A meeting's start without a view-model: the collaborators it drives, real, over scripted captures
// and a scripted backend client; a host that journals what the start asks of the model's own state;
// virtual time.
#include "AwaitTask.h"
#include "FakeCaptureSources.h"
#include "FakeRealtimeBackend.h"
#include "LogCapture.h"
#include "RecordingTransportDelegate.h"
#include "StandinBackend.h"

#include "app/capture/CapturePermissions.h"
#include "app/connection/BackendHealthMonitor.h"
#include "app/live/LiveSessionControls.h"
#include "app/meeting/MeetingCaptureIntake.h"
#include "app/meeting/MeetingContent.h"
#include "app/meeting/MeetingTransport.h"
#include "app/notice/NoticeBoard.h"
#include "app/recording/MeetingAudioRecorder.h"
#include "app/session/MeetingSession.h"
#include "app/setup/SetupCaptures.h"
#include "core/backend/TavikClientError.h"
#include "core/util/Clock.h"
#include "core/util/Json.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// Returns the error as a pointer so that a script can hold it and throw it later from inside a
// coroutine.
std::exception_ptr httpError(int status)
{
    return std::make_exception_ptr(TavikClientError::httpStatus(status, u"scripted"_s));
}

// Handling one event may post the next, so a single pass could leave a resumed coroutine halfway.
// Eight rounds are a fixed bound, with no real waiting: a step that needs more would look
// unfinished to the tests.
void settle()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Journals each scripted call and completes without suspending, so the order of journal lines is
// the order of the calls. Calls not scripted here fall to the base class.
class ScriptedClient final : public test::UnusedBackendClient {
public:
    explicit ScriptedClient(QStringList &journal) : journal(journal) {}

    QCoro::Task<HealthResponse> health(CancelToken) override
    {
        journal << u"health"_s;
        // The body goes through the real JSON decoder, so the health answer has the shape the
        // application would parse.
        co_return json::decode<HealthResponse>(QJsonDocument(standin::StandinBackend::defaultHealthBody()).toJson());
    }
    QCoro::Task<QString> createMeeting(QString source, QString target, CancelToken) override
    {
        journal << u"createMeeting %1 %2"_s.arg(source, target);
        co_return QString(meetingID);
    }
    QCoro::Task<void> discardMeeting(QString id, CancelToken) override
    {
        journal << u"discardMeeting "_s + id;
        co_return;
    }

    // Refers to the host's list, so the client must not be used after the host is gone.
    QStringList &journal;
    QString meetingID = u"m-1"_s;
};

// The model's own state: the guard, the languages, the phase and the meeting.
class FakeHost final : public MeetingSessionHost {
public:
    StartGuard startGuard() const override
    {
        // The phase is overlaid on a copy, so a test sets the flags in guard and the phase through
        // state, and the two cannot disagree. A phase written into guard itself has no effect.
        StartGuard current = guard;
        current.phase = state.phase();
        return current;
    }
    Languages sessionLanguages() const override { return {sourceLang, u"zh"_s}; }
    CancelToken sessionShutdownToken() const override { return shutdown.token(); }
    QString describeConnectionForLog() const override { return u"server=scripted route=direct"_s; }
    void enterStarting() override
    {
        state.setPhase(MeetingPhase::starting);
        journal << u"enterStarting"_s;
    }
    void beginMeeting(QString id) override
    {
        state.setMeetingID(id);
        journal << u"beginMeeting "_s + id;
    }
    void prepareMeetingContent(const MeetingBackendClient &) override { journal << u"prepareMeetingContent"_s; }
    QCoro::Task<void> openRealtimeConnections() override
    {
        journal << u"openRealtimeConnections"_s;
        // The shutdown is signalled before the failure is thrown, so whoever handles the error
        // already sees the token cancelled. The two switches are independent: without
        // connectFailure the step succeeds even though the token is cancelled.
        if (shutDownWhileConnecting)
            shutdown.cancel();
        if (connectFailure)
            std::rethrow_exception(connectFailure);
        co_return;
    }
    void enterLive() override
    {
        state.setPhase(MeetingPhase::live);
        journal << u"enterLive"_s;
    }
    void leaveFailedStart(const QString &message) override
    {
        // Clearing both the phase and the meeting is what lets a test tell a finished cleanup from
        // an interrupted one.
        state.setPhase(MeetingPhase::setup);
        state.setMeetingID(QString());
        errors << message;
        journal << u"leaveFailedStart"_s;
    }

    // The guard's phase is the state's.
    StartGuard guard;
    // The phase and the meeting, which the captures read too.
    MeetingState state;
    QString sourceLang = u"auto"_s;
    CancelSource shutdown;
    bool shutDownWhileConnecting = false;
    std::exception_ptr connectFailure;
    QStringList journal;
    QStringList errors;
    // Members are initialised in the order of declaration, so this has to stay below journal,
    // which it binds to.
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>(journal);
};

// The captures' host, the banner's and the dictation, which never runs.
class CapturesHost final : public SetupCapturesHost, public NoticeBoardHost, public DictationActivity {
public:
    void reportCaptureFailure(const std::exception &, const QString &) override {}
    void meetingCaptureFailed(const QString &message) override { meetingFailures << message; }
    bool hasOutstandingMeetingIssue() const override { return false; }
    bool isActive() const override { return false; }

    QStringList meetingFailures;
};

// Supplies a valid configuration so that the monitor has something to hand to its client factory.
// The rig's factory ignores it and returns the scripted client.
class LoopbackConnection final : public BackendConnectionSource {
public:
    bool isAwaitingCredentials() const override { return false; }
    BackendConnectionConfiguration connectionConfiguration() const override
    {
        return BackendConnectionConfiguration::make(u"http://127.0.0.1:7001"_s, QString(), BackendNetworkRoute::direct);
    }
    QString serverAddressForLog() const override { return u"http://127.0.0.1:7001"_s; }
};

// Builds a state apart from the host's, so it stays at starting with m-1 whatever the session does
// to the real one.
MeetingState startingMeeting()
{
    MeetingState state;
    state.setPhase(MeetingPhase::starting);
    state.setMeetingID(u"m-1"_s);
    return state;
}

// Reports the default pin as not yet applied and ignores the mark, so the controls get the same
// answer however often they ask.
class ControlsHost final : public LiveSessionControlsHost, public DictationServiceCheck {
public:
    void checkService() override {}
    bool hasAppliedDefaultLivePin() const override { return false; }
    void markDefaultLivePinApplied() override {}
};

// A session over its collaborators; the captures journal into the host's journal, so that one
// list shows the whole start.
struct Rig {
    // The start screen listed the captures and the user chose the application, whose preview ran.
    Rig()
    {
        // The order matters: the applications must be listed before one can be chosen, and the
        // preview must have settled before the journal is cleared. Otherwise preview lines would
        // mix with those of the start under test.
        captures.loadDevices();
        test::awaitTask(captures.loadSystemApps());
        captures.selectSystemApplication(4242);
        test::awaitTask(captures.waitForSystemPreview());
        host.journal.clear();
    }

    QStringList completedSteps() const
    {
        // Takes the first word after name= in each matching line, so a line ending in name=health
        // followed by further fields yields health. A step that failed is missing from the list.
        QStringList names;
        for (const QString &line : log.lines().filter(u"startup step completed name="_s))
            names << line.section(u"name="_s, 1).section(u' ', 0, 0);
        return names;
    }

    // Declared first, so it records while the members below are built and is destroyed after them.
    // The rest follow the same rule: each collaborator stands below those it refers to.
    test::LogCapture log;
    VirtualClock clock;
    FakeHost host;
    // The health checks see the start screen throughout.
    MeetingState healthState;
    LoopbackConnection connection;
    // The factory captures the rig itself, which ties the monitor to this object's address. Each
    // request gets the host's one client, so health checks land in the same journal as the meeting
    // calls.
    BackendHealthMonitor health{healthState, connection, clock,
                                [this](const BackendConnectionConfiguration &) { return host.client; }};
    CapturesHost capturesHost;
    NoticeBoard notices{capturesHost, host.state, clock};
    test::GrantingPermissions permissions;
    // These bare pointers are for the tests to script and inspect. Ownership passes to the
    // captures below, so they are valid only as long as those live, and must not be deleted here.
    test::FakeMicCaptureSource *microphone = new test::FakeMicCaptureSource(&host.journal);
    test::FakeSystemCaptureSource *application = new test::FakeSystemCaptureSource(&host.journal);
    SetupCaptures captures{
        capturesHost,
        SetupCapturesPeers{.meetingState = host.state, .health = health, .dictation = capturesHost, .notices = notices},
        clock,
        permissions,
        std::unique_ptr<MicCaptureSource>(microphone),
        std::unique_ptr<SystemCaptureSource>(application)};
    test::RecordingDelegate delegate;
    MeetingTransport transport{delegate, delegate.state, clock};
    MeetingContent meeting;
    // The intake sees the start it takes part in.
    MeetingState intakeState = startingMeeting();
    // Works on the very sources the captures own, which is why previews and meeting captures
    // appear in one journal.
    MeetingCaptureIntake intake{intakeState, meeting, transport, *microphone, *application};
    ControlsHost controlsHost;
    // The controls see the start screen throughout.
    MeetingState controlsState;
    LiveSessionControls controls{
        controlsHost, controlsState,
        LiveSessionControlsParts{.dictation = capturesHost, .dictationService = controlsHost, .microphone = captures}};
    // Built last and so destroyed first, while all the collaborators it refers to still exist.
    MeetingSession session{host,
                           MeetingSessionParts{.captures = captures,
                                               .health = health,
                                               .intake = intake,
                                               .transport = transport,
                                               .controls = controls,
                                               .notices = notices},
                           clock};
};

// Inheriting the rig gives every test of this fixture a fresh one and direct access to its
// members. The refusal test builds its own instead, since it needs a new one for each row.
class MeetingSessionTest : public ::testing::Test, protected Rig {
protected:
    QStringList retryLines() const { return log.lines().filter(u"startup transient failure; retry scheduled"_s); }
};

// Checks the start from two sides: the journal shows the calls that reached the collaborators, and
// the log shows the completed steps, including permission checks and waits that leave no journal
// line.
TEST_F(MeetingSessionTest, AStartRunsItsTenStepsInOrderToLive)
{
    ASSERT_TRUE(controls.isMicrophoneMuted()) << "every mode starts muted";
    test::awaitTask(session.start());

    EXPECT_EQ(host.state.phase(), MeetingPhase::live);
    EXPECT_EQ(host.state.meetingID(), u"m-1"_s);
    // The previews stop before the meeting's captures start, both with one callback.
    EXPECT_EQ(host.journal,
              (QStringList{u"enterStarting"_s, u"health"_s, u"mic stop"_s, u"system stop"_s, u"createMeeting auto zh"_s,
                           u"beginMeeting m-1"_s, u"prepareMeetingContent"_s, u"openRealtimeConnections"_s,
                           u"mic start fake-mic"_s, u"system start 4242"_s, u"enterLive"_s}));
    EXPECT_EQ(completedSteps(),
              (QStringList{u"wait_system_preview"_s, u"screen_capture_permission"_s, u"health"_s,
                           u"microphone_permission"_s, u"stop_preview_capture"_s, u"refresh_system_apps"_s,
                           u"create_meeting"_s, u"realtime_connections"_s, u"mic_capture"_s, u"system_capture"_s}));
    EXPECT_TRUE(log.contains(u"starting session server=scripted route=direct source_lang=auto target_lang=zh "
                             u"mic=fake-mic selected_app=4242"_s));
    EXPECT_TRUE(log.contains(u"session started meeting=m-1 system_app=Fake Meeting pid=4242"_s));
    EXPECT_EQ(health.state().kind(), BackendState::Kind::ready);
    // The health step has taken over from the start screen's prewarming, so no such task may still
    // be pending.
    EXPECT_FALSE(health.hasPrewarmTask());
    EXPECT_TRUE(transport.audioUploadEnabled());
    // A muted start gates the microphone from its first buffer.
    EXPECT_EQ(microphone->startedMuted, true);
    // The applications are listed again during the start, and the user's choice has to survive
    // that.
    EXPECT_EQ(captures.selectedSystemAppID(), 4242);
    EXPECT_TRUE(host.errors.isEmpty());
}

TEST(MeetingSessionRefusalTest, EachRefusalLogsItsLineShowsItsNoticeAndTouchesNothing)
{
    struct Case {
        const char *name;
        std::function<void(Rig &)> arrange;
        QString line;
        // The banner's notice, or none.
        QString notice;
    };
    // The first row sets the phase through the state, because the host overwrites the guard's own.
    // The dictating row expects a line with both flags false, as the log line does not name
    // dictation as the reason.
    const Case cases[] = {
        {"live",
         [](Rig &t) { t.host.state.setPhase(MeetingPhase::live); },
         u"start ignored phase=live shutting_down=false preview=false"_s,
         {}},
        {"dictating",
         [](Rig &t) { t.host.guard.dictationActive = true; },
         u"start ignored phase=setup shutting_down=false preview=false"_s,
         {}},
        {"shutting down",
         [](Rig &t) { t.host.guard.shuttingDown = true; },
         u"start ignored phase=setup shutting_down=true preview=false"_s,
         {}},
        {"demo",
         [](Rig &t) { t.host.guard.demo = true; },
         u"start ignored phase=setup shutting_down=false preview=true"_s,
         {}},
        // A dictation starts from its hot key, through the dictation's own start gate.
        {"dictation chosen",
         [](Rig &t) { t.controls.selectSetupExperience(SetupExperience::dictation); },
         u"start ignored because dictation is chosen"_s,
         {}},
        {"no application",
         [](Rig &t) {
             t.captures.selectSystemApplication(std::nullopt);
             test::awaitTask(t.captures.waitForSystemPreview());
             // Dropping the choice works on the captures, which write to the journal. Clearing it
             // leaves just what the start adds, which must be nothing.
             t.host.journal.clear();
         },
         u"start rejected because no system audio application was selected"_s, u"请选择会议应用后再开始"_s},
        {"unsupported language", [](Rig &t) { t.host.sourceLang = u"fr"_s; },
         u"start rejected because source language is unsupported source_lang=fr"_s, u"请选择支持的源语言后再开始"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps log lines, notices and phases of one refusal from
        // satisfying the next.
        Rig fresh;
        c.arrange(fresh);
        // Read after arrange, because a row may itself change the phase, as the live one does.
        const MeetingPhase before = fresh.host.state.phase();
        test::awaitTask(fresh.session.start());
        EXPECT_TRUE(fresh.log.contains(c.line)) << fresh.log.lines().join(u'\n').toStdString();
        EXPECT_TRUE(fresh.host.journal.isEmpty()) << fresh.host.journal.join(u", "_s).toStdString();
        EXPECT_TRUE(fresh.completedSteps().isEmpty());
        EXPECT_TRUE(fresh.host.errors.isEmpty());
        EXPECT_EQ(fresh.notices.operationNotice() ? fresh.notices.operationNotice()->message : QString(), c.notice);
        EXPECT_EQ(fresh.host.state.phase(), before);
    }
}

// A start that fails after its meeting was created: the upload closes, the captures and channels
// stop, the meeting is discarded on the server, one notice names every failure, and the start
// screen's prewarm and previews return.
TEST_F(MeetingSessionTest, AFailedStartCleansUpAndReturnsToSetup)
{
    // The microphone's stop failure is armed only while the application is starting. Set any
    // earlier, it would already hit the stop of the preview, and the start would fail before the
    // meeting existed.
    application->whileStarting = [this] {
        microphone->stopFailure = u"设备已拔出"_s;
        throw std::runtime_error("application gone");
    };
    test::awaitTask(session.start());
    // The start screen's previews come back after the failed start has returned, so their events
    // need to run before the journal is read.
    settle();

    EXPECT_EQ(host.state.phase(), MeetingPhase::setup);
    EXPECT_EQ(host.state.meetingID(), QString());
    // The first match is the meeting's own system capture, and +1 skips it, so the tail begins
    // with the cleanup. A preview started later may add the same line without moving this cut.
    const QStringList tail = host.journal.mid(host.journal.indexOf(u"system start 4242"_s) + 1);
    ASSERT_GE(tail.size(), 5) << host.journal.join(u", "_s).toStdString();
    EXPECT_EQ(tail.mid(0, 4),
              (QStringList{u"mic stop"_s, u"system stop"_s, u"discardMeeting m-1"_s, u"leaveFailedStart"_s}));
    // The first four entries are the cleanup in its fixed order. What follows belongs to the
    // returning start screen and is checked by presence, not by position.
    EXPECT_TRUE(tail.mid(4).contains(u"mic start fake-mic"_s)) << tail.join(u", "_s).toStdString();
    // The cause of the failure comes first and the cleanup failure is appended, so the second
    // problem does not hide the first.
    EXPECT_EQ(host.errors,
              QStringList{u"启动失败：application gone；清理采集失败：音频采集失败：麦克风：设备已拔出"_s});
    EXPECT_FALSE(transport.audioUploadEnabled());
    EXPECT_TRUE(health.hasPrewarmTask());
    EXPECT_TRUE(log.contains(u"session start failed phase=starting meeting=m-1"_s));
}

TEST_F(MeetingSessionTest, AStartEndedByTheShutdownLeavesThePreviewsToIt)
{
    host.shutDownWhileConnecting = true;
    // The connection step ends as cancelled work does, with CancelledError, after the host's
    // shutdown token has been cancelled.
    host.connectFailure = std::make_exception_ptr(CancelledError());
    test::awaitTask(session.start());
    settle();

    EXPECT_EQ(host.state.phase(), MeetingPhase::setup);
    EXPECT_TRUE(host.journal.contains(u"discardMeeting m-1"_s));
    // Even after the events have run, nothing follows the return to setup, so no preview was
    // restarted. The meeting is still discarded on the server.
    EXPECT_EQ(host.journal.constLast(), u"leaveFailedStart"_s);
    EXPECT_FALSE(health.hasPrewarmTask());
}

TEST_F(MeetingSessionTest, TheRetryGivesUpAfterSixAttemptsAtOnceOnAPermanentErrorAndOnACancel)
{
    struct Outcome {
        int attempts = 0;
        QString error;
    };
    // Starts the retry without awaiting it, then alternates between running events and moving the
    // virtual clock, since the waits between attempts end only when the clock moves. Forty rounds
    // of 500 ms make 20 s, more than the 15.5 s that all five waits add up to.
    const auto run = [&](std::function<std::exception_ptr(int)> failure, CancelSource *cancel = nullptr,
                         std::optional<std::chrono::milliseconds> cancelAfter = std::nullopt) {
        Outcome outcome;
        auto retrying = session.retryStartupStep(
            u"realtime_connections"_s,
            [&outcome, failure]() -> QCoro::Task<void> {
                // Counted before the failure is looked up, so the script sees 1 for the first
                // attempt. The reference to outcome stays valid because the task is awaited before
                // run returns.
                ++outcome.attempts;
                if (std::exception_ptr error = failure(outcome.attempts))
                    std::rethrow_exception(error);
                co_return;
            },
            cancel ? cancel->token() : CancelToken());
        for (int i = 0; i < 40; ++i) {
            settle();
            if (cancel && cancelAfter && i == 0) {
                // With 100 ms the clock is still inside the first wait of 500 ms, so the cancel
                // strikes between two attempts. The later rounds go on advancing the clock, which
                // would reveal an attempt made after the cancel.
                clock.advance(*cancelAfter);
                cancel->cancel();
            } else {
                clock.advance(500ms);
            }
        }
        try {
            // Awaiting is what brings the task's error out. If the step had succeeded, the error
            // text would stay empty.
            test::awaitTask(std::move(retrying));
        } catch (const std::exception &error) {
            outcome.error = describeError(error);
        }
        return outcome;
    };

    // The sixth failure is the one the caller gets.
    const Outcome exhausted = run([](int attempt) { return httpError(attempt == 6 ? 504 : 503); });
    // Attempts one to five fail with 503 and the sixth with 504, so the status in the message
    // tells which failure was passed on.
    EXPECT_EQ(exhausted.attempts, 6);
    EXPECT_EQ(exhausted.error, describeError(httpError(504)));
    QStringList delays;
    for (const QString &line : retryLines())
        delays << line.section(u"delay_ms="_s, 1).section(u' ', 0, 0);
    // Six attempts leave five gaps, and each wait doubles the one before, from 500 to 8000 ms.
    EXPECT_EQ(delays, (QStringList{u"500"_s, u"1000"_s, u"2000"_s, u"4000"_s, u"8000"_s}));

    const Outcome permanent = run([](int) { return httpError(401); });
    EXPECT_EQ(permanent.attempts, 1);
    EXPECT_EQ(permanent.error, describeError(httpError(401)));
    // The log is shared by all three runs, so the count staying at five means that the permanent
    // error scheduled no retry.
    EXPECT_EQ(retryLines().size(), 5);

    CancelSource cancel;
    const Outcome cancelled = run([](int) { return httpError(503); }, &cancel, 100ms);
    EXPECT_EQ(cancelled.attempts, 1);
    // The caller gets the cancellation, not the 503 that had led to the wait.
    EXPECT_EQ(cancelled.error, CancelledError().description());
}

} // namespace
