/*
 * Tests the start screen as the user meets it: the QML stage is loaded into a real window and
 * driven by mouse and key events, on the app's model with scripted captures, backend and
 * dictation. A test prepares the fakes, loads the window, acts, runs the event loop and then reads
 * item properties found by object name, or the model's state. The first two tests leave the window
 * out and check the controllers between QML and model, including what they refuse. Changes reach
 * the items through queued work, so a check made before events have run may still see the old
 * state.
 */
#include "app/runtime/LocalMLXRuntimeManager.h"
#include "app/setup/SetupScreenPolicy.h"
#include "app/setup/SetupStageController.h"

#include "AppModelFixture.h"
#include "AwaitTask.h"
#include "LogCapture.h"
#include "PrivateLocalRuntime.h"
#include "ScopedEnv.h"
#include "ScriptedMeeting.h"
#include "ViewFixture.h"
#include "WaitFor.h"
#include "WaitUntil.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

// Statically linked QML modules need this reference; without it the linker may drop them and the
// imports in the snippets below would fail.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;
using Category = CaptureApplicationCategory;

namespace {

// Four recommended applications, one other and two system ones. Tests rely on the order and the
// IDs: sampleApps[1] is 1002, and the search test needs exactly one entry that contains
// "viewservice".
const std::vector<CaptureApp> sampleApps{
    {1001, u"腾讯会议"_s, u"com.tencent.meeting"_s, Category::recommended},
    {1002, u"Zoom"_s, u"us.zoom.xos"_s, Category::recommended},
    {1003, u"钉钉"_s, u"com.alibaba.DingTalkMac"_s, Category::recommended},
    {1004, u"Google Chrome"_s, u"com.google.Chrome"_s, Category::recommended},
    {1005, u"Notion"_s, u"notion.id"_s, Category::other},
    {1006, u"iBar"_s, u"com.better365.iBar"_s, Category::system},
    {1007, u"ThemeWidgetControlViewService"_s, u"com.apple.ViewService"_s, Category::system},
};

// The start screen in a window of the main window's start size, on the real view-model with
// scripted captures.
class SetupStageViewTest : public test::ViewFixture {
protected:
    // The fakes and the scripted client are passed in while the model is built, so they must exist
    // by then; the order of the members below sees to that.
    SetupStageViewTest() : fixture(test::ScriptedMeeting::seams(fakes, client)) {}

    void SetUp() override
    {
        // The QML reaches the model by the name AppModel, so the instance is set before a test
        // loads anything.
        AppModel::setInstance(&model);
        // The flag is set on the second device, yet the tests find usb-mic, the first one, as the
        // chosen microphone.
        fakes.microphone->devices = {{u"usb-mic"_s, u"USB 麦克风"_s, false}, {u"built-in"_s, u"内置麦克风"_s, true}};
        model.captures().loadDevices();
    }
    void TearDown() override
    {
        // The window goes before the instance is cleared, because its items are bound to the model
        // and must not outlive their access to it.
        if (window)
            delete window;
        AppModel::setInstance(nullptr);
    }

    // Gives the list to the fake source, waits until the model has loaded it and selects
    // afterwards, so the choice is made against the new list. A nullopt leaves no application
    // chosen.
    void loadApps(std::vector<CaptureApp> apps, std::optional<qint32> selected)
    {
        fakes.application->applications = std::move(apps);
        test::awaitTask(model.captures().loadSystemApps());
        model.captures().selectSystemApplication(selected);
        QCoreApplication::processEvents();
    }

    // Returns null after recording the reason when the snippet does not compile, so callers wrap
    // it in ASSERT_TRUE. On success the window is shown, asked to become active and its first
    // events are handled.
    QQuickWindow *load(QSize size = {640, 360})
    {
        QQmlComponent component(&m_engine);
        // Fills a bare window with the stage alone, so no other part of the main window can take
        // clicks or keys.
        component.setData(uR"(
            import QtQuick
            import QtQuick.Window
            import Tavik.Views
            Window {
                visible: true
                color: Theme.canvas
                SetupStage { anchors.fill: parent }
            })"_s.toUtf8(),
                          QUrl(u"qrc:/test/SetupStageSnippet.qml"_s));
        // An object made by create() belongs to the caller, which is why TearDown deletes this
        // window.
        window = qobject_cast<QQuickWindow *>(component.create());
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        window->resize(size);
        window->requestActivate();
        EXPECT_TRUE(tavik::test::waitForExposed(window));
        QCoreApplication::processEvents();
        return window;
    }

    // Finds the first item of that name, in the main window unless another is given. An unknown
    // name records a failure and gives null, since value(0) of an empty list is a null pointer.
    QQuickItem *item(const QString &name, QQuickWindow *in = nullptr) const
    {
        const QList<QQuickItem *> items = findAll((in ? in : window)->contentItem(), name);
        EXPECT_FALSE(items.isEmpty()) << name.toStdString();
        return items.value(0);
    }
    QString text(const QString &name, QQuickWindow *in = nullptr) const
    {
        QQuickItem *found = item(name, in);
        return found ? found->property("text").toString() : QString();
    }
    // The first visible item of that name inside `root`.
    static QQuickItem *visibleIn(QQuickItem *root, const QString &name)
    {
        // The same name can occur on several items with some of them hidden, so the first match
        // alone would not say what the user sees.
        for (QQuickItem *candidate : findAll(root, name)) {
            if (candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }
    // Reads the content the card was given as one value, so a test can check its indicator, label
    // or help without looking for the items that draw them.
    SetupScreenPolicy::StatusContent status(const QString &card) const
    {
        return item(card)->property("status").value<SetupScreenPolicy::StatusContent>();
    }
    static void click(QQuickItem *target)
    {
        // In a static helper the assertion ends just this click; the test goes on with the failure
        // recorded.
        ASSERT_TRUE(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        // The click goes to the window the target is in, so the helper works for rows of the
        // popover as well as for the stage.
        QTest::mouseClick(target->window(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }

    // The list is a window of its own, reached through the picker's property; the result is null
    // while that property holds no window.
    QQuickWindow *popover() const
    {
        return qobject_cast<QQuickWindow *>(
            item(u"meetingApplicationPicker"_s)->property("popover").value<QObject *>());
    }
    // Gives the row titles in the order findAll returns them. A hidden section counts as having no
    // rows, which is how the tests see that system applications are kept back.
    QStringList rowNames(const QString &section) const
    {
        QStringList names;
        QQuickItem *sectionItem = item(section, popover());
        if (!sectionItem || !sectionItem->isVisible())
            return names;
        for (QQuickItem *row : findAll(sectionItem, u"pickerRow"_s))
            names.append(row->property("text").toString());
        return names;
    }

    // With TAVIK_VIEW_PICTURES set, the windows as they stand on screen, in one picture.
    void savePicture(const QString &name, QList<QQuickWindow *> windows = {}) const
    {
        const QString folder = qEnvironmentVariable("TAVIK_VIEW_PICTURES");
        // Left before the wait below, so an ordinary run loses no time to pictures.
        if (folder.isEmpty())
            return;
        // Past the segmented control's slide.
        QTest::qWait(300);
        // The main window is drawn first, so that a popover passed in lies on top of it as it does
        // on screen.
        windows.prepend(window);
        QRect bounds;
        // The picture spans both windows. A main window of 640x360 at (100, 100) and a list of
        // 360x420 at (120, 150) give 640x470, with the list drawn at (20, 50).
        for (QQuickWindow *shown : windows)
            bounds |= shown->geometry();
        QImage picture(bounds.size(), QImage::Format_ARGB32_Premultiplied);
        // A grey ground shows where no window covers the picture.
        picture.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&picture);
        for (QQuickWindow *shown : windows)
            painter.drawImage(shown->geometry().topLeft() - bounds.topLeft(), shown->grabWindow());
        // The painter has to let go of the image before it is saved.
        painter.end();
        QDir().mkpath(folder);
        EXPECT_TRUE(picture.save(folder + u'/' + name + u".png"_s));
    }

    // Order matters from here on: the fixture is built from the fakes and the client, and the
    // model is a reference into the fixture.
    test::AppModelFixture::Fakes fakes;
    std::shared_ptr<test::ScriptedBackendClient> client = std::make_shared<test::ScriptedBackendClient>();
    test::AppModelFixture fixture;
    AppModel &model = *fixture.model;
    QQuickWindow *window = nullptr;
};

// A screen controller takes its own share of the model and the parts of their own types, nothing
// else: any other object is an error the engine reports, and the controller stays without it.
TEST_F(SetupStageViewTest, AScreenControllerTakesOnlyItsOwnHostAndParts)
{
    // Written as QML source, because the refusal under test happens when the engine assigns an
    // object to a typed property; each row fills in %1 and %2.
    const QString parts = u"captures: AppModel.captures; health: AppModel.health; settings: AppModel.settings; "
                          "dictation: AppModel.dictation"_s;
    const QString setup = u"SetupStageController { host: %1; %2 }"_s;
    const QString settingsParts = u"settings: AppModel.settings; health: AppModel.health"_s;
    const QString settings = u"SettingsWindowController { host: %1; %2 }"_s;
    // property names the one to read back afterwards, and taken says whether it must hold an
    // object by then.
    struct Row {
        const char *name;
        QString object;
        const char *property;
        bool taken;
    };
    // Each controller gets one correct row, the whole model, the other screen's host, and one part
    // put in another's place. The parts are copied before replace(), which changes the string it
    // is called on.
    const Row rows[] = {
        {"start screen, its host and parts", setup.arg(u"AppModel.setupStage"_s, parts), "host", true},
        {"start screen, the whole model", setup.arg(u"AppModel"_s, parts), "host", false},
        {"start screen, the settings window's host", setup.arg(u"AppModel.settingsWindow"_s, parts), "host", false},
        {"start screen, a part in another's place",
         setup.arg(u"AppModel.setupStage"_s,
                   QString(parts).replace(u"captures: AppModel.captures"_s, u"captures: AppModel.health"_s)),
         "captures", false},
        {"settings window, its host and parts", settings.arg(u"AppModel.settingsWindow"_s, settingsParts), "host",
         true},
        {"settings window, the whole model", settings.arg(u"AppModel"_s, settingsParts), "host", false},
        {"settings window, the start screen's host", settings.arg(u"AppModel.setupStage"_s, settingsParts), "host",
         false},
        {"settings window, a part in another's place",
         settings.arg(u"AppModel.settingsWindow"_s,
                      QString(settingsParts).replace(u"health: AppModel.health"_s, u"health: AppModel.captures"_s)),
         "health", false},
    };
    // The warnings are this test's to read, not a view's to log.
    m_engine.setOutputWarningsToStandardError(false);
    // A guard and not a plain call at the end, because an ASSERT inside the loop leaves the
    // function early.
    const auto logAgain = qScopeGuard([this] { m_engine.setOutputWarningsToStandardError(true); });
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QStringList warnings;
        // Connected before the component is created, since the refusals are reported while its
        // properties are being assigned.
        const QMetaObject::Connection collecting =
            QObject::connect(&m_engine, &QQmlEngine::warnings, [&](const QList<QQmlError> &errors) {
                for (const QQmlError &error : errors)
                    warnings.append(error.toString());
            });
        QQmlComponent component(&m_engine);
        component.setData(u"import Tavik.App\n%1\n"_s.arg(row.object).toUtf8(),
                          QUrl(u"qrc:/test/ControllerHostSnippet.qml"_s));
        std::unique_ptr<QObject> controller(component.create());
        // The lambda writes to this round's warnings by reference, so it must be gone before that
        // list is.
        QObject::disconnect(collecting);
        // A refused assignment does not stop the creation: the controller exists, with the
        // property left null and a warning to show for it.
        ASSERT_NE(controller, nullptr) << component.errorString().toStdString();

        EXPECT_EQ(controller->property(row.property).value<QObject *>() != nullptr, row.taken);
        // A correct row must be silent and a refused one must say so; an object dropped without a
        // word would fail here.
        EXPECT_EQ(warnings.isEmpty(), row.taken) << warnings.join(u'\n').toStdString();
    }
}

// The start screen's controller shows a neutral state until it has every part, then follows each
// part's own signals, also one the model's decisions never change with: the settings' switch to
// the local runtime, which changes what the backend's card asks of the user.
TEST_F(SetupStageViewTest, TheControllerIsNeutralUntilItHasEveryPartThenFollowsEach)
{
    // The test brings its own settings and local runtime, kept in a temporary folder, because it
    // later switches to the local runtime.
    QTemporaryDir dir;
    auto local = test::privateLocalRuntime(dir.filePath(u"data"_s));
    test::FakeVault vault;
    // The settings keep a bare pointer to the runtime, which is declared earlier and therefore
    // destroyed later.
    BackendSettings settings(dir.filePath(u"tavik.conf"_s), std::make_unique<test::FakeCredentialStore>(vault),
                             BackendSettings::Storage::persistent, local.get());
    // The stored credentials are loaded in the background; the test waits so that their arrival
    // cannot disturb the signal counts.
    ASSERT_TRUE(test::waitUntil([&] { return !settings.isCredentialLoading(); }));
    // Health and application are made good first, so a start would be allowed and the neutral
    // state below can come from nothing but the missing part.
    model.health().acceptHealth(test::AppModelFixture::readyHealth());
    loadApps(sampleApps, 1001);

    SetupStageController controller;
    QSignalSpy changed(&controller, &SetupStageController::stateChanged);
    // Neutral means empty contents and everything disabled, but the start button keeps its text,
    // so it is not blank while the screen is being set up.
    const auto neutral = [&] {
        return controller.backendStatus() == SetupScreenPolicy::StatusContent{} && !controller.controlsEnabled()
            && !controller.startEnabled() && !controller.dictationButtonEnabled()
            && controller.shortcutButtonText().isEmpty() && controller.startButtonText() == u"开始"_s;
    };
    controller.setHost(model.setupStage());
    controller.setCaptures(&model.captures());
    controller.setHealth(&model.health());
    controller.setSettings(&settings);
    EXPECT_TRUE(neutral());
    // Four of the five parts are in, and no change has been announced.
    EXPECT_EQ(changed.count(), 0);
    // Without every part the start button is refused.
    controller.start();
    EXPECT_EQ(model.phase(), MeetingPhase::setup);

    controller.setDictation(fixture.dictation);
    EXPECT_TRUE(controller.startEnabled());
    EXPECT_TRUE(controller.controlsEnabled());
    // The fifth part brings all values at once under a single signal.
    EXPECT_EQ(changed.count(), 1);

    model.health().showUnavailable(u"无法连接到服务器。"_s);
    EXPECT_FALSE(controller.startEnabled());
    // The settings still point at a remote backend, so the advice is to check its address.
    EXPECT_EQ(controller.backendStatus().nextStep, u"请在设置中检查远程地址"_s);
    settings.localMLX()->setState(LocalMLXRuntimeState::ready(u"1.2.0"_s, QString(LocalMLXRuntimeManager::baseURL)));
    settings.useLocalMLX();
    // The backend's state has not changed since the check above; the new advice comes from the
    // settings' own signal.
    EXPECT_EQ(controller.backendStatus().nextStep, u"请在设置中启动本地服务"_s);

    // A part taken away leaves the screen neutral again.
    controller.setDictation(nullptr);
    EXPECT_TRUE(neutral());
}

TEST_F(SetupStageViewTest, MeetingAndDictationExperiencesSwapTheirTexts)
{
    // A list of one application, already chosen, so the picker's title and the start button can be
    // checked without opening the list.
    loadApps({sampleApps[1]}, 1002);
    model.health().acceptHealth(test::AppModelFixture::readyHealth());
    ASSERT_TRUE(load());

    EXPECT_EQ(text(u"headerEyebrow"_s), u"开始会议"_s);
    EXPECT_EQ(text(u"headerTitle"_s), u"准备好开始了吗？"_s);
    EXPECT_EQ(text(u"headerSubtitle"_s), u"选择字幕样式，tavik 会保持你的会议上下文。"_s);
    EXPECT_TRUE(item(u"backendStatusCard"_s)->isVisible());
    EXPECT_FALSE(item(u"dictationStatusCard"_s)->isVisible());
    EXPECT_EQ(text(u"pickerButtonTitle"_s), u"Zoom"_s);
    EXPECT_EQ(item(u"targetLanguagePicker"_s)->property("displayText").toString(), u"中文"_s);
    EXPECT_EQ(text(u"bottomButtonText"_s), u"开始"_s);
    EXPECT_TRUE(item(u"startButton"_s)->isEnabled());
    savePicture(u"setup"_s);

    // The segmented control goes through the model, which decides.
    click(findAll(item(u"experienceControl"_s), u"segment2"_s).value(0));
    // Read from the model and not from the control, which proves that the click went through it.
    EXPECT_EQ(model.liveControls().setupExperience(), SetupExperience::dictation);
    EXPECT_EQ(text(u"headerEyebrow"_s), u"开始听写"_s);
    EXPECT_EQ(text(u"headerSubtitle"_s), u"选择麦克风。"_s);
    EXPECT_TRUE(item(u"dictationStatusCard"_s)->isVisible());
    EXPECT_FALSE(item(u"backendStatusCard"_s)->isVisible());
    EXPECT_TRUE(item(u"microphonePicker"_s)->isVisible());
    EXPECT_EQ(item(u"microphonePicker"_s)->property("displayText").toString(), u"USB 麦克风"_s);
    // A new listing moves the chosen microphone to another row: the choice shown moves with it.
    fakes.microphone->devices = {{u"built-in"_s, u"内置麦克风"_s, true}, {u"usb-mic"_s, u"USB 麦克风"_s, false}};
    model.captures().loadDevices();
    // The picker takes the new list in its own time. The index has to go from 0 to 1, because it
    // follows the device's ID and not its row.
    EXPECT_TRUE(
        tavik::test::waitFor([this] { return item(u"microphonePicker"_s)->property("currentIndex").toInt() == 1; }));
    EXPECT_EQ(item(u"microphonePicker"_s)->property("displayText").toString(), u"USB 麦克风"_s);
    // The picker's label is shown beside it, not only told to assistive technology.
    QQuickItem *label = item(u"microphoneLabel"_s);
    ASSERT_TRUE(label && label->isVisible());
    EXPECT_EQ(label->property("text").toString(), u"麦克风"_s);
    // The label's right edge must lie to the left of the picker's left edge, both in scene
    // coordinates.
    EXPECT_LT(label->mapToScene({label->width(), 0}).x(), item(u"microphonePicker"_s)->mapToScene({0, 0}).x());
    EXPECT_EQ(text(u"bottomButtonText"_s), u"设置听写快捷键"_s);
    EXPECT_TRUE(item(u"shortcutButton"_s)->isEnabled());

    fixture.dictation->setServiceState(DictationController::ServiceState::ready);
    QCoreApplication::processEvents();
    EXPECT_EQ(status(u"dictationStatusCard"_s).label, u"听写服务就绪"_s);
    savePicture(u"dictation-setup"_s);

    // A microphone that matches no device shows an empty choice.
    model.captures().selectMicrophone(u"gone"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(item(u"microphonePicker"_s)->property("displayText").toString(), QString());
}

TEST_F(SetupStageViewTest, WithoutAHotKeyTheDictationButtonStartsADictationAndTheScreenSaysWhy)
{
    ASSERT_TRUE(load());
    click(findAll(item(u"experienceControl"_s), u"segment2"_s).value(0));
    ASSERT_EQ(model.liveControls().setupExperience(), SetupExperience::dictation);
    // Hidden as long as no reason is known, so the later check shows that the failed registration
    // made it appear.
    EXPECT_FALSE(item(u"dictationHotKeyMissing"_s)->isVisible());
    {
        // A Wayland desktop whose bus has no shortcut portal.
        test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");
        // The variable is needed while the shortcut is being set up; the scope puts the
        // environment back before anything else runs.
        fixture.dictation->activateShortcut();
    }
    // The reason arrives after the desktop has been asked, hence the waiting, with ten seconds as
    // the limit.
    ASSERT_TRUE(test::waitUntil([&] { return !fixture.dictation->hotKeyMissingReason().isEmpty(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"bottomButtonText"_s), u"开始听写"_s);
    EXPECT_TRUE(item(u"shortcutButton"_s)->isEnabled());
    QQuickItem *why = item(u"dictationHotKeyMissing"_s);
    ASSERT_TRUE(why && why->isVisible());
    EXPECT_TRUE(why->property("text").toString().startsWith(u"当前桌面不提供全局快捷键"_s));
    EXPECT_TRUE(why->property("text").toString().contains(u"tavik --toggle-dictation"_s));
    fixture.dictation->setServiceState(DictationController::ServiceState::ready);
    QCoreApplication::processEvents();
    savePicture(u"dictation-setup-no-hotkey"_s);

    // The button is the hot key's press: the start screen hands over its microphone.
    click(item(u"shortcutButton"_s));
    // The start is not immediate either: the click returns before the dictation has been given its
    // device.
    EXPECT_TRUE(test::waitUntil([&] { return fixture.dictation->startedDevices.size() == 1; }, 5000));
    EXPECT_EQ(fixture.dictation->startedDevices.value(0), u"usb-mic"_s);
}

TEST_F(SetupStageViewTest, BackendCardFollowsTheState)
{
    ASSERT_TRUE(load());
    // No health answer has been given in this test, so the card begins with the check.
    EXPECT_EQ(status(u"backendStatusCard"_s).indicator, SetupScreenPolicy::StatusContent::Indicator::spinner);
    EXPECT_TRUE(visibleIn(item(u"backendStatusCard"_s), u"statusSpinner"_s));
    // Both buttons stay usable while it checks.
    EXPECT_TRUE(findAll(item(u"backendStatusCard"_s), u"recheckButton"_s).value(0)->isEnabled());
    EXPECT_TRUE(findAll(item(u"backendStatusCard"_s), u"settingsButton"_s).value(0)->isEnabled());
    savePicture(u"setup-checking"_s);

    model.health().showUnavailable(u"无法连接到服务器。"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(findAll(item(u"backendStatusCard"_s), u"statusLabel"_s).value(0)->property("text").toString(),
              u"后端不可用"_s);
    EXPECT_EQ(status(u"backendStatusCard"_s).help, u"后端不可用：无法连接到服务器。"_s);
    // It says what to do, on screen, not only in the tooltip.
    QQuickItem *nextStep = findAll(item(u"backendStatusCard"_s), u"statusNextStep"_s).value(0);
    // Checked before use, since value(0) gives null when the card holds no such item.
    ASSERT_TRUE(nextStep);
    EXPECT_TRUE(nextStep->isVisible());
    EXPECT_EQ(nextStep->property("text").toString(), u"请在设置中检查远程地址"_s);
    EXPECT_FALSE(item(u"startButton"_s)->isEnabled());
    savePicture(u"setup-unavailable"_s);

    // The settings button selects the connection tab and asks for the settings window.
    model.settings().setSelectedTab(AppSettingsTab::updates);
    // The signal is declared in QML and has no C++ member to point to, so the old string form is
    // needed.
    QSignalSpy requested(item(u"setupStage"_s), SIGNAL(settingsRequested()));
    click(findAll(item(u"backendStatusCard"_s), u"settingsButton"_s).value(0));
    EXPECT_EQ(requested.count(), 1);
    EXPECT_EQ(model.settings().selectedTab(), AppSettingsTab::connection);
}

TEST_F(SetupStageViewTest, StartButtonAndReturnKeyObeyEveryRule)
{
    model.health().acceptHealth(test::AppModelFixture::readyHealth());
    loadApps(sampleApps, std::nullopt);
    ASSERT_TRUE(load());
    QQuickItem *start = item(u"startButton"_s);

    // Return shows its effect in the log: the capture lives for one key press, and the number of
    // lines containing "start" tells whether a start was attempted. Zero means the key was
    // ignored.
    const auto pressReturn = [this] {
        test::LogCapture log;
        QTest::keyClick(window, Qt::Key_Return);
        QCoreApplication::processEvents();
        return log.lines().filter(u"start"_s).size();
    };
    // No application chosen.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(pressReturn(), 0);

    model.captures().selectSystemApplication(std::optional<qint32>(1001));
    QCoreApplication::processEvents();
    EXPECT_TRUE(start->isEnabled());

    // A running dictation blocks the start and the controls.
    fixture.dictation->setActive(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(item(u"setupControls"_s)->isEnabled());
    EXPECT_EQ(pressReturn(), 0);
    fixture.dictation->setActive(false);
    QCoreApplication::processEvents();

    ASSERT_TRUE(start->isEnabled());
    // The start waits for the backend's health answer.
    test::awaitTask(model.settings().saveConnection(u"http://127.0.0.1:1"_s, QString(), BackendNetworkRoute::direct));
    Wake healthAnswer;
    // Set before Return is pressed. The start then stops at the health request and stays in the
    // starting phase until the test wakes it, which leaves time to look at the screen.
    client->nextHealthGate = &healthAnswer;
    EXPECT_GT(pressReturn(), 0);

    // Starting: the controls and the button are disabled, the header's card is not.
    ASSERT_TRUE(test::waitUntil([&] { return model.phase() == MeetingPhase::starting; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(text(u"bottomButtonText"_s), u"正在启动"_s);
    EXPECT_TRUE(item(u"startSpinner"_s)->isVisible());
    EXPECT_FALSE(item(u"setupControls"_s)->isEnabled());
    // Rechecking the backend has to stay possible while a start is waiting for it.
    EXPECT_TRUE(findAll(item(u"backendStatusCard"_s), u"recheckButton"_s).value(0)->isEnabled());
    // A second Return during the start must not begin another one.
    EXPECT_EQ(pressReturn(), 0);
    savePicture(u"starting"_s);

    // Lets the held answer through, after which the start runs on to a live meeting.
    healthAnswer.wake();
    ASSERT_TRUE(test::waitUntil([&] { return model.phase() == MeetingPhase::live; }));
    // The meeting is really running by now, so its connections are closed before the fixture is
    // taken down.
    test::awaitTask(model.transport().closeRealtimeConnections(true));
}

TEST_F(SetupStageViewTest, ReturnDoesNothingInTheDictationExperience)
{
    // Everything a meeting needs is in place, so the experience is the one reason left for Return
    // to do nothing.
    model.health().acceptHealth(test::AppModelFixture::readyHealth());
    loadApps(sampleApps, 1001);
    model.liveControls().selectSetupExperience(SetupExperience::dictation);
    ASSERT_TRUE(load());
    test::LogCapture log;
    QTest::keyClick(window, Qt::Key_Return);
    QCoreApplication::processEvents();
    // Neither a dictation nor a meeting may begin: the first is seen by the devices handed out,
    // the second by the log.
    EXPECT_TRUE(fixture.dictation->startedDevices.isEmpty());
    EXPECT_TRUE(log.lines().filter(u"start"_s).isEmpty());
}

TEST_F(SetupStageViewTest, NoticeAndItsPermissionAction)
{
    ASSERT_TRUE(load());
    model.notices().replace(UserNotice{UserNotice::Level::error, u"会议软件检查失败：拒绝"_s});
    QCoreApplication::processEvents();
    QQuickItem *notice = item(u"setupNotice"_s);
    EXPECT_TRUE(notice->isVisible());
    // This failure has no missing permission behind it, so there is nothing to offer a button for.
    EXPECT_FALSE(findAll(notice, u"noticeAction"_s).value(0)->isVisible());

    // Both accesses refused.
    fakes.microphone->granted = false;
    test::awaitTask(model.captures().startPreview());
    fakes.application->granted = false;
    test::awaitTask(model.captures().loadSystemApps());
    ASSERT_TRUE(model.captures().microphonePermissionRequired());
    ASSERT_TRUE(model.captures().screenCapturePermissionRequired());
    QCoreApplication::processEvents();
    // Both permissions are missing, and the title is the one for application audio, in line with
    // the policy that puts it before the microphone.
    EXPECT_EQ(findAll(notice, u"noticeActionTitle"_s).value(0)->property("text").toString(), u"打开声音设置"_s);
    EXPECT_TRUE(findAll(notice, u"noticeAction"_s).value(0)->isVisible());

    model.liveControls().selectSetupExperience(SetupExperience::dictation);
    QCoreApplication::processEvents();
    // The permissions are still refused; it is the change of experience that hides the notice.
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(SetupStageViewTest, PickerGroupsSearchesAndChooses)
{
    model.health().acceptHealth(test::AppModelFixture::readyHealth());
    loadApps(sampleApps, 1001);
    ASSERT_TRUE(load());
    EXPECT_EQ(text(u"pickerButtonTitle"_s), u"腾讯会议"_s);

    click(item(u"meetingApplicationPicker"_s));
    // The same window is used for the whole test, also after it has been closed and opened again.
    QQuickWindow *list = popover();
    ASSERT_TRUE(list && list->isVisible());
    EXPECT_EQ(list->size(), QSize(360, 420));
    EXPECT_TRUE(list->flags().testFlag(Qt::Popup));
    // Below the button.
    EXPECT_GE(list->y(), window->y() + int(item(u"meetingApplicationPicker"_s)->mapToScene({0, 0}).y()));
    EXPECT_EQ(rowNames(u"pickerSectionRecommended"_s),
              (QStringList{u"腾讯会议"_s, u"Zoom"_s, u"钉钉"_s, u"Google Chrome"_s}));
    EXPECT_EQ(rowNames(u"pickerSectionOther"_s), QStringList{u"Notion"_s});
    // The two system processes are counted beside the switch but not listed until it is turned on.
    EXPECT_TRUE(rowNames(u"pickerSectionSystem"_s).isEmpty());
    EXPECT_EQ(text(u"pickerSystemCount"_s, list), u"2"_s);
    EXPECT_TRUE(item(u"pickerSystemToggle"_s, list)->isEnabled());
    // The first row is 1001, the application chosen before the window was loaded.
    EXPECT_TRUE(findAll(item(u"pickerSectionRecommended"_s, list), u"rowCheckmark"_s).value(0)->isVisible());
    EXPECT_EQ(findAll(item(u"pickerSectionOther"_s, list), u"rowDetail"_s).value(0)->property("text").toString(),
              u"notion.id"_s);
    EXPECT_TRUE(item(u"pickerSearch"_s, list)->hasActiveFocus());
    savePicture(u"setup-picker"_s, {list});

    // Typed into the focused search field: only system processes match, and they are hidden.
    for (const QChar letter : u"viewservice"_s)
        QTest::keyClick(list, letter.toLatin1());
    QCoreApplication::processEvents();
    EXPECT_TRUE(item(u"pickerOnlySystem"_s, list)->isVisible());
    EXPECT_EQ(text(u"pickerSystemCount"_s, list), u"1"_s);
    // The button in the empty state turns the system switch on, as the check of the switch further
    // down confirms. The search text stays, so one process is listed and not both.
    click(item(u"pickerShowSystem"_s, list));
    EXPECT_TRUE(rowNames(u"pickerSectionRecommended"_s).isEmpty());
    EXPECT_EQ(rowNames(u"pickerSectionSystem"_s), QStringList{u"ThemeWidgetControlViewService"_s});
    // System rows add the process ID to the identifier, while the ordinary row above showed the
    // identifier alone.
    EXPECT_EQ(findAll(item(u"pickerSectionSystem"_s, list), u"rowDetail"_s).value(0)->property("text").toString(),
              u"com.apple.ViewService · PID 1007"_s);

    // Nothing matches: the count follows, the switch is disabled and keeps its value.
    item(u"pickerSearch"_s, list)->setProperty("text", u"xyz"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"stateMessage"_s, list).isEmpty(), false);
    EXPECT_EQ(findAll(item(u"pickerNothingFound"_s, list), u"stateMessage"_s).value(0)->property("text").toString(),
              u"没有匹配的应用"_s);
    EXPECT_EQ(text(u"pickerSystemCount"_s, list), u"0"_s);
    EXPECT_FALSE(item(u"pickerSystemToggle"_s, list)->isEnabled());
    EXPECT_TRUE(item(u"pickerSystemToggle"_s, list)->property("checked").toBool());

    // Refreshing keeps it open.
    item(u"pickerSearch"_s, list)->setProperty("text", QString());
    QCoreApplication::processEvents();
    // The fake's list is handed out by co_return, which empties it: give it again.
    fakes.application->applications = sampleApps;
    click(item(u"pickerRefresh"_s, list));
    EXPECT_TRUE(list->isVisible());
    // One more turn of the event loop for the listing that the refresh has started.
    QTest::qWait(0);

    // A choice goes to the model and closes the list; the keyboard is back on the main window, so
    // Return starts.
    click(findAll(item(u"pickerSectionRecommended"_s, list), u"pickerRow"_s).value(2));
    // Row 2 counted from zero is the third recommended entry, ID 1003.
    EXPECT_EQ(model.captures().selectedSystemAppID(), std::optional<qint32>(1003));
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(text(u"pickerButtonTitle"_s), u"钉钉"_s);
    // The window system decides when focus moves, so this is waited for and not read at once.
    EXPECT_TRUE(tavik::test::waitFor([this] { return QGuiApplication::focusWindow() == window; }));

    // The next opening starts with an empty search and the system processes hidden.
    window->requestActivate();
    QTest::qWait(300);
    click(item(u"meetingApplicationPicker"_s));
    ASSERT_TRUE(list->isVisible());
    // The search was already empty before the choice, but the switch was still on, so it is the
    // one that shows the reset.
    EXPECT_TRUE(item(u"pickerSearch"_s, list)->property("text").toString().isEmpty());
    EXPECT_FALSE(item(u"pickerSystemToggle"_s, list)->property("checked").toBool());
}

TEST_F(SetupStageViewTest, PickerStatesWithoutApplications)
{
    loadApps({}, std::nullopt);
    ASSERT_TRUE(load());
    EXPECT_EQ(text(u"pickerButtonTitle"_s), u"选择会议应用"_s);
    EXPECT_FALSE(item(u"meetingApplicationPicker"_s)->property("hasSelection").toBool());
    // Without a selection there is no application icon to show, so the fallback symbol takes its
    // place.
    EXPECT_EQ(findAll(item(u"pickerButtonIcon"_s), u"applicationIconFallback"_s).value(0)->property("name").toString(),
              u"app.fill"_s);

    click(item(u"meetingApplicationPicker"_s));
    QQuickWindow *list = popover();
    ASSERT_TRUE(list->isVisible());
    // A different text from the one for a search without matches: here there is nothing to capture
    // at all.
    EXPECT_EQ(findAll(item(u"pickerNothingFound"_s, list), u"stateMessage"_s).value(0)->property("text").toString(),
              u"未找到可捕获应用"_s);
    // A listing the sound server has not answered yet.
    Wake listed;
    // Set before the listing is started, so that the source stops at the gate.
    fakes.application->nextListingGate = &listed;
    // Kept and not awaited yet: the test has to look at the list while the task is still waiting.
    auto listing = model.captures().loadSystemApps();
    QCoreApplication::processEvents();
    EXPECT_TRUE(item(u"pickerSearching"_s, list)->isVisible());
    EXPECT_TRUE(item(u"pickerRefreshing"_s, list)->isVisible());
    EXPECT_FALSE(item(u"pickerRefresh"_s, list)->isVisible());
    // Has to come before the await, which would otherwise wait for a listing that nothing lets
    // finish.
    listed.wake();
    test::awaitTask(std::move(listing));
    EXPECT_FALSE(model.captures().isLoadingSystemApps());
}

TEST_F(SetupStageViewTest, AVanishedSelectionShowsNone)
{
    loadApps(sampleApps, 1002);
    ASSERT_TRUE(load());
    EXPECT_EQ(text(u"pickerButtonTitle"_s), u"Zoom"_s);
    // The new list leaves out 1002, the chosen one.
    fakes.application->applications = {sampleApps[0]};
    // With false the missing selection is no error: the call returns normally and the choice is
    // cleared, which the button must follow.
    test::awaitTask(model.captures().refreshSystemApps(false));
    QCoreApplication::processEvents();
    EXPECT_EQ(text(u"pickerButtonTitle"_s), u"选择会议应用"_s);
}

} // namespace
