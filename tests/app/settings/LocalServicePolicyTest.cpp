/*
 * Pins how the settings section for the local service is derived from a preparation phase, a
 * runtime state and a few flags. Each table row feeds one set of inputs to section(), flattens the
 * returned buttons and notice into short strings and compares them with the expected text.
 * Download progress is passed separately, and its presence decides whether the bar shows. The
 * cases share no state, so their order does not matter.
 */
#include "app/settings/LocalServicePolicy.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace tavik;
using Phase = LocalMLXPreparationPhase;
using Runtime = LocalMLXRuntimeState::Kind;

TEST(LocalServicePolicy, ModelStateLabels)
{
    using Kind = TavikModelDownloadState::Kind;
    using Label = LocalServicePolicy::StateLabel;
    // A model with no recorded state gets the same text as one known to be not downloaded, so
    // callers need no special case for a missing entry.
    EXPECT_EQ(LocalServicePolicy::modelStateLabel(std::nullopt),
              (Label{u"待下载"_s, u"arrow.down.circle"_s, u"secondary"_s}));
    EXPECT_EQ(LocalServicePolicy::modelStateLabel(TavikModelDownloadState{Kind::notDownloaded, {}}).text, u"待下载"_s);
    EXPECT_EQ(LocalServicePolicy::modelStateLabel(TavikModelDownloadState{Kind::downloading, {}}),
              (Label{u"下载中"_s, u"arrow.down.circle.fill"_s, u"orange"_s}));
    EXPECT_EQ(LocalServicePolicy::modelStateLabel(TavikModelDownloadState{Kind::downloaded, {}}),
              (Label{u"已下载"_s, u"checkmark.circle.fill"_s, u"green"_s}));
    EXPECT_EQ(LocalServicePolicy::modelStateLabel(TavikModelDownloadState::failed(u"模型包下载失败"_s)),
              (Label{u"失败"_s, u"xmark.circle.fill"_s, u"red"_s}));
}

TEST(LocalServicePolicy, StatusLineButtonsAndNotice)
{
    // A default-constructed phase is the idle one: cases using it show the runtime's own text and
    // no cancel button.
    const Phase idle;
    const Phase downloading = Phase::downloadingModel(TavikModelKind::translation, u"Qwen2.5 1.5B MLX"_s);
    const Phase failed = Phase::failed(u"本地 MLX 尚未启动"_s);
    const Phase cancelling = Phase::of(Phase::Kind::cancelling);
    const Phase cancelled = Phase::of(Phase::Kind::cancelled);
    struct Case {
        const char *name;
        LocalServicePolicy::Inputs in;
        QString status;
        QString color;
        // "cancel", "cancel(disabled)", "stop", "primary:<title>@<symbol>", "primary(disabled):<title>@<symbol>"
        QString buttons;
        bool selectionDisabled;
        QString notice;
    };
    // Fills in what the ready cases share and leaves the phase and the last flag, whether the
    // saved connection already uses the local runtime, to vary. With an idle phase here, that flag
    // alone decides whether a primary button stands beside stop.
    const auto ready = [](Phase phase, bool configured) {
        return LocalServicePolicy::Inputs{phase, Runtime::ready, true, 3, true, true, false, configured};
    };
    // Inputs are positional, so neighbouring booleans are easily swapped. The plain start title
    // needs the third and fifth values true: "fresh" has neither, "one model missing" lacks the
    // fifth and "runtime installing" lacks the third, and all three get the download title. A
    // false sixth value marks a running meeting. A fourth value of 2 instead of 3 disables the
    // primary button but leaves model selection enabled. A failed phase turns the colour red while
    // the text still comes from the runtime; a busy phase replaces both.
    const Case cases[] = {
        {"fresh",
         {idle, Runtime::notInstalled, false, 3, false, true, false, false},
         u"运行组件未下载"_s,
         u"secondary"_s,
         u"primary:下载并启动 MLX@arrow.down.circle"_s,
         false,
         {}},
        {"installed, models on disk",
         {idle, Runtime::stopped, true, 3, true, true, false, true},
         u"已停止"_s,
         u"secondary"_s,
         u"primary:启动 MLX@play.circle"_s,
         false,
         {}},
        {"installed, one model missing",
         {idle, Runtime::installed, true, 3, false, true, false, false},
         u"已安装，未启动"_s,
         u"secondary"_s,
         u"primary:下载并启动 MLX@arrow.down.circle"_s,
         false,
         {}},
        {"busy over another runtime text",
         {downloading, Runtime::downloading, false, 3, false, true, false, false},
         u"正在下载实时翻译：Qwen2.5 1.5B MLX"_s,
         u"orange"_s,
         u"cancel"_s,
         true,
         {}},
        {"cancelling",
         {cancelling, Runtime::stopped, true, 3, false, true, false, false},
         u"正在取消"_s,
         u"orange"_s,
         u"cancel(disabled)"_s,
         true,
         {}},
        {"cancelled",
         {cancelled, Runtime::stopped, true, 3, false, true, false, false},
         u"已停止"_s,
         u"secondary"_s,
         u"primary:下载并启动 MLX@arrow.down.circle"_s,
         false,
         u"info:下载和启动已取消"_s},
        {"failed: runtime text in red",
         {failed, Runtime::installed, true, 3, true, true, false, false},
         u"已安装，未启动"_s,
         u"red"_s,
         u"primary:启动 MLX@play.circle"_s,
         false,
         u"error:本地 MLX 尚未启动"_s},
        {"ready and in use", ready(idle, true), u"本地推理已就绪"_s, u"green"_s, u"stop"_s, true, {}},
        {"ready and in use, activation failed", ready(failed, true), u"本地推理已就绪"_s, u"red"_s,
         u"stop primary:重新检查并使用@arrow.clockwise"_s, true, u"error:本地 MLX 尚未启动"_s},
        {"ready, saved connection remote",
         ready(idle, false),
         u"本地推理已就绪"_s,
         u"green"_s,
         u"stop primary:使用本地 MLX@play.circle"_s,
         true,
         {}},
        {"meeting running",
         {idle, Runtime::stopped, true, 3, true, false, false, false},
         u"已停止"_s,
         u"secondary"_s,
         u"primary(disabled):启动 MLX@play.circle"_s,
         true,
         {}},
        {"two selections",
         {idle, Runtime::stopped, true, 2, true, true, false, false},
         u"已停止"_s,
         u"secondary"_s,
         u"primary(disabled):启动 MLX@play.circle"_s,
         false,
         {}},
        {"stopping",
         {idle, Runtime::ready, true, 3, true, true, true, true},
         u"本地推理已就绪"_s,
         u"green"_s,
         u"stop"_s,
         true,
         {}},
        {"runtime failed",
         {idle, Runtime::failed, true, 3, true, true, false, false},
         u"不可用"_s,
         u"red"_s,
         u"primary:启动 MLX@play.circle"_s,
         false,
         {}},
        {"runtime installing",
         {idle, Runtime::installing, false, 3, true, true, false, false},
         u"正在校验并安装"_s,
         u"orange"_s,
         u"primary:下载并启动 MLX@arrow.down.circle"_s,
         false,
         {}},
    };
    for (const Case &c : cases) {
        // Without a progress record the bar stays hidden, even in the downloading case.
        const LocalServicePolicy::Section s = LocalServicePolicy::section(c.in, std::nullopt);
        EXPECT_TRUE(s.available) << c.name;
        EXPECT_FALSE(s.showsProgress) << c.name;
        // Buttons are joined in the fixed order cancel, stop, primary, and the expected strings
        // must follow it.
        QStringList buttons;
        if (s.isBusy)
            buttons << (s.cancelEnabled ? u"cancel"_s : u"cancel(disabled)"_s);
        if (s.showsStop)
            buttons << u"stop"_s;
        if (s.showsPrimary)
            buttons << (s.primaryEnabled ? u"primary:"_s : u"primary(disabled):"_s) + s.primaryTitle + u'@'
                    + s.primarySymbol;
        // The level serves as an array index, so the enum must keep the order info, warning, error
        // from 0, and a new level needs an entry here.
        static const QString levels[] = {u"info"_s, u"warning"_s, u"error"_s};
        const QString notice = s.notice ? levels[int(s.notice->level)] + u':' + s.notice->message : QString();
        EXPECT_EQ(s.statusText, c.status) << c.name;
        EXPECT_EQ(s.statusColor, c.color) << c.name;
        EXPECT_EQ(buttons.join(u' '), c.buttons) << c.name;
        EXPECT_EQ(s.modelSelectionDisabled, c.selectionDisabled) << c.name;
        EXPECT_EQ(notice, c.notice) << c.name;
    }
}

// The bar and its line show once the download reported, from its start; a default record, before
// there is a local runtime, is told apart from any the policy makes.
TEST(LocalServicePolicy, ProgressAndTheEmptyRecord)
{
    const LocalServicePolicy::Inputs in{
        Phase::of(Phase::Kind::downloadingRuntime), Runtime::downloading, false, 3, false, true, false, false};
    // 0.429 is cut to 42%, byte counts use decimal units (1500000 gives 1.5 MB) and 1999.9 bytes
    // per second rounds to 2.0 kB. The remaining time reads as still being calculated, not as the
    // roughly 1000 seconds that the 2000000 bytes left would take at this rate.
    TavikDownloadProgress progress;
    progress.fraction = 0.429;
    progress.receivedBytes = 1500000;
    progress.totalBytes = 3500000;
    progress.bytesPerSecond = 1999.9;
    const LocalServicePolicy::Section downloading = LocalServicePolicy::section(in, progress);
    EXPECT_TRUE(downloading.showsProgress);
    EXPECT_DOUBLE_EQ(downloading.progressFraction, 0.429);
    EXPECT_EQ(downloading.progressText, u"42% · 1.5 MB / 3.5 MB · 2.0 kB/秒 · 剩余 计算中"_s);
    EXPECT_TRUE(downloading.isBusy);

    // An all-default record still counts as a report: the bar appears at zero, unlike with the
    // nullopt passed for the table above.
    const LocalServicePolicy::Section started = LocalServicePolicy::section(in, TavikDownloadProgress{});
    EXPECT_TRUE(started.showsProgress);
    EXPECT_EQ(started.progressFraction, 0);

    const LocalServicePolicy::Section empty;
    EXPECT_FALSE(empty.available);
    EXPECT_FALSE(empty.showsPrimary || empty.showsStop || empty.isBusy || empty.showsProgress);
}
