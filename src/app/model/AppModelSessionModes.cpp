// The start screen's choice of experience and live layout, and the live window's controls:
// speaker labels, auto-scroll, backdrop opacity, pinning, toolbar and microphone mute.
#include "app/model/AppModel.h"

#include "app/capture/MicCaptureSource.h"
#include "app/dictation/DictationController.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

constexpr double liveWindowWidth = 760;
constexpr double meetingLiveWindowHeight = 365;
constexpr double captionsLiveWindowHeight = 220;
constexpr double geometryTolerance = 0.5;

QString decimal(double value)
{
    return QString::number(value, 'f', 6);
}

QLatin1StringView scrollReasonText(AppModel::MeetingHistoryScrollReason reason)
{
    using Reason = AppModel::MeetingHistoryScrollReason;
    switch (reason) {
    case Reason::initialMount: return "initial_mount"_L1;
    case Reason::historyUpdate: return "history_update"_L1;
    case Reason::noticeLayout: return "notice_layout"_L1;
    case Reason::autoScrollEnabled: return "auto_scroll_enabled"_L1;
    case Reason::returnToLatest: return "return_to_latest"_L1;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace

void AppModel::selectSessionMode(MeetingExperienceMode mode)
{
    if (m_phase != MeetingPhase::setup || m_dictation->isActive() || isShuttingDown() || mode == m_sessionMode)
        return;
    storeSessionMode(mode);
    storeSessionShowsSpeaker(MeetingExperienceModes::defaultShowsSpeaker(mode));
    storeSessionBackgroundOpacity(MeetingExperienceModes::defaultBackgroundOpacity(mode));
    storeSessionAutoScrollsMeetingHistory(MeetingExperienceModes::defaultAutoScrollsMeetingHistory(mode));
    storeMicrophoneMuted(MeetingExperienceModes::defaultMicrophoneMuted(mode));
    storeLiveWindowPinned(false);
    storeLiveToolbarVisible(true);
    qCInfo(lcApp).noquote()
        << u"session mode selected mode=%1 background_opacity=%2 shows_speaker=%3 meeting_history_auto_scroll=%4 "
           u"default_pin=%5 history_limit=%6"_s.arg(
               sessionModeRawValue(), decimal(m_sessionBackgroundOpacity), boolText(m_sessionShowsSpeaker),
               boolText(m_sessionAutoScrollsMeetingHistory),
               boolText(MeetingExperienceModes::defaultPinsLiveWindow(mode)),
               QString::number(MeetingExperienceModes::liveHistoryLimit(mode)));
}

void AppModel::selectSessionMode(const QString &rawValue)
{
    if (const std::optional<MeetingExperienceMode> mode = MeetingExperienceModes::fromRawValue(rawValue))
        selectSessionMode(*mode);
}

void AppModel::selectSetupExperience(SetupExperience experience)
{
    if (m_phase != MeetingPhase::setup || m_dictation->isActive() || isShuttingDown()
        || experience == m_setupExperience)
        return;
    storeSetupExperience(experience);
    switch (experience) {
    case SetupExperience::dictation: {
        // Neither stored nor awaited: the controller publishes what it finds.
        auto checking = m_dictation->checkServiceHealth();
        Q_UNUSED(checking);
        break;
    }
    case SetupExperience::captions:
        selectSessionMode(MeetingExperienceMode::captions);
        break;
    case SetupExperience::meeting:
        selectSessionMode(MeetingExperienceMode::meeting);
        break;
    }
    qCInfo(lcApp).noquote() << u"setup experience selected experience=%1"_s.arg(setupExperienceRawValue());
}

void AppModel::selectSetupExperience(const QString &rawValue)
{
    if (const std::optional<SetupExperience> experience = SetupExperiences::fromRawValue(rawValue))
        selectSetupExperience(*experience);
}

void AppModel::toggleLiveSpeakerVisibility()
{
    if (m_phase != MeetingPhase::live || isShuttingDown())
        return;
    storeSessionShowsSpeaker(!m_sessionShowsSpeaker);
    qCInfo(lcApp).noquote() << u"live speaker visibility changed mode=%1 shows_speaker=%2"_s.arg(
        sessionModeRawValue(), boolText(m_sessionShowsSpeaker));
}

void AppModel::toggleLiveMeetingHistoryAutoScroll()
{
    if (m_phase != MeetingPhase::live || m_sessionMode != MeetingExperienceMode::meeting || isShuttingDown()) {
        qCCritical(lcApp).noquote() << u"meeting history auto-scroll toggle rejected phase=%1 mode=%2 shutting_down=%3"_s
                                           .arg(phaseRawValue(), sessionModeRawValue(), boolText(isShuttingDown()));
        return;
    }
    storeSessionAutoScrollsMeetingHistory(!m_sessionAutoScrollsMeetingHistory);
    qCInfo(lcApp).noquote() << u"meeting history auto-scroll changed meeting=%1 enabled=%2"_s.arg(
        m_meetingID, boolText(m_sessionAutoScrollsMeetingHistory));
}

void AppModel::recordMeetingHistoryScrollToLiveEdge(MeetingHistoryScrollReason reason)
{
    qCDebug(lcApp).noquote()
        << u"meeting history scrolled to live edge meeting=%1 reason=%2 auto_scroll=%3 segment_count=%4"_s.arg(
               m_meetingID, scrollReasonText(reason), boolText(m_sessionAutoScrollsMeetingHistory),
               QString::number(segments().size()));
}

void AppModel::setSessionBackgroundOpacity(double opacity)
{
    // The slider gives 0…1; anything else is brought into that range, and a value that is not a
    // number changes nothing.
    if (std::isnan(opacity))
        return;
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_sessionBackgroundOpacity)
        return;
    storeSessionBackgroundOpacity(opacity);
    qCInfo(lcApp).noquote() << u"session background opacity changed mode=%1 opacity=%2"_s.arg(sessionModeRawValue(),
                                                                                               decimal(opacity));
}

void AppModel::toggleLiveWindowPin()
{
    if (m_phase != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"live window pin ignored from invalid phase=%1"_s.arg(phaseRawValue());
        return;
    }
    storeLiveWindowPinned(!m_isLiveWindowPinned);
    qCInfo(lcApp).noquote() << u"live window pin changed pinned=%1 meeting=%2"_s.arg(boolText(m_isLiveWindowPinned),
                                                                                    m_meetingID);
}

void AppModel::setLiveToolbarVisible(bool visible)
{
    if (m_phase != MeetingPhase::live || visible == m_isLiveToolbarVisible)
        return;
    storeLiveToolbarVisible(visible);
    qCInfo(lcApp).noquote() << u"live toolbar geometry changed visible=%1 mode=%2 meeting=%3"_s.arg(
        boolText(visible), sessionModeRawValue(), m_meetingID);
}

void AppModel::liveWindowGeometryDidApply(double width, double height)
{
    if (m_phase != MeetingPhase::live || m_meeting.hasAppliedDefaultLivePin || m_isLiveWindowPinned)
        return;
    const double expectedHeight =
        m_sessionMode == MeetingExperienceMode::meeting ? meetingLiveWindowHeight : captionsLiveWindowHeight;
    if (std::abs(width - liveWindowWidth) < geometryTolerance && std::abs(height - expectedHeight) < geometryTolerance) {
        m_meeting.hasAppliedDefaultLivePin = true;
        storeLiveWindowPinned(true);
        qCInfo(lcApp).noquote()
            << u"live window auto-pin requested after geometry applied mode=%1 meeting=%2 content_size=%3x%4"_s.arg(
                   sessionModeRawValue(), m_meetingID, decimal(width), decimal(height));
        return;
    }
    qCCritical(lcApp).noquote() << u"live default pin deferred for geometry mismatch mode=%1 expected=%2x%3 actual=%4x%5"_s
                                       .arg(sessionModeRawValue(), decimal(liveWindowWidth), decimal(expectedHeight),
                                            decimal(width), decimal(height));
}

void AppModel::clearLiveWindowPinForPresentationTeardown(const QString &reason)
{
    if (!m_isLiveWindowPinned)
        return;
    storeLiveWindowPinned(false);
    qCInfo(lcApp).noquote() << u"live window pin cleared after presentation teardown reason=%1 meeting=%2 phase=%3"_s
                                   .arg(reason, m_meetingID, phaseRawValue());
}

void AppModel::toggleMicrophoneMute()
{
    if (m_phase != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"microphone mute ignored from invalid phase=%1"_s.arg(phaseRawValue());
        return;
    }
    const bool muted = !m_isMicrophoneMuted;
    m_captures->microphone().setMuted(muted);
    storeMicrophoneMuted(muted);
    if (muted)
        m_captures->resetMicLevel();
    qCInfo(lcApp).noquote() << u"microphone mute changed muted=%1 meeting=%2"_s.arg(boolText(muted), m_meetingID);
}

} // namespace tavik
