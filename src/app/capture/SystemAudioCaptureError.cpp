#include "app/capture/SystemAudioCaptureError.h"

#include "app/capture/CapturePermissionTexts.h"

using namespace Qt::StringLiterals;

namespace tavik {

using E = SystemAudioCaptureError;

E E::unsupportedAudioFormat(const QString &message)
{
    return E(Case::unsupportedAudioFormat, u"会议软件音频格式不受支持："_s + message, message);
}

E E::audioBufferListFailure(qint32 status)
{
    return E(Case::audioBufferListFailure, u"读取会议软件音频缓冲区失败（状态码 "_s + QString::number(status) + u"）"_s,
             {}, status);
}

E E::missingAudioBufferData(qint64 index)
{
    return E(Case::missingAudioBufferData, u"会议软件音频缓冲区 "_s + QString::number(index) + u" 缺少数据"_s, {},
             index);
}

E E::invalidAudioBufferByteCount(qint64 index, qint64 byteCount, qint64 sampleStride)
{
    return E(Case::invalidAudioBufferByteCount,
             u"会议软件音频缓冲区 "_s + QString::number(index) + u" 字节数 "_s + QString::number(byteCount)
                 + u" 与样本宽度 "_s + QString::number(sampleStride) + u" 不匹配"_s,
             {}, index, byteCount, sampleStride);
}

E E::convertedSampleCountMismatch(qint64 expected, qint64 actual)
{
    return E(Case::convertedSampleCountMismatch,
             u"会议软件音频转换帧数不一致：预期 "_s + QString::number(expected) + u"，实际 "_s
                 + QString::number(actual),
             {}, expected, actual);
}

E E::streamStopped(const QString &message)
{
    return E(Case::streamStopped, u"会议软件音频已停止："_s + message, message);
}

E E::screenCapturePermissionDenied()
{
    return E(Case::screenCapturePermissionDenied, CapturePermissionTexts::applicationAudioDenied());
}

E E::noDisplay() { return E(Case::noDisplay, u"未找到可捕获显示器"_s); }
E E::appNotFound() { return E(Case::appNotFound, u"选中的会议软件已退出"_s); }
E E::inconsistentState() { return E(Case::inconsistentState, u"会议软件音频捕获状态不一致"_s); }
E E::unexpectedOutputType() { return E(Case::unexpectedOutputType, u"会议软件音频捕获返回了非音频数据"_s); }
E E::invalidSampleBuffer() { return E(Case::invalidSampleBuffer, u"会议软件音频样本无效"_s); }
E E::sampleBufferNotReady() { return E(Case::sampleBufferNotReady, u"会议软件音频样本尚未就绪"_s); }
E E::missingAudioFormat() { return E(Case::missingAudioFormat, u"会议软件音频样本缺少格式描述"_s); }
E E::emptySampleBuffer() { return E(Case::emptySampleBuffer, u"会议软件音频样本不包含任何帧"_s); }
E E::nonFiniteFloatSample() { return E(Case::nonFiniteFloatSample, u"会议软件音频包含无效浮点样本"_s); }

} // namespace tavik
