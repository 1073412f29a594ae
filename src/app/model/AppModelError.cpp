/*
 * Pairs each error with two texts: a notice sentence made from a fixed prefix plus the reason, and
 * the bare reason for comparison.
 */
#include "app/model/AppModelError.h"

using namespace Qt::StringLiterals;

namespace tavik {

AppModelError::AppModelError(Case kind, QString description, QString text)
    : Error(std::move(description)), m_kind(kind), m_text(std::move(text))
{
}

AppModelError AppModelError::localConnectionCheckFailed(const QString &reason)
{
    return AppModelError(Case::localConnectionCheckFailed, u"本地 MLX 已启动，但连接检查失败："_s + reason, reason);
}

} // namespace tavik
