/*
 * Decides what the start screen shows and which of its controls are enabled, as free functions
 * that keep no state. Each result depends only on the arguments, so a view has to ask again
 * whenever a phase, service state or permission flag changes. Where several conditions hold at
 * once, the order of the tests sets which one wins.
 */
#include "app/setup/SetupScreenPolicy.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tavik::SetupScreenPolicy {

QString StatusContent::indicatorName() const
{
    switch (indicator) {
    case StatusContent::Indicator::spinner:
        return u"spinner"_s;
    case StatusContent::Indicator::green:
        return u"green"_s;
    case StatusContent::Indicator::orange:
        return u"orange"_s;
    case StatusContent::Indicator::red:
        return u"red"_s;
    }
    // Reached only by a value outside the enumeration; the switch returns for every named
    // indicator.
    return u"spinner"_s;
}

// The tests go from worst to best: unavailable, development engine, degraded, ready. A development
// engine that is also degraded therefore shows as development mode.
StatusContent backendStatus(const BackendState &state)
{
    using Indicator = StatusContent::Indicator;
    switch (state.kind()) {
    case BackendState::Kind::checking:
        return {Indicator::spinner, {}, {}, u"正在检查后端"_s};
    case BackendState::Kind::unavailable: {
        const QString help = u"后端不可用："_s + state.message();
        return {Indicator::red, u"后端不可用"_s, help, help};
    }
    case BackendState::Kind::ready:
        break;
    }
    // Only the ready state gets this far, the other two having returned, so the health response is
    // read for that state alone.
    const HealthResponse &health = *state.health();
    // Two fallbacks A and B become "A、B"; without fallbacks the help is empty. The same help goes
    // with all three results below.
    const QString help =
        QStringList(health.development_fallbacks.cbegin(), health.development_fallbacks.cend()).join(u"、"_s);
    // Exact and case-sensitive: "Development" is not the development engine.
    if (health.engine_mode == u"development"_s)
        return {Indicator::orange, u"开发模式"_s, help, u"开发模式"_s};
    if (health.degraded)
        return {Indicator::orange, u"后端降级"_s, help, u"后端降级"_s};
    return {Indicator::green, u"后端就绪"_s, help, u"后端就绪"_s};
}

// Empty unless the backend is unavailable, so there is no hint while the check still runs.
QString backendNextStep(const BackendState &state, bool usesLocalRuntime)
{
    if (state.kind() != BackendState::Kind::unavailable)
        return {};
    return usesLocalRuntime ? u"请在设置中启动本地服务"_s : u"请在设置中检查远程地址"_s;
}

StatusContent dictationStatus(DictationController::ServiceState state, const QString &message)
{
    using Indicator = StatusContent::Indicator;
    switch (state) {
    case DictationController::ServiceState::checking:
        return {Indicator::spinner, {}, {}, u"正在检查听写服务"_s};
    case DictationController::ServiceState::ready:
        return {Indicator::green, u"听写服务就绪"_s, {}, u"听写服务就绪"_s};
    case DictationController::ServiceState::unavailable:
        break;
    }
    // Unavailable is handled after the switch because it alone needs the message, which the other
    // states ignore.
    const QString help = u"听写服务不可用："_s + message;
    return {Indicator::red, u"听写服务不可用"_s, help, help};
}

bool controlsEnabled(MeetingPhase phase, bool dictationActive)
{
    return phase != MeetingPhase::starting && !dictationActive;
}

// Tests the starting phase itself in addition to canStart, so a second start stays disabled
// whatever canStart says.
bool startEnabled(MeetingPhase phase, bool canStart, bool dictationActive)
{
    return phase != MeetingPhase::starting && canStart && !dictationActive;
}

// Disabled during a check, so that a second one cannot be requested on top of it.
bool dictationRecheckEnabled(DictationController::ServiceState state, bool dictationActive)
{
    return state != DictationController::ServiceState::checking && !dictationActive;
}

// The dictation experience hides the notice even when there is one.
bool showsNotice(SetupExperience experience, bool hasNotice)
{
    return hasNotice && experience != SetupExperience::dictation;
}

// One action at a time: with both permissions missing the screen capture page is offered first,
// and the microphone's once that flag is cleared.
NoticeAction noticeAction(bool screenCapturePermissionRequired, bool microphonePermissionRequired)
{
    if (screenCapturePermissionRequired)
        return NoticeAction::screenCapture;
    if (microphonePermissionRequired)
        return NoticeAction::microphone;
    return NoticeAction::none;
}

QString shortcutButtonText(const QString &shortcutLabel)
{
    // These two labels stand for having no usable shortcut and are matched by their exact text. If
    // their wording changes elsewhere, this falls through and shows them as if they were a key
    // combination.
    if (shortcutLabel == u"未设置"_s || shortcutLabel == u"未启用"_s)
        return u"设置听写快捷键"_s;
    return u"修改快捷键  "_s + shortcutLabel;
}

QString dictationToggleText(DictationController::Phase phase)
{
    switch (phase) {
    case DictationController::Phase::connecting:
        return u"正在连接"_s;
    case DictationController::Phase::recording:
        return u"结束听写"_s;
    case DictationController::Phase::processing:
        return u"正在整理"_s;
    // A finished or failed dictation offers the same text as an idle one, so the button starts the
    // next attempt.
    case DictationController::Phase::idle:
    case DictationController::Phase::ready:
    case DictationController::Phase::failed:
        break;
    }
    return u"开始听写"_s;
}

// A recording can be ended even while a meeting is starting, so the dictation's phase is tested
// before the meeting's. Connecting and processing lock the button; otherwise only a starting
// meeting does.
bool dictationToggleEnabled(MeetingPhase phase, DictationController::Phase dictation)
{
    switch (dictation) {
    case DictationController::Phase::recording:
        return true;
    case DictationController::Phase::connecting:
    case DictationController::Phase::processing:
        return false;
    case DictationController::Phase::idle:
    case DictationController::Phase::ready:
    case DictationController::Phase::failed:
        break;
    }
    return phase != MeetingPhase::starting;
}

// The reason is placed directly before a full stop, so it should come without closing punctuation.
// The command is inserted as given, for the user to copy.
QString hotKeyMissingNotice(const QString &reason, const QString &toggleCommand)
{
    return reason + u"。请用下方按钮开始和结束听写，文字会复制到剪贴板；也可以在桌面的快捷键设置中添加命令 "_s
        + toggleCommand + u"，用它开始或结束听写。"_s;
}

QString startButtonText(MeetingPhase phase)
{
    return phase == MeetingPhase::starting ? u"正在启动"_s : u"开始"_s;
}

} // namespace tavik::SetupScreenPolicy
