/*
 * Holds the choices made before a meeting and the switches of the live window, and checks each
 * request against the meeting's phase before acting on it. An accepted request goes through a
 * store helper, which sets the field and then emits its signal, and is then usually logged.
 * Choosing a mode in setup loads that mode's defaults, which the live controls can change later.
 * The automatic pin depends on the host's once-per-meeting mark and on the window reporting its
 * expected size.
 */
#include "app/live/LiveSessionControls.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <algorithm>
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

} // namespace

LiveSessionControls::LiveSessionControls(LiveSessionControlsHost &host, const MeetingState &meetingState,
                                         LiveSessionControlsParts parts, QObject *parent)
    : QObject(parent), m_host(host), m_meetingState(meetingState), m_parts(parts)
{
}

// The mode is stored first, so handlers of the later signals already read the new mode. A handler
// of sessionModeChanged itself still sees the previous mode's speaker, opacity, scroll and mute
// values.
void LiveSessionControls::selectSessionMode(MeetingExperienceMode mode)
{
    if (m_meetingState.phase() != MeetingPhase::setup || m_parts.dictation.isActive() || m_meetingState.isShuttingDown()
        || mode == m_sessionMode)
        return;
    storeSessionMode(mode);
    storeSessionShowsSpeaker(MeetingExperienceModes::defaultShowsSpeaker(mode));
    storeSessionBackgroundOpacity(MeetingExperienceModes::defaultBackgroundOpacity(mode));
    storeSessionAutoScrollsMeetingHistory(MeetingExperienceModes::defaultAutoScrollsMeetingHistory(mode));
    storeMicrophoneMuted(MeetingExperienceModes::defaultMicrophoneMuted(mode));
    // The pin starts off in either mode, and liveWindowGeometryDidApply() may turn it on once the
    // window is live. The mode's own pin default is only logged here.
    storeLiveWindowPinned(false);
    storeLiveToolbarVisible(true);
    qCInfo(lcApp).noquote()
        << u"session mode selected mode=%1 background_opacity=%2 shows_speaker=%3 meeting_history_auto_scroll=%4 "
           u"default_pin=%5 history_limit=%6"_s.arg(sessionModeRawValue(), decimal(m_sessionBackgroundOpacity),
                                                    boolText(m_sessionShowsSpeaker),
                                                    boolText(m_sessionAutoScrollsMeetingHistory),
                                                    boolText(MeetingExperienceModes::defaultPinsLiveWindow(mode)),
                                                    QString::number(MeetingExperienceModes::liveHistoryLimit(mode)));
}

// Dictation leaves the session mode as it was. Going from meeting to dictation and back therefore
// finds the mode already equal to meeting, selectSessionMode() returns early, and an opacity
// changed in between is kept rather than reset to the default.
void LiveSessionControls::selectSetupExperience(SetupExperience experience)
{
    if (m_meetingState.phase() != MeetingPhase::setup || m_parts.dictation.isActive() || m_meetingState.isShuttingDown()
        || experience == m_setupExperience)
        return;
    storeSetupExperience(experience);
    switch (experience) {
    case SetupExperience::dictation:
        m_parts.dictationService.checkService();
        break;
    case SetupExperience::captions:
        selectSessionMode(MeetingExperienceMode::captions);
        break;
    case SetupExperience::meeting:
        selectSessionMode(MeetingExperienceMode::meeting);
        break;
    }
    qCInfo(lcApp).noquote() << u"setup experience selected experience=%1"_s.arg(
        SetupExperiences::rawValue(m_setupExperience));
}

void LiveSessionControls::toggleLiveSpeakerVisibility()
{
    if (m_meetingState.phase() != MeetingPhase::live || m_meetingState.isShuttingDown())
        return;
    storeSessionShowsSpeaker(!m_sessionShowsSpeaker);
    qCInfo(lcApp).noquote() << u"live speaker visibility changed mode=%1 shows_speaker=%2"_s.arg(
        sessionModeRawValue(), boolText(m_sessionShowsSpeaker));
}

void LiveSessionControls::toggleLiveMeetingHistoryAutoScroll()
{
    // Read once, so the check and the log line report the same value.
    const bool shuttingDown = m_meetingState.isShuttingDown();
    if (m_meetingState.phase() != MeetingPhase::live || m_sessionMode != MeetingExperienceMode::meeting
        || shuttingDown) {
        qCCritical(lcApp).noquote()
            << u"meeting history auto-scroll toggle rejected phase=%1 mode=%2 shutting_down=%3"_s.arg(
                   phaseRawValue(), sessionModeRawValue(), boolText(shuttingDown));
        return;
    }
    storeSessionAutoScrollsMeetingHistory(!m_sessionAutoScrollsMeetingHistory);
    qCInfo(lcApp).noquote() << u"meeting history auto-scroll changed meeting=%1 enabled=%2"_s.arg(
        m_meetingState.meetingID(), boolText(m_sessionAutoScrollsMeetingHistory));
}

void LiveSessionControls::setSessionBackgroundOpacity(double opacity)
{
    // The slider gives 0…1; anything else is brought into that range, and a value that is not a
    // number changes nothing.
    if (std::isnan(opacity))
        return;
    opacity = std::clamp(opacity, 0.0, 1.0);
    // Compared after clamping, so 1.2 on an opacity already at 1.0 notifies nobody.
    if (opacity == m_sessionBackgroundOpacity)
        return;
    storeSessionBackgroundOpacity(opacity);
    qCInfo(lcApp).noquote() << u"session background opacity changed mode=%1 opacity=%2"_s.arg(sessionModeRawValue(),
                                                                                              decimal(opacity));
}

void LiveSessionControls::toggleLiveWindowPin()
{
    if (m_meetingState.phase() != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"live window pin ignored from invalid phase=%1"_s.arg(phaseRawValue());
        return;
    }
    storeLiveWindowPinned(!m_isLiveWindowPinned);
    qCInfo(lcApp).noquote() << u"live window pin changed pinned=%1 meeting=%2"_s.arg(boolText(m_isLiveWindowPinned),
                                                                                     m_meetingState.meetingID());
}

void LiveSessionControls::setLiveToolbarVisible(bool visible)
{
    if (m_meetingState.phase() != MeetingPhase::live || visible == m_isLiveToolbarVisible)
        return;
    storeLiveToolbarVisible(visible);
    qCInfo(lcApp).noquote() << u"live toolbar geometry changed visible=%1 mode=%2 meeting=%3"_s.arg(
        boolText(visible), sessionModeRawValue(), m_meetingState.meetingID());
}

// Does nothing once the host carries the mark or the window is pinned, so a user who unpins after
// the automatic pin is not overruled by the next geometry report.
void LiveSessionControls::liveWindowGeometryDidApply(double width, double height)
{
    if (m_meetingState.phase() != MeetingPhase::live || m_host.hasAppliedDefaultLivePin() || m_isLiveWindowPinned)
        return;
    // The expected size depends on the mode. In captions mode a report of 760x220 pins the window,
    // while 760x365, the meeting size, counts as a mismatch.
    const double expectedHeight = m_sessionMode == MeetingExperienceMode::meeting ? meetingLiveWindowHeight
                                                                                  : captionsLiveWindowHeight;
    if (std::abs(width - liveWindowWidth) < geometryTolerance
        && std::abs(height - expectedHeight) < geometryTolerance) {
        // Marked before the pin is stored, because storing emits a signal and its handlers should
        // already find the automatic pin taken.
        m_host.markDefaultLivePinApplied();
        storeLiveWindowPinned(true);
        qCInfo(lcApp).noquote()
            << u"live window auto-pin requested after geometry applied mode=%1 meeting=%2 content_size=%3x%4"_s.arg(
                   sessionModeRawValue(), m_meetingState.meetingID(), decimal(width), decimal(height));
        return;
    }
    // A mismatch sets no mark, so a later report with the right size can still pin the window.
    qCCritical(lcApp).noquote()
        << u"live default pin deferred for geometry mismatch mode=%1 expected=%2x%3 actual=%4x%5"_s.arg(
               sessionModeRawValue(), decimal(liveWindowWidth), decimal(expectedHeight), decimal(width),
               decimal(height));
}

// Has no phase check, unlike toggleLiveWindowPin(), so the pin can be cleared whatever phase the
// meeting is in. The reason only goes to the log.
void LiveSessionControls::clearLiveWindowPinForPresentationTeardown(const QString &reason)
{
    if (!m_isLiveWindowPinned)
        return;
    storeLiveWindowPinned(false);
    qCInfo(lcApp).noquote() << u"live window pin cleared after presentation teardown reason=%1 meeting=%2 phase=%3"_s
                                   .arg(reason, m_meetingState.meetingID(), phaseRawValue());
}

// Also free of a phase check, since toggleLiveWindowPin() would refuse once the phase is no longer
// live. An unpinned window emits no signal.
bool LiveSessionControls::releaseLiveWindowPin()
{
    if (!m_isLiveWindowPinned)
        return false;
    storeLiveWindowPinned(false);
    return true;
}

void LiveSessionControls::toggleMicrophoneMute()
{
    if (m_meetingState.phase() != MeetingPhase::live) {
        qCCritical(lcApp).noquote() << u"microphone mute ignored from invalid phase=%1"_s.arg(phaseRawValue());
        return;
    }
    // Worked out once, so the gate and the button are given the same value.
    const bool muted = !m_isMicrophoneMuted;
    // The capture is gated before the button shows it.
    m_parts.microphone.gateMeetingMicrophone(muted);
    storeMicrophoneMuted(muted);
    qCInfo(lcApp).noquote() << u"microphone mute changed muted=%1 meeting=%2"_s.arg(boolText(muted),
                                                                                    m_meetingState.meetingID());
}

void LiveSessionControls::resetForNewMeeting()
{
    storeLiveToolbarVisible(true);
    // True for meeting and false for captions, whatever the user toggled during the last meeting.
    // Mode, speaker labels, opacity, pin and mute are not touched here.
    storeSessionAutoScrollsMeetingHistory(m_sessionMode == MeetingExperienceMode::meeting);
}

} // namespace tavik
