/*
 * Builds the two refusals a health check can end in, each with a finished text for the base class
 * and a kind to branch on.
 */
#include "app/connection/BackendHealthError.h"

using namespace Qt::StringLiterals;

namespace tavik {

BackendHealthError::BackendHealthError(Case kind, QString description, QString reason)
    : Error(std::move(description)), m_kind(kind), m_reason(std::move(reason))
{
}

BackendHealthError BackendHealthError::backendNotReady(const QString &reason)
{
    // The reason is kept bare next to the prefixed text, so reason() needs no parsing.
    return BackendHealthError(Case::backendNotReady, u"后端未就绪："_s + reason, reason);
}

BackendHealthError BackendHealthError::backendClientNotConfigured()
{
    return BackendHealthError(Case::backendClientNotConfigured, u"后端连接尚未通过健康检查"_s);
}

} // namespace tavik
