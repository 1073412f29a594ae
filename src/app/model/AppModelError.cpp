#include "app/model/AppModelError.h"

using namespace Qt::StringLiterals;

namespace tavik {

AppModelError::AppModelError(Case kind, QString description, QString text, qint64 count)
    : Error(std::move(description)), m_kind(kind), m_text(std::move(text)), m_count(count)
{
}

AppModelError AppModelError::backendNotReady(const QString &reason)
{
    return AppModelError(Case::backendNotReady, u"后端未就绪："_s + reason, reason);
}

AppModelError AppModelError::captureFailed(const QString &reason)
{
    return AppModelError(Case::captureFailed, u"音频采集失败："_s + reason, reason);
}

AppModelError AppModelError::audioQueueStalled(qint64 count, const QString &detail)
{
    return AppModelError(Case::audioQueueStalled,
                         u"仍有 "_s + QString::number(count) + u" 个音频片段未获得服务端归档确认："_s + detail, detail,
                         count);
}

AppModelError AppModelError::localConnectionCheckFailed(const QString &reason)
{
    return AppModelError(Case::localConnectionCheckFailed, u"本地 MLX 已启动，但连接检查失败："_s + reason, reason);
}

AppModelError AppModelError::backendClientNotConfigured()
{
    return AppModelError(Case::backendClientNotConfigured, u"后端连接尚未通过健康检查"_s);
}

AppModelError AppModelError::missingMeeting()
{
    return AppModelError(Case::missingMeeting, u"当前没有可复盘的会议"_s);
}

AppModelError AppModelError::unsupportedSourceLanguage()
{
    return AppModelError(Case::unsupportedSourceLanguage, u"请选择支持的源语言后再开始"_s);
}

} // namespace tavik
