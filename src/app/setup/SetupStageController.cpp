/*
 * Turns the state of five separately owned parts into one snapshot of what the start screen shows,
 * and passes button presses on to those parts. Each setter goes through setPart, which ties the
 * part's change signals to refresh; refresh derives a whole new snapshot and announces it only
 * when it differs from the stored one. The button handlers act on that stored snapshot. Because
 * derive enables nothing until all five parts are present, a set flag also tells a handler that
 * the part it needs is there.
 */
#include "app/setup/SetupStageController.h"

#include "app/connection/BackendHealthMonitor.h"
#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"
#include "app/setup/SetupCaptures.h"
#include "app/setup/SetupStageHost.h"
#include "core/async/Detached.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace tavik {

SetupStageController::SetupStageController(QObject *parent) : QObject(parent) {}

SetupStageController::~SetupStageController() = default;

template<typename Part, typename... Changes>
void SetupStageController::setPart(QPointer<Part> &held, Part *part, Changes... changes)
{
    // Giving the same part again must not connect its signals a second time, or each change would
    // refresh twice.
    if (held == part)
        return;
    // Drops every connection from the old part, its destroyed signal included, so that a replaced
    // part can no longer trigger a refresh.
    if (held)
        disconnect(held, nullptr, this, nullptr);
    held = part;
    // Null is accepted: it only empties the slot, and the refresh below then falls back to the
    // neutral snapshot.
    if (part) {
        (connect(part, changes, this, &SetupStageController::refresh), ...);
        // The pointer is already cleared then, so the screen turns neutral instead of reading a dead part.
        connect(part, &QObject::destroyed, this, &SetupStageController::refresh);
    }
    // Goes out before the refresh, so a listener that reads a derived value here still gets the
    // previous snapshot.
    Q_EMIT partsChanged();
    refresh();
}

void SetupStageController::setHost(SetupStageHost *host)
{
    setPart(m_host, host, &SetupStageHost::setupStageChanged);
}

SetupCaptures *SetupStageController::captures() const
{
    return m_captures;
}

void SetupStageController::setCaptures(SetupCaptures *captures)
{
    setPart(m_captures, captures, &SetupCaptures::microphonePermissionRequiredChanged,
            &SetupCaptures::screenCapturePermissionRequiredChanged);
}

BackendHealthMonitor *SetupStageController::health() const
{
    return m_health;
}

void SetupStageController::setHealth(BackendHealthMonitor *health)
{
    setPart(m_health, health, &BackendHealthMonitor::stateChanged);
}

BackendSettings *SetupStageController::settings() const
{
    return m_settings;
}

void SetupStageController::setSettings(BackendSettings *settings)
{
    // Switching to or from the local runtime always changes the address too.
    setPart(m_settings, settings, &BackendSettings::serverURLTextChanged);
}

DictationController *SetupStageController::dictation() const
{
    return m_dictation;
}

void SetupStageController::setDictation(DictationController *dictation)
{
    // derive reads several values of this part. When it starts to read another one, the signal
    // that announces it belongs in this list, or the screen keeps the old value until something
    // else changes.
    setPart(m_dictation, dictation, &DictationController::isActiveChanged, &DictationController::serviceStateChanged,
            &DictationController::shortcutLabelChanged, &DictationController::phaseChanged,
            &DictationController::hotKeyMissingReasonChanged);
}

SetupStageController::Shown SetupStageController::derive() const
{
    // One missing part is enough for the neutral snapshot, so the code below dereferences all five
    // without further tests.
    if (!m_host || !m_captures || !m_health || !m_settings || !m_dictation)
        return {};
    const MeetingPhase phase = m_host->meetingState().phase();
    const DictationController &dictation = *m_dictation;
    Shown shown;
    shown.backendStatus = SetupScreenPolicy::backendStatus(m_health->state());
    // Set after the assignment above, which replaces the whole card and would wipe a next step
    // written earlier.
    shown.backendStatus.nextStep =
        SetupScreenPolicy::backendNextStep(m_health->state(), m_settings->usesLocalRuntime());
    shown.dictationStatus =
        SetupScreenPolicy::dictationStatus(dictation.serviceState(), dictation.serviceStateMessage());
    shown.controlsEnabled = SetupScreenPolicy::controlsEnabled(phase, dictation.isActive());
    shown.startEnabled = SetupScreenPolicy::startEnabled(phase, m_host->canStart(), dictation.isActive());
    shown.dictationRecheckEnabled =
        SetupScreenPolicy::dictationRecheckEnabled(dictation.serviceState(), dictation.isActive());
    shown.showsNotice = SetupScreenPolicy::showsNotice(m_host->setupExperience(), m_host->notice().has_value());
    shown.noticeAction = SetupScreenPolicy::noticeAction(m_captures->screenCapturePermissionRequired(),
                                                         m_captures->microphonePermissionRequired());
    shown.startButtonText = SetupScreenPolicy::startButtonText(phase);
    // The reason doubles as the switch: any non-empty text makes the button toggle a dictation,
    // while an empty one makes it show the shortcut and leaves hotKeyMissingNotice at its empty
    // default.
    shown.dictationButtonToggles = !dictation.hotKeyMissingReason().isEmpty();
    if (shown.dictationButtonToggles) {
        shown.shortcutButtonText = SetupScreenPolicy::dictationToggleText(dictation.phase());
        shown.dictationButtonEnabled = SetupScreenPolicy::dictationToggleEnabled(phase, dictation.phase());
        shown.hotKeyMissingNotice = SetupScreenPolicy::hotKeyMissingNotice(dictation.hotKeyMissingReason(),
                                                                           DictationController::toggleCommand());
    } else {
        shown.shortcutButtonText = SetupScreenPolicy::shortcutButtonText(dictation.shortcutLabel());
        // Reads the value stored above, so controlsEnabled has to be filled in before this branch.
        shown.dictationButtonEnabled = shown.controlsEnabled;
    }
    return shown;
}

void SetupStageController::refresh()
{
    Shown shown = derive();
    if (shown == m_shown)
        return;
    // Stored before the signal, because listeners read the new values back through the getters.
    m_shown = std::move(shown);
    Q_EMIT stateChanged();
}

QString SetupStageController::noticeActionTitle() const
{
    return m_shown.noticeAction == SetupScreenPolicy::NoticeAction::none ? QString() : u"打开声音设置"_s;
}

void SetupStageController::pressDictationButton()
{
    // The flag is true only in a snapshot derived with every part present, which is why
    // m_dictation is used below without a null test.
    if (!m_shown.dictationButtonEnabled)
        return;
    if (m_shown.dictationButtonToggles)
        m_dictation->toggle();
    else
        openDictationSettings();
}

void SetupStageController::recheckBackend()
{
    // Needs only its own part, so a recheck works even while other parts are not yet given.
    if (m_health)
        runDetached(m_health->check());
}

void SetupStageController::recheckDictationService()
{
    if (m_dictation)
        m_dictation->checkService();
}

void SetupStageController::refreshApplications()
{
    if (m_captures)
        runDetached(m_captures->loadSystemApps());
}

void SetupStageController::start()
{
    // The flag is tested first because m_host may be null while it is false. The dictation
    // experience has no meeting to start, so it is refused even when the flag is set.
    if (!m_shown.startEnabled || m_host->setupExperience() == SetupExperience::dictation)
        return;
    runDetached(m_host->startMeeting());
}

void SetupStageController::runNoticeAction()
{
    // An action other than none comes only from a full snapshot, so m_captures is set in the two
    // cases that use it.
    switch (m_shown.noticeAction) {
    case SetupScreenPolicy::NoticeAction::screenCapture:
        m_captures->openScreenCaptureSettings();
        break;
    case SetupScreenPolicy::NoticeAction::microphone:
        m_captures->openMicrophoneSettings();
        break;
    case SetupScreenPolicy::NoticeAction::none:
        break;
    }
}

void SetupStageController::openConnectionSettings()
{
    openSettings(AppSettingsTab::connection);
}

void SetupStageController::openDictationSettings()
{
    openSettings(AppSettingsTab::dictation);
}

void SetupStageController::openSettings(AppSettingsTab tab)
{
    if (!m_settings)
        return;
    // The tab is chosen before the window is requested, so that the window opens on it.
    m_settings->setSelectedTab(tab);
    Q_EMIT settingsWindowRequested();
}

} // namespace tavik
