// Dictation where Wayland decides: the hot key through the desktop portal's global shortcuts (a
// stand-in portal on a private session bus) and the final copied to the clipboard, never pasted.
// What the compositor's own clipboard and keyboard focus make of it is in DictationWestonTest.
#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationError.h"
#include "app/dictation/DictationToggleChannel.h"
#include "DictationFixture.h"
#include "PrivateSessionBus.h"
#include "ScopedEnv.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "StandinGlobalShortcuts.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <future>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;

namespace {

// The lambdas in makeFixture() capture this and read failCopy and copyHolds at each call, so a
// test may set them before or after it makes its controller. Such a controller must not outlive
// the test object; the tests hold it in a local, which is gone before TearDown() runs.
class DictationWaylandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // a bus or a listening backend.
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        mountDictationGateway(backend, dictation);
        ASSERT_TRUE(backend.listen());
    }

    void TearDown() override
    {
        // The predicate never holds, so this is a fixed wait of 300 ms: after the test's own
        // controller has been destroyed, but while the bus, the portal and the backend still
        // exist.
        waitUntil([] { return false; }, 300);
    }

    // A controller as on a Wayland desktop, its portal on the private bus under `portalService`.
    std::unique_ptr<DictationFixture> makeFixture(const QString &portalService)
    {
        // Stays in scope until the return, so it covers both the controller's construction and
        // activateShortcut(), but not the dictation that follows.
        ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-test");
        DictationFixture::Options options;
        options.integrity = DictationIntegrity::compiledIn();
        options.productDelivery = true;
        // A successful write appends to copies, so its size counts the writes. With failCopy the
        // throw comes before the append, and a failed copy leaves no entry.
        options.clipboardWriter = [this](const QString &text) {
            if (failCopy)
                throw DictationError::copyFailed();
            copies << text;
        };
        // Answers for whatever text it is asked about, so a copy counts as held as long as
        // copyHolds is true.
        options.clipboardHolds = [this](const QString &) { return copyHolds; };
        options.shortcutPortal = std::make_unique<GlobalShortcutsPortal>(bus.connect(u"tavik"_s), portalService);
        auto fixture = std::make_unique<DictationFixture>(std::move(options));
        fixture->useBackend(backend.origin().toString());
        DictationController &controller = *fixture->controller;
        // The portal's answer arrives later: callers wait for shortcutLabel() or
        // hotKeyMissingReason() before they rely on the hot key.
        controller.activateShortcut();
        return fixture;
    }

    // Speech between two activations through the portal; waits for the end.
    void dictateThroughPortal(DictationFixture &fixture)
    {
        DictationController &controller = *fixture.controller;
        // activate() returns the number of sessions it reached; 1 means the controller's binding
        // is in place. An ASSERT leaves only this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(portal.activate(u"dictation"_s), 1);
        ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::recording; }, 15000))
            << controller.errorMessageText().toStdString();
        // Twelve chunks with a wait of 150 ms after each give about 1.8 s of recording. The phase
        // is part of the condition so that a dictation that fails early stops being fed and the
        // wait for the end reports it.
        for (int seq = 1; seq <= 12 && controller.phase() == Phase::recording; ++seq) {
            fixture.mic->chunk(dictationChunk(seq, 3000));
            waitUntil([] { return false; }, 150);
        }
        // The same activation that started the dictation ends it, as the hot key is a toggle.
        ASSERT_EQ(portal.activate(u"dictation"_s), 1);
        // Either end stops the wait, so a failure does not cost the full 15 seconds; the caller
        // checks which of the two it expected.
        ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; },
                              15000));
    }

    // Must stay the first member: portal's initializer connects through it, and members are
    // destroyed in reverse order, so the bus goes last.
    PrivateSessionBus bus;
    standin::StandinGlobalShortcuts portal{bus.connect(u"standin-portal"_s)};
    standin::StandinBackend backend;
    standin::StandinDictation dictation;
    QStringList copies;
    bool failCopy = false;
    bool copyHolds = true;
};

// Speech while recording, then waits for the end the given stop brings.
void speakAndStop(DictationFixture &fixture, const std::function<void()> &stop)
{
    DictationController &controller = *fixture.controller;
    // The caller has already started the dictation by whatever means it tests; this only waits for
    // the recording to begin.
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::recording; }, 15000))
        << controller.errorMessageText().toStdString();
    for (int seq = 1; seq <= 6 && controller.phase() == Phase::recording; ++seq) {
        fixture.mic->chunk(dictationChunk(seq, 3000));
        waitUntil([] { return false; }, 150);
    }
    // The stop may itself wait for an answer, as the toggle command does, so it runs on this
    // thread between the waits.
    stop();
    ASSERT_TRUE(
        waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; }, 15000));
}

TEST_F(DictationWaylandTest, ThePortalsActivationStartsAndStopsAndTheWholeFinalIsCopiedWithTheNotice)
{
    // Comes before makeFixture(), because activateShortcut() in there already looks for the
    // service.
    ASSERT_TRUE(portal.publish(u"org.freedesktop.portal.Desktop"_s));
    // Differs from the trigger that is asked for, "CTRL+ALT+l", so the label can only match if the
    // desktop's own wording is shown.
    portal.triggerDescription = u"Ctrl+Alt+L（桌面设置）"_s;
    auto fixture = makeFixture(u"org.freedesktop.portal.Desktop"_s);
    DictationController &controller = *fixture->controller;
    // Once the label is there the portal has answered the binding, so the session and its
    // shortcuts can be read below without another wait.
    ASSERT_TRUE(waitUntil([&] { return controller.shortcutLabel() == u"Ctrl+Alt+L（桌面设置）"_s; }, 5000))
        << controller.shortcutLabel().toStdString() << " " << controller.errorMessageText().toStdString();
    ASSERT_EQ(portal.sessions().size(), 1);
    const auto &bound = portal.sessions().first().shortcuts;
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(bound.first().id, u"dictation"_s);
    EXPECT_EQ(bound.first().options.value(u"preferred_trigger"_s).toString(), u"CTRL+ALT+l"_s);

    ASSERT_NO_FATAL_FAILURE(dictateThroughPortal(*fixture));
    ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    // Seconds of speech give segments, yet nothing reaches the clipboard before the final.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.first(), controller.polished());
    EXPECT_TRUE(copies.first().startsWith(u"听写替身：0.0–1.0 秒"_s)) << copies.first().toStdString();
    // Spelled out here, while other tests compare with ClipboardCopyDelivery::copiedNotice, so a
    // change of the wording shows up in this test.
    EXPECT_EQ(controller.notice(), u"已复制到剪贴板，请在目标软件中按 Ctrl+V 粘贴。"_s);
    EXPECT_TRUE(controller.errorMessageText().isEmpty());
    EXPECT_EQ(controller.recoveryText(), controller.polished()) << "nothing counts as pasted";
    // value() gives an empty string for an index out of range, so an empty list fails the
    // comparison instead of reading at -1.
    EXPECT_EQ(fixture->panels->calls.value(fixture->panels->calls.size() - 1), u"draft"_s)
        << fixture->panels->calls.join(u", "_s).toStdString();

    // The next start clears the notice.
    ASSERT_EQ(portal.activate(u"dictation"_s), 1);
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::recording; }, 15000));
    EXPECT_TRUE(controller.notice().isEmpty());
    // Ends the second recording before the fixture is destroyed.
    controller.cancel();
}

TEST_F(DictationWaylandTest, AFailedCopyFailsTheDictationWithTheTextKept)
{
    ASSERT_TRUE(portal.publish(u"org.freedesktop.portal.Desktop"_s));
    failCopy = true;
    auto fixture = makeFixture(u"org.freedesktop.portal.Desktop"_s);
    DictationController &controller = *fixture->controller;
    // Without a triggerDescription the label is the requested trigger. Activating before it
    // appears could find no bound session and return 0.
    ASSERT_TRUE(waitUntil([&] { return controller.shortcutLabel() == u"CTRL+ALT+l"_s; }, 5000))
        << controller.shortcutLabel().toStdString();
    ASSERT_NO_FATAL_FAILURE(dictateThroughPortal(*fixture));
    EXPECT_EQ(controller.phase(), Phase::failed);
    EXPECT_EQ(controller.errorMessageText(), u"无法将听写结果写入剪贴板"_s);
    EXPECT_TRUE(controller.notice().isEmpty());
    EXPECT_FALSE(controller.recoveryText().isEmpty()) << "the draft window keeps the text to copy";
}

TEST_F(DictationWaylandTest, WithoutAPortalOrWithARefusalTheHotKeyIsNotEnabled)
{
    // With publish false the response is not used by any portal, as none owns the name; otherwise
    // it is the answer to the binding, and the error text shows it in brackets.
    struct Case {
        bool publish;
        uint response;
        QString error;
    };
    for (const Case &c :
         {Case{false, 0, u"听写快捷键不可用：当前桌面不提供全局快捷键（Wayland 需要 GlobalShortcuts 门户）"_s},
          Case{true, 1, u"听写快捷键不可用：快捷键被占用或无法注册（1）"_s}}) {
        // The response makes the names differ, Portal0 and Portal1, so the first case looks for a
        // name that is not published in either round.
        const QString service = u"org.tavik.test.Portal%1"_s.arg(c.response);
        if (c.publish)
            ASSERT_TRUE(portal.publish(service));
        // Set before makeFixture(), which sends the binding that this answers.
        portal.bindResponse = c.response;
        auto fixture = makeFixture(service);
        DictationController &controller = *fixture->controller;
        // EXPECT instead of ASSERT lets the second case run even when the first one fails.
        EXPECT_TRUE(waitUntil([&] { return controller.shortcutLabel() == u"未启用"_s; }, 5000))
            << controller.shortcutLabel().toStdString();
        EXPECT_EQ(controller.errorMessageText(), c.error);
        // Only a desktop without the portal leaves no hot key to be had at all.
        EXPECT_EQ(controller.hotKeyMissingReason().isEmpty(), c.publish)
            << controller.hotKeyMissingReason().toStdString();
        // Nothing was bound: an activation reaches no session.
        EXPECT_EQ(portal.activate(u"dictation"_s), 0);
        EXPECT_EQ(controller.phase(), Phase::idle);
    }
}

TEST_F(DictationWaylandTest, WithoutAPortalTheToggleCommandAndTheScreensButtonDoWhatTheHotKeyWould)
{
    auto fixture = makeFixture(u"org.tavik.test.NoPortal"_s);
    DictationController &controller = *fixture->controller;
    ASSERT_TRUE(waitUntil([&] { return !controller.hotKeyMissingReason().isEmpty(); }, 5000));
    EXPECT_EQ(controller.hotKeyMissingReason(), u"当前桌面不提供全局快捷键（Wayland 需要 GlobalShortcuts 门户）"_s);

    // Declared before the channel so that the directory outlives the socket in it.
    QTemporaryDir runtime;
    const QString path = runtime.filePath(u"tavik-dictation"_s);
    DictationToggleChannel channel(path);
    ASSERT_TRUE(channel.listen());
    // The handler holds a reference to the controller. The channel is declared after the fixture
    // and so goes first, which keeps the handler from being called on a destroyed controller.
    channel.setHandler([&controller] { return controller.handleShortcutPress(); });
    // The command blocks on its socket as the real one does; the controller answers on this thread.
    const auto command = [&path] {
        // Needs std::launch::async: a deferred call would never become ready, and get() would then
        // block the very thread that has to answer it.
        auto asking = std::async(std::launch::async, [path] { return DictationToggleChannel::request(path); });
        EXPECT_TRUE(
            waitUntil([&] { return asking.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
        EXPECT_EQ(asking.get(), 0);
    };
    command();
    // The first command started the dictation; the same command, passed as the stop, ends it.
    ASSERT_NO_FATAL_FAILURE(speakAndStop(*fixture, command));
    ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(copies.first(), controller.polished());
    EXPECT_EQ(controller.notice(), ClipboardCopyDelivery::copiedNotice);

    // The start screen's button is the same press.
    controller.toggle();
    ASSERT_NO_FATAL_FAILURE(speakAndStop(*fixture, [&] { controller.toggle(); }));
    EXPECT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    EXPECT_EQ(copies.size(), 2);

    // While the start screen shows something else, the command starts nothing and says so.
    fixture->startGate.open = false;
    // Written out instead of calling command(), which expects the answer 0; a refused press
    // answers 1.
    auto refused = std::async(std::launch::async, [path] { return DictationToggleChannel::request(path); });
    EXPECT_TRUE(
        waitUntil([&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    EXPECT_EQ(refused.get(), 1);
    // Gives a start that should not happen time to show, since the phase is still ready from the
    // dictation before.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(controller.phase(), Phase::ready);
}

TEST_F(DictationWaylandTest, AChangedHotKeyHoldsOnlyOnceTheDesktopGrantedItAndARefusalKeepsTheBoundOne)
{
    ASSERT_TRUE(portal.publish(u"org.freedesktop.portal.Desktop"_s));
    auto fixture = makeFixture(u"org.freedesktop.portal.Desktop"_s);
    DictationController &controller = *fixture->controller;
    ASSERT_TRUE(waitUntil([&] { return controller.shortcutLabel() == u"CTRL+ALT+l"_s; }, 5000));
    QStringList answers;
    QObject::connect(&controller, &DictationController::shortcutChangeAnswered, &controller,
                     [&answers](const QString &error) { answers << error; });
    // Where decode() gives nothing, the optional compares unequal to any shortcut, so the check
    // against the default fails cleanly.
    const auto storedChoice = [&] {
        QSettings defaults(fixture->dir.filePath(u"tavik.conf"_s), QSettings::IniFormat);
        return DictationShortcut::decode(defaults.value(DictationHotKeyManager::settingsKey).toByteArray());
    };
    // Closed sessions stay in the portal's list, so its size would count refused and replaced ones
    // too.
    const auto openSessions = [&] {
        int open = 0;
        for (const auto &session : portal.sessions())
            open += session.closed ? 0 : 1;
        return open;
    };

    // The first binding has already been granted, so this refuses only the change that follows.
    portal.bindResponse = 1;
    const int ctrlAlt = static_cast<int>(Qt::ControlModifier | Qt::AltModifier);
    // The empty string says only that the request was taken; the desktop's verdict comes through
    // shortcutChangeAnswered.
    EXPECT_EQ(controller.recordShortcut(Qt::Key_D, ctrlAlt, 0), QString());
    EXPECT_TRUE(controller.isShortcutChangePending()) << "nothing is reported before the desktop answered";
    EXPECT_EQ(controller.shortcutLabel(), u"CTRL+ALT+l"_s);
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }, 5000));
    EXPECT_EQ(answers, QStringList{u"快捷键被占用或无法注册（1）"_s});
    EXPECT_FALSE(controller.isShortcutChangePending());
    EXPECT_EQ(controller.shortcutLabel(), u"CTRL+ALT+l"_s);
    // The refusal of a change goes to the signal alone, since the old hot key still works.
    EXPECT_TRUE(controller.errorMessageText().isEmpty()) << controller.errorMessageText().toStdString();
    EXPECT_EQ(storedChoice(), DictationShortcut::defaultShortcut());
    // The refused session is gone; the bound one still starts a dictation.
    EXPECT_TRUE(waitUntil([&] { return openSessions() == 1; }, 5000)) << openSessions();
    ASSERT_EQ(portal.activate(u"dictation"_s), 1);
    ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::recording; }, 15000));
    controller.cancel();

    portal.bindResponse = 0;
    // Without this the next wait would end at once on the refusal still in the list.
    answers.clear();
    EXPECT_EQ(controller.recordShortcut(Qt::Key_D, ctrlAlt, 0), QString());
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }, 5000));
    // One empty error means granted.
    EXPECT_EQ(answers, QStringList{QString()});
    EXPECT_EQ(controller.shortcutLabel(), u"CTRL+ALT+d"_s);
    ASSERT_TRUE(storedChoice().has_value());
    EXPECT_EQ(storedChoice()->keyLabel, u"D"_s);
    // Waits because the old session may close after the answer; the activation below must then
    // reach exactly one session, the new one.
    EXPECT_TRUE(waitUntil([&] { return openSessions() == 1; }, 5000)) << "the old session is closed once granted";
    EXPECT_EQ(portal.activate(u"dictation"_s), 1);
    EXPECT_TRUE(waitUntil([&] { return controller.phase() == Phase::recording; }, 15000));
    controller.cancel();
}

} // namespace
