#pragma once

namespace tavik {

// Names an operation notice that is withdrawn once what it reports is over (a permission granted,
// the sound server back), so that the withdrawal ends that notice and no other, whatever its text
// says. Most notices have none.
enum class UserNoticeKey {
    none,
    microphoneDenied,
    applicationAudioDenied,
    soundServerLost,
    // A speaker rename's confirmation, taken down when the next speaker edit starts.
    speakerRenamed,
};

} // namespace tavik
