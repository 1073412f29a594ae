#pragma once

#include "app/dictation/DictationController.h"
#include "core/session/BackendState.h"
#include "core/session/MeetingPhase.h"
#include "core/session/SetupExperience.h"

#include <QObject>
#include <QString>

namespace tavik {

// The start screen's rules: what its status cards say, which controls it enables, which notice
// action it offers.
namespace SetupScreenPolicy {

// A status card's content: a spinner, or a coloured dot with a label. The views read it as the
// value type `statusContent` (registered with the start screen's controller), the indicator as
// its word: "spinner", "green", "orange" or "red".
struct StatusContent {
    Q_GADGET
    Q_PROPERTY(QString indicator READ indicatorName)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString help MEMBER help)
    Q_PROPERTY(QString accessibilityLabel MEMBER accessibilityLabel)
    Q_PROPERTY(QString nextStep MEMBER nextStep)

public:
    enum class Indicator { spinner, green, orange, red };
    Indicator indicator = Indicator::spinner;
    QString label;
    QString help;
    QString accessibilityLabel;
    // What the user can do about an unavailable backend: the card's controller knows the stored
    // connection, the rules below do not. Initialised so that the rules may leave it out.
    QString nextStep = {};

    QString indicatorName() const;

    bool operator==(const StatusContent &) const = default;
};

StatusContent backendStatus(const BackendState &state);
// What the user can do about an unavailable backend, by the stored connection's kind; nothing
// while it is checked or ready.
QString backendNextStep(const BackendState &state, bool usesLocalRuntime);
StatusContent dictationStatus(DictationController::ServiceState state, const QString &message);

// The experience choice, the pickers and the dictation shortcut button.
bool controlsEnabled(MeetingPhase phase, bool dictationActive);
// The start button, and the Return key that presses it.
bool startEnabled(MeetingPhase phase, bool canStart, bool dictationActive);
bool dictationRecheckEnabled(DictationController::ServiceState state, bool dictationActive);

// The dictation experience shows no notice on this screen.
bool showsNotice(SetupExperience experience, bool hasNotice);
// The privacy pane the notice's button opens: screen recording wins over the microphone.
enum class NoticeAction { none, screenCapture, microphone };
NoticeAction noticeAction(bool screenCapturePermissionRequired, bool microphonePermissionRequired);

QString shortcutButtonText(const QString &shortcutLabel);
// Where no hot key can be had, the dictation button starts and stops a dictation itself: its
// text and whether it can be pressed in the dictation's phase, and what the screen says of it.
QString dictationToggleText(DictationController::Phase phase);
bool dictationToggleEnabled(MeetingPhase phase, DictationController::Phase dictation);
QString hotKeyMissingNotice(const QString &reason, const QString &toggleCommand);
QString startButtonText(MeetingPhase phase);

} // namespace SetupScreenPolicy

} // namespace tavik
