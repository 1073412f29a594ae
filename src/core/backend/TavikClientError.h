#pragma once

#include "core/util/Error.h"

namespace tavik {

// The one error type of the backend client. Callers read httpStatus' status and body as they
// came (a 404 means "no such meeting" to several of them).
class TavikClientError : public Error {
public:
    enum class Case {
        invalidUTF8Response,
        httpStatus,
        invalidSummaryMetricsWindow,
        cannotEncodePayload,
        cannotDecodeWebSocketMessage,
        invalidHTTPResponse,
        speakerCorrectionUnsupported,
        speakerMemoryUnsupported,
        messageTooLarge,
        tooManyMessages,
    };

    static TavikClientError invalidUTF8Response(int statusCode);
    static TavikClientError httpStatus(int statusCode, const QString &body);
    static TavikClientError invalidSummaryMetricsWindow(qint64 days);
    static TavikClientError cannotEncodePayload();
    static TavikClientError cannotDecodeWebSocketMessage();
    static TavikClientError invalidHTTPResponse();
    static TavikClientError speakerCorrectionUnsupported();
    static TavikClientError speakerMemoryUnsupported();
    // An HTTP answer or a realtime message longer than `limit` bytes, refused before decoding.
    static TavikClientError messageTooLarge(const QString &what, qint64 limit);
    // More realtime messages waiting than `count`, or over `bytes` together, dropped unread.
    static TavikClientError tooManyMessages(qsizetype count, qint64 bytes);
    // The most a realtime message or an HTTP answer (but the two below) may hold: 4 MiB.
    static constexpr qint64 maximumMessageBytes = 4 * 1024 * 1024;
    // The most a meeting's segment list or its exported Markdown may hold, which come whole, in one
    // answer: an eight-hour meeting with two sources, with translations, stays well within 64 MiB.
    static constexpr qint64 maximumTranscriptBytes = 64 * 1024 * 1024;

    Case kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const QString &body() const { return m_body; }
    qint64 days() const { return m_days; }

    bool operator==(const TavikClientError &other) const
    {
        return m_kind == other.m_kind && m_statusCode == other.m_statusCode && m_body == other.m_body
            && m_days == other.m_days;
    }

private:
    TavikClientError(Case kind, QString description, QString detail = {});
    Case m_kind;
    int m_statusCode = 0;
    QString m_body;
    qint64 m_days = 0;
};

} // namespace tavik
