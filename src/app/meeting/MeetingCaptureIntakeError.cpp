/*
 * Joins the Chinese lead phrase and the reason into the description while keeping the bare reason
 * apart, which alone decides equality.
 */
#include "app/meeting/MeetingCaptureIntakeError.h"

using namespace Qt::StringLiterals;

namespace tavik {

MeetingCaptureIntakeError::MeetingCaptureIntakeError(QString description, QString reason)
    : Error(std::move(description)), m_reason(std::move(reason))
{
}

MeetingCaptureIntakeError MeetingCaptureIntakeError::captureFailed(const QString &reason)
{
    return MeetingCaptureIntakeError(u"音频采集失败："_s + reason, reason);
}

} // namespace tavik
