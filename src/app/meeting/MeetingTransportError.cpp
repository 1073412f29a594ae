/*
 * Builds the transport's errors through named factories, each pairing a kind with a ready
 * description for the Error base; text and count stay empty and 0 unless a factory passes them.
 */
#include "app/meeting/MeetingTransportError.h"

using namespace Qt::StringLiterals;

namespace tavik {

MeetingTransportError::MeetingTransportError(Case kind, QString description, QString text, qint64 count)
    : Error(std::move(description)), m_kind(kind), m_text(std::move(text)), m_count(count)
{
}

MeetingTransportError MeetingTransportError::backendClientNotConfigured()
{
    return MeetingTransportError(Case::backendClientNotConfigured, u"后端连接尚未通过健康检查"_s);
}

MeetingTransportError MeetingTransportError::missingMeeting()
{
    return MeetingTransportError(Case::missingMeeting, u"当前没有可复盘的会议"_s);
}

MeetingTransportError MeetingTransportError::audioQueueStalled(qint64 count, const QString &detail)
{
    // The detail is stored twice: at the end of the description, after the count, and alone for
    // callers of text().
    return MeetingTransportError(Case::audioQueueStalled,
                                 u"仍有 "_s + QString::number(count) + u" 个音频片段未获得服务端归档确认："_s + detail,
                                 detail, count);
}

MeetingTransportError MeetingTransportError::startupFailed(const QString &text)
{
    return MeetingTransportError(Case::startupFailed, text, text);
}

} // namespace tavik
