/*
 * Builds the errors for stored connection settings and the key store, joining a finished Chinese
 * description with the raw values that equality compares. Fields a case does not use stay empty or
 * zero.
 */
#include "core/backend/BackendSettingsError.h"

using namespace Qt::StringLiterals;

namespace tavik {

BackendSettingsError::BackendSettingsError(Case kind, QString message, QString operation, qint32 status,
                                           QString description)
    : Error(std::move(description)), m_kind(kind), m_message(std::move(message)), m_operation(std::move(operation)),
      m_status(status)
{
}

BackendSettingsError BackendSettingsError::configurationUnavailable(const QString &message)
{
    return {Case::configurationUnavailable, message, {}, 0, u"连接设置不可用："_s + message};
}

BackendSettingsError BackendSettingsError::keychainFailure(const QString &operation, qint32 status,
                                                           const QString &systemMessage)
{
    // The fallback is stored as the message too, so message() is never empty for this case, even
    // when the system supplied no text.
    const QString shown = systemMessage.isEmpty() ? u"未知错误"_s : systemMessage;
    return {Case::keychainFailure, shown, operation, status,
            operation + u"密钥环中的 API Key 失败（"_s + QString::number(status) + u"）："_s + shown};
}

BackendSettingsError BackendSettingsError::invalidKeychainValue()
{
    return {Case::invalidKeychainValue, {}, {}, 0, u"密钥环中的 API Key 不是有效 UTF-8 文本"_s};
}

} // namespace tavik
