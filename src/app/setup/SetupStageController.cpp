#include "app/setup/SetupStageController.h"

#include "app/connection/BackendHealthMonitor.h"
#include "app/dictation/DictationController.h"
#include "app/settings/BackendSettings.h"
#include "app/setup/SetupCaptures.h"
#include "app/setup/SetupStageHost.h"
#include "core/async/Detached.h"

using namespace Qt::StringLiterals;

namespace tavik {

SetupStageController::SetupStageController(QObject *parent) : QObject(parent) {}

SetupStageController::~SetupStageController() = default;

void SetupStageController::setHost(SetupStageHost *host)
{
    if (m_host == host)
        return;
    if (m_host) {
        disconnect(m_host, nullptr, this, nullptr);
        disconnect(m_host->dictation(), nullptr, this, nullptr);
    }
    m_host = host;
    if (host) {
        connect(host, &SetupStageHost::setupStageChanged, this, &SetupStageController::stateChanged);
        DictationController *dictation = host->dictation();
        connect(dictation, &DictationController::isActiveChanged, this, &SetupStageController::stateChanged);
        connect(dictation, &DictationController::serviceStateChanged, this, &SetupStageController::stateChanged);
        connect(dictation, &DictationController::shortcutLabelChanged, this, &SetupStageController::stateChanged);
        connect(dictation, &DictationController::phaseChanged, this, &SetupStageController::stateChanged);
        connect(dictation, &DictationController::hotKeyMissingReasonChanged, this, &SetupStageController::stateChanged);
    }
    Q_EMIT hostChanged();
    Q_EMIT stateChanged();
}

SetupScreenPolicy::StatusContent SetupStageController::backendStatus() const
{
    if (!m_host)
        return {};
    SetupScreenPolicy::StatusContent status = SetupScreenPolicy::backendStatus(m_host->health().state());
    status.nextStep =
        SetupScreenPolicy::backendNextStep(m_host->health().state(), m_host->settings().usesLocalRuntime());
    return status;
}

SetupScreenPolicy::StatusContent SetupStageController::dictationStatus() const
{
    if (!m_host)
        return {};
    const DictationController &dictation = *m_host->dictation();
    return SetupScreenPolicy::dictationStatus(dictation.serviceState(), dictation.serviceStateMessage());
}

bool SetupStageController::controlsEnabled() const
{
    return m_host
        && SetupScreenPolicy::controlsEnabled(m_host->meetingState().phase(), m_host->dictation()->isActive());
}

bool SetupStageController::startEnabled() const
{
    return m_host
        && SetupScreenPolicy::startEnabled(m_host->meetingState().phase(), m_host->canStart(),
                                           m_host->dictation()->isActive());
}

bool SetupStageController::dictationRecheckEnabled() const
{
    if (!m_host)
        return false;
    const DictationController &dictation = *m_host->dictation();
    return SetupScreenPolicy::dictationRecheckEnabled(dictation.serviceState(), dictation.isActive());
}

bool SetupStageController::showsNotice() const
{
    return m_host && SetupScreenPolicy::showsNotice(m_host->setupExperience(), m_host->notice().has_value());
}

QString SetupStageController::noticeActionTitle() const
{
    if (!m_host)
        return {};
    const auto action = SetupScreenPolicy::noticeAction(m_host->captures().screenCapturePermissionRequired(),
                                                        m_host->captures().microphonePermissionRequired());
    return action == SetupScreenPolicy::NoticeAction::none ? QString() : u"打开声音设置"_s;
}

QString SetupStageController::shortcutButtonText() const
{
    if (!m_host)
        return {};
    const DictationController &dictation = *m_host->dictation();
    if (dictationButtonToggles())
        return SetupScreenPolicy::dictationToggleText(dictation.phase());
    return SetupScreenPolicy::shortcutButtonText(dictation.shortcutLabel());
}

bool SetupStageController::dictationButtonToggles() const
{
    return m_host && !m_host->dictation()->hotKeyMissingReason().isEmpty();
}

bool SetupStageController::dictationButtonEnabled() const
{
    if (!m_host)
        return false;
    if (dictationButtonToggles())
        return SetupScreenPolicy::dictationToggleEnabled(m_host->meetingState().phase(), m_host->dictation()->phase());
    return controlsEnabled();
}

QString SetupStageController::hotKeyMissingNotice() const
{
    if (!dictationButtonToggles())
        return {};
    return SetupScreenPolicy::hotKeyMissingNotice(m_host->dictation()->hotKeyMissingReason(),
                                                  DictationController::toggleCommand());
}

void SetupStageController::pressDictationButton()
{
    if (!dictationButtonEnabled())
        return;
    if (dictationButtonToggles())
        m_host->dictation()->toggle();
    else
        openDictationSettings();
}

QString SetupStageController::startButtonText() const
{
    return SetupScreenPolicy::startButtonText(m_host ? m_host->meetingState().phase() : MeetingPhase::setup);
}

void SetupStageController::recheckBackend()
{
    if (m_host)
        runDetached(m_host->health().check());
}

void SetupStageController::recheckDictationService()
{
    if (!m_host)
        return;
    runDetached(m_host->dictation()->checkServiceHealth());
}

void SetupStageController::refreshApplications()
{
    if (m_host)
        runDetached(m_host->captures().loadSystemApps());
}

void SetupStageController::start()
{
    if (!startEnabled() || m_host->setupExperience() == SetupExperience::dictation)
        return;
    runDetached(m_host->startMeeting());
}

void SetupStageController::runNoticeAction()
{
    if (!m_host)
        return;
    switch (SetupScreenPolicy::noticeAction(m_host->captures().screenCapturePermissionRequired(),
                                            m_host->captures().microphonePermissionRequired())) {
    case SetupScreenPolicy::NoticeAction::screenCapture:
        m_host->captures().openScreenCaptureSettings();
        break;
    case SetupScreenPolicy::NoticeAction::microphone:
        m_host->captures().openMicrophoneSettings();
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
    if (!m_host)
        return;
    m_host->settings().setSelectedTab(tab);
    Q_EMIT settingsWindowRequested();
}

} // namespace tavik
