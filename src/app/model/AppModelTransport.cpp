// The meeting transport's reports. The transport knows no phases; what a report means depends on
// the phase here: while starting, a failure fails the start; while live, it changes the meeting.
#include "app/model/AppModel.h"

#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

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

void AppModel::transportChannelFailed(const QString &channel, const QString &reason)
{
    scheduleRealtimeReconnect(channel, reason);
}

QCoro::Task<void> AppModel::openRealtimeConnections(std::unique_ptr<RealtimeChannel> openedAudio)
{
    auto opening = m_transport->openRealtimeConnections(m_client, m_meetingID, std::move(openedAudio));
    co_await opening;
}

QCoro::Task<void> AppModel::reconnectRealtimeSockets(CancelToken token)
{
    auto reconnecting = m_transport->reconnectRealtimeSockets(m_client, m_meetingID, token);
    co_await reconnecting;
}

void AppModel::scheduleRealtimeReconnect(const QString &channel, const QString &reason)
{
    MeetingTransport &transport = *m_transport;
    if (m_phase == MeetingPhase::starting) {
        const QString text = u"实时连接启动失败："_s + reason;
        m_meeting.captureStartupFailure = text;
        transport.setLastAudioFailure(reason);
        setOperationNotice(UserNotice{UserNotice::Level::error, text, UserNotice::Presentation::persistent});
        qCCritical(lcApp).noquote() << u"realtime failed during startup meeting=%1 channel=%2 error=%3"_s.arg(
            m_meetingID, channel, reason);
        return;
    }
    if (m_isShuttingDown || m_meetingID.isEmpty())
        return;
    switch (m_phase) {
    case MeetingPhase::live:
    case MeetingPhase::finishing:
        break;
    case MeetingPhase::review:
        // Only a review retry that is still uploading what is left needs the channels.
        if (m_reviewReady || transport.pendingAudio().empty())
            return;
        break;
    case MeetingPhase::setup:
    case MeetingPhase::starting:
        return;
    }
    if (transport.isReconnectPending()) {
        qCDebug(lcApp).noquote() << u"realtime reconnect already scheduled meeting=%1 channel=%2"_s.arg(
            m_meetingID, channel);
        return;
    }
    if (transport.automaticReconnectAwaitingActivity()) {
        transport.setLastAudioFailure(reason);
        setOperationNotice(UserNotice{UserNotice::Level::error, u"实时连接再次中断："_s + reason,
                                      UserNotice::Presentation::persistent});
        qCCritical(lcApp).noquote() << u"realtime reconnect suppressed until activity meeting=%1 channel=%2 error=%3"_s
                                           .arg(m_meetingID, channel, reason);
        // A live meeting keeps its audio: the episode's retries go on where their delays stood.
        if (m_phase == MeetingPhase::live && !m_meeting.forcedFinishMessage) {
            const std::chrono::milliseconds delay = transport.nextReconnectRetryDelay();
            startRealtimeReconnectTask(transport.beginRealtimeReconnect(), delay);
        }
        return;
    }
    const qint64 generation = transport.beginRealtimeReconnect();
    setOperationNotice(UserNotice{UserNotice::Level::warning, u"实时连接中断，正在重连"_s,
                                  UserNotice::Presentation::persistent});
    qCCritical(lcApp).noquote() << u"realtime receive failed meeting=%1 channel=%2 generation=%3 error=%4"_s.arg(
        m_meetingID, channel, QString::number(generation), reason);
    startRealtimeReconnectTask(generation, std::chrono::milliseconds(250));
}

void AppModel::startRealtimeReconnectTask(qint64 generation, std::chrono::milliseconds delay)
{
    QPointer<AppModel> self(this);
    m_transport->startTask(MeetingTransport::Task::reconnect,
                           [self, generation, delay](CancelToken token) -> QCoro::Task<void> {
                               if (!self)
                                   co_return;
                               auto running = self->runRealtimeReconnect(generation, delay, token);
                               co_await running;
                           });
}

QCoro::Task<void> AppModel::runRealtimeReconnect(qint64 generation, std::chrono::milliseconds delay,
                                                 CancelToken token)
{
    QPointer<AppModel> self(this);
    Clock &clock = m_clock;
    for (;;) {
        auto waiting = clock.sleep(delay, token);
        co_await waiting;
        if (!self)
            co_return;
        std::optional<QString> failure;
        try {
            auto reconnecting = reconnectRealtimeSockets(token);
            co_await reconnecting;
        } catch (const CancelledError &) {
            co_return;
        } catch (const std::exception &error) {
            failure = describeError(error);
        }
        if (!self || token.isCancelled() || m_transport->realtimeReconnectGeneration() != generation)
            co_return;
        MeetingTransport &transport = *m_transport;
        const bool paused = transport.audioUploadPausedForServerError();
        if (!failure) {
            if (!paused) {
                transport.setLastAudioFailure(std::nullopt);
                if (!m_meeting.forcedFinishMessage)
                    setOperationNotice(UserNotice{UserNotice::Level::info, u"实时连接已恢复"_s,
                                                  UserNotice::Presentation::persistent});
            }
            qCInfo(lcApp).noquote() << u"realtime reconnect succeeded meeting=%1 generation=%2"_s.arg(
                m_meetingID, QString::number(generation));
            // Once this task has ended, so that the worker's start does not see it running; the
            // oldest unconfirmed chunk goes first.
            if (!paused) {
                QMetaObject::invokeMethod(
                    this,
                    [self, generation] {
                        if (self && self->m_transport->realtimeReconnectGeneration() == generation)
                            self->m_transport->startUploadWorkerIfNeeded();
                    },
                    Qt::QueuedConnection);
            }
            co_return;
        }
        transport.setLastAudioFailure(*failure);
        setOperationNotice(UserNotice{UserNotice::Level::error, u"实时重连失败："_s + *failure,
                                      UserNotice::Presentation::persistent});
        qCCritical(lcApp).noquote() << u"realtime reconnect failed meeting=%1 generation=%2 error=%3"_s.arg(
            m_meetingID, QString::number(generation), *failure);
        // Retried only while live: a finishing meeting's drain reports the failure instead, and a
        // forced finish ends the meeting.
        if (m_phase != MeetingPhase::live || m_isShuttingDown || m_meeting.forcedFinishMessage)
            co_return;
        delay = transport.nextReconnectRetryDelay();
        qCInfo(lcApp).noquote() << u"realtime reconnect retry scheduled meeting=%1 generation=%2 delay_ms=%3"_s.arg(
            m_meetingID, QString::number(generation), QString::number(delay.count()));
    }
}

void AppModel::runForcedFinish(const QString &message)
{
    // A discard has shut the intake and is deleting the meeting: nothing is left to finish.
    if (m_isDiscardingSession) {
        qCCritical(lcApp).noquote() << u"forced finish ignored while discarding meeting=%1 reason=%2"_s.arg(
            m_meetingID, message);
        return;
    }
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
