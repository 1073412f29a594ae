#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "PrivateLocalRuntime.h"
#include "RefusedPort.h"
#include "RunningRuntimeSteps.h"
#include "ScriptedMeeting.h"

#include "StandinBackend.h"
#include "StandinRealtime.h"
#include "WaitUntil.h"

#include "app/connection/BackendHealthError.h"
#include "core/async/CancelToken.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

HealthResponse healthFrom(const QJsonObject &body)
{
    return json::decode<HealthResponse>(QJsonDocument(body).toJson());
}

// The view-model against a stand-in backend on 127.0.0.1, on virtual time.
class AppModelHealthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        connectTo(backend);
    }
    void connectTo(const standin::StandinBackend &target)
    {
        test::awaitTask(
            fixture.settings.saveConnection(target.origin().toString(), QString(), BackendNetworkRoute::direct));
    }
    qsizetype healthRequests(const standin::StandinBackend &target) const
    {
        return std::count_if(target.received().cbegin(), target.received().cend(),
                             [](const standin::ReceivedRequest &r) { return r.target == "/health"; });
    }
    void becomeReady()
    {
        test::awaitTask(model().health().check());
        ASSERT_EQ(model().health().state().kind(), BackendState::Kind::ready)
            << model().health().stateMessage().toStdString();
    }
    AppModel &model() { return *fixture.model; }

    test::LogCapture log;
    test::AppModelFixture::Fakes fakes;
    test::AppModelFixture fixture{test::AppModelFixture::fakeCaptures(fakes)};
    standin::StandinBackend backend;
    standin::StandinRealtime realtime{backend};
    test::ScriptedMeeting arrangement{model()};
};

// The answers and their rules are BackendHealthMonitor's (its test); here the settings' connection
// reaches the server over HTTP, and the model's client is the one the check accepted.
TEST_F(AppModelHealthTest, TheCheckAsksTheSettingsServerAndTheModelUsesItsClient)
{
    test::awaitTask(model().health().check());

    ASSERT_EQ(model().health().state().kind(), BackendState::Kind::ready);
    EXPECT_EQ(*model().health().state().health(), healthFrom(standin::StandinBackend::defaultHealthBody()));
    EXPECT_EQ(healthRequests(backend), 1);
    ASSERT_TRUE(model().health().client());
    EXPECT_EQ(model().requireClient(), model().health().client());
    EXPECT_EQ(model().requireClient()->serverURL(), backend.origin());
}

// The product's client refuses the answer itself: its rule's own text reaches the state as it is.
TEST_F(AppModelHealthTest, ContractBreakingAnswerShowsTheRulesOwnText)
{
    QJsonObject body = standin::StandinBackend::defaultHealthBody();
    body[u"health_contract_version"_s] = 1;
    backend.setHealthBody(body);
    QString ruleText;
    try {
        healthFrom(body).validateContract();
    } catch (const Error &error) {
        ruleText = error.description();
    }
    ASSERT_FALSE(ruleText.isEmpty());

    test::awaitTask(model().health().check());

    EXPECT_EQ(model().health().state().kind(), BackendState::Kind::unavailable);
    EXPECT_EQ(model().health().stateMessage(), ruleText);
    EXPECT_FALSE(model().health().client());
}

// The loop itself is BackendHealthMonitor's (its test); here the phase it reads is the model's.
TEST_F(AppModelHealthTest, PrewarmLoopStartsOnceAndOnlyOnTheStartScreen)
{
    // The start below reuses this check.
    becomeReady();
    backend.clearReceived();
    model().health().startPrewarmLoop();
    model().health().startPrewarmLoop();
    EXPECT_EQ(fixture.clock.sleeperCount(), 1u);

    test::AppModelFixture::Fakes otherFakes;
    auto client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture other(test::ScriptedMeeting::seams(otherFakes, client));
    test::ScriptedMeeting otherMeeting(*other.model, *client);
    otherMeeting.reach(MeetingPhase::live);
    other.model->health().startPrewarmLoop();
    EXPECT_FALSE(other.model->health().hasPrewarmTask());
    EXPECT_EQ(other.clock.sleeperCount(), 0u);

    // Leaving the start screen ends the loop without a request: a start waiting for its list of
    // applications.
    arrangement.prepare();
    Wake listing;
    fakes.application->nextListingGate = &listing;
    const int listed = fakes.application->listings;
    auto starting = model().session().start();
    ASSERT_TRUE(test::waitUntil([&] { return fakes.application->listings > listed; }));
    ASSERT_EQ(model().phase(), MeetingPhase::starting);
    fixture.clock.advance(2000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(fixture.clock.sleeperCount(), 0u);
    EXPECT_EQ(healthRequests(backend), 0);
    EXPECT_FALSE(model().health().hasPrewarmTask());
    listing.wake();
    test::awaitTask(std::move(starting));
}

TEST_F(AppModelHealthTest, RefusedConnectionChangeKeepsClientAndCache)
{
    becomeReady();
    backend.clearReceived();
    fixture.dictation->setActive(true);

    test::awaitTask(model().connectionSettingsDidChange());

    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->message, u"会议进行中不能切换后端连接"_s);
    EXPECT_TRUE(log.contains(u"backend settings refresh rejected phase=setup"_s));
    EXPECT_TRUE(model().health().client());
    test::awaitTask(model().health().fetchFresh());
    EXPECT_EQ(healthRequests(backend), 0);
}

// The review is no meeting: a switch there is refused for what it is, while a stop of the runtime
// behind the connection still shows in the connection's state.
TEST_F(AppModelHealthTest, InTheReviewAStoppedRuntimeShowsWithoutASwitch)
{
    becomeReady();
    arrangement.reach(MeetingPhase::review);
    // What answers at the address now is no longer the runtime that was checked.
    QJsonObject body = standin::StandinBackend::defaultHealthBody();
    body[u"health_contract_version"_s] = 1;
    backend.setHealthBody(body);
    test::awaitTask(model().localRuntimeDidStop());
    EXPECT_EQ(model().health().state().kind(), BackendState::Kind::unavailable);
    EXPECT_FALSE(model().notice());
    EXPECT_FALSE(model().health().hasPrewarmTask());

    test::awaitTask(model().connectionSettingsDidChange());
    ASSERT_TRUE(model().notice());
    EXPECT_EQ(model().notice()->message, u"回到开始页后才能切换后端"_s);
}

// The settings keep the connection they parsed at the save: the very next check asks the new server.
TEST_F(AppModelHealthTest, ASavedConnectionReachesTheNextCheck)
{
    becomeReady();
    standin::StandinBackend other;
    ASSERT_TRUE(other.listen());
    connectTo(other);

    test::awaitTask(model().health().check());

    ASSERT_EQ(model().health().state().kind(), BackendState::Kind::ready)
        << model().health().stateMessage().toStdString();
    EXPECT_EQ(healthRequests(other), 1);
    EXPECT_EQ(model().requireClient()->serverURL(), other.origin());
}

// The main window closed on the start screen while the settings window stays open: no meeting ran,
// so the connection may change there, and the new one is checked for the settings window to show.
TEST_F(AppModelHealthTest, AfterTheMainWindowClosedOnTheStartScreenTheConnectionStillChanges)
{
    becomeReady();
    model().beginShutdown();
    test::awaitTask(model().waitForShutdown());
    ASSERT_TRUE(model().canEditConnectionSettings());
    EXPECT_EQ(model().updateInstallRefusal(), QString());

    standin::StandinBackend other;
    ASSERT_TRUE(other.listen());
    connectTo(other);
    test::awaitTask(model().connectionSettingsDidChange());

    EXPECT_FALSE(model().notice());
    EXPECT_FALSE(log.contains(u"backend settings refresh rejected"_s));
    ASSERT_EQ(model().health().state().kind(), BackendState::Kind::ready)
        << model().health().stateMessage().toStdString();
    EXPECT_EQ(healthRequests(other), 1);
    EXPECT_EQ(model().requireClient()->serverURL(), other.origin());
    EXPECT_FALSE(model().health().hasPrewarmTask()) << "the loop waits for the window";
}

TEST_F(AppModelHealthTest, AcceptedConnectionChangeClearsTheClientAndChecksAgain)
{
    becomeReady();
    fixture.settings.setServerURLText(u"not a url"_s);

    test::awaitTask(model().connectionSettingsDidChange());

    EXPECT_FALSE(model().health().client());
    EXPECT_EQ(model().health().state().kind(), BackendState::Kind::unavailable);
    EXPECT_TRUE(model().health().hasPrewarmTask());
    EXPECT_THROW(model().requireClient(), BackendHealthError);
}

} // namespace

// At launch the key is still being read: the check waits for it instead of reporting the reading.
TEST(AppModelLaunchHealthTest, StaysCheckingUntilTheKeyIsRead)
{
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    QTemporaryDir dir;
    test::FakeVault vault;
    vault.key = u"tk-0123456789abcdefghij"_s;
    Wake unlock;
    vault.gate = &unlock;
    VirtualClock clock;
    BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                             BackendSettings::Storage::persistent);
    settings.setServerURLText(backend.origin().toString());
    AppModel model(settings, clock, test::FakeDictationController::factory(settings),
                   test::AppModelFixture::quietCaptures());
    ASSERT_TRUE(settings.isCredentialLoading());

    test::awaitTask(model.health().check());
    EXPECT_EQ(model.health().state().kind(), BackendState::Kind::checking)
        << model.health().stateMessage().toStdString();
    EXPECT_TRUE(backend.received().empty());

    unlock.wake();
    // The key read, the model checks the backends again by itself and then keeps its prewarm loop:
    // a check of the test's own beside it could restart that loop after the test ended it.
    ASSERT_TRUE(test::waitUntil([&] { return !settings.isCredentialLoading() && model.health().hasPrewarmTask(); }));
    EXPECT_EQ(model.health().state().kind(), BackendState::Kind::ready) << model.health().stateMessage().toStdString();
    model.health().cancelPrewarmLoop();
    // The cancelled sleep leaves the clock on a later turn; the clock, on this stack, must outlive it.
    EXPECT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 0; }));
}

// The key store answers late. Nobody changed the connection: during a dictation nothing is refused
// or said (the start screen's prewarm loop takes the key), and on a quiet start screen the backends
// are checked again at once.
TEST(AppModelLaunchHealthTest, AKeyReadLateIsTakenQuietly)
{
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    for (const bool dictating : {true, false}) {
        SCOPED_TRACE(dictating ? "dictating" : "start screen");
        test::LogCapture log;
        QTemporaryDir dir;
        QSettings(dir.filePath(u"tavik.conf"_s), QSettings::IniFormat)
            .setValue(BackendSettings::serverURLKey, backend.origin().toString());
        test::FakeVault vault;
        vault.key = u"tk-0123456789abcdefghij"_s;
        Wake unlock;
        vault.gate = &unlock;
        VirtualClock clock;
        BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                                 BackendSettings::Storage::persistent);
        test::FakeDictationController *dictation = nullptr;
        AppModel model(settings, clock, test::FakeDictationController::factory(settings, &dictation),
                       test::AppModelFixture::quietCaptures());
        dictation->setActive(dictating);

        unlock.wake();
        ASSERT_TRUE(test::waitUntil([&] { return !settings.isCredentialLoading(); }));
        if (dictating) {
            QCoreApplication::processEvents();
            EXPECT_FALSE(model.notice()) << model.notice()->message.toStdString();
            EXPECT_FALSE(log.contains(u"backend settings refresh rejected"_s));
            EXPECT_TRUE(log.contains(u"backend key read; connection checked again on the start screen phase=setup"_s));
            EXPECT_EQ(dictation->healthChecks, 0);
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return model.health().state().kind() == BackendState::Kind::ready; }))
                << model.health().stateMessage().toStdString();
            EXPECT_EQ(dictation->healthChecks, 1);
            EXPECT_FALSE(model.notice());
        }
        model.health().cancelPrewarmLoop();
        EXPECT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 0; }));
    }
}

// An address in the preferences file that makes no connection is parsed at launch; each check
// shows why, as a save of it would have said, and logs the address without its user info.
TEST(AppModelLaunchHealthTest, AStoredAddressThatMakesNoConnectionShowsWhyAtEveryCheck)
{
    const struct {
        QString address;
        QString shown;
        QString logged;
    } cases[] = {
        {u"not a url"_s, u"后端地址无效"_s, u"server=地址无法解析"_s},
        {u"ftp://127.0.0.1:9"_s, u"不支持的后端地址协议：ftp"_s, u"server=ftp://127.0.0.1:9"_s},
        {u"http://bob:secret@127.0.0.1:9/meetings"_s, u"后端地址只能包含协议、主机和端口"_s,
         u"server=http://127.0.0.1:9/meetings"_s},
        // A password with "/" in it, read as a port and a path.
        {u"http://bob:9/secret@127.0.0.1:9"_s, u"后端地址只能包含协议、主机和端口"_s, u"server=http://bob"_s},
        {u"http://bob:se/cret@127.0.0.1:9"_s, u"后端地址无效"_s, u"server=http://127.0.0.1"_s},
        {u"http://meet.example.com"_s, u"远程后端必须配置 API Key"_s, u"server=http://meet.example.com"_s},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.address.toStdString());
        test::LogCapture log;
        QTemporaryDir dir;
        QSettings(dir.filePath(u"tavik.conf"_s), QSettings::IniFormat)
            .setValue(BackendSettings::serverURLKey, row.address);
        test::FakeVault vault;
        VirtualClock clock;
        BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                                 BackendSettings::Storage::persistent);
        ASSERT_TRUE(test::waitUntil([&] { return !settings.isCredentialLoading(); }));
        AppModel model(settings, clock, test::FakeDictationController::factory(settings),
                       test::AppModelFixture::quietCaptures());

        for (int check = 0; check < 2; ++check) {
            test::awaitTask(model.health().check());
            EXPECT_EQ(model.health().state().kind(), BackendState::Kind::unavailable);
            EXPECT_EQ(model.health().stateMessage(), row.shown);
        }
        EXPECT_FALSE(model.health().client());
        EXPECT_TRUE(log.contains(u"backend health failed "_s + row.logged + u" elapsed_ms="_s))
            << log.lines().join(u'\n').toStdString();
        EXPECT_FALSE(log.lines().join(u'\n').contains(u"secret"_s));
    }
}

// The local runtime's preparation ends in the model: the settings switched to the runtime's
// address, then the connection checked there; a check that finds nothing fails the preparation.
TEST(AppModelLocalRuntimeTest, APreparationSwitchesTheConnectionThroughTheModel)
{
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    const test::RefusedPort refused;
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "answering" : "nothing there");
        QTemporaryDir dir;
        test::FakeVault vault;
        VirtualClock clock;
        auto local = test::privateLocalRuntime(dir.filePath(u"data"_s), Clock::system(),
                                               std::make_unique<test::RunningRuntimeSteps>());
        const QString address = answering ? backend.origin().toString() : u"http://127.0.0.1:%1"_s.arg(refused.port());
        local->runtime().setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, address));
        BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                                 BackendSettings::Storage::persistent, local.get());
        settings.setServerURLText(u"https://backend.example.com"_s);
        ASSERT_TRUE(test::waitUntil([&] { return !settings.isCredentialLoading(); }));
        {
            AppModel model(settings, clock, test::FakeDictationController::factory(settings),
                           test::AppModelFixture::quietCaptures());
            QList<TavikModelOption> rows;
            for (const TavikModelOption &option : local->models().catalog()) {
                if (option.localMLX && std::none_of(rows.cbegin(), rows.cend(), [&](const auto &row) {
                        return row.kind == option.kind;
                    }))
                    rows << option;
            }
            local->prepare(rows);
            ASSERT_TRUE(test::waitUntil([&] { return !local->preparation().hasTask(); }));

            EXPECT_TRUE(settings.usesLocalRuntime());
            EXPECT_EQ(settings.serverURLText(), address);
            if (answering) {
                EXPECT_EQ(local->preparation().phase().kind, LocalMLXPreparationPhase::Kind::ready);
                EXPECT_EQ(model.health().state().kind(), BackendState::Kind::ready)
                    << model.health().stateMessage().toStdString();
            } else {
                EXPECT_EQ(model.health().state().kind(), BackendState::Kind::unavailable);
                EXPECT_EQ(local->preparation().phase(),
                          LocalMLXPreparationPhase::failed(u"本地 MLX 已启动，但连接检查失败："_s
                                                           + model.health().stateMessage()));
            }
            model.health().cancelPrewarmLoop();
            EXPECT_TRUE(test::waitUntil([&] { return clock.sleeperCount() == 0; }));
        }
        // The model gone, a stop no longer reaches it.
        test::awaitTask(local->stop(1s));
        EXPECT_EQ(local->preparation().phase(), LocalMLXPreparationPhase{});
    }
}
