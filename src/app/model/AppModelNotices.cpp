// What the banner (NoticeBoard) reads of the model, and failed operations.
#include "app/model/AppModel.h"
#include "app/model/AppModelError.h"

#include "app/capture/SystemAudioCaptureError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

// Links the model to its banner. The host answers whether the meeting has an unsettled problem,
// reading the model afresh at each call through a plain reference, so it must not outlive the
// model. Failed operations end in report, which logs them and raises a persistent notice.
class AppModel::NoticesHost final : public NoticeBoardHost {
public:
    explicit NoticesHost(AppModel &model) : m(model) {}

    bool hasOutstandingMeetingIssue() const override
    {
        // One of the four is enough, so the answer turns false only when all are clear.
        return m.m_translationRetry->hasOpenIssue() || m.m_transport->audioDelayEpisodeActive()
            || m.m_transport->lastAudioFailure() || m.m_meeting.forcedFinishMessage;
    }

private:
    AppModel &m;
};

std::unique_ptr<NoticeBoardHost> AppModel::makeNoticesHost()
{
    return std::make_unique<NoticesHost>(*this);
}

void AppModel::markScreenCapturePermissionRequired(const std::exception &error)
{
    m_captures->notePermissionFailure(error);
}

void AppModel::report(const std::exception &error, const QString &context)
{
    markScreenCapturePermissionRequired(error);
    const QString description = describeError(error);
    // The log takes describeErrorForLog and the notice takes describeError, so the two texts may
    // differ.
    qCCritical(lcApp).noquote() << u"operation failed context=%1 phase=%2 meeting=%3 error=%4"_s.arg(
        context, phaseRawValue(), m_state.meetingID(), describeErrorForLog(error));
    // A missing permission's notice goes once the permission is granted.
    m_notices->raise(UserNotice::persistentError(context + u"："_s + description),
                     SetupCaptures::permissionNoticeKey(error));
}

} // namespace tavik
