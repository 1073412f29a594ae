#pragma once

#include "core/util/Error.h"

namespace tavik {

// Failures of the stored backend connection and of the key store that keeps its API key.
class BackendSettingsError : public Error {
public:
    enum class Case { configurationUnavailable, keychainFailure, invalidKeychainValue };

    static BackendSettingsError configurationUnavailable(const QString &message);
    // `operation` is "读取", "保存", "更新" or "删除"; `systemMessage` may be empty.
    static BackendSettingsError keychainFailure(const QString &operation, qint32 status, const QString &systemMessage);
    static BackendSettingsError invalidKeychainValue();

    Case kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    const QString &operation() const { return m_operation; }
    qint32 status() const { return m_status; }
    bool operator==(const BackendSettingsError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_operation == other.m_operation
            && m_status == other.m_status;
    }

private:
    BackendSettingsError(Case kind, QString message, QString operation, qint32 status, QString description);
    Case m_kind;
    QString m_message;
    QString m_operation;
    qint32 m_status;
};

} // namespace tavik
