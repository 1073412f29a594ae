// The start screen's choice of experience and live layout, and the live window's controls, as the
// views reach them: the controls (LiveSessionControls) hold them; the model keeps whether the
// meeting's live window took its automatic pin, and logs the history's scrolls.
#include "app/model/AppModel.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QLatin1StringView scrollReasonText(AppModel::MeetingHistoryScrollReason reason)
{
    using Reason = AppModel::MeetingHistoryScrollReason;
    switch (reason) {
    case Reason::initialMount:
        return "initial_mount"_L1;
    case Reason::historyUpdate:
        return "history_update"_L1;
    case Reason::noticeLayout:
        return "notice_layout"_L1;
    case Reason::autoScrollEnabled:
        return "auto_scroll_enabled"_L1;
    case Reason::returnToLatest:
        return "return_to_latest"_L1;
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace

class AppModel::LiveControlsHost final : public LiveSessionControlsHost {
public:
    explicit LiveControlsHost(AppModel &model) : m(model) {}

    bool hasAppliedDefaultLivePin() const override { return m.m_meeting.hasAppliedDefaultLivePin; }
    void markDefaultLivePinApplied() override { m.m_meeting.hasAppliedDefaultLivePin = true; }

private:
    AppModel &m;
};

std::unique_ptr<LiveSessionControlsHost> AppModel::makeLiveControlsHost()
{
    return std::make_unique<LiveControlsHost>(*this);
}

void AppModel::selectSessionMode(const QString &rawValue)
{
    if (const std::optional<MeetingExperienceMode> mode = MeetingExperienceModes::fromRawValue(rawValue))
        m_liveControls->selectSessionMode(*mode);
}

void AppModel::selectSetupExperience(const QString &rawValue)
{
    if (const std::optional<SetupExperience> experience = SetupExperiences::fromRawValue(rawValue))
        m_liveControls->selectSetupExperience(*experience);
}

void AppModel::recordMeetingHistoryScrollToLiveEdge(MeetingHistoryScrollReason reason)
{
    qCDebug(lcApp).noquote()
        << u"meeting history scrolled to live edge meeting=%1 reason=%2 auto_scroll=%3 segment_count=%4"_s.arg(
               m_state.meetingID(), scrollReasonText(reason),
               boolText(m_liveControls->sessionAutoScrollsMeetingHistory()), QString::number(segments().size()));
}

} // namespace tavik
