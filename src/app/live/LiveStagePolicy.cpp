/*
 * Pure functions that turn the live window's state into what it shows: numbers, item lists and
 * small value structs. Nothing is stored between calls, so the same arguments give the same answer
 * in any order. The height from historyHeight is meant to feed distanceFromBottom, whose result
 * the header's isBrowsing compares with its threshold. The toolbar's content comes from
 * toolbarItems, while statusItem and buttonLook give the text and look of its parts.
 */
#include "app/live/LiveStagePolicy.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik::LiveStagePolicy {

double historyHeight(double available, bool showsNotice)
{
    // The inset is clamped before the notice row is taken off, and the result is clamped again
    // below to one row. With a notice, 300 gives 296 - 50 = 246; 40 gives 36 - 50 = -14 and so 50.
    const double inner = std::max(available - historyTopInset, 0.0) - (showsNotice ? historyRowHeight : 0.0);
    return std::max(historyRowHeight, inner);
}

double distanceFromBottom(double contentMaxY, double historyHeight)
{
    // Content shorter than the viewport gives 0. A bottom edge at 900 in a height of 246 gives
    // 654, well past the 200 at which browsing starts.
    return std::max(contentMaxY - historyHeight, 0.0);
}

ScrollPlan scrollPlan(ScrollTrigger trigger, bool autoScrolls)
{
    // The reason is filled in even when scrolls is false, so callers must test scrolls first.
    // Moves caused by mounting or layout are not animated and keep the browsing state.
    switch (trigger) {
    case ScrollTrigger::appeared:
        return {autoScrolls, false, false, ScrollReason::initialMount};
    case ScrollTrigger::contentChanged:
        return {autoScrolls, true, true, ScrollReason::historyUpdate};
    case ScrollTrigger::noticeToggled:
        // The notice row takes space from the history; who browses keeps browsing.
        return {autoScrolls, false, false, ScrollReason::noticeLayout};
    case ScrollTrigger::autoScrollSwitchedOn:
        return {autoScrolls, true, true, ScrollReason::autoScrollEnabled};
    case ScrollTrigger::returnPressed:
        // The button leaves auto-scroll as it is.
        return {true, true, true, ScrollReason::returnToLatest};
    }
    // A new trigger needs its own case above, since reaching this line is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

std::optional<double> rowOpacity(qsizetype index, qsizetype count)
{
    // Counts the rows after this one, so 0 means the last row. The opacity falls by 0.11 a row:
    // 0.73, 0.62, 0.51, then 0.42, where the floor replaces 0.40.
    const qsizetype newer = count - 1 - index;
    if (newer == 0)
        return std::nullopt;
    // An index at or past count makes newer negative; raising it to 1 keeps the opacity from
    // exceeding 0.73.
    return std::max(0.84 - 0.11 * static_cast<double>(std::max<qsizetype>(newer, 1)), 0.42);
}

// The order of the list is the answer. A live meeting with a start time gets all eleven items, a
// meeting without the clock ten, and other modes nine.
QList<ToolbarItem> toolbarItems(MeetingPhase phase, MeetingExperienceMode mode, bool hasLiveStart)
{
    const bool meeting = mode == MeetingExperienceMode::meeting;
    QList<ToolbarItem> items{ToolbarItem::status};
    if (phase == MeetingPhase::live && meeting && hasLiveStart)
        items.append(ToolbarItem::clock);
    items.append(ToolbarItem::spacer);
    if (meeting)
        items.append(ToolbarItem::autoScroll);
    items.append({ToolbarItem::micMeter, ToolbarItem::mute, ToolbarItem::systemMeter, ToolbarItem::speakers,
                  ToolbarItem::pin, ToolbarItem::captionSettings, ToolbarItem::end});
    return items;
}

QString rawValue(ToolbarItem item)
{
    // These strings are what LiveStageRules hands to the views, so renaming one changes that
    // interface.
    switch (item) {
    case ToolbarItem::status:
        return u"status"_s;
    case ToolbarItem::clock:
        return u"clock"_s;
    case ToolbarItem::spacer:
        return u"spacer"_s;
    case ToolbarItem::autoScroll:
        return u"autoScroll"_s;
    case ToolbarItem::micMeter:
        return u"micMeter"_s;
    case ToolbarItem::mute:
        return u"mute"_s;
    case ToolbarItem::systemMeter:
        return u"systemMeter"_s;
    case ToolbarItem::speakers:
        return u"speakers"_s;
    case ToolbarItem::pin:
        return u"pin"_s;
    case ToolbarItem::captionSettings:
        return u"captionSettings"_s;
    case ToolbarItem::end:
        return u"end"_s;
    }
    Q_UNREACHABLE();
    return {};
}

StatusItem statusItem(bool isDiscarding, bool isFinishing, bool generatesSummary, MeetingExperienceMode mode)
{
    // Discarding is tested first and wins when both flags are set. Both busy answers leave the
    // symbol empty.
    if (isDiscarding)
        return {true, {}, u"正在结束会议"_s};
    if (isFinishing)
        return {true, {}, generatesSummary ? u"正在生成会议记录"_s : u"正在整理逐字稿"_s};
    return {false, u"waveform"_s, mode == MeetingExperienceMode::captions ? u"实时字幕"_s : u"会议字幕"_s};
}

ButtonLook buttonLook(ToolbarButton button, bool on)
{
    // The last two buttons have no state and ignore `on`. Speakers has two looks but no accessible
    // value.
    switch (button) {
    case ToolbarButton::autoScroll:
        return on ? ButtonLook{u"arrow.down.to.line.compact"_s, u"cyan"_s,  1, u"关闭自动滚动"_s,
                               u"自动滚动到最新字幕"_s,         u"已开启"_s}
                  : ButtonLook{u"arrow.down.to.line.compact"_s, u"white"_s, 0.42, u"开启自动滚动"_s,
                               u"自动滚动到最新字幕"_s,         u"已关闭"_s};
    case ToolbarButton::mute:
        return on
            ? ButtonLook{u"mic.slash.fill"_s, u"orange"_s, 1, u"取消麦克风静音"_s, u"取消麦克风静音"_s, u"已静音"_s}
            : ButtonLook{u"mic.fill"_s, u"white"_s, 0.62, u"静音麦克风"_s, u"静音麦克风"_s, u"未静音"_s};
    case ToolbarButton::speakers:
        return on ? ButtonLook{u"person.2.fill"_s, u"white"_s, 1, u"隐藏对话人"_s, u"隐藏对话人"_s, {}}
                  : ButtonLook{u"person.2"_s, u"white"_s, 0.42, u"显示对话人"_s, u"显示对话人"_s, {}};
    case ToolbarButton::pin:
        return on ? ButtonLook{u"pin.fill"_s, u"white"_s, 1, u"取消置顶"_s, u"取消置顶字幕"_s, u"已置顶"_s}
                  : ButtonLook{u"pin"_s, u"white"_s, 0.62, u"置顶字幕"_s, u"置顶字幕"_s, u"未置顶"_s};
    case ToolbarButton::captionSettings:
        return {u"gearshape"_s, u"white"_s, 0.62, u"打开字幕设置"_s, u"打开字幕设置"_s, {}};
    case ToolbarButton::end:
        return {u"stop.fill"_s, u"red"_s, 0.9, u"结束会议"_s, u"结束会议"_s, {}};
    }
    Q_UNREACHABLE();
    return {};
}

QString meetingElapsedText(const QDateTime &since, const QDateTime &now)
{
    // Whole seconds, truncated toward zero.
    const qint64 seconds = std::max<qint64>(since.msecsTo(now) / 1000, 0);
    // Minutes are padded to two digits but may grow: 3725 seconds read 62:05.
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

QString meterAccessibilityValue(double level)
{
    qint64 percent = 0;
    // NaN must be caught here: it fails both comparisons and would reach the cast, where
    // converting it is undefined. The fraction is cut, not rounded, so 0.456 reads 45%.
    if (std::isnan(level) || level < 0)
        percent = 0;
    else if (level >= 1)
        percent = 100;
    else
        percent = static_cast<qint64>(level * 100);
    return QString::asprintf("%lld%%", percent);
}

QList<EndChoice> endChoices(MeetingExperienceMode mode)
{
    const EndChoice discard{u"endMeetingDiscard"_s, u"结束，不保留会议记录"_s, u"discard"_s, true};
    const EndChoice cancel{u"endMeetingCancel"_s, u"取消"_s, QString(), false};
    // Modes other than meeting are offered only discard and cancel, so neither a summary nor a
    // transcript can be chosen there.
    if (mode != MeetingExperienceMode::meeting)
        return {discard, cancel};
    return {{u"endMeetingSummary"_s, u"生成会议总结"_s, u"summary"_s, false},
            {u"endMeetingTranscript"_s, u"结束，保留逐字稿"_s, u"transcript"_s, false},
            discard,
            cancel};
}

} // namespace tavik::LiveStagePolicy
