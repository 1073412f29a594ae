/*
 * Pins the decisions behind the start screen as plain functions: values such as a backend state, a
 * meeting phase or a dictation phase go in, and texts, indicators and enabled flags come out. No
 * window, controller or model is built, so a failure here points at a rule and not at its wiring.
 * Tables cover the rules where several inputs meet, and the user-facing texts are compared
 * literally, so a changed wording has to be changed here too.
 */
#include "app/setup/SetupScreenPolicy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using Indicator = SetupScreenPolicy::StatusContent::Indicator;
using ServiceState = DictationController::ServiceState;

namespace {

// Builds the state from a health answer, as the backend would report it, with ok set to true; the
// engine mode, the degraded flag and the fallbacks are what the rows vary.
BackendState ready(const QString &engineMode, bool degraded, std::vector<QString> fallbacks = {})
{
    HealthResponse health;
    health.ok = true;
    health.engine_mode = engineMode;
    health.degraded = degraded;
    health.development_fallbacks = std::move(fallbacks);
    return BackendState::ready(health);
}

// The expected content is written by position: the indicator, then the label and the help, then
// one more text that is filled even while checking, when label and help are empty.
struct BackendCase {
    const char *name;
    BackendState state;
    SetupScreenPolicy::StatusContent expected;
};

class BackendStatusTest : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendStatusTest, DotLabelAndHelp)
{
    EXPECT_EQ(SetupScreenPolicy::backendStatus(GetParam().state), GetParam().expected);
}

// Fallbacks become the help text, joined by the Chinese enumeration comma: vad and translation
// give "vad、translation". The development mode is looked at before the degraded flag and matched
// exactly, so "Development" with a capital counts as an ordinary ready backend.
INSTANTIATE_TEST_SUITE_P(
    SetupScreen, BackendStatusTest,
    ::testing::Values(
        BackendCase{"checking", BackendState::checking(), {Indicator::spinner, {}, {}, u"正在检查后端"_s}},
        BackendCase{"ready", ready(u"strict"_s, false), {Indicator::green, u"后端就绪"_s, {}, u"后端就绪"_s}},
        BackendCase{"degraded",
                    ready(u"strict"_s, true, {u"vad"_s, u"translation"_s}),
                    {Indicator::orange, u"后端降级"_s, u"vad、translation"_s, u"后端降级"_s}},
        BackendCase{"development_wins_over_degraded",
                    ready(u"development"_s, true, {u"speech"_s}),
                    {Indicator::orange, u"开发模式"_s, u"speech"_s, u"开发模式"_s}},
        BackendCase{"development_is_case_sensitive",
                    ready(u"Development"_s, false),
                    {Indicator::green, u"后端就绪"_s, {}, u"后端就绪"_s}},
        BackendCase{"unavailable",
                    BackendState::unavailable(u"无法连接到服务器。"_s),
                    {Indicator::red, u"后端不可用"_s, u"后端不可用：无法连接到服务器。"_s,
                     u"后端不可用：无法连接到服务器。"_s}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SetupScreenPolicyTest, AnUnavailableBackendNamesTheNextStepByItsKind)
{
    const BackendState down = BackendState::unavailable(u"无法连接到服务器。"_s);
    EXPECT_EQ(SetupScreenPolicy::backendNextStep(down, true), u"请在设置中启动本地服务"_s);
    EXPECT_EQ(SetupScreenPolicy::backendNextStep(down, false), u"请在设置中检查远程地址"_s);
    // A next step belongs to an unavailable backend; while checking, or ready but degraded, the
    // text is empty for a local and a remote backend alike.
    for (const bool local : {false, true}) {
        EXPECT_EQ(SetupScreenPolicy::backendNextStep(BackendState::checking(), local), QString());
        EXPECT_EQ(SetupScreenPolicy::backendNextStep(ready(u"strict"_s, true), local), QString());
    }
}

TEST(SetupScreenPolicyTest, DictationStatusByServiceState)
{
    using Content = SetupScreenPolicy::StatusContent;
    EXPECT_EQ(SetupScreenPolicy::dictationStatus(ServiceState::checking, {}),
              (Content{Indicator::spinner, {}, {}, u"正在检查听写服务"_s}));
    // The extra parentheses keep the commas of the braced value from being read as further macro
    // arguments.
    EXPECT_EQ(SetupScreenPolicy::dictationStatus(ServiceState::ready, {}),
              (Content{Indicator::green, u"听写服务就绪"_s, {}, u"听写服务就绪"_s}));
    EXPECT_EQ(SetupScreenPolicy::dictationStatus(ServiceState::unavailable, u"连接被拒绝"_s),
              (Content{Indicator::red, u"听写服务不可用"_s, u"听写服务不可用：连接被拒绝"_s,
                       u"听写服务不可用：连接被拒绝"_s}));
}

// The inputs phase, canStart and dictationActive, followed by the two expected answers.
struct GateCase {
    MeetingPhase phase;
    bool canStart;
    bool dictationActive;
    bool controls;
    bool start;
};

TEST(SetupScreenPolicyTest, ControlsAndStartButton)
{
    // The controls depend on the phase and the dictation alone, the start button needs canStart as
    // well: in the second row the controls stay usable while the start is refused.
    const GateCase cases[] = {
        {MeetingPhase::setup, true, false, true, true},       {MeetingPhase::setup, false, false, true, false},
        {MeetingPhase::setup, true, true, false, false},      {MeetingPhase::starting, true, false, false, false},
        {MeetingPhase::starting, false, false, false, false},
    };
    for (const GateCase &row : cases) {
        // Names the row in a failure's output, since the loop's checks share the same lines.
        SCOPED_TRACE(MeetingPhases::rawValue(row.phase).toStdString() + " can_start=" + std::to_string(row.canStart)
                     + " active=" + std::to_string(row.dictationActive));
        EXPECT_EQ(SetupScreenPolicy::controlsEnabled(row.phase, row.dictationActive), row.controls);
        EXPECT_EQ(SetupScreenPolicy::startEnabled(row.phase, row.canStart, row.dictationActive), row.start);
    }
}

TEST(SetupScreenPolicyTest, DictationRecheckNeedsAFinishedCheckAndNoDictation)
{
    // The recheck is refused while a check is still running, but allowed after a failed one, when
    // it is needed most.
    EXPECT_FALSE(SetupScreenPolicy::dictationRecheckEnabled(ServiceState::checking, false));
    EXPECT_TRUE(SetupScreenPolicy::dictationRecheckEnabled(ServiceState::ready, false));
    EXPECT_TRUE(SetupScreenPolicy::dictationRecheckEnabled(ServiceState::unavailable, false));
    EXPECT_FALSE(SetupScreenPolicy::dictationRecheckEnabled(ServiceState::ready, true));
}

TEST(SetupScreenPolicyTest, NoticeAndItsAction)
{
    using Action = SetupScreenPolicy::NoticeAction;
    EXPECT_FALSE(SetupScreenPolicy::showsNotice(SetupExperience::dictation, true));
    EXPECT_TRUE(SetupScreenPolicy::showsNotice(SetupExperience::captions, true));
    EXPECT_FALSE(SetupScreenPolicy::showsNotice(SetupExperience::meeting, false));
    // The first argument is the missing screen capture access, the second the missing microphone.
    // With both missing the first wins, so the notice offers one action at a time.
    EXPECT_EQ(SetupScreenPolicy::noticeAction(true, true), Action::screenCapture);
    EXPECT_EQ(SetupScreenPolicy::noticeAction(false, true), Action::microphone);
    EXPECT_EQ(SetupScreenPolicy::noticeAction(false, false), Action::none);
}

TEST(SetupScreenPolicyTest, ButtonTexts)
{
    // Two texts stand for a missing shortcut and give the button that sets one. Any other text
    // tried here is taken as the shortcut itself and appended after two spaces.
    EXPECT_EQ(SetupScreenPolicy::shortcutButtonText(u"未设置"_s), u"设置听写快捷键"_s);
    EXPECT_EQ(SetupScreenPolicy::shortcutButtonText(u"未启用"_s), u"设置听写快捷键"_s);
    EXPECT_EQ(SetupScreenPolicy::shortcutButtonText(u"Ctrl+Alt+L"_s), u"修改快捷键  Ctrl+Alt+L"_s);
    EXPECT_EQ(SetupScreenPolicy::startButtonText(MeetingPhase::setup), u"开始"_s);
    EXPECT_EQ(SetupScreenPolicy::startButtonText(MeetingPhase::starting), u"正在启动"_s);
}

TEST(SetupScreenPolicyTest, WithoutAHotKeyTheDictationButtonStartsAndStopsInTheDictationsPhases)
{
    using Phase = DictationController::Phase;
    // idle, ready and failed offer a new dictation, recording offers to end it, and connecting and
    // processing show progress on a disabled button.
    struct Row {
        Phase dictation;
        const char16_t *text;
        bool enabled;
    };
    const Row rows[] = {
        {Phase::idle, u"开始听写", true},      {Phase::connecting, u"正在连接", false},
        {Phase::recording, u"结束听写", true}, {Phase::processing, u"正在整理", false},
        {Phase::ready, u"开始听写", true},     {Phase::failed, u"开始听写", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString::fromUtf16(row.text).toStdString());
        // The literals are null-terminated UTF-16, so fromUtf16 finds their length by itself.
        EXPECT_EQ(SetupScreenPolicy::dictationToggleText(row.dictation), QString::fromUtf16(row.text));
        EXPECT_EQ(SetupScreenPolicy::dictationToggleEnabled(MeetingPhase::setup, row.dictation), row.enabled);
    }
    // A meeting that starts holds the screen: nothing new starts, a running dictation may still end.
    EXPECT_FALSE(SetupScreenPolicy::dictationToggleEnabled(MeetingPhase::starting, Phase::idle));
    // Blocking this one too would leave a recording that the button could no longer end.
    EXPECT_TRUE(SetupScreenPolicy::dictationToggleEnabled(MeetingPhase::starting, Phase::recording));
    const QString notice =
        SetupScreenPolicy::hotKeyMissingNotice(u"当前桌面不提供全局快捷键"_s, u"tavik --toggle-dictation"_s);
    // The reason goes in without a full stop and comes out with one, since the hint with the
    // command follows it.
    EXPECT_TRUE(notice.startsWith(u"当前桌面不提供全局快捷键。"_s)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(u"tavik --toggle-dictation"_s)) << notice.toStdString();
}

} // namespace
