#pragma once

namespace tavik {

// The gate of the meeting's microphone capture, as the live window's mute button works it; the
// start screen's captures, which own the capture and its meter, answer. Main thread.
class MeetingMicrophoneGate {
public:
    virtual ~MeetingMicrophoneGate() = default;

    // Muted, the capture sends silence and its meter shows none at once.
    virtual void gateMeetingMicrophone(bool muted) = 0;
};

} // namespace tavik
