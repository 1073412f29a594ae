#pragma once

#include "core/session/DictationActivity.h"
#include "core/session/DictationServiceCheck.h"
#include "core/session/MeetingExperienceMode.h"
#include "core/session/MeetingMicrophoneGate.h"
#include "core/session/MeetingState.h"
#include "core/session/SetupExperience.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavik {

// What the session's controls keep in the view-model's state of the meeting; the view-model
// implements it. Main thread.
class LiveSessionControlsHost {
public:
    virtual ~LiveSessionControlsHost() = default;

    // The live window's automatic pin is taken once per meeting.
    virtual bool hasAppliedDefaultLivePin() const = 0;
    virtual void markDefaultLivePinApplied() = 0;
};

// The parts the controls read and tell, each outliving them.
struct LiveSessionControlsParts {
    // A running dictation keeps the start screen's choices as they are.
    const DictationActivity &dictation;
    // Choosing the dictation experience checks its service.
    DictationServiceCheck &dictationService;
    // The mute button gates the meeting's microphone.
    MeetingMicrophoneGate &microphone;
};

// The start screen's choice of experience and live layout, and the live window's controls:
// speaker labels, auto-scroll, backdrop opacity, pinning, toolbar and microphone mute. Each
// operation refuses outside the phase it belongs to; a change of mode brings that mode's
// defaults. Main thread.
class LiveSessionControls final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    // Raw values: "meeting", "captions".
    Q_PROPERTY(QString sessionMode READ sessionModeRawValue NOTIFY sessionModeChanged)
    // Raw values: "meeting", "dictation".
    Q_PROPERTY(QString setupExperience READ setupExperienceRawValue NOTIFY setupExperienceChanged)
    Q_PROPERTY(bool sessionShowsSpeaker READ sessionShowsSpeaker NOTIFY sessionShowsSpeakerChanged)
    Q_PROPERTY(double sessionBackgroundOpacity READ sessionBackgroundOpacity NOTIFY sessionBackgroundOpacityChanged)
    Q_PROPERTY(bool sessionAutoScrollsMeetingHistory READ sessionAutoScrollsMeetingHistory NOTIFY
                   sessionAutoScrollsMeetingHistoryChanged)
    Q_PROPERTY(bool isMicrophoneMuted READ isMicrophoneMuted NOTIFY isMicrophoneMutedChanged)
    Q_PROPERTY(bool isLiveWindowPinned READ isLiveWindowPinned NOTIFY isLiveWindowPinnedChanged)
    Q_PROPERTY(bool isLiveToolbarVisible READ isLiveToolbarVisible NOTIFY isLiveToolbarVisibleChanged)

public:
    LiveSessionControls(LiveSessionControlsHost &host, const MeetingState &meetingState, LiveSessionControlsParts parts,
                        QObject *parent = nullptr);

    MeetingExperienceMode sessionMode() const { return m_sessionMode; }
    QString sessionModeRawValue() const { return MeetingExperienceModes::rawValue(m_sessionMode); }
    SetupExperience setupExperience() const { return m_setupExperience; }
    QString setupExperienceRawValue() const { return SetupExperiences::rawValue(m_setupExperience); }
    bool sessionShowsSpeaker() const { return m_sessionShowsSpeaker; }
    double sessionBackgroundOpacity() const { return m_sessionBackgroundOpacity; }
    bool sessionAutoScrollsMeetingHistory() const { return m_sessionAutoScrollsMeetingHistory; }
    bool isMicrophoneMuted() const { return m_isMicrophoneMuted; }
    bool isLiveWindowPinned() const { return m_isLiveWindowPinned; }
    bool isLiveToolbarVisible() const { return m_isLiveToolbarVisible; }

    // In setup, without a dictation or a shutdown, and only for another mode.
    void selectSessionMode(MeetingExperienceMode mode);
    void selectSetupExperience(SetupExperience experience);
    Q_INVOKABLE void toggleLiveSpeakerVisibility();
    Q_INVOKABLE void toggleLiveMeetingHistoryAutoScroll();
    // Any phase; brought into 0…1, a value that is not a number changes nothing.
    Q_INVOKABLE void setSessionBackgroundOpacity(double opacity);
    Q_INVOKABLE void toggleLiveWindowPin();
    Q_INVOKABLE void setLiveToolbarVisible(bool visible);
    // Pins the live window once per meeting, when it took the live size of its mode.
    Q_INVOKABLE void liveWindowGeometryDidApply(double width, double height);
    Q_INVOKABLE void clearLiveWindowPinForPresentationTeardown(const QString &reason);
    // The phase left live: the pin goes with it. True when it was pinned.
    bool releaseLiveWindowPin();
    Q_INVOKABLE void toggleMicrophoneMute();
    // A new meeting: the toolbar shown, the auto-scroll as the mode has it.
    void resetForNewMeeting();

Q_SIGNALS:
    void sessionModeChanged();
    void setupExperienceChanged();
    void sessionShowsSpeakerChanged();
    void sessionBackgroundOpacityChanged();
    void sessionAutoScrollsMeetingHistoryChanged();
    void isMicrophoneMutedChanged();
    void isLiveWindowPinnedChanged();
    void isLiveToolbarVisibleChanged();

private:
    using Self = LiveSessionControls;
    // Every store notifies, also of an equal value.
    void storeSessionMode(MeetingExperienceMode mode) { assign(m_sessionMode, mode, &Self::sessionModeChanged); }
    void storeSetupExperience(SetupExperience experience)
    {
        assign(m_setupExperience, experience, &Self::setupExperienceChanged);
    }
    void storeSessionShowsSpeaker(bool shows)
    {
        assign(m_sessionShowsSpeaker, shows, &Self::sessionShowsSpeakerChanged);
    }
    void storeSessionBackgroundOpacity(double opacity)
    {
        assign(m_sessionBackgroundOpacity, opacity, &Self::sessionBackgroundOpacityChanged);
    }
    void storeSessionAutoScrollsMeetingHistory(bool scrolls)
    {
        assign(m_sessionAutoScrollsMeetingHistory, scrolls, &Self::sessionAutoScrollsMeetingHistoryChanged);
    }
    void storeMicrophoneMuted(bool muted) { assign(m_isMicrophoneMuted, muted, &Self::isMicrophoneMutedChanged); }
    void storeLiveWindowPinned(bool pinned) { assign(m_isLiveWindowPinned, pinned, &Self::isLiveWindowPinnedChanged); }
    void storeLiveToolbarVisible(bool visible)
    {
        assign(m_isLiveToolbarVisible, visible, &Self::isLiveToolbarVisibleChanged);
    }

    template<typename T>
    void assign(T &field, T value, void (Self::*changed)())
    {
        field = value;
        Q_EMIT(this->*changed)();
    }
    QString phaseRawValue() const { return m_meetingState.phaseRawValue(); }

    LiveSessionControlsHost &m_host;
    const MeetingState &m_meetingState;
    LiveSessionControlsParts m_parts;
    MeetingExperienceMode m_sessionMode = MeetingExperienceModes::defaultSessionMode;
    SetupExperience m_setupExperience = SetupExperience::meeting;
    bool m_sessionShowsSpeaker = true;
    double m_sessionBackgroundOpacity = 0.3;
    bool m_sessionAutoScrollsMeetingHistory = true;
    bool m_isMicrophoneMuted = true;
    bool m_isLiveWindowPinned = false;
    bool m_isLiveToolbarVisible = true;
};

} // namespace tavik
