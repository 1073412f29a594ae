/*
 * Builds the dictation errors: one factory for each Case, pairing it with the Chinese text the
 * user reads and, where there is one, a detail string. The constructor is private, so the wording
 * stays in one place. Equality compares kind and detail but not the text, so whatever must tell
 * two errors of one kind apart has to go into the detail.
 */
#include "app/dictation/DictationError.h"

using namespace Qt::StringLiterals;

namespace tavik {

// The code goes in twice, into the text and as the detail: 503 gives the detail "503", so the
// error differs from one made for 500.
DictationError DictationError::healthHTTPStatus(int code)
{
    return {Case::healthHTTPStatus, u"听写服务健康检查失败（HTTP %1）"_s.arg(code), QString::number(code)};
}

DictationError DictationError::healthTooLarge()
{
    return {Case::healthTooLarge, u"听写服务健康检查的应答超过 64 KB，已放弃"_s};
}

DictationError DictationError::capture(const QString &message)
{
    return {Case::capture, u"麦克风采集失败："_s + message, message};
}

DictationError DictationError::service(const QString &message)
{
    return {Case::service, u"听写服务失败："_s + message, message};
}

DictationError DictationError::localServiceUnavailable(const QString &message)
{
    return {Case::localServiceUnavailable, u"本机听写服务不可用；请先安装并启动独立听写服务（"_s + message + u"）"_s,
            message};
}

DictationError DictationError::invalidOrigin()
{
    return {Case::invalidOrigin, u"听写连接地址无效"_s};
}
DictationError DictationError::unavailableService()
{
    return {Case::unavailableService, u"独立听写服务不可用"_s};
}
DictationError DictationError::incompatibleService()
{
    return {Case::incompatibleService, u"听写服务协议或模型与客户端不匹配"_s};
}
DictationError DictationError::invalidEvent()
{
    return {Case::invalidEvent, u"听写服务返回了无效事件"_s};
}
// Both wordings carry an empty detail, so the two compare equal whatever wordsKept was. The 30
// seconds are fixed text and set no timer.
DictationError DictationError::finalTimeout(bool wordsKept)
{
    return {Case::finalTimeout,
            wordsKept ? u"听写服务 30 秒内没有返回最终结果，听写已停止；可复制尚未提交的文字。"_s
                      : u"听写服务 30 秒内没有返回最终结果，听写已停止。"_s};
}
DictationError DictationError::serviceUnresponsive()
{
    return {Case::serviceUnresponsive, u"听写服务没有响应，听写已停止。"_s};
}
DictationError DictationError::microphoneDenied()
{
    return {Case::microphoneDenied, u"没有麦克风权限，请在桌面的声音设置中允许 tavik 使用麦克风"_s};
}
DictationError DictationError::audioOrder()
{
    return {Case::audioOrder, u"听写音频帧不连续，已停止发送"_s};
}
DictationError DictationError::audioFormat()
{
    return {Case::audioFormat, u"听写音频格式无效"_s};
}
DictationError DictationError::audioBacklog()
{
    return {Case::audioBacklog, u"听写上传积压超过上限，已停止录音"_s};
}
DictationError DictationError::noResult()
{
    return {Case::noResult, u"还没有可复制的听写结果"_s};
}
DictationError DictationError::copyFailed()
{
    return {Case::copyFailed, u"无法将听写结果写入剪贴板"_s};
}

} // namespace tavik
