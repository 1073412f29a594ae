#pragma once

#include "core/util/Error.h"

#include <QStringList>

namespace tavik {

// A backend whose self-description fails the health contract; English, shown inside the
// application's own "backend not ready" notice.
class HealthContractError : public Error {
public:
    enum class Case {
        unsupportedVersion,
        emptyField,
        unsupportedEngineMode,
        unsupportedSourceLanguage,
        strictModeIsDegraded,
        invalidUtteranceAssembly,
        invalidStreamingPreview,
    };

    static HealthContractError unsupportedVersion(qint64 version);
    static HealthContractError emptyField(const QString &path);
    static HealthContractError unsupportedEngineMode(const QString &mode);
    // `supported` keeps the backend's order; only the description sorts it.
    static HealthContractError unsupportedSourceLanguage(const QString &capability, const QString &requested,
                                                         const QStringList &supported);
    static HealthContractError strictModeIsDegraded();
    static HealthContractError invalidUtteranceAssembly();
    static HealthContractError invalidStreamingPreview();

    Case kind() const { return m_kind; }
    qint64 version() const { return m_version; }
    // The field path, the engine mode or the requested language, by case.
    const QString &text() const { return m_text; }
    const QString &capability() const { return m_capability; }
    const QStringList &supported() const { return m_supported; }

    bool operator==(const HealthContractError &other) const
    {
        return m_kind == other.m_kind && m_version == other.m_version && m_text == other.m_text
            && m_capability == other.m_capability && m_supported == other.m_supported;
    }

private:
    HealthContractError(Case kind, QString description);
    Case m_kind;
    qint64 m_version = 0;
    QString m_text;
    QString m_capability;
    QStringList m_supported;
};

} // namespace tavik
