#pragma once

#include "core/session/MeetingExperienceMode.h"
#include "core/session/MeetingPhase.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The rules of the live caption window that do not need a view: the meeting history's scrolling,
// the row colours, the toolbar's items, states and clock, and the meters' spoken values.
namespace tavik::LiveStagePolicy {

// Layout of the live window, in logical pixels.
inline constexpr double toolbarPointerRegionMaxY = 59;
inline constexpr double historyRowHeight = 50;
inline constexpr double historyTopInset = 4;
inline constexpr double returnActionDistance = 4 * historyRowHeight;

// Whether a pointer at this height from the window's top counts as resting in the toolbar.
constexpr bool isPointerInsideToolbar(double y)
{
    return y <= toolbarPointerRegionMaxY;
}

// --- meeting history ---

// The visible height of the history for a content area `available` tall.
double historyHeight(double available, bool showsNotice);
// How far the content's bottom edge lies below the visible bottom; never negative.
double distanceFromBottom(double contentMaxY, double historyHeight);
constexpr bool isBrowsing(double distanceFromBottom)
{
    return distanceFromBottom >= returnActionDistance;
}

// Why the history moves to its live edge; the order and raw values are the model's reasons.
enum class ScrollReason { initialMount, historyUpdate, noticeLayout, autoScrollEnabled, returnToLatest };
// What happened to the history.
enum class ScrollTrigger { appeared, contentChanged, noticeToggled, autoScrollSwitchedOn, returnPressed };

struct ScrollPlan {
    bool scrolls = false;
    bool animated = false;
    // The browsing flag and the distance are reset after the scroll.
    bool resetsBrowsing = false;
    ScrollReason reason = ScrollReason::initialMount;
    bool operator==(const ScrollPlan &) const = default;
};
// The move to the live edge for a trigger, decided with auto-scroll as it is when the move runs.
ScrollPlan scrollPlan(ScrollTrigger trigger, bool autoScrolls);

// A history row's text opacity; the newest row is drawn in yellow instead (nullopt).
std::optional<double> rowOpacity(qsizetype index, qsizetype count);

// --- toolbar ---

enum class ToolbarItem {
    status,
    clock,
    spacer,
    autoScroll,
    micMeter,
    mute,
    systemMeter,
    speakers,
    pin,
    captionSettings,
    end
};
QList<ToolbarItem> toolbarItems(MeetingPhase phase, MeetingExperienceMode mode, bool hasLiveStart);
QString rawValue(ToolbarItem item);

constexpr bool isToolbarDisabled(bool isFinishing, bool isDiscarding, bool isEditingSpeaker)
{
    return isFinishing || isDiscarding || isEditingSpeaker;
}
constexpr bool isEndDisabled(bool isFinishing, bool isDiscarding)
{
    return isFinishing || isDiscarding;
}

struct StatusItem {
    bool busy = false; // a spinner instead of the symbol
    QString symbol;
    QString text;
    bool operator==(const StatusItem &) const = default;
};
StatusItem statusItem(bool isDiscarding, bool isFinishing, bool generatesSummary, MeetingExperienceMode mode);

enum class EndAction { confirm, discard };
constexpr EndAction endAction(MeetingExperienceMode mode)
{
    return mode == MeetingExperienceMode::meeting ? EndAction::confirm : EndAction::discard;
}

// A button of the end-of-meeting question, which also asks when the live window is closed.
struct EndChoice {
    QString name; // the button's object name
    QString title;
    QString ending; // "summary", "transcript", "discard", or empty to go on
    bool destructive = false;
    bool operator==(const EndChoice &) const = default;
};
// In order. The captions display keeps no record to review: its own ends only, stop and discard
// or go on.
QList<EndChoice> endChoices(MeetingExperienceMode mode);

enum class ToolbarButton { autoScroll, mute, speakers, pin, captionSettings, end };
// How an icon button looks in its state (`on`: following, muted, shown, pinned).
struct ButtonLook {
    QString symbol;
    QString tint; // "white", "cyan", "orange" or "red"
    double opacity = 1;
    QString help;
    QString accessibleName;
    QString accessibleValue; // empty: none
    bool operator==(const ButtonLook &) const = default;
};
ButtonLook buttonLook(ToolbarButton button, bool on);

// "mm:ss" of the whole seconds from `since` to `now`; minutes do not wrap, the future reads 00:00.
QString meetingElapsedText(const QDateTime &since, const QDateTime &now);

// The meter's spoken value: the level as a whole percentage within 0…100.
QString meterAccessibilityValue(double level);

} // namespace tavik::LiveStagePolicy
