#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the backend's health refuses a meeting: an answer the client cannot work with, or no
// validated client yet; the description is the Chinese text the start screen or a notice shows.
class BackendHealthError : public Error {
public:
    enum class Case { backendNotReady, backendClientNotConfigured };

    static BackendHealthError backendNotReady(const QString &reason);
    // No check has accepted the connection since it was last set.
    static BackendHealthError backendClientNotConfigured();

    Case kind() const { return m_kind; }
    // What is missing, without the leading phrase (backendNotReady).
    const QString &reason() const { return m_reason; }

private:
    BackendHealthError(Case kind, QString description, QString reason = {});
    Case m_kind;
    QString m_reason;
};

} // namespace tavik
