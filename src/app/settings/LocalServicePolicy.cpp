/*
 * Turns the state of downloads, the preparation and the runtime into the texts, symbols, colours
 * and button flags the local section shows. The functions keep no state, so equal inputs give an
 * equal Section. In section() the preparation's phase outranks the runtime's state: a busy phase
 * supplies the status text and a failed one turns the line red, whatever the runtime reports.
 */
#include "app/settings/LocalServicePolicy.h"

using namespace Qt::StringLiterals;

namespace tavik::LocalServicePolicy {

StateLabel modelStateLabel(const std::optional<TavikModelDownloadState> &state)
{
    using Kind = TavikModelDownloadState::Kind;
    switch (state ? state->kind : Kind::notDownloaded) {
    case Kind::notDownloaded:
        break;
    case Kind::downloading:
        return {u"下载中"_s, u"arrow.down.circle.fill"_s, u"orange"_s};
    case Kind::downloaded:
        return {u"已下载"_s, u"checkmark.circle.fill"_s, u"green"_s};
    case Kind::failed:
        return {u"失败"_s, u"xmark.circle.fill"_s, u"red"_s};
    }
    return {u"待下载"_s, u"arrow.down.circle"_s, u"secondary"_s};
}

namespace {

using Runtime = LocalMLXRuntimeState::Kind;

// There is no default case, so a compiler that checks enum switches can point at a newly added
// state; the empty text is only for values outside the list.
QString runtimeStatusText(Runtime runtime)
{
    switch (runtime) {
    case Runtime::installed:
        return u"已安装，未启动"_s;
    case Runtime::starting:
        return u"启动和预热中"_s;
    case Runtime::ready:
        return u"本地推理已就绪"_s;
    case Runtime::stopped:
        return u"已停止"_s;
    case Runtime::failed:
        return u"不可用"_s;
    case Runtime::notInstalled:
        return u"运行组件未下载"_s;
    case Runtime::downloading:
        return u"正在下载运行组件"_s;
    case Runtime::installing:
        return u"正在校验并安装"_s;
    }
    return {};
}

// The phase is tested before the runtime: a failed preparation over a ready runtime gives red, not
// green.
QString statusColor(const Inputs &inputs)
{
    if (inputs.phase.kind == LocalMLXPreparationPhase::Kind::failed)
        return u"red"_s;
    if (inputs.phase.isBusy())
        return u"orange"_s;
    switch (inputs.runtime) {
    case Runtime::starting:
    case Runtime::downloading:
    case Runtime::installing:
        return u"orange"_s;
    case Runtime::ready:
        return u"green"_s;
    case Runtime::failed:
        return u"red"_s;
    default:
        return u"secondary"_s;
    }
}

} // namespace

Section section(const Inputs &inputs, const std::optional<TavikDownloadProgress> &progress)
{
    using Phase = LocalMLXPreparationPhase::Kind;
    const bool busy = inputs.phase.isBusy();
    const bool failed = inputs.phase.kind == Phase::failed;
    const bool ready = inputs.runtime == Runtime::ready;
    Section section;
    section.available = true;
    section.isBusy = busy;
    section.statusText = busy ? inputs.phase.statusText() : runtimeStatusText(inputs.runtime);
    section.statusColor = statusColor(inputs);
    section.cancelEnabled = busy && inputs.phase.kind != Phase::cancelling;
    section.showsStop = !busy && ready;
    // Hidden once nothing is left to do: the runtime is ready, the saved address is its own and
    // the last preparation did not fail. A ready runtime with another address saved shows this
    // button beside the stop button.
    section.showsPrimary = !busy && !(ready && inputs.isLocalBackendConfigured && !failed);
    // The symbol says what the press does: download first, start, or check again.
    if (ready) {
        section.primaryTitle = failed ? u"重新检查并使用"_s : u"使用本地 MLX"_s;
        section.primarySymbol = failed ? u"arrow.clockwise"_s : u"play.circle"_s;
    } else if (inputs.runtimeInstalled && inputs.selectedModelsDownloaded) {
        section.primaryTitle = u"启动 MLX"_s;
        section.primarySymbol = u"play.circle"_s;
    } else {
        section.primaryTitle = u"下载并启动 MLX"_s;
        section.primarySymbol = u"arrow.down.circle"_s;
    }
    // One model for each of the three kinds is required, so a count of 2 leaves the button visible
    // but disabled.
    section.primaryEnabled = inputs.canEditConnectionSettings && inputs.selectedModelCount == 3 && !busy
        && !inputs.isLocalStopInProgress;
    // A ready runtime locks the choice too, so it has to be stopped before other models can be
    // picked.
    section.modelSelectionDisabled = !inputs.canEditConnectionSettings || busy || ready || inputs.isLocalStopInProgress;
    // Phases other than failed and cancelled leave the notice empty.
    if (failed)
        section.notice = UserNotice::persistentError(inputs.phase.message);
    else if (inputs.phase.kind == Phase::cancelled)
        section.notice =
            UserNotice{UserNotice::Level::info, u"下载和启动已取消"_s, UserNotice::Presentation::persistent};
    if (progress) {
        section.showsProgress = true;
        section.progressFraction = progress->fraction;
        section.progressText = progress->percentText() + u" · "_s + progress->detailText();
    }
    return section;
}

} // namespace tavik::LocalServicePolicy
