/*
 * Pairs each kind of failure with its user-facing text; the private constructor leaves that
 * pairing to the factories, and a status of 0 marks failures found before any HTTP answer.
 */
#include "app/feedback/FeedbackServiceError.h"

using namespace Qt::StringLiterals;

namespace tavik {

FeedbackServiceError::FeedbackServiceError(Case kind, int status, QString description)
    : Error(std::move(description)), m_kind(kind), m_status(status)
{
}

FeedbackServiceError FeedbackServiceError::badResponse(int status)
{
    return {Case::badResponse, status, u"服务端返回 HTTP "_s + QString::number(status)};
}

FeedbackServiceError FeedbackServiceError::diagnosticsFailed(const QString &reason)
{
    return {Case::diagnosticsFailed, 0, u"收集诊断日志失败："_s + reason};
}

FeedbackServiceError FeedbackServiceError::notConfigured()
{
    return {Case::notConfigured, 0, u"此版本未配置反馈服务"_s};
}

FeedbackServiceError FeedbackServiceError::tooManyImages()
{
    // The number is spelled out here, so it must change together with
    // FeedbackLimits::maximumImages.
    return {Case::tooManyImages, 0, u"最多附加 10 张图片"_s};
}

FeedbackServiceError FeedbackServiceError::imageTooLarge()
{
    return {Case::imageTooLarge, 0, u"图片超过 10 MB"_s};
}

} // namespace tavik
