// The meeting transport's reports. The transport knows no phases; what a report means depends on
// the phase here: while starting, a failure fails the start; while live, it changes the meeting.
#include "app/model/AppModel.h"

#include "core/util/LogCategories.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

void AppModel::transportNotice(const UserNotice &notice)
{
    setOperationNotice(notice);
}

void AppModel::transportForcedFinish(const QString &message)
{
    switch (m_phase) {
    case MeetingPhase::starting:
        m_meeting.captureStartupFailure = message;
        return;
    case MeetingPhase::live:
        // The backlog's early finish keeps the message it gave when the queue filled up.
        runForcedFinish(m_meeting.forcedFinishMessage.value_or(message));
        return;
    case MeetingPhase::setup:
    case MeetingPhase::finishing:
    case MeetingPhase::review:
        return;
    }
}

void AppModel::transportReconnectFailed(const QString &description)
{
    if (m_phase == MeetingPhase::starting)
        m_meeting.captureStartupFailure = description;
    // The live reconnect's notices and retries are the transport's, reported through
    // transportNotice().
}

// The acknowledgement bookkeeping is the transport's; the delay warning comes as a notice.
void AppModel::transportAcknowledged(const AudioStatusMessage &) {}

void AppModel::transportWithdrawNotice(const QString &message)
{
    if (m_operationNotice && m_operationNotice->message == message)
        setOperationNotice(std::nullopt);
}

void AppModel::transportBacklogFull(const QString &message)
{
    m_meeting.forcedFinishMessage = message;
    setOperationNotice(UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent});
}

// The subtitle messages are handled in AppModelCaptions.cpp.

// The one way a channel failure reaches the reconnection of both channels, which is built next;
// until then a failed channel leaves the queued audio waiting, kept for the drain to report.
void AppModel::transportChannelFailed(const QString &channel, const QString &reason)
{
    qCInfo(lcApp).noquote() << u"realtime reconnect requested channel=%1 phase=%2 reason=%3"_s.arg(
        channel, phaseRawValue(), reason);
}

void AppModel::runForcedFinish(const QString &message)
{
    m_meeting.forcedFinishMessage = message;
    setPhase(MeetingPhase::finishing);
    setReviewError(std::nullopt);
    QPointer<AppModel> weakSelf(this);
    const bool generateSummary = m_meeting.finishGeneratesSummary;
    // A task of its own, after the failure's report has returned; not stored: the phase is no
    // longer live, so a second failure cannot start another.
    QMetaObject::invokeMethod(
        this,
        [weakSelf, generateSummary] {
            const auto run = [](QPointer<AppModel> self, bool generate) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                auto finishing = self->finalizeAndLoadReview(generate);
                co_await finishing;
            };
            auto running = run(weakSelf, generateSummary);
            Q_UNUSED(running);
        },
        Qt::QueuedConnection);
}

} // namespace tavik
