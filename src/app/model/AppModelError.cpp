#include "app/model/AppModelError.h"

using namespace Qt::StringLiterals;

namespace tavik {

AppModelError::AppModelError(Case kind, QString description, QString text)
    : Error(std::move(description)), m_kind(kind), m_text(std::move(text))
{
}

AppModelError AppModelError::captureFailed(const QString &reason)
{
    return AppModelError(Case::captureFailed, u"音频采集失败："_s + reason, reason);
}

AppModelError AppModelError::localConnectionCheckFailed(const QString &reason)
{
    return AppModelError(Case::localConnectionCheckFailed, u"本地 MLX 已启动，但连接检查失败："_s + reason, reason);
}

AppModelError AppModelError::backendClientNotConfigured()
{
    return AppModelError(Case::backendClientNotConfigured, u"后端连接尚未通过健康检查"_s);
}

} // namespace tavik
