/*
 * Builds each capture error with its Chinese description, and keeps the raw message or numbers
 * beside that text where the case has them.
 */
#include "app/capture/SystemAudioCaptureError.h"

#include "app/capture/CapturePermissionTexts.h"

using namespace Qt::StringLiterals;

namespace tavik {

using E = SystemAudioCaptureError;

E E::unsupportedAudioFormat(const QString &message)
{
    return E(Case::unsupportedAudioFormat, u"会议软件音频格式不受支持："_s + message, message);
}

E E::invalidAudioBufferByteCount(qint64 index, qint64 byteCount, qint64 sampleStride)
{
    // The empty third argument holds the message's place, so the numbers reach the right slots:
    // index 0, 7 bytes and stride 4 read back as first() 0, second() 7 and third() 4.
    return E(Case::invalidAudioBufferByteCount,
             u"会议软件音频缓冲区 "_s + QString::number(index) + u" 字节数 "_s + QString::number(byteCount)
                 + u" 与样本宽度 "_s + QString::number(sampleStride) + u" 不匹配"_s,
             {}, index, byteCount, sampleStride);
}

E E::streamStopped(const QString &message)
{
    return E(Case::streamStopped, u"会议软件音频已停止："_s + message, message);
}

E E::screenCapturePermissionDenied()
{
    return E(Case::screenCapturePermissionDenied, CapturePermissionTexts::applicationAudioDenied());
}

E E::appNotFound()
{
    return E(Case::appNotFound, u"选中的会议软件已退出"_s);
}
E E::inconsistentState()
{
    return E(Case::inconsistentState, u"会议软件音频捕获状态不一致"_s);
}
E E::nonFiniteFloatSample()
{
    return E(Case::nonFiniteFloatSample, u"会议软件音频包含无效浮点样本"_s);
}

} // namespace tavik
