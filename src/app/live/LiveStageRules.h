#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

Q_MOC_INCLUDE("app/settings/BackendSettings.h")
Q_MOC_INCLUDE("app/settings/SettingsWindowHost.h")

namespace tavik {

class BackendSettings;
class SettingsWindowHost;

// The live window's rules (LiveStagePolicy) in the form its views call them, and the toolbar's
// one action that needs more than the model: opening the caption settings. Main thread only.
class LiveStageRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double toolbarPointerRegionMaxY READ toolbarPointerRegionMaxY CONSTANT)
    Q_PROPERTY(double historyTopInset READ historyTopInset CONSTANT)
    Q_PROPERTY(double historyRowHeight READ historyRowHeight CONSTANT)

public:
    explicit LiveStageRules(QObject *parent = nullptr);

    double toolbarPointerRegionMaxY() const;
    double historyTopInset() const;
    double historyRowHeight() const;

    Q_INVOKABLE bool isPointerInsideToolbar(double y) const;
    Q_INVOKABLE double historyHeight(double available, bool showsNotice) const;
    Q_INVOKABLE double distanceFromBottom(double contentMaxY, double historyHeight) const;
    Q_INVOKABLE bool isBrowsing(double distanceFromBottom) const;
    // `trigger`: "appeared", "contentChanged", "noticeToggled", "autoScrollSwitchedOn" or
    // "returnPressed". Answers {scrolls, animated, resetsBrowsing, reason (the model's reason)}.
    Q_INVOKABLE QVariant scrollPlan(const QString &trigger, bool autoScrolls) const;
    // Opacity of a history row's text; -1 for the newest row, which is yellow.
    Q_INVOKABLE double rowOpacity(int index, int count) const;

    Q_INVOKABLE QStringList toolbarItems(const QString &phase, const QString &mode, bool hasLiveStart) const;
    Q_INVOKABLE bool isToolbarDisabled(bool isFinishing, bool isDiscarding, bool isEditingSpeaker) const;
    Q_INVOKABLE bool isEndDisabled(bool isFinishing, bool isDiscarding) const;
    // {busy, symbol, text}
    Q_INVOKABLE QVariantMap statusItem(bool isDiscarding, bool isFinishing, bool generatesSummary,
                                       const QString &mode) const;
    Q_INVOKABLE bool endConfirms(const QString &mode) const;
    // The end-of-meeting question's buttons in order: {name, title, ending, destructive}.
    Q_INVOKABLE QVariantList endChoices(const QString &mode) const;
    // `button`: "autoScroll", "mute", "speakers", "pin", "captionSettings" or "end". Answers
    // {symbol, tint, opacity, help, accessibleName, accessibleValue}.
    Q_INVOKABLE QVariantMap buttonLook(const QString &button, bool on) const;
    // `since` is a date or nothing (then "00:00").
    Q_INVOKABLE QString meetingElapsedText(const QVariant &since, const QDateTime &now) const;
    Q_INVOKABLE QString meterAccessibilityValue(double level) const;
    // A latency in milliseconds, or nothing.
    Q_INVOKABLE QString latencyText(const QVariant &milliseconds) const;

    // On failure the model shows "打开设置失败：" and the reason.
    Q_INVOKABLE void openCaptionSettings(tavik::BackendSettings *settings, tavik::SettingsWindowHost *host) const;
};

} // namespace tavik
