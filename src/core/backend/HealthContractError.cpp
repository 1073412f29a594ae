/*
 * Turns each way a backend's self-description can fail into an error with an English description
 * and the values behind it. Factories with such values construct the error first and then fill in
 * the fields, so what a case leaves unset keeps its default and equality still compares every
 * field.
 */
#include "core/backend/HealthContractError.h"

using namespace Qt::StringLiterals;

namespace tavik {

HealthContractError::HealthContractError(Case kind, QString description) : Error(std::move(description)), m_kind(kind)
{
}

HealthContractError HealthContractError::unsupportedVersion(qint64 version)
{
    HealthContractError error(Case::unsupportedVersion,
                              u"unsupported backend health contract version "_s + QString::number(version)
                                  + u"; expected 2"_s);
    error.m_version = version;
    return error;
}

HealthContractError HealthContractError::emptyField(const QString &path)
{
    HealthContractError error(Case::emptyField, u"backend health contract field "_s + path + u" must be non-empty"_s);
    error.m_text = path;
    return error;
}

HealthContractError HealthContractError::unsupportedEngineMode(const QString &mode)
{
    HealthContractError error(Case::unsupportedEngineMode, u"unsupported backend engine mode "_s + mode);
    error.m_text = mode;
    return error;
}

HealthContractError HealthContractError::unsupportedSourceLanguage(const QString &capability, const QString &requested,
                                                                   const QStringList &supported)
{
    // Sorting works on a copy, so the description reads the same whatever order the backend used:
    // zh, en is shown as "en, zh". An empty list leaves nothing after "supported: ".
    QStringList sorted = supported;
    sorted.sort();
    HealthContractError error(Case::unsupportedSourceLanguage,
                              u"backend "_s + capability + u" does not support source language "_s + requested
                                  + u"; supported: "_s + sorted.join(u", "_s));
    error.m_capability = capability;
    error.m_text = requested;
    // The unsorted list is stored, so two errors with the same languages in different order have
    // equal descriptions but compare unequal.
    error.m_supported = supported;
    return error;
}

HealthContractError HealthContractError::strictModeIsDegraded()
{
    return HealthContractError(Case::strictModeIsDegraded,
                               u"strict backend health must not report development fallbacks or degraded state"_s);
}

HealthContractError HealthContractError::invalidUtteranceAssembly()
{
    return HealthContractError(
        Case::invalidUtteranceAssembly,
        u"backend utterance assembly contract does not match the supported fixed/VAD profiles"_s);
}

HealthContractError HealthContractError::invalidStreamingPreview()
{
    return HealthContractError(Case::invalidStreamingPreview, u"backend streaming preview contract is invalid"_s);
}

} // namespace tavik
