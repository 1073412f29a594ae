/*
 * Answers the microphone and screen-capture questions with a grant, without asking the desktop;
 * system() returns one shared instance, built on first use, whose settings openers keep the base
 * class's false.
 */
#include "app/capture/CapturePermissions.h"

namespace tavik {

namespace {

class GrantedPermissions final : public CapturePermissions {
public:
    MicrophoneAuthorization microphoneAuthorization() const override { return MicrophoneAuthorization::authorized; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return true; }
    bool screenCapturePreflight() const override { return true; }
    bool requestScreenCaptureAccess() override { return true; }
};

} // namespace

CapturePermissions &CapturePermissions::system()
{
    static GrantedPermissions permissions;
    return permissions;
}

} // namespace tavik
