#pragma once

#include "core/util/Error.h"

namespace tavik {

// What ends a dictation, or marks the dictation service unavailable; the description is the text
// the user sees.
class DictationError : public Error {
public:
    enum class Case {
        healthHTTPStatus,
        healthTooLarge,
        capture,
        service,
        localServiceUnavailable,
        invalidOrigin,
        unavailableService,
        incompatibleService,
        invalidEvent,
        finalTimeout,
        serviceUnresponsive,
        microphoneDenied,
        audioOrder,
        audioFormat,
        audioBacklog,
        noResult,
        copyFailed,
    };

    static DictationError healthHTTPStatus(int code);
    static DictationError healthTooLarge();
    static DictationError capture(const QString &message);
    static DictationError service(const QString &message);
    static DictationError localServiceUnavailable(const QString &message);
    static DictationError invalidOrigin();
    static DictationError unavailableService();
    static DictationError incompatibleService();
    static DictationError invalidEvent();
    // `wordsKept`: the draft window has text the user may copy.
    static DictationError finalTimeout(bool wordsKept);
    // The service never got ready: its health check or its stream's handshake went unanswered.
    static DictationError serviceUnresponsive();
    static DictationError microphoneDenied();
    static DictationError audioOrder();
    static DictationError audioFormat();
    static DictationError audioBacklog();
    static DictationError noResult();
    static DictationError copyFailed();

    Case kind() const { return m_kind; }
    // The status, the message; empty for the cases without one.
    const QString &detail() const { return m_detail; }
    bool operator==(const DictationError &other) const { return m_kind == other.m_kind && m_detail == other.m_detail; }

private:
    DictationError(Case kind, QString description, QString detail = {})
        : Error(std::move(description)), m_kind(kind), m_detail(std::move(detail))
    {
    }
    Case m_kind;
    QString m_detail;
};

} // namespace tavik
