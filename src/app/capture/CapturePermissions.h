#pragma once

#include <QCoro/QCoroTask>

namespace tavik {

// Raw values as the permission log lines print them.
enum class MicrophoneAuthorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// The gates in front of the microphone and of another application's audio. Linux desktops have no
// such gates, so the system answers "granted"; the flows that ask stay in place behind this
// interface, and tests put a refusing one in.
class CapturePermissions {
public:
    virtual ~CapturePermissions() = default;

    virtual MicrophoneAuthorization microphoneAuthorization() const = 0;
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    virtual bool screenCapturePreflight() const = 0;
    virtual bool requestScreenCaptureAccess() = 0;
    // Open the desktop's pane for granting the access; false when there is none to open.
    virtual bool openMicrophoneSettings() { return false; }
    virtual bool openScreenCaptureSettings() { return false; }

    static CapturePermissions &system();
};

} // namespace tavik
