#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the view-model's operations throw; the description is the Chinese text a notice shows
// after its context phrase.
class AppModelError : public Error {
public:
    enum class Case {
        localConnectionCheckFailed,
    };

    // The check after switching to the running local runtime found no backend there.
    static AppModelError localConnectionCheckFailed(const QString &reason);

    Case kind() const { return m_kind; }
    // The reason of localConnectionCheckFailed.
    const QString &text() const { return m_text; }

    bool operator==(const AppModelError &other) const { return m_kind == other.m_kind && m_text == other.m_text; }

private:
    AppModelError(Case kind, QString description, QString text = {});
    Case m_kind;
    QString m_text;
};

} // namespace tavik
