/*
 * Runs the dictation panels on a live X server and compares Qt's view of them with what xprop and
 * xwininfo report from outside, while xdotool supplies pointer and key input. The fixture starts
 * with a controller on default parts, enough for the demo states; activate() replaces it with one
 * over a fake network and microphone for the hot key tests. Panels are found by object name among
 * the top-level windows, so a test looks again after one is closed. They live in the test's own
 * process, so waits have to run its event loop for input and window changes to arrive.
 */
#include "app/capture/MicCaptureSource.h"
#include "app/demo/UIPreviewDictation.h"
#include "app/dictation/DictationController.h"
#include "app/dictation/DictationPanelWindows.h"
#include "app/settings/BackendSettings.h"
#include "app/shell/AppDelegate.h"
#include "core/async/Wake.h"
#include "FakeCaptureSources.h"
#include "FakeCredentialStore.h"
#include "FakeDictationNetwork.h"
#include "WaitFor.h"
#include "X11TestSupport.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tavik::test {

namespace {

// Items in rows hang in the item tree rather than the object tree.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    // Depth first, the root itself included: the first match wins, and a whole branch is searched
    // before the next sibling.
    if (root->objectName() == name)
        return root;
    const auto children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// A controller whose activity the test sets, with the real panels and hot key.
class TestController final : public DictationController {
public:
    using DictationController::DictationController;
    // Changing the flag emits nothing. A test that wants QML bindings to notice has to emit
    // isActiveChanged() itself, after setting it.
    bool isActive() const override { return active; }
    bool active = false;
};

class DictationPanelsX11Test : public ::testing::Test {
protected:
    // Settings and controller preferences use the same file in the temporary directory, so each
    // test starts without stored choices and can plant one by writing that file.
    DictationPanelsX11Test()
        : m_settings(m_dir.filePath(u"tavik.conf"_s), std::make_unique<FakeCredentialStore>(m_vault),
                     BackendSettings::Storage::persistent)
    {
        DictationControllerParts parts;
        parts.preferencesPath = m_dir.filePath(u"tavik.conf"_s);
        m_controller = std::make_unique<TestController>(m_settings, std::move(parts));
    }

    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so a missing X server is
        // reported with its reason instead of as a series of odd window errors.
        if (!x11Unavailable().isEmpty())
            FAIL() << x11Unavailable().toStdString();
    }

    void TearDown() override
    {
        // The pointer is null when a test has already shut down and released its controller.
        if (m_controller)
            m_controller->shutdown();
    }

    // The shown panel of that name (or a hidden one too); a closed one may wait for its deletion.
    static QWindow *panel(const QString &name, bool shownOnly = true)
    {
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *window : windows) {
            // Two windows may carry the same name while a closed panel waits for deletion. The
            // visibility check skips the closed one; with shownOnly false the first match is
            // returned, whatever its state.
            if (window->objectName() == name && (window->isVisible() || !shownOnly))
                return window;
        }
        return nullptr;
    }

    // A controller whose hot key starts a dictation over `network`, with no window to paste into
    // to look for, and a microphone that delivers nothing: a dictation the test holds connecting
    // never fills its buffer, however long the panel takes to show.
    void activate(const FakeDictationNetwork &network)
    {
        // The parts are moved into the controller, so they are filled in completely first. The
        // start gate is passed as a plain pointer to a fixture member, which outlives the
        // controller because it is declared before it.
        DictationControllerParts parts;
        parts.microphone = std::make_unique<FakeMicCaptureSource>();
        parts.preferencesPath = m_dir.filePath(u"tavik.conf"_s);
        parts.delivery = std::make_unique<NoDictationDelivery>();
        parts.transport = network.factory();
        parts.integrity = FakeDictationNetwork::testIntegrity();
        parts.startGate = &m_openGate;
        m_controller = std::make_unique<TestController>(m_settings, std::move(parts));
        m_controller->activateShortcut();
    }

    static bool isMapped(QWindow *window)
    {
        // Asks the X server instead of Qt: "IsViewable" means that the window and its ancestors
        // are mapped, which QWindow::isVisible() alone does not prove.
        return runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(window->winId())}).contains(u"IsViewable"_s);
    }

    static bool quitsAfterLastWindowClosed()
    {
        // Hidden top-level windows are included, so a panel prepared but not yet shown takes part
        // in the decision as well.
        QList<WindowTraits> traits;
        const auto windows = QGuiApplication::topLevelWindows();
        for (const QWindow *window : windows)
            traits.append(AppDelegate::traitsOf(*window));
        return AppDelegate::applicationShouldTerminateAfterLastWindowClosed(traits);
    }

    static QPoint origin(QWindow *window)
    {
        // The position comes from the X server, so it shows where the window manager really put
        // the window, not where Qt asked for it.
        const QString info = runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(window->winId())});
        const auto number = [&](const QString &label) {
            // Takes the rest of the line after the label: "Absolute upper-left X:  840" gives 840.
            // A missing label gives -1, so a window that xwininfo cannot find reads as (-1, -1)
            // and a waiting comparison simply goes on.
            const qsizetype at = info.indexOf(label);
            return at < 0 ? -1 : info.mid(at + label.size()).section(u'\n', 0, 0).trimmed().toInt();
        };
        return {number(u"Absolute upper-left X:"_s), number(u"Absolute upper-left Y:"_s)};
    }

    // Clicks the centre of an item of a panel through XTEST.
    static void click(QWindow *window, const QString &item)
    {
        // The assertions here leave only this helper, not the calling test, which then fails on
        // its own expectations as well.
        auto *quick = qobject_cast<QQuickWindow *>(window);
        ASSERT_NE(quick, nullptr);
        QQuickItem *found = findItem(quick->contentItem(), item);
        ASSERT_NE(found, nullptr) << item.toStdString();
        // xdotool wants whole screen coordinates, so the item's centre is mapped to the screen and
        // its fraction dropped: an item 25 wide at x 100 is clicked at 112.
        const QPointF centre = found->mapToGlobal(QPointF(found->width() / 2, found->height() / 2));
        runX11Tool(
            u"xdotool"_s,
            {u"mousemove"_s, QString::number(int(centre.x())), QString::number(int(centre.y())), u"click"_s, u"1"_s});
        // The wait also runs the event loop, without which this process would not handle the click
        // it has just caused.
        QTest::qWait(300);
    }

    // The order of the members matters: the settings are built from the directory and the vault,
    // and the controller from the settings. Destruction runs the other way, so the controller goes
    // first.
    QTemporaryDir m_dir;
    FakeVault m_vault;
    BackendSettings m_settings;
    OpenStartGate m_openGate{QString()};
    std::unique_ptr<TestController> m_controller;
};

} // namespace

TEST_F(DictationPanelsX11Test, StatusPanelTraitsPlacementAndQuitRule)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The panel opens on the pointer's screen. Parking the pointer on the primary one makes the
    // origin computed from its available geometry the right one to expect.
    runX11Tool(u"xdotool"_s, {u"mousemove"_s, QString::number(available.center().x()), u"10"_s});
    UIPreviewDictation::showStatus(*m_controller);
    QWindow *status = panel(u"dictationStatusPanel"_s);
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(tavik::test::waitForExposed(status));
    QTest::qWait(300);

    // A window manager keeps only the states it supports (openbox has no sticky state: every
    // desktop is its form of it).
    const QStringList supported = runX11Tool(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTED"_s}).split(u", "_s);
    const QString pinned = xprop(status->winId(), {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s, u"WM_HINTS"_s});
    for (const char *state : {"ABOVE", "STICKY", "SKIP_TASKBAR", "SKIP_PAGER"}) {
        const QString name = u"_NET_WM_STATE_"_s + QLatin1StringView(state);
        // Reads as "if supported, then set": a state the window manager does not list passes,
        // while a listed one must be on the window.
        EXPECT_TRUE(!supported.contains(name) || pinned.contains(name)) << state << pinned.toStdString();
    }
    // 4294967295 is 0xFFFFFFFF, the desktop number that the window manager hints reserve for "on
    // all desktops".
    EXPECT_TRUE(pinned.contains(u"_NET_WM_DESKTOP(CARDINAL) = 4294967295"_s)) << pinned.toStdString();
    // With this hint false the window manager does not give the panel keyboard focus, so typing
    // stays with the program being dictated into.
    EXPECT_TRUE(pinned.contains(u"Client accepts input or input focus: False"_s)) << pinned.toStdString();
    EXPECT_EQ(origin(status), DictationPanelPlacement::statusOrigin(available));
    // Pinned, the panel counts as a reason to keep running; the same call after unpinning must
    // allow the quit.
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed({AppDelegate::traitsOf(*status)}));

    m_controller->toggleStatusPanelPin();
    QTest::qWait(300);
    const QString unpinned = xprop(status->winId(), {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_FALSE(unpinned.contains(u"_NET_WM_STATE_STICKY"_s)) << unpinned.toStdString();
    EXPECT_FALSE(unpinned.contains(u"4294967295"_s)) << unpinned.toStdString();
    EXPECT_TRUE(unpinned.contains(u"_NET_WM_STATE_ABOVE"_s)) << unpinned.toStdString();
    EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed({AppDelegate::traitsOf(*status)}));

    // Closed and shown again: a new panel to the user, pinned again on every desktop.
    m_controller->cancel();
    // Holds right after the cancel, with no wait: the panel is hidden at once even if its deletion
    // comes later. The old pointer is not used again, and the panel is looked up anew below.
    EXPECT_EQ(panel(u"dictationStatusPanel"_s), nullptr);
    UIPreviewDictation::showStatus(*m_controller);
    EXPECT_TRUE(m_controller->isStatusPanelPinned());
    status = panel(u"dictationStatusPanel"_s);
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(tavik::test::waitForExposed(status));
    QTest::qWait(300);
    const QString repinned = xprop(status->winId(), {u"_NET_WM_DESKTOP"_s});
    EXPECT_TRUE(repinned.contains(u"4294967295"_s)) << repinned.toStdString();
    EXPECT_EQ(origin(status), DictationPanelPlacement::statusOrigin(available));
}

// A drag on the status panel's background moves it, and the next opening in this run keeps the
// place.
TEST_F(DictationPanelsX11Test, StatusPanelMovedByItsBackgroundKeepsItsPlace)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    runX11Tool(u"xdotool"_s, {u"mousemove"_s, QString::number(available.center().x()), u"10"_s});
    UIPreviewDictation::showStatus(*m_controller);
    QWindow *status = panel(u"dictationStatusPanel"_s);
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(tavik::test::waitForExposed(status));
    const QPoint before = DictationPanelPlacement::statusOrigin(available);
    // The press point is computed from this origin, so the drag must not begin before the window
    // manager has placed the panel there.
    ASSERT_TRUE(tavik::test::waitFor([&] { return origin(status) == before; }))
        << origin(status).x() << "," << origin(status).y();

    // The bottom margin, below every control.
    const int x = before.x() + 240;
    const int y = before.y() + 166;
    // Button down, moves and button up are separate xdotool runs, so the button stays held
    // throughout the loop.
    runX11Tool(u"xdotool"_s, {u"mousemove"_s, QString::number(x), QString::number(y), u"mousedown"_s, u"1"_s});
    for (int step = 1; step <= 10; ++step) {
        // Ten steps of 12 left and 20 up end 120 left and 200 up of the press. The pauses let the
        // panel follow each one instead of seeing a single jump.
        runX11Tool(u"xdotool"_s, {u"mousemove"_s, QString::number(x - 12 * step), QString::number(y - 20 * step)});
        QTest::qWait(30);
    }
    runX11Tool(u"xdotool"_s, {u"mouseup"_s, u"1"_s});
    // Half of the 200 pixels dragged is enough to prove a move; the exact end is measured below,
    // not assumed.
    ASSERT_TRUE(tavik::test::waitFor([&] { return origin(status).y() < before.y() - 100; }))
        << origin(status).x() << "," << origin(status).y();
    // The move has ended once the place reads the same three times in a row.
    QPoint moved = origin(status);
    int same = 0;
    ASSERT_TRUE(tavik::test::waitFor([&] {
        const QPoint now = origin(status);
        // A different reading starts the count again from the new place. From 800, the readings
        // 760, 700, 700, 700, 700 give 0, 0, 1, 2, 3, and the last one ends the wait.
        same = now == moved ? same + 1 : 0;
        moved = now;
        return same >= 3;
    }));

    m_controller->cancel();
    UIPreviewDictation::showStatus(*m_controller);
    status = panel(u"dictationStatusPanel"_s);
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(tavik::test::waitForExposed(status));
    EXPECT_TRUE(tavik::test::waitFor([&] { return origin(status) == moved; }))
        << origin(status).x() << "," << origin(status).y();
}

// Made while idle after the activation, the status panel waits hidden; the first press only shows
// it, as a new pinned panel on the pointer's screen, once the start's health request is out.
TEST_F(DictationPanelsX11Test, StatusPanelMadeAheadIsShownAtTheFirstPress)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    runX11Tool(u"xdotool"_s, {u"mousemove"_s, QString::number(available.center().x()), u"10"_s});
    FakeDictationNetwork network;
    Wake healthGate;
    // Set before the controller starts, the gate holds the health request open, so the dictation
    // cannot get past connecting while the panel is examined.
    network.state->healthGate = &healthGate;
    activate(network);
    ASSERT_TRUE(tavik::test::waitFor([] { return panel(u"dictationStatusPanel"_s, false) != nullptr; }));
    QWindow *prepared = panel(u"dictationStatusPanel"_s, false);
    QTest::qWait(300);
    // Checked in Qt and on the X server, after a pause long enough for a panel shown by mistake to
    // appear.
    EXPECT_FALSE(prepared->isVisible());
    EXPECT_FALSE(isMapped(prepared));
    EXPECT_TRUE(quitsAfterLastWindowClosed());

    runX11Tool(u"xdotool"_s, {u"key"_s, u"ctrl+alt+l"_s});
    ASSERT_TRUE(tavik::test::waitFor([&] { return panel(u"dictationStatusPanel"_s) != nullptr; }));
    // The same window object proves that the press showed the prepared panel and did not build a
    // second one.
    EXPECT_EQ(panel(u"dictationStatusPanel"_s), prepared);
    EXPECT_EQ(network.state->requests.size(), 1) << "the health request goes out first";
    ASSERT_TRUE(tavik::test::waitForExposed(prepared));
    QTest::qWait(300);
    EXPECT_TRUE(isMapped(prepared));
    EXPECT_EQ(origin(prepared), DictationPanelPlacement::statusOrigin(available));
    EXPECT_TRUE(xprop(prepared->winId(), {u"_NET_WM_DESKTOP"_s}).contains(u"4294967295"_s));
    EXPECT_FALSE(quitsAfterLastWindowClosed());

    // Hidden again, it keeps nothing running.
    m_controller->cancel();
    // Released only after the cancel, so the held request ends for a dictation that is already
    // over.
    healthGate.wakeLater();
    ASSERT_TRUE(tavik::test::waitFor([&] { return !prepared->isVisible(); }));
    EXPECT_TRUE(quitsAfterLastWindowClosed());
}

// A panel made ahead and never shown goes with its controller; a demo makes none.
TEST_F(DictationPanelsX11Test, PanelMadeAheadLeavesNothingAndADemoMakesNone)
{
    FakeDictationNetwork network;
    activate(network);
    ASSERT_TRUE(tavik::test::waitFor([] { return panel(u"dictationStatusPanel"_s, false) != nullptr; }));
    // Only the number is kept: the window object is gone by the time the X server is asked about
    // it.
    const WId prepared = panel(u"dictationStatusPanel"_s, false)->winId();
    m_controller->shutdown();
    m_controller.reset();
    // Gives deferred deletions a turn of the event loop before the panel is looked for.
    QTest::qWait(100);
    EXPECT_EQ(panel(u"dictationStatusPanel"_s, false), nullptr);
    // xwininfo prints a "Map State" line for an existing window even when it is unmapped, so its
    // absence shows that the X window was destroyed, not just hidden.
    EXPECT_FALSE(runX11Tool(u"xwininfo"_s, {u"-id"_s, windowIdText(prepared)}).contains(u"Map State"_s));
}

TEST_F(DictationPanelsX11Test, DraftWindowAtTheTopRightClosesTheStatusPanel)
{
    UIPreviewDictation::showStatus(*m_controller);
    UIPreviewDictation::showDraft(*m_controller);
    EXPECT_EQ(panel(u"dictationStatusPanel"_s), nullptr);
    QWindow *draft = panel(u"dictationDraftPanel"_s);
    ASSERT_NE(draft, nullptr);
    ASSERT_TRUE(tavik::test::waitForExposed(draft));
    QTest::qWait(300);
    EXPECT_EQ(origin(draft),
              DictationPanelPlacement::draftOrigin(QGuiApplication::primaryScreen()->availableGeometry()));
    const QString traits = xprop(draft->winId(), {u"_NET_WM_STATE"_s, u"_NET_WM_DESKTOP"_s});
    EXPECT_TRUE(traits.contains(u"_NET_WM_STATE_ABOVE"_s)) << traits.toStdString();
    EXPECT_TRUE(traits.contains(u"4294967295"_s)) << traits.toStdString();
    // It does not keep tavik running.
    EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed({AppDelegate::traitsOf(*draft)}));
}

TEST_F(DictationPanelsX11Test, ClicksOnThePanelLeaveTheTargetFocused)
{
    QRasterWindow target;
    target.resize(300, 200);
    target.setPosition(40, 40);
    target.show();
    ASSERT_TRUE(tavik::test::waitForExposed(&target));
    target.requestActivate();
    // The later focus checks mean something only if the target had the focus before the panel
    // appeared.
    ASSERT_TRUE(tavik::test::waitFor([&] { return focusedWindow() == target.winId(); }));

    UIPreviewDictation::showStatus(*m_controller);
    QWindow *status = panel(u"dictationStatusPanel"_s);
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(tavik::test::waitForExposed(status));
    QTest::qWait(300);

    // The pin must really toggle: an unchanged focus would also result from a click that missed
    // the panel.
    click(status, u"dictationPin"_s);
    EXPECT_FALSE(m_controller->isStatusPanelPinned());
    EXPECT_EQ(focusedWindow(), target.winId());

    click(status, u"dictationCancel"_s);
    EXPECT_EQ(m_controller->phaseName(), u"idle"_s);
    EXPECT_EQ(panel(u"dictationStatusPanel"_s), nullptr);
    EXPECT_EQ(focusedWindow(), target.winId());
}

// The settings section over the real hot key: each row presses keys into it after a start.
TEST_F(DictationPanelsX11Test, SettingsSectionRecordsAndClearsTheHotKey)
{
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/"_s);
    engine.rootContext()->setContextProperty(u"testController"_s, m_controller.get());
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Window\nimport Tavik.Views\n"
                      "Window { width: 500; height: 200; visible: true\n"
                      "DictationSettingsView { anchors.fill: parent; controller: testController } }",
                      QUrl(u"qrc:/test/Settings.qml"_s));
    // Declared after the engine and the component, so the window is destroyed before them.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    ASSERT_TRUE(tavik::test::waitForExposed(window.get()));
    window->requestActivate();
    QTest::qWait(200);
    const auto item = [&](const char *name) {
        return static_cast<QObject *>(findItem(window->contentItem(), QLatin1StringView(name)));
    };
    const auto text = [&](const char *name) { return item(name)->property("text").toString(); };
    const auto record = [&] {
        // Emits the button's signal directly, so this does not depend on pointer position; the
        // short wait lets bindings and focus settle.
        QMetaObject::invokeMethod(item("dictationShortcutRecord"), "clicked");
        QTest::qWait(50);
    };

    record();
    EXPECT_EQ(text("dictationShortcutRecord"), u"请按组合键…"_s);
    // Key events sent to the window go to its focused item, so the rows below reach the recorder
    // only while this holds.
    EXPECT_TRUE(item("dictationShortcutCapture")->property("activeFocus").toBool());

    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString label;
        QString button;
        QString error;
    };
    // The rows build on each other. Ctrl+Alt+D is stored and ends recording; a bare D is refused,
    // leaving the label and the recording as they were; Escape then ends the recording, with the
    // label kept and the refusal still shown.
    const QList<Row> rows = {
        {Qt::Key_D, Qt::ControlModifier | Qt::AltModifier, u"Ctrl+Alt+D"_s, u"设置快捷键"_s, {}},
        {Qt::Key_D, Qt::NoModifier, u"Ctrl+Alt+D"_s, u"请按组合键…"_s, u"快捷键需要包含 Ctrl、Alt 或 Super"_s},
        {Qt::Key_Escape, Qt::NoModifier, u"Ctrl+Alt+D"_s, u"设置快捷键"_s, u"快捷键需要包含 Ctrl、Alt 或 Super"_s},
    };
    for (const Row &row : rows) {
        // Starts recording only if the previous row ended it: the second row needs this, while the
        // first and third find it already running.
        if (text("dictationShortcutRecord") != u"请按组合键…"_s)
            record();
        QTest::keyClick(window.get(), row.key, row.modifiers);
        QTest::qWait(50);
        EXPECT_EQ(text("dictationShortcutLabel"), row.label) << row.key;
        EXPECT_EQ(text("dictationShortcutRecord"), row.button) << row.key;
        EXPECT_EQ(item("dictationShortcutError")->property("visible").toBool(), !row.error.isEmpty()) << row.key;
        if (!row.error.isEmpty())
            EXPECT_EQ(text("dictationShortcutError"), row.error) << row.key;
    }
    // After recording the capture gives the focus back.
    EXPECT_FALSE(item("dictationShortcutCapture")->property("activeFocus").toBool());

    QMetaObject::invokeMethod(item("dictationShortcutClear"), "clicked");
    QTest::qWait(50);
    // Clearing also removes the notice left by the refused key, and the clear button hides as
    // there is nothing more to clear.
    EXPECT_EQ(text("dictationShortcutLabel"), u"未设置"_s);
    EXPECT_FALSE(item("dictationShortcutClear")->property("visible").toBool());
    EXPECT_FALSE(item("dictationShortcutError")->property("visible").toBool());

    m_controller->active = true;
    // The QML binding reads the flag again only on this signal, so the flag has to be set first.
    Q_EMIT m_controller->isActiveChanged();
    EXPECT_FALSE(item("dictationShortcutRecord")->property("enabled").toBool());
    m_controller->active = false;
    Q_EMIT m_controller->isActiveChanged();

    // Without a notice of its own, the red line shows the controller's error.
    {
        // A stored choice that does not decode: the hot key cannot be activated.
        QSettings stored(m_dir.filePath(u"tavik.conf"_s), QSettings::IniFormat);
        // An opening brace without its end is not valid JSON. The enclosing block destroys the
        // QSettings object, which writes the value out before the controller reads its
        // preferences.
        stored.setValue(u"dictation.shortcut"_s, QByteArray("{broken"));
    }
    m_controller->activateShortcut();
    QTest::qWait(50);
    // Only the fixed start of the message is compared, leaving the wording of the cause free.
    EXPECT_TRUE(text("dictationShortcutError").startsWith(u"听写快捷键不可用："_s))
        << text("dictationShortcutError").toStdString();
}

} // namespace tavik::test
