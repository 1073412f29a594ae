// The hot key's side of the dictation controller: the activation, the settings section's
// changes, and what a press does.
#include "app/dictation/DictationController.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tavik {

void DictationController::activateShortcut()
{
    m_isShortcutActive = true;
    // On Wayland the desktop's portal binds the hot key; asked for only once there is one to bind.
    if (!m_hotKey.usesPortal() && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        m_hotKey.usePortal(std::make_unique<GlobalShortcutsPortal>());
    // Making the status panel (its view, its window and the scene graph's render loop) holds the
    // main thread for about a second: done once the activation's turn of the event loop is over,
    // not at the first press while the start waits behind it.
    QTimer::singleShot(0, this, [this] {
        // Not once the program is shutting down.
        if (m_isShortcutActive)
            m_panels->prepare();
    });
    QPointer<DictationController> self(this);
    m_hotKey.onPress = [self] {
        if (self)
            self->toggle();
    };
    m_hotKey.activate();
}

void DictationController::toggle()
{
    QPointer<DictationController> self(this);
    m_shortcutPress.start([self](CancelToken) -> QCoro::Task<void> {
        if (self) {
            auto pressing = self->handleShortcutPress();
            co_await pressing;
        }
    });
}

QString DictationController::toggleCommand()
{
    // Named as a desktop's shortcut settings can run it: by name where that finds this program.
    const QString program = QCoreApplication::applicationFilePath();
    const QString onPath = QStandardPaths::findExecutable(u"tavik"_s);
    if (program.isEmpty()
        || (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(program).canonicalFilePath())
        || QFileInfo(program).fileName() != u"tavik"_s)
        return u"tavik --toggle-dictation"_s;
    return u"\"%1\" --toggle-dictation"_s.arg(program);
}

void DictationController::shortcutActivationFailed(const QString &description, bool desktopUnsupported)
{
    setShortcutLabel(u"未启用"_s);
    m_errorMessage = shortcutErrorPrefix + description;
    Q_EMIT errorMessageChanged();
    qCCritical(lcDictation).noquote() << u"dictation hotkey activation failed error=%1"_s.arg(description);
    // Without the desktop's global shortcuts (Wayland) no key can start a dictation from another
    // program; a grab that failed can be had with another key.
    if (desktopUnsupported)
        setHotKeyMissingReason(description);
}

void DictationController::setHotKeyMissingReason(const QString &reason)
{
    if (m_hotKeyMissingReason == reason)
        return;
    m_hotKeyMissingReason = reason;
    Q_EMIT hotKeyMissingReasonChanged();
}

void DictationController::shortcutChangeDone(const QString &error)
{
    if (error.isEmpty()) {
        if (m_errorMessage && m_errorMessage->startsWith(shortcutErrorPrefix)) {
            m_errorMessage.reset();
            Q_EMIT errorMessageChanged();
        }
        setHotKeyMissingReason({});
    }
    if (m_isShortcutChangePending) {
        m_isShortcutChangePending = false;
        Q_EMIT shortcutChangePendingChanged();
    }
    Q_EMIT shortcutChangeAnswered(error);
}

QString DictationController::recordShortcut(int key, int modifiers, quint32 nativeScanCode)
{
    try {
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), nativeScanCode, 0, 0);
        changeShortcut(DictationShortcut::from(event));
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

QString DictationController::clearShortcut()
{
    try {
        changeShortcut(std::nullopt);
        return {};
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

void DictationController::changeShortcut(const std::optional<DictationShortcut> &shortcut)
{
    m_hotKey.change(shortcut);
    // Through the desktop's portal the answer comes later.
    if (m_hotKey.isBinding() && !m_isShortcutChangePending) {
        m_isShortcutChangePending = true;
        Q_EMIT shortcutChangePendingChanged();
    }
}

QCoro::Task<DictationPressOutcome> DictationController::handleShortcutPress()
{
    if (!m_isShortcutActive || !m_startGate || !m_startGate->isOpen()) {
        qCInfo(lcDictation).noquote() << "dictation shortcut ignored: not available";
        co_return DictationPressOutcome{
            false, m_isShortcutActive && m_startGate ? m_startGate->closedReason() : u"tavik 还没有准备好听写"_s};
    }
    QPointer<DictationController> self(this);
    switch (m_phase) {
    case Phase::connecting:
    case Phase::recording: {
        auto stopping = stop();
        co_await stopping;
        if (!self)
            co_return DictationPressOutcome{false, u"tavik 正在退出"_s};
        if (m_phase == Phase::failed)
            co_return DictationPressOutcome{false, u"听写失败：%1"_s.arg(errorMessageText())};
        co_return DictationPressOutcome{true, u"已结束录音，正在整理文字"_s};
    }
    case Phase::processing:
        co_return DictationPressOutcome{false, u"上一段听写正在整理，请稍候"_s};
    case Phase::idle:
    case Phase::ready:
    case Phase::failed:
        break;
    }
    if (m_startPending)
        co_return DictationPressOutcome{false, u"听写正在开始，请稍候"_s};
    // The window in front is taken before tavik shows its panel or the start moves anything.
    try {
        m_delivery->capturePressTarget();
    } catch (const std::exception &error) {
        fail(error);
        co_return DictationPressOutcome{false, describeError(error)};
    }
    m_startPending = true;
    // The start shows the status panel once its first request is out.
    std::optional<QString> microphone;
    try {
        microphone = co_await m_startGate->takeMicrophone();
    } catch (const std::exception &error) {
        if (self) {
            m_startPending = false;
            fail(error);
        }
        co_return DictationPressOutcome{false, describeError(error)};
    }
    if (self && microphone)
        co_await start(*microphone);
    if (!self)
        co_return DictationPressOutcome{false, u"tavik 正在退出"_s};
    m_startPending = false;
    if (m_phase == Phase::idle) {
        m_delivery->forgetPressTarget();
        m_panels->hideStatusPanel();
        co_return DictationPressOutcome{false, microphone ? u"听写已取消"_s : u"麦克风没有空出来，未开始听写"_s};
    }
    if (m_phase == Phase::failed)
        co_return DictationPressOutcome{false, u"听写未能开始：%1"_s.arg(errorMessageText())};
    co_return DictationPressOutcome{true, u"已开始听写"_s};
}

void DictationController::shutdown()
{
    cancel();
    m_hotKey.shutdown();
    m_isShortcutActive = false;
}

void DictationController::setShortcutLabel(QString label)
{
    m_shortcutLabel = std::move(label);
    Q_EMIT shortcutLabelChanged();
}

} // namespace tavik
