/*
 * Loads the dictation status strip, draft card and settings section over a real
 * DictationController and compares what they show with what the controller holds. The controller
 * writes to a temporary folder and gets a delivery that pastes nothing, so a test decides how much
 * counts as pasted. UIPreviewDictation puts it into a recording or draft state, the items are then
 * found by object name, and cancel() ends the state before the next pass. The cutting of long
 * text, the placement on the screen and the panel windows are tested without a loaded view.
 */
#include "app/capture/MicCaptureSource.h"
#include "app/demo/UIPreviewDictation.h"
#include "app/dictation/DictationController.h"
#include "app/dictation/DictationPanelWindows.h"
#include "app/settings/BackendSettings.h"
#include "FakeCredentialStore.h"
#include "ScopedEnv.h"
#include "ViewFixture.h"
#include "WaitUntil.h"

#include <QDir>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace tavik::test {

namespace {

// Nothing is pasted; `prefix` stands for what a paste already took.
class PrefixDelivery final : public DictationDelivery {
public:
    void reset() override {}
    void beginTarget() override {}
    void verifyTarget() override {}
    void clearTargets() override {}
    void validateNext(const QString &, const QString &) override {}
    void scheduleDelivery(DictationCommit, Clock::MonotonicTime) override {}
    void cancelTimer() override {}
    QCoro::Task<void> awaitRunningCommit() override { co_return; }
    QCoro::Task<void> commitAvailable(DictationCommit) override { co_return; }
    // Derived from `prefix`, in UTF-16 units, so that the count and the text cannot disagree.
    qint64 pastedCharacters() const override { return prefix.size(); }
    QString issuedPrefix() const override { return prefix; }

    QString prefix;
};

// The status strip and the draft card over a controller whose panels and delivery are the test's.
class DictationPanelsViewTest : public ViewFixture {
protected:
    DictationPanelsViewTest()
        : m_settings(m_dir.filePath(u"tavik.conf"_s), std::make_unique<FakeCredentialStore>(m_vault),
                     BackendSettings::Storage::persistent)
    {
        // The controller gets the same preferences file as the settings, inside the temporary
        // folder, so the user's own preferences play no part.
        DictationControllerParts parts;
        auto delivery = std::make_unique<PrefixDelivery>();
        // The plain pointer is taken before the move: the parts own the delivery from then on, and
        // the tests still need to reach its `prefix`.
        m_delivery = delivery.get();
        parts.delivery = std::move(delivery);
        parts.panels = std::make_unique<NoDictationPanels>();
        parts.preferencesPath = m_dir.filePath(u"tavik.conf"_s);
        m_controller = std::make_unique<DictationController>(m_settings, std::move(parts));
        // Set before any view is loaded, since the snippet made by loadView() refers to the
        // controller by this name.
        m_engine.rootContext()->setContextProperty(u"testController"_s, m_controller.get());
    }

    QQuickItem *loadView(const QString &view) { return load(view + u" { controller: testController }"_s); }

    // The order of these members counts. The folder and the vault are used to build the settings,
    // so they come first, and the controller, built on the settings, comes last and is destroyed
    // before them.
    QTemporaryDir m_dir;
    FakeVault m_vault;
    BackendSettings m_settings;
    PrefixDelivery *m_delivery = nullptr;
    std::unique_ptr<DictationController> m_controller;
};

} // namespace

TEST(DictationPanelTextTest, TailCountsWholeCharacters)
{
    const QString astral = u"\U0001F600"_s; // one character, two UTF-16 units
    const QString combined = u"e\u0301"_s; // one character, two code points
    // 64 characters in 66 UTF-16 units (62 + 2 + 2): a limit counted in units would cut this text,
    // one counted in characters leaves it whole and without an ellipsis.
    const QString sixtyFour = QString(62, u'a') + astral + combined;
    EXPECT_EQ(DictationPanelText::tail(sixtyFour, 64), sixtyFour);

    // 100 characters: the cut falls just before the astral one and keeps the mark on its letter.
    const QString hundred = QString(36, u'x') + astral + combined + QString(62, u'b');
    // The ellipsis comes on top of the 64 characters kept: 1 + 1 + 62 after it.
    EXPECT_EQ(DictationPanelText::tail(hundred, 64), u"…"_s + astral + combined + QString(62, u'b'));
    // A cut that would fall between a letter and its mark takes both.
    const QString split = QString(40, u'x') + combined + QString(63, u'c');
    // 63 letters and the combined one make 64. Counted in code points, the 64th from the end would
    // be the mark alone, parted from its letter.
    EXPECT_EQ(DictationPanelText::tail(split, 64), u"…"_s + combined + QString(63, u'c'));
}

TEST_F(DictationPanelsViewTest, StatusContentFollowsThePhase)
{
    // One controller serves both appearances, so the second pass starts from what cancel() left,
    // not from a new controller.
    for (const bool dark : {false, true}) {
        useAppearance(dark);
        ASSERT_NE(loadView(u"DictationStatusView"_s), nullptr);
        // Idle (as before the connection): the spinner with its text, finish dimmed and disabled.
        EXPECT_FALSE(property(u"dictationWaveform"_s, "visible").toBool());
        EXPECT_FALSE(property(u"dictationFinish"_s, "enabled").toBool());
        EXPECT_DOUBLE_EQ(property(u"dictationFinishLabel"_s, "opacity").toDouble(), 0.6);
        // Before anything was heard (cancelling keeps the texts of the round before).
        if (m_controller->raw().isEmpty()) {
            EXPECT_EQ(property(u"dictationHeard"_s, "text").toString(), u"等待声音"_s);
            EXPECT_EQ(property(u"dictationPolished"_s, "text").toString(), u"等待整理"_s);
        }

        UIPreviewDictation::showStatus(*m_controller);
        // Pending events are handled first, so that changes which reach the view through the event
        // loop are in place when it is read.
        QCoreApplication::processEvents();
        EXPECT_TRUE(property(u"dictationWaveform"_s, "visible").toBool());
        EXPECT_TRUE(property(u"dictationFinish"_s, "enabled").toBool());
        EXPECT_DOUBLE_EQ(property(u"dictationFinishLabel"_s, "opacity").toDouble(), 1.0);
        EXPECT_EQ(property(u"dictationHeard"_s, "text").toString(), m_controller->raw());

        // One bar per level, 25 × level + 3 high, the four newest in the accent.
        const QList<qreal> levels = m_controller->microphoneHistoryLevels();
        const QList<QQuickItem *> bars = findAll(m_window->contentItem(), u"dictationBar"_s);
        // Fatal, because the loop below indexes the levels by bar.
        ASSERT_EQ(bars.size(), levels.size());
        const QColor accent(u"#5AA9FF"_s);
        for (qsizetype i = 0; i < bars.size(); ++i) {
            // A silent level of 0 still draws a bar 3 high, and a level of 1 draws one 28 high.
            EXPECT_NEAR(bars[i]->height(), 25 * levels[i] + 3, 0.01) << i;
            // Checked both ways: of 10 bars, 6 to 9 must have the accent colour and 0 to 5 must
            // not.
            EXPECT_EQ(bars[i]->property("color").value<QColor>() == accent, i >= bars.size() - 4) << i;
        }
        // Back to idle, which the next pass expects of a view it has just loaded.
        m_controller->cancel();
    }
}

TEST_F(DictationPanelsViewTest, PinSymbolFollowsThePin)
{
    ASSERT_NE(loadView(u"DictationStatusView"_s), nullptr);
    // The filled symbol is the state before any toggle, so the single toggle below has to take the
    // pin off.
    EXPECT_EQ(property(u"dictationPinIcon"_s, "name").toString(), u"pin.fill"_s);
    m_controller->toggleStatusPanelPin();
    QCoreApplication::processEvents();
    EXPECT_EQ(property(u"dictationPinIcon"_s, "name").toString(), u"pin"_s);
    EXPECT_DOUBLE_EQ(property(u"dictationPinIcon"_s, "opacity").toDouble(), 0.62);
}

TEST_F(DictationPanelsViewTest, DraftLinesWithAndWithoutAPastedPrefix)
{
    for (const bool dark : {false, true}) {
        useAppearance(dark);
        // The pass before left its five characters here, and with them the notice would show from
        // the start.
        m_delivery->prefix.clear();
        UIPreviewDictation::showDraft(*m_controller);
        ASSERT_NE(loadView(u"DictationDraftView"_s), nullptr);
        EXPECT_EQ(property(u"dictationDraftState"_s, "text").toString(), u"正在听写"_s);
        EXPECT_TRUE(property(u"dictationDraftFinish"_s, "visible").toBool());
        EXPECT_FALSE(property(u"dictationDraftPastedNotice"_s, "visible").toBool());
        // What can be recovered is the polished text followed by the raw text, with nothing
        // between them.
        EXPECT_EQ(property(u"dictationDraftRecovery"_s, "text").toString(),
                  m_controller->polished() + m_controller->raw());
        EXPECT_TRUE(property(u"dictationDraftCopy"_s, "visible").toBool());
        // Copying while recording is refused with its reason.
        QMetaObject::invokeMethod(find<QObject>(u"dictationDraftCopy"_s), "clicked");
        // The button is shown while recording, yet a click on it gives this message instead of a
        // copy.
        EXPECT_EQ(property(u"dictationDraftCopyError"_s, "text").toString(), u"还没有可复制的听写结果"_s);

        // Part of the polished text went out: only the rest is kept, under the notice.
        m_delivery->prefix = m_controller->polished().left(5);
        // Shown and loaded again after the change: `prefix` is a plain field that tells nobody of
        // a new value.
        UIPreviewDictation::showDraft(*m_controller);
        ASSERT_NE(loadView(u"DictationDraftView"_s), nullptr);
        EXPECT_TRUE(property(u"dictationDraftPastedNotice"_s, "visible").toBool());
        // The five characters in `prefix` are gone from the front of the polished text, while the
        // raw text stays whole.
        EXPECT_EQ(property(u"dictationDraftRecovery"_s, "text").toString(),
                  m_controller->polished().sliced(5) + m_controller->raw());
        m_controller->cancel();
    }
}

TEST_F(DictationPanelsViewTest, NothingToRecoverHasNoCopyButton)
{
    // No draft was put into the controller, so the card has neither text to copy nor a recording
    // to finish.
    ASSERT_NE(loadView(u"DictationDraftView"_s), nullptr);
    EXPECT_EQ(property(u"dictationDraftRecovery"_s, "text").toString(), QString());
    EXPECT_FALSE(property(u"dictationDraftCopy"_s, "visible").toBool());
    EXPECT_FALSE(property(u"dictationDraftFinish"_s, "visible").toBool());
}

// Offscreen, as on Wayland, no window traits can be had: the panels say so and never ask for the
// keyboard focus.
TEST_F(DictationPanelsViewTest, WithoutWindowTraitsThePanelsSaySoAndTakeNoFocus)
{
    DictationPanelWindows panels(*m_controller, [] { return QPoint(10, 10); });
    UIPreviewDictation::showDraft(*m_controller);
    // Names a folder for pictures of the windows. When it is unset no picture is taken, and the
    // other checks run all the same.
    const QString folder = qEnvironmentVariable("TAVIK_VIEW_PICTURES");
    // An ASSERT in here returns from the lambda only: the test goes on to the next panel.
    const auto check = [&folder](QWindow *window, const QString &name) {
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->flags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_TRUE(
            window->property("desktopRestriction").toString().startsWith(u"当前桌面不允许应用让听写窗口保持在最前"_s))
            << window->property("desktopRestriction").toString().toStdString();
        // Each panel has its own object name for the notice, so the lookup depends on which window
        // was passed in.
        const auto *restriction = window->findChild<QObject *>(
            name == u"status"_s ? u"dictationPanelDesktopRestriction"_s : u"dictationDraftDesktopRestriction"_s);
        ASSERT_NE(restriction, nullptr);
        EXPECT_TRUE(restriction->property("visible").toBool());
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            auto *quick = qobject_cast<QQuickWindow *>(window);
            ASSERT_NE(quick, nullptr);
            QCoreApplication::processEvents();
            EXPECT_TRUE(quick->grabWindow().save(folder + u"/dictation-"_s + name + u"-no-traits.png"_s));
        }
    };
    panels.showStatusPanel(u"recording"_s);
    check(panels.statusPanel(), u"status"_s);
    panels.showPanel();
    // The draft takes the place of the status strip: once it is shown, the status panel's pointer
    // is null.
    EXPECT_FALSE(panels.statusPanel());
    check(panels.draftWindow(), u"draft"_s);
    panels.closePanel();
    m_controller->cancel();
}

TEST_F(DictationPanelsViewTest, WithoutAHotKeyTheSettingsSectionNamesTheToggleCommand)
{
    ASSERT_NE(loadView(u"DictationSettingsView"_s), nullptr);
    // Hidden until the hot key is known to be missing, so its appearance below comes from the
    // failed activation.
    EXPECT_FALSE(property(u"dictationToggleCommand"_s, "visible").toBool());
    {
        // A Wayland desktop whose bus has no shortcut portal.
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");
        m_controller->activateShortcut();
    }
    // The reason may come only after activateShortcut() has returned, so it is waited for, ten
    // seconds at most.
    ASSERT_TRUE(waitUntil([&] { return !m_controller->hotKeyMissingReason().isEmpty(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(property(u"dictationToggleCommand"_s, "visible").toBool());
    EXPECT_TRUE(property(u"dictationToggleCommand"_s, "text").toString().contains(u"tavik --toggle-dictation"_s));
    EXPECT_EQ(property(u"dictationShortcutError"_s, "text").toString(),
              u"听写快捷键不可用：当前桌面不提供全局快捷键（Wayland 需要 GlobalShortcuts 门户）"_s);
    // A failure must also end the pending state, or the section would show an error and a wait at
    // once.
    EXPECT_FALSE(property(u"dictationShortcutPending"_s, "visible").toBool());
    // The settings window's own buttons, as on every other tab.
    EXPECT_TRUE(isMadeFrom(u"dictationShortcutRecord"_s, "SettingsButton"));
    EXPECT_TRUE(isMadeFrom(u"dictationShortcutClear"_s, "SettingsButton"));
    const QString folder = qEnvironmentVariable("TAVIK_VIEW_PICTURES");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(m_window->grabWindow().save(folder + u"/dictation-settings-no-hotkey.png"_s));
    }
    m_controller->shutdown();
}

TEST(DictationPanelPlacementTest, StatusAboveTheBottomCentreAndDraftAtTheTopRight)
{
    // The area starts at x = 1920, as on a second screen, so an origin that forgot the left edge
    // would show. The status strip comes to (2320, 804) and the draft to (2786, 24).
    const QRect available(1920, 0, 1280, 1000);
    EXPECT_EQ(DictationPanelPlacement::statusOrigin(available), QPoint(1920 + 640 - 240, 1000 - 196));
    EXPECT_EQ(DictationPanelPlacement::draftOrigin(available), QPoint(1920 + 1280 - 414, 24));
}

} // namespace tavik::test
