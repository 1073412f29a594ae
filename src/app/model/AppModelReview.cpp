// What the review (MeetingReview) asks of the model: the phase it moves to, the failures it
// reports, the shutdown it ends on, the recording it releases and the way back to the start screen.
#include "app/model/AppModel.h"

namespace tavik {

class AppModel::ReviewHost final : public MeetingReviewHost {
public:
    explicit ReviewHost(AppModel &model) : m(model) {}

    void reportReviewFailure(const std::exception &error, const QString &context) override { m.report(error, context); }
    void enterReviewPhase(MeetingPhase phase) override { m.setPhase(phase); }
    CancelToken reviewShutdownToken() const override { return m.m_shutdown.token(); }
    std::optional<QString> reviewForcedFinishMessage() const override { return m.m_meeting.forcedFinishMessage; }
    void clearMeetingNotices() override { leaveNotices(std::nullopt); }
    void releaseRecording() override { m.m_meeting.recorder.reset(); }
    void leaveMeeting(std::optional<UserNotice> notice) override
    {
        m.setMeetingID(QString());
        m.resetMeetingContent();
        leaveNotices(std::move(notice));
        m.setPhase(MeetingPhase::setup);
    }
    QCoro::Task<void> restartSetupWork() override { return m.restartSetupBackgroundWork(m.m_shutdown.token()); }

private:
    void leaveNotices(std::optional<UserNotice> notice)
    {
        m.m_notices->replace(std::move(notice));
        m.m_captures->clearApplicationNotice();
    }

    AppModel &m;
};

std::unique_ptr<MeetingReviewHost> AppModel::makeReviewHost()
{
    return std::make_unique<ReviewHost>(*this);
}

} // namespace tavik
