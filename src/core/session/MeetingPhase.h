#pragma once

#include <QString>

#include <optional>

namespace tavik {

// The top-level stage of the main window. The raw value is what log lines print after "phase=".
enum class MeetingPhase {
    setup, // start screen; no meeting exists
    starting, // permissions, health, meeting creation, sockets, captures
    live, // captions are streaming
    finishing, // capture stopped; waiting for acknowledgements and server finalization
    review, // the after-meeting review (also after a failed finalization)
};

namespace MeetingPhases {
QString rawValue(MeetingPhase phase);
std::optional<MeetingPhase> fromRawValue(const QString &rawValue);
} // namespace MeetingPhases

} // namespace tavik
