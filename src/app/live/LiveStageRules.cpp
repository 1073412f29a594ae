/*
 * Adapts LiveStagePolicy to QML: strings become enums on the way in, and structs, optionals and
 * lists become variant maps, sentinels and string lists on the way out. The decisions stay in the
 * policy; what is settled here is how unknown names and absent values are answered. The small
 * lookup helpers below serve the invokable methods, which keep no state of their own. Opening the
 * caption settings is the exception, as it acts on objects passed in and reports failure to the
 * host.
 */
#include "app/live/LiveStageRules.h"

#include "app/live/LiveStagePolicy.h"
#include "app/live/SettingsWindowBridge.h"
#include "app/settings/SettingsWindowHost.h"
#include "core/session/SegmentLatencyDisplay.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// An unknown or empty mode name falls back to the default session mode, so the methods taking a
// mode always have one to work with.
MeetingExperienceMode modeOf(const QString &raw)
{
    return MeetingExperienceModes::fromRawValue(raw).value_or(MeetingExperienceModes::defaultSessionMode);
}

std::optional<LiveStagePolicy::ScrollTrigger> triggerOf(const QString &raw)
{
    using Trigger = LiveStagePolicy::ScrollTrigger;
    // Built once, on the first call. The keys are matched exactly, case included, and a trigger
    // added to the enum stays unknown to QML until it is listed here.
    static const QHash<QString, Trigger> triggers{{u"appeared"_s, Trigger::appeared},
                                                  {u"contentChanged"_s, Trigger::contentChanged},
                                                  {u"noticeToggled"_s, Trigger::noticeToggled},
                                                  {u"autoScrollSwitchedOn"_s, Trigger::autoScrollSwitchedOn},
                                                  {u"returnPressed"_s, Trigger::returnPressed}};
    const auto it = triggers.constFind(raw);
    // The value is copied out of the table, so callers hold no reference into it.
    return it == triggers.cend() ? std::nullopt : std::optional(*it);
}

std::optional<LiveStagePolicy::ToolbarButton> buttonOf(const QString &raw)
{
    using Button = LiveStagePolicy::ToolbarButton;
    // These keys match the policy's rawValue names for the same buttons, so a name from
    // toolbarItems can be passed straight to buttonLook. Items that are not buttons, such as
    // "clock" or "spacer", are not found.
    static const QHash<QString, Button> buttons{{u"autoScroll"_s, Button::autoScroll},
                                                {u"mute"_s, Button::mute},
                                                {u"speakers"_s, Button::speakers},
                                                {u"pin"_s, Button::pin},
                                                {u"captionSettings"_s, Button::captionSettings},
                                                {u"end"_s, Button::end}};
    const auto it = buttons.constFind(raw);
    return it == buttons.cend() ? std::nullopt : std::optional(*it);
}

} // namespace

LiveStageRules::LiveStageRules(QObject *parent) : QObject(parent) {}

double LiveStageRules::toolbarPointerRegionMaxY() const
{
    return LiveStagePolicy::toolbarPointerRegionMaxY;
}

double LiveStageRules::historyTopInset() const
{
    return LiveStagePolicy::historyTopInset;
}

double LiveStageRules::historyRowHeight() const
{
    return LiveStagePolicy::historyRowHeight;
}

// The edge counts as inside: 59 answers true, 59.5 false.
bool LiveStageRules::isPointerInsideToolbar(double y) const
{
    return LiveStagePolicy::isPointerInsideToolbar(y);
}

double LiveStageRules::historyHeight(double available, bool showsNotice) const
{
    return LiveStagePolicy::historyHeight(available, showsNotice);
}

double LiveStageRules::distanceFromBottom(double contentMaxY, double historyHeight) const
{
    return LiveStagePolicy::distanceFromBottom(contentMaxY, historyHeight);
}

// The threshold is four rows of 50: 199 still follows the latest caption, 200 counts as browsing.
bool LiveStageRules::isBrowsing(double distanceFromBottom) const
{
    return LiveStagePolicy::isBrowsing(distanceFromBottom);
}

QVariant LiveStageRules::scrollPlan(const QString &trigger, bool autoScrolls) const
{
    const std::optional<LiveStagePolicy::ScrollTrigger> known = triggerOf(trigger);
    // An unknown trigger must not move the history. Its map holds scrolls alone, so the other keys
    // are undefined in QML.
    if (!known)
        return QVariantMap{{u"scrolls"_s, false}};
    const LiveStagePolicy::ScrollPlan plan = LiveStagePolicy::scrollPlan(*known, autoScrolls);
    // The reason crosses as the enum's position, for example 2 for noticeLayout and 4 for
    // returnToLatest. Reordering ScrollReason would silently change these numbers.
    return QVariantMap{{u"scrolls"_s, plan.scrolls},
                       {u"animated"_s, plan.animated},
                       {u"resetsBrowsing"_s, plan.resetsBrowsing},
                       {u"reason"_s, static_cast<int>(plan.reason)}};
}

double LiveStageRules::rowOpacity(int index, int count) const
{
    // Real opacities lie between 0.42 and 0.73, so -1 cannot be mistaken for one.
    return LiveStagePolicy::rowOpacity(index, count).value_or(-1);
}

QStringList LiveStageRules::toolbarItems(const QString &phase, const QString &mode, bool hasLiveStart) const
{
    QStringList names;
    // An unknown phase is treated as setup, which leaves the clock out because only the live phase
    // shows it.
    const MeetingPhase known = MeetingPhases::fromRawValue(phase).value_or(MeetingPhase::setup);
    for (LiveStagePolicy::ToolbarItem item : LiveStagePolicy::toolbarItems(known, modeOf(mode), hasLiveStart))
        names.append(LiveStagePolicy::rawValue(item));
    return names;
}

bool LiveStageRules::isToolbarDisabled(bool isFinishing, bool isDiscarding, bool isEditingSpeaker) const
{
    return LiveStagePolicy::isToolbarDisabled(isFinishing, isDiscarding, isEditingSpeaker);
}

// Unlike isToolbarDisabled this takes no speaker-editing flag, so editing a name does not disable
// ending the meeting.
bool LiveStageRules::isEndDisabled(bool isFinishing, bool isDiscarding) const
{
    return LiveStagePolicy::isEndDisabled(isFinishing, isDiscarding);
}

QVariantMap LiveStageRules::statusItem(bool isDiscarding, bool isFinishing, bool generatesSummary,
                                       const QString &mode) const
{
    // An unknown mode matters only when neither flag is set, since the busy texts do not depend on
    // it.
    const LiveStagePolicy::StatusItem item =
        LiveStagePolicy::statusItem(isDiscarding, isFinishing, generatesSummary, modeOf(mode));
    return {{u"busy"_s, item.busy}, {u"symbol"_s, item.symbol}, {u"text"_s, item.text}};
}

bool LiveStageRules::endConfirms(const QString &mode) const
{
    // True means the meeting's ending has to be asked about first; false means the discard action
    // applies.
    return LiveStagePolicy::endAction(modeOf(mode)) == LiveStagePolicy::EndAction::confirm;
}

QVariantList LiveStageRules::endChoices(const QString &mode) const
{
    QVariantList choices;
    // The policy's order is kept, and the cancel entry arrives with an empty ending.
    for (const LiveStagePolicy::EndChoice &choice : LiveStagePolicy::endChoices(modeOf(mode))) {
        choices.append(QVariantMap{{u"name"_s, choice.name},
                                   {u"title"_s, choice.title},
                                   {u"ending"_s, choice.ending},
                                   {u"destructive"_s, choice.destructive}});
    }
    return choices;
}

QVariantMap LiveStageRules::buttonLook(const QString &button, bool on) const
{
    const std::optional<LiveStagePolicy::ToolbarButton> known = buttonOf(button);
    // Unknown buttons get an empty map, with no default look to stand in.
    if (!known)
        return {};
    const LiveStagePolicy::ButtonLook look = LiveStagePolicy::buttonLook(*known, on);
    return {{u"symbol"_s, look.symbol},
            {u"tint"_s, look.tint},
            {u"opacity"_s, look.opacity},
            {u"help"_s, look.help},
            {u"accessibleName"_s, look.accessibleName},
            {u"accessibleValue"_s, look.accessibleValue}};
}

QString LiveStageRules::meetingElapsedText(const QVariant &since, const QDateTime &now) const
{
    const QDateTime start = since.toDateTime();
    // Without a valid start, `now` is measured against itself, which gives a difference of zero.
    return LiveStagePolicy::meetingElapsedText(start.isValid() ? start : now, now);
}

QString LiveStageRules::meterAccessibilityValue(double level) const
{
    return LiveStagePolicy::meterAccessibilityValue(level);
}

QString LiveStageRules::latencyText(const QVariant &milliseconds) const
{
    bool ok = false;
    const qint64 value = milliseconds.toLongLong(&ok);
    // A missing value and one that is no number both become an empty optional, so neither is shown
    // as the 0 a failed conversion returns. A real 0 passes through as a latency.
    if (!milliseconds.isValid() || milliseconds.isNull() || !ok)
        return SegmentLatencyDisplay::text(std::optional<qint64>{});
    return SegmentLatencyDisplay::text(std::optional<qint64>{value});
}

void LiveStageRules::openCaptionSettings(BackendSettings *settings, SettingsWindowHost *host) const
{
    // Both are needed: the settings hold the selected tab, and the host is where a failure is
    // told. If either is null nothing happens, not even the tab change.
    if (!settings || !host)
        return;
    // Failures end here and go to the host instead of being thrown into the QML engine that made
    // the call. The tab is selected before the window is looked for, so it stays selected even
    // then.
    try {
        SettingsWindowBridge::open(AppSettingsTab::captions, *settings);
    } catch (const std::exception &error) {
        host->report(error, u"打开设置失败"_s);
    }
}

} // namespace tavik
