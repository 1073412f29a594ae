/*
 * These tests run the real settings window over a real model and private preferences, and check
 * that what is stored, what the controller drafts and what the items show stay in step.
 * Preferences, vault contents and gates are set before start(), which reads them; open() then
 * shows the window and finds the controller. From there a test acts by click, by controller call
 * or by changing the model underneath, and waits wherever the result arrives later. The save tests
 * use local ports for the backend, while the update tab follows a fake manager.
 */
#include "SettingsWindowFixture.h"

#include "AwaitTask.h"
#include "RefusedPort.h"
#include "StandinBackend.h"

#include "app/live/LiveCaptionAppearance.h"
#include "app/live/SettingsWindowBridge.h"
#include "app/runtime/LocalMLXRuntimeManager.h"

#include <QImage>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// The macro refers to a statically linked QML plugin so that the linker keeps it; the fixture's
// snippet imports Tavik.Views by name.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;

namespace {

// Serves both as the key already in the vault and as the one typed into the drafts, so a single
// value can be followed from store to field and back.
const QString remoteKey = u"tk-abcdefghijklmnopqrstuvwxyz012345"_s;

// The derived class gives these tests their own suite name and is also the base of the save tests
// below.
class SettingsWindowViewTest : public test::SettingsWindowFixture {};

TEST_F(SettingsWindowViewTest, BridgeSwitchesTheOpenWindowAndKeepsTheTabWithoutOne)
{
    start();
    open();
    EXPECT_EQ(shownPage(), 0);
    EXPECT_TRUE(item(u"connectionTab"_s)->isVisible());
    EXPECT_EQ(text(u"settingsTab1"_s), u"字幕"_s);
    savePictures(u"settings-connection-local"_s);

    // The bridge gets only the tab and the settings, yet the window that is already open must turn
    // to the page.
    SettingsWindowBridge::open(AppSettingsTab::captions, *settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownPage(), 1);
    EXPECT_TRUE(item(u"captionsTab"_s)->isVisible());
    EXPECT_FALSE(item(u"connectionTab"_s)->isVisible());
    EXPECT_TRUE(item(u"settingsTab1"_s)->property("isSelected").toBool());

    // Closed and reopened, the window shows the last chosen tab.
    m_window->close();
    ASSERT_TRUE(QMetaObject::invokeMethod(m_window.get(), "open"));
    EXPECT_EQ(shownPage(), 1);
    selectTab(2);
    savePictures(u"settings-dictation"_s);
    selectTab(3);
    savePictures(u"settings-feedback"_s);

    // From here the bridge has no window to show.
    m_window.reset();
    try {
        SettingsWindowBridge::open(AppSettingsTab::updates, *settings);
        ADD_FAILURE() << "no window, yet no error";
    } catch (const SettingsWindowBridgeError &error) {
        EXPECT_EQ(error.description(), u"无法打开设置窗口"_s);
    }
    // The tab is kept although the call threw, so the next window would open on it.
    EXPECT_EQ(settings->selectedTab(), AppSettingsTab::updates);
}

TEST_F(SettingsWindowViewTest, PreparedWhileIdleTheFirstOpeningShowsWhatIsStoredThen)
{
    start();
    make();
    // make() returns before the content exists; the controller appears later, when the event loop
    // has had time to build it.
    ASSERT_TRUE(test::waitUntil([&] { return find<QObject>(u"settingsController"_s) != nullptr; }));
    EXPECT_FALSE(m_window->isVisible());

    // The controller already exists when this is saved, so the checks below fail if the window
    // keeps showing what it read while being prepared.
    test::awaitTask(settings->saveConnection(u"https://backend.example.com"_s, remoteKey, BackendNetworkRoute::system));
    open();
    EXPECT_EQ(controller->backendLocationRawValue(), u"remote"_s);
    EXPECT_EQ(text(u"serverURLField"_s), u"https://backend.example.com"_s);
    EXPECT_EQ(controller->apiKey(), remoteKey);
    EXPECT_EQ(item(u"networkRoutePicker"_s)->property("selection").toString(), u"system"_s);
}

// The window's first frame draws only the tab shown; the others are made after it, and one chosen
// while they are being made is made at once, with what it is given.
TEST_F(SettingsWindowViewTest, OtherTabsAreMadeAfterTheFirstFrameOrAtOnceWhenChosen)
{
    start();
    // The tab is chosen before the window is made, which decides the one page that is built with
    // the content.
    settings->setSelectedTab(AppSettingsTab::uninstall);
    make();
    ASSERT_TRUE(test::waitUntil([&] { return find<QObject>(u"settingsController"_s) != nullptr; }));
    QQuickItem *uninstall = find(u"uninstallTab"_s);
    ASSERT_TRUE(uninstall);
    // A page made by itself must still be handed the window's controller, or its controls would
    // have nothing to act on.
    EXPECT_EQ(uninstall->property("controller").value<QObject *>(), find<QObject>(u"settingsController"_s));
    // The window has not been shown yet, so no background work may have made these pages.
    for (const QString &other : {u"connectionTab"_s, u"captionsTab"_s, u"updatesTab"_s})
        EXPECT_EQ(find(other), nullptr) << other.toStdString();

    // Chosen while it is being made in the background: it is there at once, and is what it should be.
    QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
    ASSERT_TRUE(QMetaObject::invokeMethod(m_window.get(), "open"));
    ASSERT_TRUE(frames.wait());
    QObject *captionsPage = find<QObject>(u"captionsPage"_s);
    ASSERT_TRUE(captionsPage);
    // Once the status leaves 0 the page has begun to load, which is the moment the next line wants
    // to interrupt.
    ASSERT_TRUE(test::waitUntil([&] { return captionsPage->property("status").toInt() != 0; })); // not Null
    settings->setSelectedTab(AppSettingsTab::captions);
    // There is deliberately no wait here: the page has to exist as soon as the tab is set.
    QQuickItem *captions = find(u"captionsTab"_s);
    ASSERT_TRUE(captions);
    EXPECT_TRUE(captions->isVisible());
    EXPECT_FALSE(uninstall->isVisible());

    ASSERT_TRUE(test::waitUntil([&] {
        return find(u"connectionTab"_s) && find(u"updatesTab"_s) && find(u"dictationSettingsView"_s)
            && find(u"feedbackForm"_s);
    }));
    // The pages made in the background must also have received the objects they show, not just
    // exist.
    EXPECT_EQ(find(u"updatesTab"_s)->property("updates").value<QObject *>(), &updates);
    EXPECT_EQ(find(u"dictationSettingsView"_s)->property("controller").value<QObject *>(), model->dictation());
    // Being made must not bring a page to the front.
    EXPECT_FALSE(find(u"connectionTab"_s)->isVisible());
}

TEST_F(SettingsWindowViewTest, KeyIsMaskedByAnotherTabALocalLocationAndClosing)
{
    // The vault is filled before start(), which reads the key and, with no gate set, waits until
    // that is done.
    vault.key = remoteKey;
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}, {u"backend.networkRoute"_s, u"system"_s}});
    open();
    EXPECT_EQ(controller->backendLocationRawValue(), u"remote"_s);
    EXPECT_TRUE(shown(u"remoteBackendSection"_s));
    EXPECT_EQ(text(u"serverURLField"_s), u"https://backend.example.com"_s);
    EXPECT_EQ(item(u"networkRoutePicker"_s)->property("selection").toString(), u"system"_s);
    EXPECT_EQ(item(u"apiKeyField"_s)->property("echoMode").toInt(), 2); // Password

    // The button toggles, so this expects a masked key and the remote section on screen; each use
    // leaves the key readable for the next step to hide.
    const auto reveal = [&] {
        click(item(u"apiKeyVisibilityButton"_s));
        EXPECT_TRUE(controller->isAPIKeyVisible());
        EXPECT_EQ(item(u"apiKeyField"_s)->property("echoMode").toInt(), 0); // Normal
        EXPECT_EQ(item(u"apiKeyVisibilityButton"_s)->property("text").toString(), u"隐藏 API Key"_s);
    };
    reveal();
    selectTab(1);
    EXPECT_FALSE(controller->isAPIKeyVisible());
    selectTab(0);
    EXPECT_FALSE(controller->isAPIKeyVisible()); // coming back does not reveal it

    reveal();
    // Segment 0 is the local choice and segment 1 the remote one.
    click(segment(u"backendLocationPicker"_s, 0));
    EXPECT_EQ(controller->backendLocationRawValue(), u"local"_s);
    EXPECT_FALSE(controller->isAPIKeyVisible());
    EXPECT_FALSE(shown(u"remoteBackendSection"_s));
    // Choosing the location saves nothing.
    EXPECT_EQ(settings->serverURLText(), u"https://backend.example.com"_s);

    // The key field belongs to the remote section, so that has to be back before the key can be
    // revealed again.
    click(segment(u"backendLocationPicker"_s, 1));
    reveal();
    // The controller outlives the closing, as the window is only hidden, so the mask has to be put
    // back explicitly.
    m_window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(controller->isAPIKeyVisible());
}

// Back from the local runtime to 远程, the remote address, route and key stand in the fields again,
// not the runtime's address.
TEST_F(SettingsWindowViewTest, BackToRemoteAfterTheLocalRuntimeShowsTheRemoteConnection)
{
    vault.key = remoteKey;
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}, {u"backend.networkRoute"_s, u"system"_s}});
    ASSERT_TRUE(test::waitUntil([&] { return !settings->isCredentialLoading(); }));
    // The runtime is put into its ready state by hand, with its own base URL, so nothing has to be
    // installed or started.
    settings->localMLX()->setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, QString(LocalMLXRuntimeManager::baseURL)));
    settings->useLocalMLX();
    open();
    EXPECT_EQ(controller->backendLocationRawValue(), u"local"_s);
    // The drafts must come from the remembered remote connection, since the settings in use now
    // point at the runtime.
    click(segment(u"backendLocationPicker"_s, 1));
    EXPECT_EQ(text(u"serverURLField"_s), u"https://backend.example.com"_s);
    EXPECT_EQ(item(u"networkRoutePicker"_s)->property("selection").toString(), u"system"_s);
    EXPECT_EQ(controller->apiKey(), remoteKey);

    // Until it is saved the choice changes nothing, and the tab says so.
    ASSERT_TRUE(shown(u"remoteChoiceNotice"_s));
    EXPECT_EQ(noticeText(u"remoteChoiceNotice"_s),
              u"仍在使用本地服务（连接状态为本地服务的）。点“保存并检查”后才会切换到远程服务。"_s);
    // Going back and forth shows that the notice compares the choice with the connection in use,
    // and is not tied to the first click.
    click(segment(u"backendLocationPicker"_s, 0));
    EXPECT_FALSE(shown(u"remoteChoiceNotice"_s));
    click(segment(u"backendLocationPicker"_s, 1));
    EXPECT_TRUE(shown(u"remoteChoiceNotice"_s));
    // Saved through the settings and not through the controller, so the notice has to follow the
    // settings themselves.
    test::awaitTask(settings->saveConnection(u"https://backend.example.com"_s, remoteKey, BackendNetworkRoute::system));
    QCoreApplication::processEvents();
    EXPECT_FALSE(settings->usesLocalRuntime());
    EXPECT_FALSE(shown(u"remoteChoiceNotice"_s));
}

TEST_F(SettingsWindowViewTest, WindowOpenedBeforeTheKeyIsReadGetsItWhenItComes)
{
    Wake unlocked;
    // With a gate set, start() skips its wait for the key; otherwise it would wait for a read that
    // cannot finish until wake().
    vault.gate = &unlocked;
    vault.key = remoteKey;
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}});
    open();
    // The window is usable with an empty field while the read is still held back.
    EXPECT_EQ(text(u"apiKeyField"_s), QString());
    unlocked.wake();
    ASSERT_TRUE(test::waitUntil([&] { return !settings->isCredentialLoading(); }));
    QCoreApplication::processEvents();
    // Draft and field are checked separately: the key must reach the controller and then the item
    // bound to it.
    EXPECT_EQ(controller->apiKey(), remoteKey);
    EXPECT_EQ(text(u"apiKeyField"_s), remoteKey);
}

TEST_F(SettingsWindowViewTest, StoredConfigurationErrorIsShownUntilTheLocationChanges)
{
    // The address is valid and only the route is not, so start() still succeeds and the fault is
    // kept as a configuration error.
    start({{u"backend.serverURL"_s, u"http://127.0.0.1:18080"_s}, {u"backend.networkRoute"_s, u"carrier-pigeon"_s}});
    ASSERT_TRUE(settings->configurationError());
    open();
    // The stored loopback address opens the window on the local choice, which is why no remote
    // rows exist yet.
    EXPECT_EQ(controller->backendLocationRawValue(), u"local"_s);
    EXPECT_TRUE(shown(u"localServiceSlot"_s));
    EXPECT_EQ(noticeText(u"connectionNotice"_s), u"网络路由设置无效，请重新选择并保存"_s);
    EXPECT_EQ(noticeLevel(u"connectionNotice"_s), u"error"_s);
    // The remote rows are made only once they are chosen, over the drafts as they stand.
    EXPECT_EQ(find(u"remoteBackendSection"_s), nullptr);

    click(segment(u"backendLocationPicker"_s, 1));
    EXPECT_EQ(noticeText(u"connectionNotice"_s), QString());
    EXPECT_FALSE(item(u"connectionNotice"_s)->isVisible());
    EXPECT_TRUE(shown(u"remoteBackendSection"_s));
    // The faulty route did not cost the user the stored address: it is still in the draft.
    EXPECT_EQ(text(u"serverURLField"_s), u"http://127.0.0.1:18080"_s);
}
TEST_F(SettingsWindowViewTest, RunningMeetingLocksEditingButNotTheKeyVisibility)
{
    // Must precede start(), because the model is given either the scripted clients or the real
    // ones when it is made.
    scriptedBackend = true;
    vault.key = remoteKey;
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}});
    open();
    EXPECT_FALSE(item(u"connectionLockedWarning"_s)->isVisible());
    test::ScriptedMeeting meeting(*model, *client);
    meeting.reach(MeetingPhase::live);
    QCoreApplication::processEvents();

    // These are the controls that could change the connection under the meeting.
    for (const QString &name : {u"backendLocationPicker"_s, u"serverURLField"_s, u"apiKeyField"_s,
                                u"networkRoutePicker"_s, u"saveConnectionButton"_s})
        EXPECT_FALSE(item(name)->isEnabled()) << name.toStdString();
    EXPECT_TRUE(item(u"connectionLockedWarning"_s)->isVisible());
    EXPECT_EQ(noticeText(u"connectionLockedWarning"_s), u"结束当前会议并返回开始页后才能切换后端"_s);
    EXPECT_EQ(noticeLevel(u"connectionLockedWarning"_s), u"warning"_s);

    // Showing the key changes only the view, so the lock leaves this button alone.
    QQuickItem *eye = item(u"apiKeyVisibilityButton"_s);
    EXPECT_TRUE(eye->isEnabled());
    click(eye);
    EXPECT_TRUE(controller->isAPIKeyVisible());
    EXPECT_EQ(text(u"apiKeyField"_s), remoteKey);
    savePictures(u"settings-connection-locked"_s);

    // Back in the setup phase the lock lifts without the window being reopened.
    meeting.reach(MeetingPhase::setup);
    QCoreApplication::processEvents();
    EXPECT_TRUE(item(u"saveConnectionButton"_s)->isEnabled());
    EXPECT_FALSE(item(u"connectionLockedWarning"_s)->isVisible());
}

// The controller takes the drafts and opens the connection to changes only once it has every
// part; before, a save, a change of location and the status row's backend are all inert.
TEST_F(SettingsWindowViewTest, TheControllerChangesNothingUntilItHasEveryPart)
{
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}});
    // A bare controller without a window, so that its parts can be handed over one at a time; the
    // health monitor is held back until last.
    SettingsWindowController window;
    window.setHost(model->settingsWindow());
    window.setSettings(settings.get());
    EXPECT_TRUE(window.serverURLText().isEmpty());
    EXPECT_FALSE(window.canEditConnectionSettings());
    // The call is ignored, not remembered: the location still reads local afterwards, although the
    // stored address is a remote one.
    window.setBackendLocation(BackendLocation::remote);
    EXPECT_EQ(window.backendLocation(), BackendLocation::local);
    // The save still completes, so a caller that awaits it does not hang, but it leaves no notice
    // behind.
    test::awaitTask(window.save());
    EXPECT_FALSE(window.connectionNotice());

    QSignalSpy status(&window, &SettingsWindowController::connectionStatusChanged);
    // This is the last part, and it alone brings in the stored address, the remote location and
    // the right to edit.
    window.setHealth(&model->health());
    EXPECT_EQ(window.serverURLText(), u"https://backend.example.com"_s);
    EXPECT_EQ(window.backendLocation(), BackendLocation::remote);
    EXPECT_TRUE(window.canEditConnectionSettings());
    // The monitor's own signal, not a relay through the host.
    status.clear();
    model->health().showUnavailable(u"connection refused"_s);
    // Exactly one: a second signal for the same change would mean that it also arrives by another
    // way.
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(window.connectionStatus().label, u"不可用"_s);
}

TEST_F(SettingsWindowViewTest, StatusRowShowsTheBackendState)
{
    start();
    open();
    // No health answer has been accepted yet, so the row shows that it is waiting.
    EXPECT_TRUE(item(u"connectionStatusSpinner"_s)->isVisible());

    // Feeds an answer straight to the monitor, so the row is tested without a server or any
    // timing.
    const auto ready = [&](const QString &mode, bool degraded) {
        HealthResponse health;
        health.ok = true;
        health.engine_mode = mode;
        health.degraded = degraded;
        model->health().acceptHealth(health);
        QCoreApplication::processEvents();
    };
    ready(u"strict"_s, false);
    EXPECT_FALSE(item(u"connectionStatusSpinner"_s)->isVisible());
    EXPECT_EQ(text(u"connectionStatusLabel"_s), u"已连接"_s);
    const QColor green = color(u"connectionStatusLabel"_s);
    // The backend is connected here too; only the engine mode differs from the case above, and
    // that alone changes the label and colour.
    ready(u"development"_s, false);
    EXPECT_EQ(text(u"connectionStatusLabel"_s), u"已连接，非严格模式"_s);
    const QColor orange = color(u"connectionStatusLabel"_s);
    model->health().showUnavailable(u"connection refused"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"connectionStatusLabel"_s), u"不可用"_s);
    const QColor red = color(u"connectionStatusLabel"_s);
    // The colours are compared by channel and not by exact value: green leans to green, orange has
    // more green than red has, and red leans to red. A changed shade passes as long as the three
    // stay distinct.
    EXPECT_GT(green.greenF(), green.redF());
    EXPECT_GT(orange.redF(), orange.blueF());
    EXPECT_GT(orange.greenF(), red.greenF());
    EXPECT_GT(red.redF(), red.greenF());
}

// Saving against a real backend on 127.0.0.1: the stand-in, or a port where nothing listens.
class SettingsWindowSaveTest : public SettingsWindowViewTest {
protected:
    // Goes through the controller's setters; the location comes first so that the remote section
    // is there for the checks on its fields.
    void typeDrafts(const QString &address, const QString &key)
    {
        controller->setBackendLocation(BackendLocation::remote);
        controller->setServerURLText(address);
        controller->setApiKey(key);
        QCoreApplication::processEvents();
    }
    // Returns before the save has finished, so callers wait for a notice or a stored value. The
    // click does nothing while the button is disabled.
    void save() { click(item(u"saveConnectionButton"_s)); }
};

TEST_F(SettingsWindowSaveTest, RefusedSaveKeepsTheDraftsAndSaysWhy)
{
    start();
    open();
    // An https address with no key: the address itself is acceptable, and only the missing key
    // stops the save.
    typeDrafts(u"https://backend.example.com"_s, QString());
    save();
    ASSERT_TRUE(test::waitUntil([&] { return !noticeText(u"connectionNotice"_s).isEmpty(); }));
    EXPECT_EQ(noticeText(u"connectionNotice"_s), u"远程后端必须配置 API Key"_s);
    EXPECT_EQ(noticeLevel(u"connectionNotice"_s), u"error"_s);
    EXPECT_EQ(text(u"serverURLField"_s), u"https://backend.example.com"_s);
    // The refused address stays in the field but never reaches the settings.
    EXPECT_EQ(settings->serverURLText(), QString());

    // Plain http with a key to a host of the local network: warned while typing, refused on save.
    typeDrafts(u"http://192.168.1.20:8000"_s, remoteKey);
    EXPECT_TRUE(item(u"plaintextWarning"_s)->isVisible());
    EXPECT_EQ(noticeText(u"plaintextWarning"_s), u"远程 HTTP 不会加密 API Key、音频或字幕；仅在可信网络中使用"_s);
    savePictures(u"settings-connection-remote"_s);
    save();
    // Waits for the exact text, as a notice from the first refusal could satisfy a check for any
    // text at all.
    ASSERT_TRUE(test::waitUntil(
        [&] { return noticeText(u"connectionNotice"_s) == u"远程后端必须使用 https 地址，API Key 不能明文传输"_s; }));
    EXPECT_EQ(text(u"serverURLField"_s), u"http://192.168.1.20:8000"_s);
    // The key is not written either, so a refusal leaves no half-saved connection.
    EXPECT_EQ(vault.writes, 0);

    // Only the scheme differs from the draft before, which ties the warning to plain http and not
    // to the host.
    typeDrafts(u"https://192.168.1.20:8000"_s, remoteKey);
    EXPECT_FALSE(item(u"plaintextWarning"_s)->isVisible());
}

// The key store answers late (a locked key ring waiting on its prompt) or not at all: the empty
// key field is then no word of the user's, and saving an address must not delete the stored key.
TEST_F(SettingsWindowSaveTest, TheStoredKeySurvivesASaveBeforeOrWithoutItsRead)
{
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    const QString address = u"http://127.0.0.1:%1"_s.arg(backend.port());
    Wake unlocked;
    vault.gate = &unlocked;
    vault.key = remoteKey;
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}});
    open();
    // The button is disabled while the key is being read, and the placeholder explains why.
    EXPECT_FALSE(item(u"saveConnectionButton"_s)->isEnabled());
    EXPECT_EQ(item(u"apiKeyField"_s)->property("placeholderText").toString(), u"正在读取 API Key"_s);
    controller->setServerURLText(address);
    // Called past the disabled button on purpose: the controller itself has to refuse, whatever
    // route the request takes.
    controller->saveConnection();
    ASSERT_TRUE(test::waitUntil([&] { return noticeText(u"connectionNotice"_s) == u"正在读取 API Key"_s; }));
    EXPECT_EQ(vault.writes, 0);
    // The address is refused together with the key, so the two stored values still belong
    // together.
    EXPECT_EQ(settings->serverURLText(), u"https://backend.example.com"_s);
    unlocked.wake();
    ASSERT_TRUE(test::waitUntil([&] { return item(u"saveConnectionButton"_s)->isEnabled(); }));
    EXPECT_EQ(controller->apiKey(), remoteKey);
    // The gate is local to this test while the vault belongs to the fixture and lives longer, so
    // the pointer is taken back.
    vault.gate = nullptr;
}

TEST_F(SettingsWindowSaveTest, AKeyThatCouldNotBeReadIsKeptUnlessTheFieldIsCleared)
{
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    const QString address = u"http://127.0.0.1:%1"_s.arg(backend.port());
    vault.key = remoteKey;
    // The read ends with an error instead of hanging, so start() gets past its wait and the window
    // opens with no key.
    vault.readFailure = BackendSettingsError::invalidKeychainValue();
    start({{u"backend.serverURL"_s, u"https://backend.example.com"_s}});
    open();
    // Unlike a read still under way, a failed one does not block saving; otherwise the user could
    // never change the address.
    EXPECT_TRUE(item(u"saveConnectionButton"_s)->isEnabled());
    EXPECT_EQ(text(u"apiKeyField"_s), QString());
    controller->setServerURLText(address);
    save();
    // Either sign will do, since the stored address and the notice need not appear in the same
    // turn of the event loop.
    ASSERT_TRUE(test::waitUntil([&] {
        return noticeText(u"connectionNotice"_s).startsWith(u"连接信息已保存"_s)
            || settings->serverURLText() == address;
    }));
    EXPECT_EQ(settings->serverURLText(), address);
    EXPECT_EQ(vault.key, remoteKey) << "saving an address left the unread key alone";
    EXPECT_EQ(vault.writes, 0);

    // Typed and then cleared: the user's word that there is no key.
    controller->setApiKey(u"tk-typed"_s);
    controller->setApiKey(QString());
    save();
    ASSERT_TRUE(test::waitUntil([&] { return vault.writes == 1; }));
    EXPECT_EQ(vault.key, std::nullopt);
}

TEST_F(SettingsWindowSaveTest, SuccessfulSaveShowsTheSavedValuesThenTheCheckedBackend)
{
    standin::StandinBackend backend;
    ASSERT_TRUE(backend.listen());
    start();
    open();
    const QString address = u"http://127.0.0.1:%1"_s.arg(backend.port());
    // The spaces around the address and before the key stand for a careless paste; the checks
    // below want both stored without them.
    typeDrafts(u"  "_s + address + u"  "_s, u" "_s + remoteKey);
    controller->setNetworkRouteRawValue(u"system"_s);
    save();
    ASSERT_TRUE(test::waitUntil([&] { return noticeText(u"connectionNotice"_s) == u"连接信息已保存"_s; }));
    EXPECT_EQ(noticeLevel(u"connectionNotice"_s), u"info"_s);
    // The fields now show what was stored, in its normal form.
    EXPECT_EQ(text(u"serverURLField"_s), settings->serverURLText());
    EXPECT_FALSE(text(u"serverURLField"_s).contains(u' '));
    EXPECT_EQ(text(u"apiKeyField"_s), remoteKey);
    EXPECT_EQ(vault.key, remoteKey);
    EXPECT_EQ(settings->networkRoute(), BackendNetworkRoute::system);
    // A loopback address off the runtime's port stays a remote one.
    EXPECT_EQ(controller->backendLocationRawValue(), u"remote"_s);

    // The check runs on after the save is reported, so readiness is awaited separately; its
    // success must leave the saved notice standing.
    ASSERT_TRUE(test::waitUntil([&] { return model->health().state().kind() == BackendState::Kind::ready; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"connectionStatusLabel"_s), u"已连接"_s);
    EXPECT_EQ(noticeText(u"connectionNotice"_s), u"连接信息已保存"_s);
}

TEST_F(SettingsWindowSaveTest, SaveToAnUnreachableBackendKeepsItAndSaysTheCheckFailed)
{
    const test::RefusedPort refused;
    // A port of 0 would mean that there is no closed port to test against.
    ASSERT_NE(refused.port(), 0);
    const quint16 closedPort = refused.port();
    start();
    open();
    // Plain http without a key is accepted for this loopback address, whereas the refused save
    // above needed a key for its remote host.
    typeDrafts(u"http://127.0.0.1:%1"_s.arg(closedPort), QString());
    save();
    // The ending depends on the system's error, so the wait is for the prefix; the full text is
    // then compared with the monitor's own message.
    ASSERT_TRUE(
        test::waitUntil([&] { return noticeText(u"connectionNotice"_s).startsWith(u"已保存，但连接检查失败："_s); }));
    EXPECT_EQ(noticeLevel(u"connectionNotice"_s), u"error"_s);
    EXPECT_EQ(noticeText(u"connectionNotice"_s), u"已保存，但连接检查失败："_s + model->health().stateMessage());
    // A failed check does not undo the save: the address stays stored.
    EXPECT_EQ(settings->serverURLText(), u"http://127.0.0.1:%1"_s.arg(closedPort));
    EXPECT_EQ(text(u"connectionStatusLabel"_s), u"不可用"_s);
}

TEST_F(SettingsWindowViewTest, CaptionTabMovesTheSessionOpacityAndStoresTheColour)
{
    start();
    settings->setSelectedTab(AppSettingsTab::captions);
    open();
    EXPECT_EQ(shownPage(), 1);
    QQuickItem *slider = item(u"backgroundOpacitySlider"_s);
    // The slider starts from the session's opacity, so opening the tab moves nothing.
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), model->liveControls().sessionBackgroundOpacity());
    EXPECT_EQ(slider->property("stepSize").toDouble(), 0.05);

    // Pressing at the slider's far left end drags the background to 0.
    const QPointF left = slider->mapToScene(QPointF(2, slider->height() / 2));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, left.toPoint());
    ASSERT_TRUE(test::waitUntil([&] { return model->liveControls().sessionBackgroundOpacity() == 0; }));
    EXPECT_EQ(text(u"backgroundOpacityText"_s), u"0.0%"_s);
    // Now the other direction: a change in the model has to move the slider and its text, 0.35
    // becoming 35.0%.
    model->liveControls().setSessionBackgroundOpacity(0.35);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"backgroundOpacityText"_s), u"35.0%"_s);
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 0.35);
    savePictures(u"settings-captions"_s);

    // The chooser opens inside the window, under the button, wholly in view.
    EXPECT_FALSE(shown(u"textColorChooser"_s));
    click(item(u"textColorButton"_s));
    ASSERT_TRUE(test::waitUntil([&] { return inView(u"textColorChooser"_s); }));
    savePictures(u"settings-captions-colour"_s);

    // Reads the three channels through a separate QSettings, so the checks see what was stored and
    // not what the controls show. Names are compared in the form #rrggbb, which rounds the stored
    // fractions to whole 8-bit channels.
    const auto storedColour = [&] {
        QSettings now(preferencesPath(), QSettings::IniFormat);
        return QColor::fromRgbF(now.value(LiveCaptionAppearance::redKey).toFloat(),
                                now.value(LiveCaptionAppearance::greenKey).toFloat(),
                                now.value(LiveCaptionAppearance::blueKey).toFloat());
    };
    // A swatch is stored at once, and the button and the field show it.
    click(item(u"textColorSwatch_FFD60A"_s));
    EXPECT_EQ(storedColour().name(), u"#ffd60a"_s);
    EXPECT_EQ(color(u"textColorSwatch"_s).name(), u"#ffd60a"_s);
    // The field writes its digits in capitals, while QColor::name() gives small letters.
    EXPECT_EQ(text(u"textColorHexField"_s), u"#FFD60A"_s);

    // Six digits, with or without "#", are stored on Return; anything else is not.
    QQuickItem *field = item(u"textColorHexField"_s);
    // The rows run in order and build on each other: the two rejected entries, one a digit short
    // and one with a G, must leave the #3ddbd9 stored by the row before them.
    const struct {
        QString typed;
        QString stored;
    } cases[] = {
        {u"ff8000"_s, u"#ff8000"_s},
        {u"#3DDBD9"_s, u"#3ddbd9"_s},
        {u"#12345"_s, u"#3ddbd9"_s},
        {u"#12345G"_s, u"#3ddbd9"_s},
    };
    for (const auto &row : cases) {
        click(field);
        // Key events go to the item with focus, so without this check the typing could miss the
        // field unnoticed.
        ASSERT_TRUE(field->hasActiveFocus());
        // Select all and delete first, or the new digits would be added to the old ones.
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window.get(), Qt::Key_Backspace);
        for (const QChar typed : row.typed)
            QTest::keyClick(m_window.get(), typed.toLatin1());
        // Return is what commits the entry.
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(storedColour().name(), row.stored) << row.typed.toStdString();
    }
    // Stored without alpha; the live window's colour follows, and a new store, as after a restart,
    // reads the same colour.
    const QColor swatch = color(u"textColorSwatch"_s);
    EXPECT_EQ(swatch.alphaF(), 1.0);
    EXPECT_EQ(swatch.name(), u"#3ddbd9"_s);
    // This store is built from the preferences file alone, so it cannot get the colour from the
    // running window.
    EXPECT_EQ(LiveCaptionAppearance(preferencesPath()).textColor(), swatch);

    // 完成 closes the chooser and leaves the colour as it is.
    click(item(u"textColorDone"_s));
    EXPECT_FALSE(shown(u"textColorChooser"_s));
    EXPECT_EQ(storedColour().name(), u"#3ddbd9"_s);
}

TEST_F(SettingsWindowViewTest, UpdateTabFollowsTheManager)
{
    start();
    settings->setSelectedTab(AppSettingsTab::updates);
    open();
    // The running build beside its version, as the offered one shows its own.
    EXPECT_EQ(text(u"currentVersionText"_s), u"1.3.2（构建 12）"_s);
    EXPECT_EQ(text(u"updateStatusText"_s), u"尚未检查更新"_s);
    // Kept as the normal colour of the status, to be compared after the failure and again once the
    // error is cleared.
    const QColor secondary = color(u"updateStatusText"_s);
    EXPECT_FALSE(item(u"availableVersionRow"_s)->isVisible());
    EXPECT_FALSE(item(u"downloadProgressBlock"_s)->isVisible());
    EXPECT_EQ(text(u"updateFootnote"_s), u"更新包会在下载后校验签名和完整性，验证通过后才会安装。"_s);

    click(item(u"checkForUpdatesButton"_s));
    // An assertion, because constFirst() on an empty list is undefined.
    ASSERT_EQ(updates.checks.size(), 1);
    EXPECT_EQ(updates.checks.constFirst(), ApplicationUpdateManager::Trigger::manual);

    // Version, build and release notes, which the row and the notes text show further down.
    const ApplicationUpdateManifest offered{u"1.4.0"_s, u"57"_s, u"修复了字幕窗口的若干问题。"_s};
    updates.status(u"发现新版本 1.4.0"_s);
    updates.offer(offered);
    QCoreApplication::processEvents();
    EXPECT_TRUE(item(u"availableVersionRow"_s)->isVisible());
    EXPECT_EQ(text(u"availableVersionText"_s), u"1.4.0（构建 57）"_s);
    EXPECT_EQ(text(u"releaseNotesText"_s), offered.releaseNotes);
    EXPECT_TRUE(item(u"installUpdateButton"_s)->isEnabled());
    savePictures(u"settings-updates-available"_s);

    // A second check disables installing, not checking.
    updates.setChecking(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(item(u"installUpdateButton"_s)->isEnabled());
    EXPECT_TRUE(item(u"checkForUpdatesButton"_s)->isEnabled());
    updates.setChecking(false);
    QCoreApplication::processEvents();
    click(item(u"installUpdateButton"_s));
    // The entry is made of the offered version and build, so the click passed on this offer.
    EXPECT_EQ(updates.installs, QStringList{u"1.4.0-57@settings"_s});

    // The arguments are the fraction done, the bytes received and the bytes in total. At the very
    // start the offer gives way to the progress block.
    updates.download(0, 0, 52'400'000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(item(u"availableVersionRow"_s)->isVisible());
    EXPECT_TRUE(item(u"downloadProgressBlock"_s)->isVisible());
    EXPECT_FALSE(item(u"checkForUpdatesButton"_s)->isEnabled());
    EXPECT_EQ(text(u"downloadPercentText"_s), u"0%"_s);
    // 52,347,600 of 52,400,000 bytes is 0.999, and the text says 99%: the percentage is cut and
    // not rounded, so 100% cannot show early. Sizes count a million bytes to the MB, which gives
    // 52.3 of 52.4.
    updates.download(0.999, 52'347'600, 52'400'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"downloadPercentText"_s), u"99%"_s);
    EXPECT_EQ(text(u"downloadBytesText"_s), u"52.3 MB / 52.4 MB"_s);
    savePictures(u"settings-updates-downloading"_s);

    // A failed installation offers the update again, with the status in orange.
    updates.finishDownload();
    updates.setErrorMessage(u"签名校验失败"_s);
    updates.status(
        u"更新失败：签名校验失败，并且这条说明长得足以超出两行的宽度，需要在第二行的末尾被截断，而不会把窗口撑开或遮住下面的按钮"_s);
    updates.offer(offered);
    QCoreApplication::processEvents();
    EXPECT_TRUE(item(u"installUpdateButton"_s)->isEnabled());
    EXPECT_NE(color(u"updateStatusText"_s), secondary);
    // The long status has to wrap and then stop at two lines, so that it cannot push the buttons
    // away.
    EXPECT_LE(item(u"updateStatusText"_s)->property("lineCount").toInt(), 2);
    savePictures(u"settings-updates-error"_s);
    // The status text stays the same, so the return to the normal colour shows that the error
    // alone decides it.
    updates.setErrorMessage(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(color(u"updateStatusText"_s), secondary);
}

} // namespace
