// Both realtime channels are opened together; a failed one is reopened alone, so that a fault of
// the captions never sends the audio again. A meeting is finalized only once every captured chunk
// is archived.
#include "app/meeting/MeetingTransport.h"

#include "app/meeting/MeetingBackendClient.h"
#include "app/meeting/MeetingTransportDelegate.h"
#include "app/meeting/MeetingTransportError.h"
#include "core/backend/BackendConnectionConfiguration.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <array>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Waits for each receive loop taken out of the transport to end; a transport destroyed meanwhile
// ends the wait. The loops stay with the caller, which awaits this at once.
QCoro::Task<void> joinLoops(const std::array<std::unique_ptr<StoredTask>, 2> &loops, CancelToken lifetime)
{
    for (const std::unique_ptr<StoredTask> &loop : loops) {
        if (!loop)
            continue;
        auto joining = loop->wait();
        co_await joining;
        if (lifetime.isCancelled())
            throw CancelledError();
    }
}

} // namespace

QCoro::Task<void> MeetingTransport::openRealtimeConnections(std::shared_ptr<MeetingBackendClient> client,
                                                            QString meetingID,
                                                            std::unique_ptr<RealtimeChannel> openedAudio,
                                                            CancelToken token)
{
    if (!client)
        throw MeetingTransportError::backendClientNotConfigured();
    const CancelToken lifetime = m_lifetime.token();
    std::unique_ptr<RealtimeChannel> audio = std::move(openedAudio);
    if (!audio) {
        auto opening = client->openAudioChannel(token);
        audio = co_await opening;
    }
    std::unique_ptr<RealtimeChannel> subtitle;
    try {
        auto opening = client->openSubtitleChannel(meetingID, token);
        subtitle = co_await opening;
    } catch (...) {
        // No half-open pair is left behind.
        audio->close(QWebSocketProtocol::CloseCodeGoingAway);
        throw;
    }
    if (lifetime.isCancelled()) {
        audio->close(QWebSocketProtocol::CloseCodeGoingAway);
        subtitle->close(QWebSocketProtocol::CloseCodeGoingAway);
        throw CancelledError();
    }
    adoptChannels(std::move(audio), std::move(subtitle));
    qCInfo(lcApp).noquote() << u"realtime channels ready meeting=%1 route=%2"_s.arg(
        meetingID, BackendNetworkRoutes::rawValue(client->networkRoute()));
    listenForAudioStatus();
    listenForSubtitles(meetingID);
}

std::pair<std::unique_ptr<RealtimeChannel>, std::unique_ptr<RealtimeChannel>> MeetingTransport::takeChannelsClosed()
{
    std::pair<std::unique_ptr<RealtimeChannel>, std::unique_ptr<RealtimeChannel>> channels{
        std::move(m_audioChannel), std::move(m_subtitleChannel)};
    for (const std::unique_ptr<RealtimeChannel> *channel : {&channels.first, &channels.second}) {
        if (*channel)
            (*channel)->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    return channels;
}

QCoro::Task<void> MeetingTransport::reconnectRealtimeSockets(std::shared_ptr<MeetingBackendClient> client,
                                                             QString meetingID, CancelToken token)
{
    if (meetingID.isEmpty())
        throw MeetingTransportError::missingMeeting();
    token.throwIfCancelled();
    const CancelToken lifetime = m_lifetime.token();
    qCInfo(lcApp).noquote() << u"reconnecting realtime sockets meeting=%1"_s.arg(meetingID);

    // Taken out, so that the channels are destroyed only after the loops that read them ended.
    std::array<std::unique_ptr<StoredTask>, 2> loops{std::move(m_audioStatusLoop), std::move(m_subtitleLoop)};
    for (const std::unique_ptr<StoredTask> &loop : loops) {
        if (loop)
            loop->cancel();
    }
    auto channels = takeChannelsClosed();
    auto joining = joinLoops(loops, lifetime);
    co_await joining;
    token.throwIfCancelled();
    channels = {};
    m_retiredChannels.clear();
    m_uploadWindow.reset();
    m_reopenAudio = false;
    m_reopenSubtitles = false;

    auto opening = openRealtimeConnections(std::move(client), meetingID, nullptr, token);
    co_await opening;
    if (!m_audioUploadPausedForServerError)
        m_lastAudioFailure.reset();
}

QCoro::Task<void> MeetingTransport::reopenFailedChannels(std::shared_ptr<MeetingBackendClient> client,
                                                         QString meetingID, CancelToken token)
{
    if (meetingID.isEmpty())
        throw MeetingTransportError::missingMeeting();
    if (!client)
        throw MeetingTransportError::backendClientNotConfigured();
    token.throwIfCancelled();
    const CancelToken lifetime = m_lifetime.token();
    const bool audio = m_reopenAudio;
    const bool subtitles = m_reopenSubtitles;
    qCInfo(lcApp).noquote() << u"reconnecting realtime sockets meeting=%1 audio=%2 subtitles=%3"_s.arg(
        meetingID, boolText(audio), boolText(subtitles));

    // Taken out, so that each channel is destroyed only after the loop that reads it ended.
    std::array<std::unique_ptr<StoredTask>, 2> loops;
    std::array<std::unique_ptr<RealtimeChannel>, 2> closed;
    if (audio) {
        ++m_uploadGeneration;
        if (m_uploadWorker) {
            m_uploadWorker->cancel();
            m_uploadWorker.reset();
        }
        loops[0] = std::move(m_audioStatusLoop);
        closed[0] = std::move(m_audioChannel);
    }
    if (subtitles) {
        loops[1] = std::move(m_subtitleLoop);
        closed[1] = std::move(m_subtitleChannel);
    }
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (loops[i])
            loops[i]->cancel();
        if (closed[i])
            closed[i]->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    auto joining = joinLoops(loops, lifetime);
    co_await joining;
    token.throwIfCancelled();
    closed = {};

    // A channel opened after a teardown began is not adopted: nothing would close it.
    const auto adopt = [&](std::unique_ptr<RealtimeChannel> opened, std::unique_ptr<RealtimeChannel> &slot) {
        if (lifetime.isCancelled() || token.isCancelled()) {
            opened->close(QWebSocketProtocol::CloseCodeGoingAway);
            throw CancelledError();
        }
        slot = std::move(opened);
    };
    if (audio) {
        // Every unconfirmed chunk counts as unsent and goes again on the new channel.
        m_uploadWindow.reset();
        auto opening = client->openAudioChannel(token);
        std::unique_ptr<RealtimeChannel> opened = co_await opening;
        adopt(std::move(opened), m_audioChannel);
        m_reopenAudio = false;
        m_audioEpisode.reopened = m_audioEpisode.awaitingActivity;
        listenForAudioStatus();
    }
    if (subtitles) {
        auto opening = client->openSubtitleChannel(meetingID, token);
        std::unique_ptr<RealtimeChannel> opened = co_await opening;
        adopt(std::move(opened), m_subtitleChannel);
        m_reopenSubtitles = false;
        m_subtitleEpisode.reopened = m_subtitleEpisode.awaitingActivity;
        listenForSubtitles(meetingID);
    }
    qCInfo(lcApp).noquote() << u"realtime channels reopened meeting=%1 audio=%2 subtitles=%3"_s.arg(
        meetingID, boolText(audio), boolText(subtitles));
}

MeetingTransport::Channel MeetingTransport::channelNamed(const QString &channel)
{
    return channel == u"subtitles"_s ? Channel::subtitles : Channel::audio;
}

void MeetingTransport::resetEpisodes()
{
    m_audioEpisode = {};
    m_subtitleEpisode = {};
    m_recoveryAwaitsReconnectEnd = false;
}

void MeetingTransport::raiseReconnectNotice(const UserNotice &notice)
{
    // A failure that repeats leaves its notice up instead of raising it again and again.
    if (m_delegate.transportShownNotice() == notice)
        return;
    m_delegate.transportNotice(notice);
}

void MeetingTransport::noteChannelActivity(Channel which)
{
    ChannelEpisode &ended = episode(which);
    if (!ended.awaitingActivity)
        return;
    const bool reopened = ended.reopened;
    ended = {};
    if (!reopened)
        return;
    const QString meetingID = m_meetingState.meetingID();
    qCInfo(lcApp).noquote() << u"realtime reconnect succeeded meeting=%1 generation=%2 channel=%3"_s.arg(
        meetingID, QString::number(m_realtimeReconnectGeneration),
        which == Channel::audio ? u"audio"_s : u"subtitles"_s);
    if (isReconnectPending()) {
        m_recoveryAwaitsReconnectEnd = true;
        return;
    }
    announceRecoveryIfComplete();
}

void MeetingTransport::announceRecoveryIfComplete()
{
    m_recoveryAwaitsReconnectEnd = false;
    // Recovered only once every failed channel carries messages again.
    if (automaticReconnectAwaitingActivity() || isReconnectPending())
        return;
    if (!m_audioUploadPausedForServerError && !m_delegate.transportForcedFinishMessage())
        raiseReconnectNotice(
            UserNotice{UserNotice::Level::info, u"实时连接已恢复"_s, UserNotice::Presentation::persistent});
}

qint64 MeetingTransport::beginRealtimeReconnect()
{
    if (!m_reopenAudio && !m_reopenSubtitles) {
        m_reopenAudio = true;
        m_reopenSubtitles = true;
    }
    // A channel's failure opens its episode; one still open goes on where its delays stood.
    for (Channel which : {Channel::audio, Channel::subtitles}) {
        if (reopenMark(which) && !episode(which).awaitingActivity)
            episode(which) = ChannelEpisode{true, false, 0};
    }
    if (m_reopenAudio) {
        ++m_uploadGeneration;
        if (m_uploadWorker) {
            m_uploadWorker->cancel();
            m_uploadWorker.reset();
        }
        // Every unconfirmed chunk counts as unsent and goes again after the reconnect.
        m_uploadWindow.reset();
    }
    return ++m_realtimeReconnectGeneration;
}

std::chrono::milliseconds MeetingTransport::nextReconnectRetryDelay() const
{
    static constexpr std::chrono::milliseconds firstAttempt{250};
    static constexpr std::array<std::chrono::milliseconds, 5> delays{
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
        std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
    const bool none = !m_reopenAudio && !m_reopenSubtitles;
    std::optional<std::chrono::milliseconds> shortest;
    for (Channel which : {Channel::audio, Channel::subtitles}) {
        if (!none && !(which == Channel::audio ? m_reopenAudio : m_reopenSubtitles))
            continue;
        const int attempts = episode(which).attempts;
        const std::chrono::milliseconds delay =
            attempts == 0 ? firstAttempt : delays[std::min<std::size_t>(std::size_t(attempts - 1), delays.size() - 1)];
        shortest = std::min(shortest.value_or(delay), delay);
    }
    return *shortest;
}

void MeetingTransport::scheduleRealtimeReconnect(std::shared_ptr<MeetingBackendClient> client, const QString &channel,
                                                 const QString &reason)
{
    const QString meetingID = m_meetingState.meetingID();
    const Channel which = channelNamed(channel);
    ChannelEpisode &failed = episode(which);
    const bool repeated = failed.awaitingActivity;
    // Reopened during its episode and failed again before it carried anything; a second report of
    // the same failure (the audio channel's send and its status loop) is not that.
    const bool failedAgain = repeated && failed.reopened;
    failed.reopened = false;
    if (isReconnectPending()) {
        // Reopened by the reconnect under way, or right after it; sooner when this channel's own
        // delay ends before the attempt that waits.
        reopenMark(which) = true;
        if (!repeated)
            failed = ChannelEpisode{true, false, 0};
        if (failedAgain) {
            m_lastAudioFailure = reason;
            raiseReconnectNotice(UserNotice::persistentError(u"实时连接再次中断："_s + reason));
        }
        if (!m_reconnectDueAt || m_clock.monotonicNow() + nextReconnectRetryDelay() >= *m_reconnectDueAt) {
            qCDebug(lcApp).noquote() << u"realtime reconnect already scheduled meeting=%1 channel=%2"_s.arg(meetingID,
                                                                                                            channel);
            return;
        }
    } else if (repeated
               && (m_meetingState.phase() != MeetingPhase::live || m_delegate.transportForcedFinishMessage())) {
        m_lastAudioFailure = reason;
        raiseReconnectNotice(UserNotice::persistentError(u"实时连接再次中断："_s + reason));
        qCCritical(lcApp).noquote() << u"realtime reconnect suppressed until activity meeting=%1 channel=%2 error=%3"_s
                                           .arg(meetingID, channel, reason);
        // Nothing will reconnect it: what it had in flight can no longer be confirmed, and a drain
        // must not wait for it.
        takeOutFailedChannel(channel);
        return;
    }
    reopenMark(which) = true;
    const qint64 generation = beginRealtimeReconnect();
    if (repeated) {
        // A live meeting keeps its audio: the episode's retries go on where their delays stood.
        m_lastAudioFailure = reason;
        raiseReconnectNotice(UserNotice::persistentError(u"实时连接再次中断："_s + reason));
        qCCritical(lcApp).noquote() << u"realtime reconnect suppressed until activity meeting=%1 channel=%2 error=%3"_s
                                           .arg(meetingID, channel, reason);
    } else {
        raiseReconnectNotice(
            UserNotice{UserNotice::Level::warning, u"实时连接中断，正在重连"_s, UserNotice::Presentation::persistent});
        qCCritical(lcApp).noquote() << u"realtime receive failed meeting=%1 channel=%2 generation=%3 error=%4"_s.arg(
            meetingID, channel, QString::number(generation), reason);
    }
    startRealtimeReconnectTask(std::move(client), generation, nextReconnectRetryDelay());
}

void MeetingTransport::startRealtimeReconnectTask(std::shared_ptr<MeetingBackendClient> client, qint64 generation,
                                                  std::chrono::milliseconds delay)
{
    startTask(Task::reconnect, [this, client = std::move(client), generation, delay](CancelToken token) {
        return runRealtimeReconnect(client, generation, delay, token);
    });
}

QCoro::Task<void> MeetingTransport::runRealtimeReconnect(std::shared_ptr<MeetingBackendClient> client,
                                                         qint64 generation, std::chrono::milliseconds delay,
                                                         CancelToken token)
{
    const CancelToken lifetime = m_lifetime.token();
    for (;;) {
        m_reconnectDueAt = m_clock.monotonicNow() + delay;
        auto waiting = m_clock.sleep(delay, token);
        co_await waiting;
        if (lifetime.isCancelled() || m_realtimeReconnectGeneration != generation)
            co_return;
        m_reconnectDueAt.reset();
        for (Channel which : {Channel::audio, Channel::subtitles}) {
            if (reopenMark(which))
                ++episode(which).attempts;
        }
        const QString meetingID = m_meetingState.meetingID();
        std::optional<QString> failure;
        QString failureForLog;
        try {
            auto reconnecting = reopenFailedChannels(client, meetingID, token);
            co_await reconnecting;
        } catch (const CancelledError &) {
            co_return;
        } catch (const std::exception &error) {
            failure = describeError(error);
            failureForLog = describeErrorForLog(error);
        }
        if (lifetime.isCancelled() || token.isCancelled() || m_realtimeReconnectGeneration != generation)
            co_return;
        const bool paused = m_audioUploadPausedForServerError;
        if (!failure && (m_reopenAudio || m_reopenSubtitles)) {
            // The other channel failed while this one was reopened: it goes next, in this task.
            delay = nextReconnectRetryDelay();
            continue;
        }
        if (!failure) {
            // Reopened, not yet recovered: that is told once the channel carries a message again.
            if (!paused)
                m_lastAudioFailure.reset();
            // Once this task has ended, so that neither sees it running: the worker's start, the
            // oldest unconfirmed chunk first, and the recovery of a channel whose first message
            // came with its handshake.
            QMetaObject::invokeMethod(
                &m_mainThreadContext,
                [this, lifetime, generation, paused] {
                    if (lifetime.isCancelled() || m_realtimeReconnectGeneration != generation)
                        return;
                    if (!paused)
                        startUploadWorkerIfNeeded();
                    if (m_recoveryAwaitsReconnectEnd)
                        announceRecoveryIfComplete();
                },
                Qt::QueuedConnection);
            co_return;
        }
        m_lastAudioFailure = *failure;
        raiseReconnectNotice(UserNotice::persistentError(u"实时重连失败："_s + *failure));
        qCCritical(lcApp).noquote() << u"realtime reconnect failed meeting=%1 generation=%2 error=%3"_s.arg(
            meetingID, QString::number(generation), failureForLog);
        m_delegate.transportReconnectFailed(*failure);
        if (lifetime.isCancelled() || token.isCancelled())
            co_return;
        // Retried while live, unless a forced finish ends the meeting, and while a drain waits, as
        // long as the attempt falls within its deadline; otherwise the drain reports the failure.
        const bool live = m_meetingState.phase() == MeetingPhase::live && !m_delegate.transportForcedFinishMessage();
        const std::chrono::milliseconds next = nextReconnectRetryDelay();
        const bool draining = m_drainDeadline && m_clock.monotonicNow() + next < *m_drainDeadline;
        if (!live && !draining)
            co_return;
        delay = next;
        qCInfo(lcApp).noquote() << u"realtime reconnect retry scheduled meeting=%1 generation=%2 delay_ms=%3"_s.arg(
            meetingID, QString::number(generation), QString::number(delay.count()));
    }
}

QString MeetingTransport::describeSequenceMap(const QMap<QString, qint64> &map)
{
    if (map.isEmpty())
        return u"[:]"_s;
    QStringList entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries << u"\"%1\": %2"_s.arg(it.key(), QString::number(it.value()));
    return u"["_s + entries.join(u", "_s) + u"]"_s;
}

void MeetingTransport::assertCaptureFenceAcknowledged(const QMap<QString, qint64> &captured) const
{
    QMap<QString, qint64> missing;
    for (auto it = captured.cbegin(); it != captured.cend(); ++it) {
        if (it.value() > m_lastAcknowledgedSequences.value(it.key(), 0))
            missing.insert(it.key(), it.value());
    }
    if (missing.isEmpty())
        return;
    throw MeetingTransportError::audioQueueStalled(
        qint64(m_pendingAudio.size()),
        u"采集栅栏未归档 captured="_s + describeSequenceMap(captured) + u" acknowledged="_s
            + describeSequenceMap(m_lastAcknowledgedSequences) + u" missing="_s + describeSequenceMap(missing));
}

void MeetingTransport::takeOutFailedChannel(const QString &channel)
{
    std::unique_ptr<RealtimeChannel> &failed = channel == u"subtitles"_s ? m_subtitleChannel : m_audioChannel;
    if (!failed)
        return;
    failed->close(QWebSocketProtocol::CloseCodeGoingAway);
    // Its loop may still read it: it is destroyed with the next teardown or reconnect.
    m_retiredChannels.push_back(std::move(failed));
    if (&failed == &m_audioChannel)
        m_uploadWindow.reset();
}

QCoro::Task<void> MeetingTransport::waitForAudioAcknowledgements(CancelToken token, std::chrono::milliseconds limit)
{
    const CancelToken lifetime = m_lifetime.token();
    for (const AudioChunk &chunk : m_inbox.drain())
        enqueueAudio(chunk);
    startUploadWorkerIfNeeded();
    const Clock::MonotonicTime deadline = m_clock.monotonicNow() + limit;
    // Failed reconnects are retried while it waits (see runRealtimeReconnect).
    m_drainDeadline = deadline;
    struct DrainEnds {
        MeetingTransport *transport;
        CancelToken lifetime;
        ~DrainEnds()
        {
            if (!lifetime.isCancelled())
                transport->m_drainDeadline.reset();
        }
    } drainEnds{this, lifetime};
    for (;;) {
        if (m_pendingAudio.empty()) {
            assertCaptureFenceAcknowledged(m_capturedAudioFence.sequences());
            co_return;
        }
        // Stalled only when nothing is in flight either: an outstanding chunk may still be
        // acknowledged on a channel that lives.
        const bool inFlight = m_uploadWindow.inFlightCount() > 0 && m_audioChannel != nullptr;
        if (!isReconnectPending() && !isTaskRunning(Task::uploadWorker) && !inFlight && m_lastAudioFailure)
            throw MeetingTransportError::audioQueueStalled(qint64(m_pendingAudio.size()), *m_lastAudioFailure);
        if (m_clock.monotonicNow() >= deadline)
            throw MeetingTransportError::audioQueueStalled(qint64(m_pendingAudio.size()),
                                                           m_lastAudioFailure.value_or(u"等待服务端归档确认超时"_s));
        startUploadWorkerIfNeeded();
        auto sleeping = m_clock.sleep(drainPollPeriod, token);
        co_await sleeping;
        if (lifetime.isCancelled())
            throw CancelledError();
    }
}

} // namespace tavik
