#pragma once

#include "core/util/Error.h"

namespace tavik {

// A health answer the client cannot work with; the description is the Chinese text the start
// screen shows.
class BackendHealthError : public Error {
public:
    static BackendHealthError backendNotReady(const QString &reason);

    // What is missing, without the leading phrase.
    const QString &reason() const { return m_reason; }

private:
    BackendHealthError(QString description, QString reason);
    QString m_reason;
};

} // namespace tavik
