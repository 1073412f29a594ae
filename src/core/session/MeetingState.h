#pragma once

#include "core/session/MeetingPhase.h"

#include <QString>

#include <utility>

namespace tavik {

// The meeting's phase, its identifier and whether the application shuts down. The view-model owns
// the one value and is its only writer, notifying of each change itself; the parts it builds are
// handed it read-only, so that they read these fields where the model keeps them. Main thread.
class MeetingState {
public:
    MeetingPhase phase() const { return m_phase; }
    // What log lines print after "phase=".
    QString phaseRawValue() const { return MeetingPhases::rawValue(m_phase); }
    // Empty while no meeting exists.
    const QString &meetingID() const { return m_meetingID; }
    bool isShuttingDown() const { return m_isShuttingDown; }

    void setPhase(MeetingPhase phase) { m_phase = phase; }
    void setMeetingID(QString meetingID) { m_meetingID = std::move(meetingID); }
    void setShuttingDown(bool shuttingDown) { m_isShuttingDown = shuttingDown; }

private:
    MeetingPhase m_phase = MeetingPhase::setup;
    QString m_meetingID;
    bool m_isShuttingDown = false;
};

} // namespace tavik
