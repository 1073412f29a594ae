#pragma once

#include "app/dictation/DictationController.h"
#include "core/session/BackendState.h"
#include "core/session/MeetingPhase.h"
#include "core/session/SetupExperience.h"

#include <QString>

namespace tavik {

// The start screen's rules: what its status cards say, which controls it enables, which notice
// action it offers.
namespace SetupScreenPolicy {

// A status card's content: a spinner, or a coloured dot with a label.
struct StatusContent {
    enum class Indicator { spinner, green, orange, red };
    Indicator indicator = Indicator::spinner;
    QString label;
    QString help;
    QString accessibilityLabel;

    bool operator==(const StatusContent &) const = default;
};

QString indicatorName(StatusContent::Indicator indicator);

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
