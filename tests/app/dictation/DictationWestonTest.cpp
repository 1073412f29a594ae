// Dictation on a real Wayland compositor: weston with its X11 backend on an Xvfb of its own, which
// the test command starts (TAVIK_TEST_WAYLAND_DISPLAY). What the user works in is another client
// of it; the compositor's clipboard is read with wl-paste; clicks reach weston through its X
// window; the desktop's notification server is a stand-in on a private bus.
#include "app/dictation/ClipboardCopyDelivery.h"
#include "app/dictation/DictationNotificationPanels.h"
#include "app/window/WindowRetirement.h"
#include "DictationFixture.h"
#include "PrivateSessionBus.h"
#include "StandinBackend.h"
#include "StandinDictation.h"
#include "StandinDictationGateway.h"
#include "StandinNotifications.h"
#include "WaitUntil.h"
#include "WaylandTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRasterWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using namespace tavik::test;
using Phase = DictationController::Phase;

namespace {

constexpr int waitMs = 60000;

QProcessEnvironment waylandEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"WAYLAND_DISPLAY"_s, qEnvironmentVariable("WAYLAND_DISPLAY"));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    return environment;
}

// Another program the user works in: a window that reports each change of its keyboard focus.
class FocusWitness {
public:
    FocusWitness()
    {
        m_process.setProcessEnvironment(waylandEnvironment());
        m_process.start(QStringLiteral(TAVIK_FOCUS_WITNESS), {});
    }
    ~FocusWitness()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QStringList lines()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine().trimmed());
        return m_lines;
    }
    bool hasFocus() { return lines().lastIndexOf(u"focused"_s) > lines().lastIndexOf(u"unfocused"_s); }
    qsizetype losses() { return lines().count(u"unfocused"_s); }

private:
    QProcess m_process;
    QStringList m_lines;
};

// A window of tavik's own that the user clicks (the start screen, the draft window's copy button):
// a compositor takes a copy only with the mark of the client's latest input.
class OwnWindow final : public QRasterWindow {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(230, 120, 40)); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// A click at the middle of weston's output, through the X server weston draws on.
void clickMiddle()
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, qEnvironmentVariable("TAVIK_TEST_WAYLAND_X11_DISPLAY"));
    xdotool.setProcessEnvironment(environment);
    // Weston finds the surface under the pointer when the pointer moves: a move away and back
    // first, in case it already rests there over a window that has gone since.
    xdotool.start(u"xdotool"_s,
                  {u"mousemove"_s, u"--sync"_s, u"300"_s, u"300"_s, u"mousemove"_s, u"--sync"_s, u"512"_s, u"420"_s,
                   u"click"_s, u"1"_s});
    xdotool.waitForFinished(10000);
}

// What the compositor's clipboard holds, as another program pastes it.
std::optional<QString> compositorClipboard()
{
    QProcess paste;
    paste.setProcessEnvironment(waylandEnvironment());
    paste.start(u"wl-paste"_s, {u"--no-newline"_s});
    // While tavik holds the clipboard, wl-paste asks it for the text: keep answering.
    if (!waitUntil([&] { return paste.state() == QProcess::NotRunning; }, waitMs) || paste.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(paste.readAllStandardOutput());
}

class DictationWestonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVIK_REQUIRE_WAYLAND();
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(notifications.publish());
        mountDictationGateway(backend, dictation);
        ASSERT_TRUE(backend.listen());
        DictationFixture::Options options;
        options.integrity = DictationIntegrity::compiledIn();
        options.productDelivery = true;
        options.productPanels = true;
        options.notificationBus = bus.connect(u"tavik"_s);
        fixture = std::make_unique<DictationFixture>(std::move(options));
        fixture->useBackend(backend.origin().toString());
    }

    // tavik's own window goes as tavik's windows go: once the compositor answered its last frame.
    void TearDown() override
    {
        if (!ownWindow)
            return;
        QPointer<OwnWindow> retired(ownWindow.get());
        WindowRetirement::retire(std::move(ownWindow), nullptr);
        EXPECT_TRUE(waitUntil([&] { return retired.isNull(); }, waitMs));
    }

    // A whole dictation: speech, the stop, the final.
    void dictate()
    {
        DictationController &controller = *fixture->controller;
        awaitTask(controller.start(u"fake-mic"_s));
        ASSERT_EQ(controller.phase(), Phase::recording) << controller.errorMessageText().toStdString();
        for (int seq = 1; seq <= 6; ++seq) {
            fixture->mic->chunk(dictationChunk(seq, 3000));
            QCoreApplication::processEvents();
        }
        awaitTask(controller.stop());
        ASSERT_TRUE(waitUntil([&] { return controller.phase() == Phase::ready || controller.phase() == Phase::failed; },
                              waitMs));
        ASSERT_EQ(controller.phase(), Phase::ready) << controller.errorMessageText().toStdString();
    }

    // tavik's own window, in front and clicked by the user.
    void clickOwnWindow()
    {
        ownWindow = std::make_unique<OwnWindow>();
        OwnWindow &window = *ownWindow;
        window.showMaximized();
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &window; }, waitMs));
        const int before = window.presses;
        // A click before the window is mapped under the pointer misses it: the user clicks again.
        for (int attempt = 0; attempt < 10 && window.presses == before; ++attempt) {
            clickMiddle();
            waitUntil([&] { return window.presses > before; }, 3000);
        }
        ASSERT_GT(window.presses, before) << "the click did not arrive";
    }

    QList<QWindow *> visibleWindows() const
    {
        QList<QWindow *> shown;
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (window->isVisible())
                shown << window;
        }
        return shown;
    }

    PrivateSessionBus bus;
    standin::StandinNotifications notifications{bus.connect(u"standin-notifications"_s)};
    standin::StandinBackend backend;
    standin::StandinDictation dictation;
    std::unique_ptr<DictationFixture> fixture;
    std::unique_ptr<OwnWindow> ownWindow;
};

TEST_F(DictationWestonTest, AFocusedClientKeepsTheKeyboardThroughADictationWhoseStateIsANotification)
{
    FocusWitness witness;
    ASSERT_TRUE(waitUntil([&] { return witness.hasFocus(); }, waitMs)) << witness.lines().join(u", "_s).toStdString();
    DictationController &controller = *fixture->controller;
    QStringList ownWindowSaid;
    QObject::connect(&controller, &DictationController::phaseChanged, &controller, [&] {
        const QString said = controller.windowlessStatus();
        if (!said.isEmpty() && (ownWindowSaid.isEmpty() || ownWindowSaid.last() != said))
            ownWindowSaid << said;
    });
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_EQ(ownWindowSaid,
              (QStringList{u"正在连接听写服务"_s, u"正在听写，说完后再按一次听写快捷键结束"_s, u"正在整理"_s}));
    EXPECT_TRUE(controller.windowlessStatus().isEmpty()) << "over once the final is copied";

    EXPECT_EQ(witness.losses(), 0) << "tavik took the keyboard: " << witness.lines().join(u", "_s).toStdString();
    EXPECT_TRUE(visibleWindows().isEmpty()) << "no window of tavik's came up by itself";
    QStringList bodies;
    for (const auto &shown : notifications.history()) {
        if (!shown.closed)
            bodies << shown.body;
    }
    // Each state once, though the service says "processing" after the stop too.
    for (const QString &state : {u"正在连接听写服务"_s, u"正在听写，说完后再按一次听写快捷键结束"_s, u"正在整理"_s})
        EXPECT_EQ(bodies.count(state), 1) << bodies.join(u" | "_s).toStdString();
    // The end says where the text is, and offers the draft window, which opens only when asked for.
    ASSERT_TRUE(waitUntil(
        [&] { return notifications.open().size() == 1 && !notifications.open().first().actions.isEmpty(); }, waitMs))
        << notifications.open().size();
    const auto last = notifications.open().first();
    EXPECT_EQ(last.body, controller.notice());
    EXPECT_EQ(last.actions, (QStringList{QString(DictationNotificationPanels::openAction), u"打开听写窗口"_s}));
    EXPECT_TRUE(controller.isDraftWaiting());
    notifications.invoke(last.id, QString(DictationNotificationPanels::openAction));
    EXPECT_TRUE(waitUntil([&] { return visibleWindows().size() == 1; }, waitMs));

    // The next dictation closes what the last one left.
    controller.cancel();
    EXPECT_TRUE(waitUntil([&] { return notifications.open().isEmpty() && visibleWindows().isEmpty(); }, waitMs));
    EXPECT_FALSE(controller.isDraftWaiting());
}

// The final arrives while the user works in another program: the compositor takes the copy all the
// same, and tavik says it was copied. The draft window's copy button, which the user clicks in
// tavik's window, copies it once more and says so.
TEST_F(DictationWestonTest, AFinalCopiedWhileAnotherProgramHasTheKeyboardSaysWhatTheCompositorHolds)
{
    FocusWitness witness;
    ASSERT_TRUE(waitUntil([&] { return witness.hasFocus(); }, waitMs));
    DictationController &controller = *fixture->controller;
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(witness.hasFocus());
    EXPECT_EQ(controller.notice(), ClipboardCopyDelivery::copiedNotice);
    EXPECT_EQ(compositorClipboard(), controller.polished());
    const QString text = controller.recoveryText();
    ASSERT_FALSE(text.isEmpty());

    ASSERT_NO_FATAL_FAILURE(clickOwnWindow());
    int changes = 0;
    const QObject counting;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &counting, [&changes] { ++changes; });
    EXPECT_EQ(controller.copyResultFromPanel(), QString());
    EXPECT_EQ(changes, 1) << "one offer, no clear before it";
    EXPECT_EQ(controller.notice(), ClipboardCopyDelivery::copiedNotice);
    EXPECT_EQ(compositorClipboard(), text);
}

// Where the dictation was started from tavik's own window (the start screen's button on a desktop
// without global shortcuts), the final is copied while tavik has the keyboard and the compositor
// has it.
TEST_F(DictationWestonTest, AFinalCopiedWhileTavikHasTheKeyboardIsOnTheCompositorsClipboard)
{
    ASSERT_NO_FATAL_FAILURE(clickOwnWindow());
    DictationController &controller = *fixture->controller;
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_EQ(controller.notice(), ClipboardCopyDelivery::copiedNotice);
    EXPECT_TRUE(controller.polished().startsWith(u"听写替身：0.0–"_s)) << controller.polished().toStdString();
    EXPECT_EQ(compositorClipboard(), controller.polished());
}

} // namespace
