// The meeting transport's reports. The transport knows no phases; what a report means depends on
// the phase here: while starting, a failure fails the start; while live, it changes the meeting.
#include "app/model/AppModel.h"

#include "app/meeting/TransportNotices.h"
#include "core/async/Detached.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

class AppModel::TransportHost final : public MeetingTransportDelegate {
public:
    explicit TransportHost(AppModel &model) : m(model) {}

    void transportNotice(const UserNotice &notice) override { m.m_notices->raise(notice); }

    void transportForcedFinish(const QString &message) override
    {
        switch (m.m_state.phase()) {
        case MeetingPhase::starting:
            m.m_meeting.captureStartupFailure = message;
            m.m_meeting.captureStartupFailureIsCapture = false;
            return;
        case MeetingPhase::live:
            // The backlog's early finish keeps the message it gave when the queue filled up.
            m.runForcedFinish(m.m_meeting.forcedFinishMessage.value_or(message));
            return;
        case MeetingPhase::setup:
        case MeetingPhase::finishing:
        case MeetingPhase::review:
            return;
        }
    }

    void transportReconnectFailed(const QString &description) override
    {
        if (m.m_state.phase() == MeetingPhase::starting) {
            m.m_meeting.captureStartupFailure = u"实时重连失败："_s + description;
            m.m_meeting.captureStartupFailureIsCapture = false;
        }
        // The live reconnect's notices and retries are the transport's, reported through
        // transportNotice().
    }

    // The acknowledgement bookkeeping is the transport's; its backlog and delay come as reports below.
    void transportAcknowledged(const AudioStatusMessage &) override {}

    void transportBacklogWarning(qint64) override
    {
        if (const std::optional<UserNotice> notice = TransportNotices::onBacklogWarning(m.m_notices->operationNotice()))
            m.m_notices->raise(*notice);
    }

    void transportDelayEpisodeStarted(const std::optional<QString> &uploadFailure) override
    {
        if (const std::optional<UserNotice> notice = TransportNotices::onDelayEpisodeStarted(
                m.m_meeting.forcedFinishMessage.has_value(), uploadFailure.has_value()))
            m.m_notices->raise(*notice);
    }

    void transportDelayEpisodeRecovered() override
    {
        if (TransportNotices::withdrawsOnRecovery(m.m_notices->operationNotice()))
            m.m_notices->withdraw();
    }

    void transportBacklogFull(const QString &message) override
    {
        m.m_meeting.forcedFinishMessage = message;
        m.m_notices->raise(UserNotice::persistentError(message));
    }

    // The subtitle messages: the transcript and the live caption (AppModelCaptions.cpp).
    void transportSegment(const Segment &segment) override { m.takeSegment(segment); }
    void transportPreview(const SubtitlePreview &preview) override { m.m_liveCaption->present(preview); }
    void transportEvent(const SubtitleEvent &event) override { m.handleSubtitleEvent(event); }
    void transportPreviewError(const SubtitlePreviewEvent &event) override { m.handleStreamingPreviewEvent(event); }

    void transportChannelFailed(const QString &channel, const QString &reason) override
    {
        m.scheduleRealtimeReconnect(channel, reason);
    }

    std::optional<QString> transportForcedFinishMessage() const override { return m.m_meeting.forcedFinishMessage; }
    std::optional<UserNotice> transportShownNotice() const override { return m.m_notices->operationNotice(); }

private:
    AppModel &m;
};

std::unique_ptr<MeetingTransportDelegate> AppModel::makeTransportHost()
{
    return std::make_unique<TransportHost>(*this);
}

QCoro::Task<void> AppModel::openRealtimeConnections(std::unique_ptr<RealtimeChannel> openedAudio)
{
    auto opening =
        m_transport->openRealtimeConnections(m_health->client(), m_state.meetingID(), std::move(openedAudio));
    co_await opening;
}

QCoro::Task<void> AppModel::reconnectRealtimeSockets(CancelToken token)
{
    auto reconnecting = m_transport->reconnectRealtimeSockets(m_health->client(), m_state.meetingID(), token);
    co_await reconnecting;
}

void AppModel::scheduleRealtimeReconnect(const QString &channel, const QString &reason)
{
    MeetingTransport &transport = *m_transport;
    if (m_state.phase() == MeetingPhase::starting) {
        const QString text = u"实时连接启动失败："_s + reason;
        m_meeting.captureStartupFailure = text;
        m_meeting.captureStartupFailureIsCapture = false;
        transport.setLastAudioFailure(reason);
        m_notices->raise(UserNotice::persistentError(text));
        qCCritical(lcApp).noquote() << u"realtime failed during startup meeting=%1 channel=%2 error=%3"_s.arg(
            m_state.meetingID(), channel, reason);
        return;
    }
    if (isShuttingDown() || m_state.meetingID().isEmpty())
        return;
    switch (m_state.phase()) {
    case MeetingPhase::live:
    case MeetingPhase::finishing:
        break;
    case MeetingPhase::review:
        // Only a review retry that is still uploading what is left needs the channels.
        if (m_review->isReady() || transport.pendingAudio().empty())
            return;
        break;
    case MeetingPhase::setup:
    case MeetingPhase::starting:
        return;
    }
    transport.scheduleRealtimeReconnect(m_health->client(), channel, reason);
}

void AppModel::runForcedFinish(const QString &message)
{
    // A discard has shut the intake and is deleting the meeting: nothing is left to finish.
    if (m_review->isDiscarding()) {
        qCCritical(lcApp).noquote() << u"forced finish ignored while discarding meeting=%1 reason=%2"_s.arg(
            m_state.meetingID(), message);
        return;
    }
    m_meeting.forcedFinishMessage = message;
    setPhase(MeetingPhase::finishing);
    m_review->clearError();
    QPointer<AppModel> weakSelf(this);
    const bool generateSummary = m_review->finishGeneratesSummary();
    // A task of its own, after the failure's report has returned; not stored: the phase is no
    // longer live, so a second failure cannot start another.
    QMetaObject::invokeMethod(
        this,
        [weakSelf, generateSummary] {
            if (weakSelf)
                runDetached(weakSelf->m_review->finalize(generateSummary));
        },
        Qt::QueuedConnection);
}

} // namespace tavik
