/*
 * Loads the root window through the fixture's load() and checks how it follows the application
 * model: which stage it shows, its size and flags, the panel it pins itself to, and what hiding or
 * closing it sets off. The tests act on the model side (model.liveControls(), meeting.reach(),
 * fixture.dictation) and then read the window back. Stages, sizes and the panel partly settle in
 * the event loop, so many checks come only after events are processed or a condition is waited
 * for. Sizes per stage are held in one table that a parameterised test runs through.
 */
#include "RootViewFixture.h"

#include "AwaitTask.h"
#include "ScopedEnv.h"
#include "Segments.h"
#include "WaitFor.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Refers to the statically linked plugin of a QML module, so that the linker keeps it and the
// engine can resolve the import. The macro declares an extern function where it stands, so it has
// to stay outside the namespaces.
Q_IMPORT_QML_PLUGIN(Tavik_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavik_ViewsPlugin)

using namespace Qt::StringLiterals;
using namespace tavik;
using tavik::test::RootViewTest;

namespace {

TEST_F(RootViewTest, OpensTheStartScreenInAWindowNamedTavik)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title(), u"tavik"_s);
    EXPECT_EQ(window->objectName(), u"main"_s);
    EXPECT_EQ(stageName(window), u"setupStage"_s);
    // The start screen opens at its smallest size: minimum and actual size are both 640 × 360.
    EXPECT_EQ(window->minimumSize(), QSize(640, 360));
    // Declared 500 × 470; the window bridge gives it the start screen's size.
    EXPECT_EQ(window->size(), QSize(640, 360));
    // The mask leaves either the frameless bit or nothing, so equality with an empty set of flags
    // means that the hint is off.
    EXPECT_EQ(window->flags() & Qt::FramelessWindowHint, Qt::WindowFlags()) << "a normal title bar";
}

// A line more on the start screen (here why there is no hot key) makes the window taller: the
// button at its foot is never cut off.
TEST_F(RootViewTest, TheStartScreenGrowsToShowItsButtonWhole)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    // The extra line belongs to the dictation experience: choosing meeting further down takes it
    // away, and the window returns to 640 × 360.
    model.liveControls().selectSetupExperience(SetupExperience::dictation);
    {
        // A Wayland desktop whose bus has no shortcut portal.
        test::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");
        // The variable is scoped to this one call. The reason is waited for afterwards, since it
        // need not be there when the call returns.
        fixture.dictation->activateShortcut();
    }
    ASSERT_TRUE(tavik::test::waitFor([&] { return !fixture.dictation->hotKeyMissingReason().isEmpty(); }));
    auto *button = window->findChild<QQuickItem *>(u"shortcutButton"_s);
    ASSERT_TRUE(button);
    // mapToScene gives the button's lower edge in the window's own coordinates, so it compares
    // directly with the window height. It is a lambda because the button and the window both move
    // while the layout settles, and each poll has to measure again.
    const auto bottom = [&] { return button->mapToScene(QPointF(0, button->height())).y(); };
    // Both halves are needed: a window taller than 360 could still cut the button off, and the
    // button could already fit before the extra line is laid out.
    ASSERT_TRUE(tavik::test::waitFor([&] { return window->height() > 360 && bottom() <= window->height(); }))
        << "button bottom " << bottom() << " window height " << window->height();
    // The minimum grows along with the window, otherwise the user could shrink it until the button
    // is cut off again.
    EXPECT_EQ(window->minimumSize().height(), window->height());

    // Without the line it is back at its usual size.
    model.liveControls().selectSetupExperience(SetupExperience::meeting);
    EXPECT_TRUE(tavik::test::waitFor([&] { return window->size() == QSize(640, 360); }));
}

// One row of the stage table: the phase, mode and toolbar setting to bring about, then the stage
// and the sizes expected for them.
struct StageCase {
    // Ends up as the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char *name;
    MeetingPhase phase;
    MeetingExperienceMode mode;
    bool toolbarVisible;
    const char *stage;
    QSize minimum;
    // The size the window takes when the stage appears. It may exceed the minimum: a live window
    // opens 760 wide and can be narrowed to 600.
    QSize ideal;
};

// Joins the window fixture to a table row: load(), model and meeting come from RootViewTest,
// GetParam() from the interface.
class StageSizeTest : public RootViewTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageSizeTest, FollowsPhaseModeAndToolbar)
{
    const StageCase &row = GetParam();
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    model.liveControls().selectSessionMode(row.mode);
    if (!row.toolbarVisible) {
        // The toolbar is hidden during a meeting.
        meeting.reach(MeetingPhase::live);
        // Rows with a hidden toolbar pass through live whatever their target is: the review row
        // goes setup, live, review. For a live row the reach below then asks for the phase it is
        // already in.
        model.liveControls().setLiveToolbarVisible(false);
    }
    // A loaded window is already in setup, so that row has no phase to reach.
    if (row.phase != MeetingPhase::setup)
        meeting.reach(row.phase);
    QCoreApplication::processEvents();
    // The review stage is made between turns of the event loop.
    (void)QTest::qWaitFor([&] { return shownStageName(window) == QString::fromLatin1(row.stage); }, 30000);

    // Repeats the condition of the wait, whose result is dropped: a stage that never comes is
    // reported here by its name, and the size checks still run.
    EXPECT_EQ(shownStageName(window), QString::fromLatin1(row.stage));
    // These two properties are what the QML side asks for; the window's own minimumSize and size
    // after them are what it got. A failure in only one pair tells on which side to look. QML
    // sizes hold reals, hence the way through QSizeF.
    EXPECT_EQ(window->property("minimumStageSize").toSizeF().toSize(), row.minimum);
    EXPECT_EQ(window->property("stageSize").toSizeF().toSize(), row.ideal);
    EXPECT_EQ(window->minimumSize(), row.minimum);
    // For setup and starting only the minimum is checked on the window itself. The first test in
    // this file covers the actual size of the start screen.
    if (row.ideal != QSize(640, 360)) {
        EXPECT_EQ(window->size(), row.ideal);
    }
    // Translucency and the missing title bar belong to the live phase alone: starting and
    // finishing expect an ordinary window.
    EXPECT_EQ(window->property("isTranslucent").toBool(), row.phase == MeetingPhase::live);
    EXPECT_EQ(window->property("hidesTitleBar").toBool(), row.phase == MeetingPhase::live);
}

// The rows carry the rules: starting still shows the start screen, and finishing already shows the
// review. Hiding the toolbar takes 75 off the height of captions (220 to 145) and nothing off a
// meeting's 365. A failing row shows up as
// RootView/StageSizeTest.FollowsPhaseModeAndToolbar/live_captions, for example.
INSTANTIATE_TEST_SUITE_P(
    RootView, StageSizeTest,
    ::testing::Values(
        StageCase{
            "setup", MeetingPhase::setup, MeetingExperienceMode::meeting, true, "setupStage", {640, 360}, {640, 360}},
        StageCase{"starting",
                  MeetingPhase::starting,
                  MeetingExperienceMode::captions,
                  true,
                  "setupStage",
                  {640, 360},
                  {640, 360}},
        StageCase{"live_meeting",
                  MeetingPhase::live,
                  MeetingExperienceMode::meeting,
                  true,
                  "liveStage",
                  {600, 365},
                  {760, 365}},
        StageCase{"live_meeting_toolbar_hidden",
                  MeetingPhase::live,
                  MeetingExperienceMode::meeting,
                  false,
                  "liveStage",
                  {600, 365},
                  {760, 365}},
        StageCase{"live_captions",
                  MeetingPhase::live,
                  MeetingExperienceMode::captions,
                  true,
                  "liveStage",
                  {600, 220},
                  {760, 220}},
        StageCase{"live_captions_toolbar_hidden",
                  MeetingPhase::live,
                  MeetingExperienceMode::captions,
                  false,
                  "liveStage",
                  {600, 145},
                  {760, 145}},
        StageCase{"finishing",
                  MeetingPhase::finishing,
                  MeetingExperienceMode::meeting,
                  true,
                  "reviewStage",
                  {820, 560},
                  {820, 560}},
        StageCase{"review",
                  MeetingPhase::review,
                  MeetingExperienceMode::captions,
                  false,
                  "reviewStage",
                  {820, 560},
                  {820, 560}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RootViewTest, TheReviewOpensAtItsSizeAndATallerWindowGivesTheTranscriptTheRoom)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    meeting.reach(MeetingPhase::review);
    QCoreApplication::processEvents();
    // The size is due after one pass over the events, ahead of the stage, which is only waited for
    // afterwards.
    ASSERT_EQ(window->size(), QSize(820, 560));
    // The review stage is made between turns of the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stageName(window) == u"reviewStage"_s; }, 30000));
    auto *content = window->findChild<QQuickItem *>(u"reviewContent"_s);
    ASSERT_TRUE(content);
    // Lets the layout come to rest: a height read too early would make the difference measured
    // below wrong.
    QTest::qWait(50);
    const qreal before = content->height();

    // 560 + 300 = 860, so the content has to gain the whole 300, give or take one pixel for
    // rounding. If another item took a share, the content would fall short of before + 300.
    window->resize(820, 860);
    EXPECT_TRUE(QTest::qWaitFor([&] { return qAbs(content->height() - (before + 300)) <= 1; }))
        << content->height() << " after " << before;
    EXPECT_EQ(window->size(), QSize(820, 860)) << "the user made it taller";
}

TEST_F(RootViewTest, HidingTheCaptionsToolbarShrinksTheLiveWindow)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);
    meeting.reach(MeetingPhase::live);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->height(), 220);
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint)) << "the live window has no title bar";
    model.liveControls().setLiveToolbarVisible(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->height(), 145);
    // The minimum has to come down with the toolbar as well, from the 220 that the live_captions
    // row expects.
    EXPECT_EQ(window->minimumHeight(), 145);
}

TEST_F(RootViewTest, OnlyAPinnedLiveWindowStaysOnTop)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    // Captions: the live window is not pinned by default.
    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);
    meeting.reach(MeetingPhase::live);
    // This test processes no events itself between a model change and the check after it, so the
    // property has to follow the model directly.
    EXPECT_FALSE(window->property("isAlwaysOnTop").toBool());
    model.liveControls().toggleLiveWindowPin();
    EXPECT_TRUE(window->property("isAlwaysOnTop").toBool());
    meeting.reach(MeetingPhase::finishing);
    // The test never unpins: leaving the live phase is what ends staying on top.
    EXPECT_FALSE(window->property("isAlwaysOnTop").toBool());
}

// Ending a meeting shows the review, a row for each segment. What the finish queues as it begins
// (the sends of the last chunks) must not wait for all of it to be made.
TEST_F(RootViewTest, EndingAMeetingLetsQueuedWorkRunBeforeTheReviewIsAllMade)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    constexpr int segmentCount = 40;
    QList<Segment> segments;
    for (qint64 id = 1; id <= segmentCount; ++id) {
        // Odd ids come from the microphone and even ones from the system, each 1.8 s long with 0.2
        // s between them: id 1 spans 2000 to 3800 ms, id 2 starts at 4000.
        segments << test::segment({.id = id,
                                   .source = id % 2 ? u"mic"_s : u"system"_s,
                                   .speaker = id % 2 ? u"我"_s : u"对方"_s,
                                   .text = u"第 %1 句：我们下周再核对一次上线的时间和负责人。"_s.arg(id),
                                   .start_ms = id * 2000,
                                   .end_ms = id * 2000 + 1800});
    }
    meeting.reach(MeetingPhase::live);
    for (const Segment &segment : segments)
        meeting.deliver(segment);
    QCoreApplication::processEvents();
    // The rows in the window's item tree (a repeater's rows are no QObject children of it).
    const auto rowsMade = [&] {
        qsizetype rows = 0;
        // Walks the tree with a list as its stack instead of recursion. The comparison adds 1 for
        // a row and 0 for any other item.
        QList<QQuickItem *> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeLast();
            rows += item->objectName() == u"transcriptRow"_s;
            pending << item->childItems();
        }
        return rows;
    };
    // None before the finish, so each row counted later was made for the review.
    ASSERT_EQ(rowsMade(), 0);

    // Queued as the finish begins.
    qsizetype rowsWhenQueuedWorkRan = -1;
    bool queued = false;
    QObject::connect(&model, &AppModel::phaseChanged, window, [&] {
        // The phase is tested first, so that a change to another phase does not use up the flag.
        // std::exchange returns the old value, so just the first change to finishing gets past
        // this line.
        if (model.phase() != MeetingPhase::finishing || std::exchange(queued, true))
            return;
        // Has to be queued: a direct call would count inside the signal itself and say nothing
        // about how long waiting work is held up.
        QMetaObject::invokeMethod(
            window, [&] { rowsWhenQueuedWorkRan = rowsMade(); }, Qt::QueuedConnection);
    });
    meeting.reach(MeetingPhase::finishing);

    // -1 means that the queued call has not run. 0 is a valid count, so the test is for >= 0 and
    // not for > 0.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return stageName(window) == u"reviewStage"_s && rowsWhenQueuedWorkRan >= 0; }, 60000))
        << stageName(window).toStdString();
    EXPECT_EQ(rowsMade(), segmentCount) << "the review stage shows every segment";
    // Any count from 0 to 39 passes. A count of 40 would mean that the call had to wait until the
    // last row was there.
    EXPECT_LT(rowsWhenQueuedWorkRan, segmentCount) << "the queued work waited for the whole review to be made";
}

TEST_F(RootViewTest, TheLiveWindowPinsItselfToAPanelAndUnpinningBringsTheWindowBack)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    auto *bridge = window->findChild<WindowAppearanceBridge *>();
    ASSERT_TRUE(bridge);
    // Taken before the meeting goes live: the panel has to open at this spot, and the window has
    // to come back to it.
    const QPoint position = window->position();
    meeting.reach(MeetingPhase::live);
    // Two passes, because the default pin comes only after the window has its live size.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // Pinned by default once the live window has its live size.
    EXPECT_TRUE(model.liveControls().isLiveWindowPinned());
    QWindow *panel = bridge->pinnedPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->objectName(), u"floatingCaptionPanel"_s);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(760, 365));
    EXPECT_EQ(panel->position(), position) << "where the live window was";
    EXPECT_FALSE(panel->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) << "a click gives it the keyboard";
    EXPECT_TRUE(panel->findChild<QQuickItem *>(u"liveStage"_s));
    // Offscreen, as on Wayland, the desktop keeps the panel an ordinary window: the panel says so.
    auto *restriction = panel->findChild<QQuickItem *>(u"panelDesktopRestriction"_s);
    ASSERT_TRUE(restriction);
    EXPECT_TRUE(restriction->isVisible());
    EXPECT_EQ(restriction->property("text").toString(), bridge->desktopRestriction());
    // The main window goes once the panel is on screen, and its live stage with it.
    EXPECT_TRUE(tavik::test::waitFor([&] { return !window->isVisible() && stageName(window).isEmpty(); }))
        << "one live stage at a time";
    // Hiding the main window in favour of the panel must not pass for the user closing it, which
    // would shut down the model and the dictation in the middle of a meeting.
    EXPECT_FALSE(model.isShuttingDown());
    EXPECT_EQ(fixture.dictation->shutdowns, 0);

    // The panel's pin button.
    model.liveControls().toggleLiveWindowPin();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bridge->pinnedPanel());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->position(), position);
    EXPECT_EQ(window->size(), QSize(760, 365));
    EXPECT_EQ(stageName(window), u"liveStage"_s);
    EXPECT_FALSE(model.isShuttingDown());
    // One more pass gives a second default pin the chance to appear; without it the check below
    // could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned()) << "pinned by default once per meeting";
}

TEST_F(RootViewTest, ClosingTheMainWindowWhilePinnedClosesThePanelAndClearsThePin)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    auto *bridge = window->findChild<WindowAppearanceBridge *>();
    ASSERT_TRUE(bridge);
    model.liveControls().selectSessionMode(MeetingExperienceMode::captions);
    meeting.reach(MeetingPhase::live);
    // Captions start unpinned, so this toggle pins. In a meeting, which is pinned by default, the
    // same call would unpin.
    model.liveControls().toggleLiveWindowPin();
    QCoreApplication::processEvents();
    ASSERT_TRUE(bridge->pinnedPanel());
    ASSERT_TRUE(tavik::test::waitFor([&] { return !window->isVisible(); })) << "hidden once the panel is on screen";
    // The main window is already hidden here, yet closing it has to take the panel and the pin
    // along.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(bridge->pinnedPanel());
    EXPECT_FALSE(model.liveControls().isLiveWindowPinned());
    // Unpinning normally brings the main window back. After a close, clearing the pin must not do
    // so.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(RootViewTest, TheUserClosingTheLiveWindowOrItsPanelAsksHowToEndTheMeeting)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    auto *bridge = window->findChild<WindowAppearanceBridge *>();
    ASSERT_TRUE(bridge);
    meeting.reach(MeetingPhase::live);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // What the window manager's close does to a shown window.
    const auto closeAsTheUser = [](QWindow *target) {
        // QWindow::close returns false when the close event was ignored, so false means that the
        // window refused to go.
        EXPECT_FALSE(target->close());
        QCoreApplication::processEvents();
    };
    const auto asksToEnd = [](QWindow *target) {
        // The search starts at the window that was closed, because the question has to appear
        // there and not in the other one. A missing dialog counts as not asking.
        auto *dialog = target->findChild<QObject *>(u"endMeetingDialog"_s);
        return dialog && dialog->property("visible").toBool();
    };

    QWindow *panel = bridge->pinnedPanel();
    ASSERT_TRUE(panel) << "pinned by default";
    closeAsTheUser(panel);
    // The same pointer as before: the refused close kept the panel and did not replace it with a
    // new one.
    EXPECT_EQ(bridge->pinnedPanel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(asksToEnd(panel));

    // Brings the main window back, so that its close can be tried too. The question in the panel
    // is still unanswered and does not prevent this.
    model.liveControls().toggleLiveWindowPin();
    QCoreApplication::processEvents();
    ASSERT_FALSE(bridge->pinnedPanel());
    closeAsTheUser(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(asksToEnd(window));
    // Asking changes nothing yet: the meeting is still live after both closes.
    EXPECT_EQ(model.phase(), MeetingPhase::live);
    EXPECT_FALSE(model.isShuttingDown());
}

TEST_F(RootViewTest, AnOpenSettingsWindowKeepsTheApplicationRunningWhenTheMainWindowCloses)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    auto *settings = window->findChild<QWindow *>(u"settings"_s);
    ASSERT_TRUE(settings);
    QMetaObject::invokeMethod(settings, "open");
    QCoreApplication::processEvents();
    ASSERT_TRUE(settings->isVisible());

    // The last window closing is only announced inside the application's event loop.
    const bool quitsOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    // With the setting on, a last window announced too early would end the loop before the inner
    // timer has counted it. The setting belongs to the whole process, so the old value is put back
    // after the loop.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QSignalSpy lastClosed(qGuiApp, &QGuiApplication::lastWindowClosed);
    qsizetype afterMainClosed = -1;
    // Runs in steps inside exec(): the main window closes, 100 ms later the announcements are
    // counted and the settings window closes, and another 100 ms later the loop ends. The pauses
    // give an announcement time to arrive.
    QTimer::singleShot(0, window, [&] {
        window->close();
        QTimer::singleShot(100, settings, [&] {
            afterMainClosed = lastClosed.size();
            settings->close();
            QTimer::singleShot(100, [] { QCoreApplication::exit(0); });
        });
    });
    QCoreApplication::exec();
    QGuiApplication::setQuitOnLastWindowClosed(quitsOnLastWindow);
    EXPECT_EQ(afterMainClosed, 0) << "the settings window still open";
    // One in total, and none when the main window closed, so it came from closing the settings
    // window.
    EXPECT_EQ(lastClosed.size(), 1);
}

TEST_F(RootViewTest, HidingForAFlagChangeIsNoDisappearanceButTheUserClosingIs)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);

    // What pinning and the live chrome do to the main window on some window systems.
    window->hide();
    window->setFlags(window->flags() | Qt::FramelessWindowHint);
    window->show();
    QCoreApplication::processEvents();
    // A plain hide, this time without a change of flags, is no close either.
    window->hide();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.isShuttingDown());
    EXPECT_EQ(fixture.dictation->shutdowns, 0);
    EXPECT_TRUE(fixture.dictation->isShortcutActive());

    window->show();
    window->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.isShuttingDown());
    // Exactly one shutdown, from the close: neither of the earlier hides was counted belatedly.
    EXPECT_EQ(fixture.dictation->shutdowns, 1);
}

TEST_F(RootViewTest, TheHotKeyStartsADictationOnlyWhenDictationIsChosenOnTheStartScreen)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    model.captures().selectMicrophone(u"alsa_input.usb"_s);

    // A refused press still completes its task: acted is false, message tells the user why, and no
    // device is started.
    DictationPressOutcome outcome = test::awaitTask(fixture.dictation->handleShortcutPress());
    EXPECT_TRUE(fixture.dictation->startedDevices.isEmpty()) << "meeting experience chosen";
    EXPECT_FALSE(outcome.acted);
    EXPECT_EQ(outcome.message, u"开始界面选的是会议模式，请先切换到听写模式"_s);

    // Dictation is chosen only on the start screen, which a review asks the user to go back to.
    meeting.reach(MeetingPhase::review);
    outcome = test::awaitTask(fixture.dictation->handleShortcutPress());
    EXPECT_TRUE(fixture.dictation->startedDevices.isEmpty()) << "not on the start screen";
    EXPECT_FALSE(outcome.acted);
    EXPECT_EQ(outcome.message, u"tavik 正在显示会议回顾，请回到开始界面并选择听写模式"_s);

    meeting.reach(MeetingPhase::setup);
    model.liveControls().selectSetupExperience(SetupExperience::dictation);
    model.captures().selectMicrophone(u"alsa_input.usb"_s);
    test::awaitTask(fixture.dictation->handleShortcutPress());
    // A single start on the chosen microphone, so the two refused presses left nothing behind to
    // be started later.
    EXPECT_EQ(fixture.dictation->startedDevices, QStringList{u"alsa_input.usb"_s});
    // A dictation runs beside the meeting's phases and does not move them.
    EXPECT_EQ(model.phase(), MeetingPhase::setup);
}

TEST_F(RootViewTest, TheBannerShowsTheVisibleNotice)
{
    QQuickWindow *window = load();
    ASSERT_TRUE(window);
    auto *message = window->findChild<QObject *>(u"noticeMessage"_s);
    ASSERT_TRUE(message);
    model.notices().replace(
        UserNotice{UserNotice::Level::warning, u"会议软件已退出"_s, UserNotice::Presentation::transient});
    EXPECT_EQ(message->property("text").toString(), u"会议软件已退出"_s);
    // The clock is the fixture's own, so three seconds pass without waiting. No events are
    // processed afterwards, so the transient notice has to be gone when advance() returns.
    fixture.clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(message->property("text").toString(), QString());
}

} // namespace
