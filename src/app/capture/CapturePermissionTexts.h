#pragma once

#include <QString>

namespace tavik {

// The user texts of the capture gates, one wording for every place that shows or matches them.
// Application audio is recorded through the sound server here; access to it is granted in the
// desktop's sound settings, not in a screen-recording privacy pane.
namespace CapturePermissionTexts {

inline QString applicationAudioDenied()
{
    return QStringLiteral(u"缺少应用音频录制权限，请在桌面的声音设置中允许 tavik 录制其他应用的声音");
}

inline QString microphoneDenied()
{
    return QStringLiteral(u"缺少麦克风权限");
}

inline QString microphoneSettingsUnavailable()
{
    return QStringLiteral(u"无法打开麦克风设置，请手动打开桌面的声音设置 > 输入");
}

inline QString applicationAudioSettingsUnavailable()
{
    return QStringLiteral(u"无法打开应用音频录制设置，请手动打开桌面的声音设置");
}

} // namespace CapturePermissionTexts

} // namespace tavik
