// The meeting's capture intake (MeetingCaptureIntake) over the start screen's captures, which hear
// of what it signals.
#include "app/model/AppModel.h"

using namespace Qt::StringLiterals;

namespace tavik {

MeetingCaptureIntake *AppModel::makeCaptureIntake()
{
    SetupCaptures *captures = m_captures.get();
    auto *intake = new MeetingCaptureIntake(m_state, m_meeting, *m_transport, captures->microphone(),
                                            captures->application(), this);
    // A recording failure is a failure of the meeting's captures, which the captures decide on.
    connect(intake, &MeetingCaptureIntake::recordingFailed, captures,
            [captures](const QString &message) { captures->reportCaptureError(u"meeting-recording"_s, message); });
    // Both meters go back to silence, and none waits for its sound server any more.
    connect(intake, &MeetingCaptureIntake::capturesStopped, captures, [captures] {
        captures->resetMicLevel();
        captures->resetSystemLevel();
        captures->endSoundServerWait();
    });
    return intake;
}

} // namespace tavik
