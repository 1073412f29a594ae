// The health checks without a view-model: a meeting state and a connection source whose phase,
// shutdown and connection the test sets, and scripted clients, one per server address, on virtual time.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "LogCapture.h"
#include "StandinBackend.h"

#include "app/connection/BackendHealthError.h"
#include "app/connection/BackendHealthMonitor.h"
#include "core/async/Wake.h"
#include "core/backend/BackendSettingsError.h"
#include "core/session/MeetingState.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

// Edits the default body as JSON and then decodes it, so a test changes a single field and the
// rest stays valid. An empty edit is skipped, as calling an empty std::function would throw.
HealthResponse answer(const std::function<void(QJsonObject &)> &edit = {})
{
    QJsonObject body = standin::StandinBackend::defaultHealthBody();
    if (edit)
        edit(body);
    return json::decode<HealthResponse>(QJsonDocument(body).toJson());
}

BackendConnectionConfiguration connectionTo(const QString &origin)
{
    return BackendConnectionConfiguration::make(origin, QString(), BackendNetworkRoute::direct);
}

// What one server answers to /health: an answer or a failure, optionally held until the gate opens.
struct HealthScript {
    HealthResponse answer;
    // Takes precedence over the answer when set, so a test can switch to failing and back without
    // touching the answer.
    std::optional<QString> failure;
    // Holds one request only: the first to arrive takes the pointer and later ones pass straight
    // through.
    Wake *gate = nullptr;
    int requests = 0;
};

// Refers to a script owned by the fixture, so the request count carries on when the monitor
// replaces one client by another for the same server.
class ScriptedHealthClient final : public test::UnusedBackendClient {
public:
    ScriptedHealthClient(QUrl url, HealthScript &script) : m_url(std::move(url)), m_script(script) {}
    QUrl serverURL() const override { return m_url; }
    QCoro::Task<HealthResponse> health(CancelToken) override
    {
        // After the wait the coroutine goes on through this local reference and does not touch the
        // client's members again.
        HealthScript &script = m_script;
        // Counted before the gate, so a test can see that a request is on its way while it is
        // still held.
        ++script.requests;
        if (Wake *gate = std::exchange(script.gate, nullptr))
            co_await gate->woken();
        if (script.failure)
            throw std::runtime_error(script.failure->toStdString());
        co_return HealthResponse(script.answer);
    }

private:
    QUrl m_url;
    HealthScript &m_script;
};

class FakeConnection final : public BackendConnectionSource {
public:
    BackendConnectionConfiguration connectionConfiguration() const override
    {
        // Thrown on every read of the configuration for as long as it is set, before any client
        // could be made from it.
        if (failure)
            throw *failure;
        return configuration;
    }
    bool isAwaitingCredentials() const override { return awaitingCredentials; }
    QString serverAddressForLog() const override { return configuration.serverURL.toString(); }

    bool awaitingCredentials = false;
    // The settings make no connection.
    std::optional<BackendSettingsError> failure;
    BackendConnectionConfiguration configuration = connectionTo(u"http://127.0.0.1:7001"_s);
};

class BackendHealthMonitorTest : public ::testing::Test {
protected:
    BackendHealthMonitorTest()
    {
        first.answer = answer();
        // A revision of its own tells the second server's answer from the first one's.
        second.answer = answer([](QJsonObject &b) { b[u"deployment_revision"_s] = u"second"_s; });
        // Records the kind at each change signal, so tests can check the path of states and not
        // just the final one.
        QObject::connect(&monitor, &BackendHealthMonitor::stateChanged, &monitor,
                         [this] { seen << monitor.state().kind(); });
    }
    MeetingBackendClientFactory factory()
    {
        return [this](const BackendConnectionConfiguration &configuration) -> std::shared_ptr<MeetingBackendClient> {
            ++clientsMade;
            // The port alone picks the script: 7001 leads to the first server, any other port to
            // the second.
            HealthScript &script = configuration.serverURL.port() == 7001 ? first : second;
            return std::make_shared<ScriptedHealthClient>(configuration.serverURL, script);
        };
    }
    // Changes only what the connection source reports; the monitor is not told and finds out when
    // it next reads the configuration.
    void switchToSecondServer() { connection.configuration = connectionTo(u"http://127.0.0.1:7002"_s); }
    // Advancing the virtual clock wakes sleepers, and processing the queued events lets what they
    // started run on before the test looks.
    void settle() { QCoreApplication::processEvents(); }

    test::LogCapture log;
    MeetingState meetingState;
    FakeConnection connection;
    VirtualClock clock;
    HealthScript first;
    HealthScript second;
    int clientsMade = 0;
    // Declared after the state, connection, clock and scripts it works with, so these are built
    // before it and destroyed after it.
    BackendHealthMonitor monitor{meetingState, connection, clock, factory()};
    QList<BackendState::Kind> seen;
};

TEST_F(BackendHealthMonitorTest, CheckShowsReadyAndKeepsTheClientWhileTheConnectionIsUnchanged)
{
    test::awaitTask(monitor.check());

    EXPECT_EQ(seen, (QList{BackendState::Kind::checking, BackendState::Kind::ready}));
    EXPECT_EQ(*monitor.state().health(), first.answer);
    EXPECT_EQ(monitor.audioChunkDurationMs(), 80);
    ASSERT_TRUE(monitor.client());
    EXPECT_TRUE(
        log.contains(u"backend health ok contract=2 revision=standin-1 profile=standin mode=strict degraded=false "
                     u"speech=standin-asr speech_model=standin-scripted translation=standin-mt "
                     u"translation_model=standin-scripted utterance_mode=vad "
                     u"audio_encodings=lzma-pcm16,opus-pcm16 chunk_ms=80 elapsed_ms="_s));
    const std::shared_ptr<MeetingBackendClient> client = monitor.client();

    test::awaitTask(monitor.check());
    // The second check did ask the server again, as the two requests show, but through the same
    // client object.
    EXPECT_EQ(monitor.client(), client);
    EXPECT_EQ(clientsMade, 1);
    EXPECT_EQ(first.requests, 2);

    // No explicit reset is needed: the check compares by connection, so a changed address alone
    // leads to a new client.
    switchToSecondServer();
    test::awaitTask(monitor.check());
    EXPECT_EQ(clientsMade, 2);
    EXPECT_EQ(monitor.client()->serverURL(), QUrl(u"http://127.0.0.1:7002"_s));
    EXPECT_EQ(monitor.state().health()->deployment_revision, u"second"_s);
}

TEST_F(BackendHealthMonitorTest, RefusedOrFailedAnswerShowsUnavailableAndKeepsTheLastAcceptedClient)
{
    // A first answer that breaks the contract shows the rule's text and leaves no client.
    const HealthScript kept = first;
    first.answer = answer([](QJsonObject &b) { b[u"health_contract_version"_s] = 1; });
    // The expected text comes from the validation rule itself, so the test holds when the wording
    // of that rule changes.
    QString ruleText;
    try {
        first.answer.validateContract();
    } catch (const Error &error) {
        ruleText = error.description();
    }
    ASSERT_FALSE(ruleText.isEmpty());
    test::awaitTask(monitor.check());
    EXPECT_EQ(monitor.state().kind(), BackendState::Kind::unavailable);
    EXPECT_TRUE(monitor.state().message().endsWith(ruleText)) << monitor.state().message().toStdString();
    EXPECT_FALSE(monitor.client());
    try {
        monitor.requireClient();
        ADD_FAILURE() << "a meeting got a client no check accepted";
    } catch (const BackendHealthError &error) {
        EXPECT_EQ(error.kind(), BackendHealthError::Case::backendClientNotConfigured);
        EXPECT_EQ(error.description(), u"后端连接尚未通过健康检查"_s);
    }
    // Restores only the answer; the request count of the script is left as it is.
    first.answer = kept.answer;

    test::awaitTask(monitor.check());
    const std::shared_ptr<MeetingBackendClient> accepted = monitor.client();
    EXPECT_EQ(monitor.requireClient(), accepted);
    // One above the upper limit of 1000 ms, so this tests the edge of the allowed range.
    first.answer = answer([](QJsonObject &b) { b[u"client_audio_chunk_ms"_s] = 1001; });

    // Unlike check, which ends normally on a refusal, fetchValidated passes the error to its
    // caller and shows the same text in the state.
    const auto refused = test::errorOf<BackendHealthError>(monitor.fetchValidated());
    ASSERT_TRUE(refused);
    EXPECT_EQ(monitor.state().kind(), BackendState::Kind::unavailable);
    EXPECT_EQ(monitor.state().message(), refused->description());
    EXPECT_EQ(refused->reason(), u"realtime audio chunk duration must be between 20 and 1000 ms; received 1001 ms"_s);
    EXPECT_EQ(monitor.client(), accepted);
    // Still the 80 ms of the last accepted answer; the refused 1001 ms must not reach a meeting.
    EXPECT_EQ(monitor.audioChunkDurationMs(), 80);

    first.failure = u"connection refused"_s;
    test::awaitTask(monitor.check());
    EXPECT_EQ(monitor.state().kind(), BackendState::Kind::unavailable);
    EXPECT_TRUE(monitor.state().message().contains(u"connection refused"_s)) << monitor.state().message().toStdString();
    // The virtual clock does not move during the request, hence an elapsed time of exactly 0.
    EXPECT_TRUE(log.contains(u"backend health failed server=http://127.0.0.1:7001 elapsed_ms=0 error="_s));
    EXPECT_EQ(monitor.client(), accepted);
}

TEST_F(BackendHealthMonitorTest, ShownAnswerIsReusedUpToThreeSecondsAndOnlyWhileReady)
{
    test::awaitTask(monitor.check());

    // The limit is inclusive: at 3000 ms the answer is reused and the count stays at 1, while one
    // more millisecond leads to a second request.
    clock.advance(3000ms);
    EXPECT_EQ(test::awaitTask(monitor.fetchFresh()), first.answer);
    EXPECT_EQ(first.requests, 1);
    EXPECT_TRUE(log.contains(u"using prewarmed backend health route=direct age_ms=3000 chunk_ms=80"_s));

    clock.advance(1ms);
    test::awaitTask(monitor.fetchFresh());
    EXPECT_EQ(first.requests, 2);

    // Each of the two states makes the next fetch ask again although the last answer is recent,
    // which takes the count from 2 to 4.
    monitor.showUnavailable(u"x"_s);
    test::awaitTask(monitor.fetchFresh());
    monitor.showChecking();
    test::awaitTask(monitor.fetchFresh());
    EXPECT_EQ(first.requests, 4);

    // A failed fetch forgets when the last one succeeded: the next start asks afresh.
    first.failure = u"busy"_s;
    EXPECT_THROW(test::awaitTask(monitor.fetchValidated()), std::runtime_error);
    first.failure.reset();
    // Brings the state back to ready without a time of success, so the next fetch cannot reuse
    // anything. The failed fetch was request 5 and this one is request 6.
    monitor.acceptHealth(first.answer);
    test::awaitTask(monitor.fetchFresh());
    EXPECT_EQ(first.requests, 6);
}

// Settings that make no connection say nothing of the backend: a start's fetch passes their error
// on and keeps both the shown state and the answer a start may reuse; a check shows the failure and
// still keeps that answer.
TEST_F(BackendHealthMonitorTest, SettingsThatMakeNoConnectionLeaveTheStateAndTheReusableAnswer)
{
    test::awaitTask(monitor.check());
    const std::shared_ptr<MeetingBackendClient> accepted = monitor.client();
    // Cleared after the first check, so that an empty list below means the failed fetch changed no
    // state.
    seen.clear();
    connection.failure = BackendSettingsError::configurationUnavailable(u"网络路由设置无效，请重新选择并保存"_s);

    const auto refused = test::errorOf<BackendSettingsError>(monitor.fetchValidated());
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, *connection.failure);
    EXPECT_TRUE(seen.isEmpty()) << "the state was not written";
    EXPECT_EQ(monitor.state().kind(), BackendState::Kind::ready);
    EXPECT_EQ(monitor.client(), accepted);
    EXPECT_EQ(test::awaitTask(monitor.fetchFresh()), first.answer);
    EXPECT_EQ(first.requests, 1) << "the answer of the last check is reused";

    test::awaitTask(monitor.check());
    EXPECT_EQ(monitor.state().kind(), BackendState::Kind::unavailable);
    EXPECT_EQ(monitor.stateMessage(), refused->description());
    EXPECT_EQ(monitor.client(), accepted);
    // An answer is reused only while the state is ready, so ready is put back by hand. The count
    // staying at 1 then shows that the time of the first check survived.
    monitor.acceptHealth(first.answer);
    connection.failure.reset();
    test::awaitTask(monitor.fetchFresh());
    EXPECT_EQ(first.requests, 1) << "the check kept the time of the last accepted answer";
}

// A check of the old connection that answers after the change neither shows its answer nor its
// failure, nor installs its client.
TEST_F(BackendHealthMonitorTest, LateAnswerOfAForgottenConnectionWritesNothing)
{
    Wake slow;
    first.gate = &slow;
    first.failure = u"old server gone"_s;
    // Runs at once up to the gate, so the request is in flight when the connection is forgotten.
    auto old = monitor.fetchValidated();
    ASSERT_EQ(first.requests, 1);

    monitor.forgetConnection();
    switchToSecondServer();
    test::awaitTask(monitor.check());
    ASSERT_EQ(monitor.state().kind(), BackendState::Kind::ready);

    slow.wake();
    // The old server's failure was scripted, yet the caller gets a cancellation: the result is
    // dropped before it is looked at as an answer or an error.
    EXPECT_TRUE(test::errorOf<CancelledError>(std::move(old)));
    EXPECT_EQ(monitor.state().kind(), BackendState::Kind::ready);
    EXPECT_EQ(monitor.state().health()->deployment_revision, u"second"_s);
    EXPECT_EQ(monitor.client()->serverURL(), QUrl(u"http://127.0.0.1:7002"_s));
}

TEST_F(BackendHealthMonitorTest, PrewarmAsksEveryTwoSecondsOnlyOnTheStartScreen)
{
    monitor.startPrewarmLoop();
    // The second call must not add a loop, which the single sleeper on the clock confirms.
    monitor.startPrewarmLoop();
    EXPECT_EQ(clock.sleeperCount(), 1u);
    clock.advance(1999ms);
    settle();
    EXPECT_EQ(first.requests, 0);

    clock.advance(1ms);
    settle();
    EXPECT_EQ(first.requests, 1);
    // A pass that succeeds goes straight to ready, without the checking state that a manual check
    // shows first.
    EXPECT_EQ(seen, QList{BackendState::Kind::ready});
    EXPECT_TRUE(log.contains(u"backend prewarm ok revision=standin-1 profile=standin chunk_ms=80 elapsed_ms=0"_s));
    EXPECT_EQ(clock.sleeperCount(), 1u);

    // Leaving the start screen ends the loop at its next wake-up, without a request; only a
    // cancellation lets it start again.
    meetingState.setPhase(MeetingPhase::starting);
    clock.advance(2000ms);
    settle();
    EXPECT_EQ(first.requests, 1);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    // The finished loop still counts as the prewarm task. That is why the start after the return
    // to setup does nothing until the loop has been cancelled.
    EXPECT_TRUE(monitor.hasPrewarmTask());
    meetingState.setPhase(MeetingPhase::setup);
    monitor.startPrewarmLoop();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    monitor.cancelPrewarmLoop();
    EXPECT_FALSE(monitor.hasPrewarmTask());

    // Outside the start screen no task is created at all, unlike a loop that was running when the
    // phase changed.
    meetingState.setPhase(MeetingPhase::live);
    monitor.startPrewarmLoop();
    EXPECT_FALSE(monitor.hasPrewarmTask());
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(BackendHealthMonitorTest, AFailedPrewarmPassShowsUnavailableWithoutCheckingAndTheLoopGoesOn)
{
    test::awaitTask(monitor.check());
    seen.clear();
    monitor.startPrewarmLoop();
    first.failure = u"busy"_s;

    clock.advance(2000ms);
    settle();
    ASSERT_FALSE(seen.isEmpty());
    // Compares the count with the size, so any number of notifications is accepted as long as all
    // of them are unavailable.
    EXPECT_EQ(seen.count(BackendState::Kind::unavailable), seen.size()) << "a pass never shows checking";
    EXPECT_TRUE(log.contains(u"backend prewarm failed server=http://127.0.0.1:7001 elapsed_ms=0 error="_s));
    EXPECT_EQ(clock.sleeperCount(), 1u);

    seen.clear();
    first.failure.reset();
    clock.advance(2000ms);
    settle();
    EXPECT_EQ(seen, QList{BackendState::Kind::ready});
    // One request from the check, one from the failed pass and one from the pass that succeeded.
    EXPECT_EQ(first.requests, 3);
    monitor.cancelPrewarmLoop();
}

TEST_F(BackendHealthMonitorTest, NothingIsAskedWhileTheKeyIsReadOrAfterTheShutdown)
{
    connection.awaitingCredentials = true;
    test::awaitTask(monitor.check());
    monitor.startPrewarmLoop();
    clock.advance(2000ms);
    settle();
    // The single entry comes from the check, which shows checking but sends nothing; the prewarm
    // pass during the wait adds no state of its own.
    EXPECT_EQ(seen, QList{BackendState::Kind::checking});
    EXPECT_EQ(first.requests, 0);
    EXPECT_TRUE(log.contains(u"backend health check waits for the API key"_s));
    monitor.cancelPrewarmLoop();

    connection.awaitingCredentials = false;
    // From here on the check returns without a new state, so the list keeps its one entry, and the
    // loop is not started.
    meetingState.setShuttingDown(true);
    test::awaitTask(monitor.check());
    monitor.startPrewarmLoop();
    EXPECT_EQ(seen.size(), 1);
    EXPECT_EQ(first.requests, 0);
    EXPECT_FALSE(monitor.hasPrewarmTask());
}

} // namespace
