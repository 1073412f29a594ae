/*
 * Pairs each kind of start screen capture failure with the Chinese text shown for it. Equality
 * compares the kind alone, so rewording a text does not change which errors count as equal.
 */
#include "app/setup/SetupCapturesError.h"

#include "app/capture/CapturePermissionTexts.h"

using namespace Qt::StringLiterals;

namespace tavik {

// Private, so code outside the class goes through the factories and cannot give a kind another
// kind's text.
SetupCapturesError::SetupCapturesError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}

SetupCapturesError SetupCapturesError::microphonePermissionDenied()
{
    return SetupCapturesError(Case::microphonePermissionDenied, CapturePermissionTexts::microphoneDenied());
}

SetupCapturesError SetupCapturesError::screenCapturePermissionDenied()
{
    return SetupCapturesError(Case::screenCapturePermissionDenied, CapturePermissionTexts::applicationAudioDenied());
}

SetupCapturesError SetupCapturesError::systemApplicationSelectionRequired()
{
    return SetupCapturesError(Case::systemApplicationSelectionRequired, u"请选择会议应用后再开始"_s);
}

SetupCapturesError SetupCapturesError::selectedSystemAppUnavailable()
{
    return SetupCapturesError(Case::selectedSystemAppUnavailable, u"所选会议应用已退出，请刷新后重新选择"_s);
}

} // namespace tavik
