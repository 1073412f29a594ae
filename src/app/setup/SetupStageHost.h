#pragma once

#include "core/session/MeetingState.h"
#include "core/session/SetupExperience.h"
#include "core/session/UserNotice.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace tavik {

// The model's own decisions the start screen's controller reads, and the meeting's start, which
// the model runs; the view-model publishes it as `setupStage`. The parts the screen shows (the
// captures, the backend's health, the settings, the dictation) are handed to the controller
// themselves. A QObject so that QML hands it over typed. Main thread.
class SetupStageHost : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    // `meetingState`, the model's, outlives the host.
    SetupStageHost(const MeetingState &meetingState, QObject *parent) : QObject(parent), m_meetingState(meetingState) {}

    // The phase, the meeting and the shutdown, where the model keeps them.
    const MeetingState &meetingState() const { return m_meetingState; }
    virtual bool canStart() const = 0;
    virtual SetupExperience setupExperience() const = 0;
    virtual const std::optional<UserNotice> &notice() const = 0;
    // The start button: a meeting from setup to live; never throws.
    virtual QCoro::Task<void> startMeeting() = 0;

Q_SIGNALS:
    // One of the values above changed.
    void setupStageChanged();

private:
    const MeetingState &m_meetingState;
};

} // namespace tavik
