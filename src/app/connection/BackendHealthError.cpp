#include "app/connection/BackendHealthError.h"

using namespace Qt::StringLiterals;

namespace tavik {

BackendHealthError::BackendHealthError(QString description, QString reason)
    : Error(std::move(description)), m_reason(std::move(reason))
{
}

BackendHealthError BackendHealthError::backendNotReady(const QString &reason)
{
    return BackendHealthError(u"后端未就绪："_s + reason, reason);
}

} // namespace tavik
