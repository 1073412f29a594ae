#pragma once

#include "core/util/Error.h"

namespace tavik {

// What the view-model's operations throw; the description is the Chinese text a notice shows
// after its context phrase.
class AppModelError : public Error {
public:
    enum class Case {
        backendNotReady,
        captureFailed,
        audioQueueStalled,
        backendClientNotConfigured,
        missingMeeting,
        unsupportedSourceLanguage,
        localConnectionCheckFailed,
    };

    static AppModelError backendNotReady(const QString &reason);
    static AppModelError captureFailed(const QString &reason);
    static AppModelError audioQueueStalled(qint64 count, const QString &detail);
    static AppModelError backendClientNotConfigured();
    static AppModelError missingMeeting();
    static AppModelError unsupportedSourceLanguage();
    // The check after switching to the running local runtime found no backend there.
    static AppModelError localConnectionCheckFailed(const QString &reason);

    Case kind() const { return m_kind; }
    // The reason of backendNotReady and captureFailed, the detail of audioQueueStalled.
    const QString &text() const { return m_text; }
    qint64 count() const { return m_count; }

    bool operator==(const AppModelError &other) const
    {
        return m_kind == other.m_kind && m_text == other.m_text && m_count == other.m_count;
    }

private:
    AppModelError(Case kind, QString description, QString text = {}, qint64 count = 0);
    Case m_kind;
    QString m_text;
    qint64 m_count;
};

} // namespace tavik
