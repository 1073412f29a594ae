/*
 * Builds the backend client's errors, one factory for each case, through a private constructor
 * that hands the texts to the base class. A factory fills just the fields its case has, so the
 * others keep their defaults: status 0, empty body, 0 days. Equality looks at the case and these
 * fields but not at the texts, so two messageTooLarge errors with different limits compare equal.
 */
#include "core/backend/TavikClientError.h"

using namespace Qt::StringLiterals;

namespace tavik {

TavikClientError::TavikClientError(Case kind, QString description, QString detail)
    : Error(std::move(description), std::move(detail)), m_kind(kind)
{
}

TavikClientError TavikClientError::invalidUTF8Response(int statusCode)
{
    TavikClientError error(Case::invalidUTF8Response,
                           u"server returned a non-UTF-8 HTTP "_s + QString::number(statusCode) + u" response"_s);
    error.m_statusCode = statusCode;
    return error;
}

TavikClientError TavikClientError::httpStatus(int statusCode, const QString &body)
{
    // The body goes unshortened into the description and once more, alone, into m_body, so that a
    // caller need not parse the text.
    TavikClientError error(Case::httpStatus, u"server returned HTTP "_s + QString::number(statusCode) + u": "_s + body);
    error.m_statusCode = statusCode;
    error.m_body = body;
    return error;
}

TavikClientError TavikClientError::invalidSummaryMetricsWindow(qint64 days)
{
    TavikClientError error(Case::invalidSummaryMetricsWindow,
                           u"summary metrics window must be between 1 and 90 days, got "_s + QString::number(days));
    // The range is not checked here; a caller that refuses 0 or 91 can read the number back from
    // days().
    error.m_days = days;
    return error;
}

TavikClientError TavikClientError::cannotEncodePayload()
{
    return TavikClientError(Case::cannotEncodePayload, u"cannot encode websocket payload"_s);
}

TavikClientError TavikClientError::cannotDecodeWebSocketMessage()
{
    return TavikClientError(Case::cannotDecodeWebSocketMessage, u"cannot decode websocket message"_s);
}

TavikClientError TavikClientError::invalidHTTPResponse()
{
    return TavikClientError(Case::invalidHTTPResponse, u"server returned a non-HTTP response"_s);
}

TavikClientError TavikClientError::speakerCorrectionUnsupported()
{
    return TavikClientError(Case::speakerCorrectionUnsupported, u"当前服务端尚未支持单句说话人更正，请先更新服务端"_s);
}

TavikClientError TavikClientError::speakerMemoryUnsupported()
{
    return TavikClientError(Case::speakerMemoryUnsupported,
                            u"当前服务端未启用声纹记忆，需要密钥认证和 CampPlus 实时归属"_s);
}

TavikClientError TavikClientError::messageTooLarge(const QString &what, qint64 limit)
{
    return TavikClientError(Case::messageTooLarge, u"服务器发来的消息过大，未读取。"_s,
                            u"server sent %1 larger than %2 bytes; it was not read"_s.arg(what).arg(limit));
}

TavikClientError TavikClientError::tooManyMessages(qsizetype count, qint64 bytes)
{
    // Both numbers are the limits the caller passes, not what had arrived when they were exceeded.
    return TavikClientError(
        Case::tooManyMessages, u"服务器发来的消息过多，未读取。"_s,
        u"server sent more than %1 realtime messages, or over %2 bytes of them, faster than they were read; they were "
        u"not read"_s.arg(count)
            .arg(bytes));
}

} // namespace tavik
