#pragma once

#include "core/util/Error.h"

namespace tavik {

// Failures of the desktop key store that keeps the backend API key.
class KeyStoreError : public Error {
public:
    enum class Case { failure, invalidValue };

    // `operation` is "读取", "保存", "更新" or "删除"; `systemMessage` may be empty.
    static KeyStoreError failure(const QString &operation, qint32 status, const QString &systemMessage);
    // The stored key is not UTF-8 text.
    static KeyStoreError invalidValue();

    Case kind() const { return m_kind; }
    const QString &operation() const { return m_operation; }
    qint32 status() const { return m_status; }
    bool operator==(const KeyStoreError &other) const
    {
        return m_kind == other.m_kind && description() == other.description() && m_operation == other.m_operation
            && m_status == other.m_status;
    }

private:
    KeyStoreError(Case kind, QString operation, qint32 status, QString description);
    Case m_kind;
    QString m_operation;
    qint32 m_status;
};

} // namespace tavik
