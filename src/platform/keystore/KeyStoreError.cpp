/*
 * Builds the Chinese error text once, at construction, and keeps operation and status beside it,
 * so that callers can tell failures apart without parsing the text.
 */
#include "platform/keystore/KeyStoreError.h"

using namespace Qt::StringLiterals;

namespace tavik {

KeyStoreError::KeyStoreError(Case kind, QString operation, qint32 status, QString description)
    : Error(std::move(description)), m_kind(kind), m_operation(std::move(operation)), m_status(status)
{
}

KeyStoreError KeyStoreError::failure(const QString &operation, qint32 status, const QString &systemMessage)
{
    const QString shown = systemMessage.isEmpty() ? u"未知错误"_s : systemMessage;
    // Operation 读取 with status -1 and no system message gives "读取密钥环中的 API Key 失败（-1）：未知错误".
    return {Case::failure, operation, status,
            operation + u"密钥环中的 API Key 失败（"_s + QString::number(status) + u"）："_s + shown};
}

KeyStoreError KeyStoreError::invalidValue()
{
    return {Case::invalidValue, {}, 0, u"密钥环中的 API Key 不是有效 UTF-8 文本"_s};
}

} // namespace tavik
