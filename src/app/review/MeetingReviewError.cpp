/*
 * Builds the review's errors, each pairing a case that callers can test through kind() with fixed
 * Chinese text. The constructor is private, so other code obtains them through the factories.
 */
#include "app/review/MeetingReviewError.h"

using namespace Qt::StringLiterals;

namespace tavik {

MeetingReviewError::MeetingReviewError(Case kind, QString description) : Error(std::move(description)), m_kind(kind) {}

MeetingReviewError MeetingReviewError::missingMeeting()
{
    return MeetingReviewError(Case::missingMeeting, u"当前没有可复盘的会议"_s);
}

MeetingReviewError MeetingReviewError::backendClientNotConfigured()
{
    return MeetingReviewError(Case::backendClientNotConfigured, u"后端连接尚未通过健康检查"_s);
}

MeetingReviewError MeetingReviewError::transcriptOnlyFinishReturnedSummary()
{
    return MeetingReviewError(Case::transcriptOnlyFinishReturnedSummary,
                              u"服务端未按“保留逐字稿”模式跳过会议总结，请先更新后端服务"_s);
}

// Thrown when a transcript-only review has no stored summary to show.
MeetingReviewError MeetingReviewError::transcriptOnlySummaryMissing()
{
    return MeetingReviewError(Case::transcriptOnlySummaryMissing, u"服务端未返回逐字稿复盘结果"_s);
}

} // namespace tavik
