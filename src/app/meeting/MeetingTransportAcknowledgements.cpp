// The audio channel's status messages: acknowledgements that free the window and the queue, the
// server's errors that pause the upload, and the delay episodes measured from capture to archive.
#include "app/meeting/MeetingTransport.h"

#include "app/meeting/MeetingTransportDelegate.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

// An absent value is logged as -1, so each field of a log line keeps its place and a missing
// number stands apart from a measured 0.
QString optionalNumber(std::optional<qint64> value)
{
    return QString::number(value.value_or(-1));
}

} // namespace

// Needs the channel to be in m_audioChannel already: without one no loop starts, and nothing here
// tries again later. That is why the opening and reopening code stores the new channel first and
// calls this afterwards.
void MeetingTransport::listenForAudioStatus()
{
    if (!m_audioChannel)
        return;
    startTask(Task::audioStatusLoop, [this](CancelToken token) { return runAudioStatusLoop(token); });
}

// Reads one message at a time and applies it before asking for the next, so acknowledgements take
// effect in arrival order. The first receive failure ends the loop after a single report;
// reopening is left to the owner, and a reopened channel gets a new loop.
QCoro::Task<void> MeetingTransport::runAudioStatusLoop(CancelToken token)
{
    // Held in the coroutine itself because the transport may be destroyed during the await; after
    // it, this token must be tested before any member is read.
    const CancelToken lifetime = m_lifetime.token();
    // The channel this loop reads; a replaced channel ends it.
    RealtimeChannel *const channel = m_audioChannel.get();
    // Compared by address only. Taking a failed channel out leaves m_audioChannel null, which ends
    // the loop just as a replacement does.
    while (!token.isCancelled() && m_audioChannel.get() == channel) {
        AudioStatusMessage message;
        // Carried out of the catch so that the check after it covers a received message and a
        // failure alike, before either is acted on.
        std::optional<QString> failure;
        QString failureForLog;
        try {
            auto receiving = channel->receiveAudioStatus();
            message = co_await receiving;
        } catch (const std::exception &error) {
            failure = describeError(error);
            failureForLog = describeErrorForLog(error);
        }
        // A channel taken out or replaced meanwhile fails as it closes: no failure of the meeting.
        if (lifetime.isCancelled() || token.isCancelled() || m_audioChannel.get() != channel)
            co_return;
        if (failure) {
            qCCritical(lcApp).noquote() << u"audio status receive failed meeting=%1 error=%2"_s.arg(
                m_meetingState.meetingID(), failureForLog);
            m_delegate.transportChannelFailed(u"audio-status"_s, *failure);
            co_return;
        }
        // Runs without suspending, and the delegate may not destroy the transport from within a
        // report, so the loop condition can read members again.
        handleAudioStatus(message);
    }
}

void MeetingTransport::handleAudioStatus(const AudioStatusMessage &message)
{
    // Done before the type is examined: a message of any type, even an error, shows that the
    // channel carries data again and closes its reconnect episode.
    noteChannelActivity(Channel::audio);
    const QString meeting = message.meeting_id.value_or(m_meetingState.meetingID());
    // The fallbacks for source and seq serve the log alone; the decisions below test the optional
    // fields themselves.
    const QString source = message.source.value_or(u"unknown"_s);
    const QString seq = optionalNumber(message.seq);
    const QString type = message.type.value_or(QString());

    if (type == u"archived") {
        // Sequence numbers count per source, so neither field identifies a chunk without the
        // other. An incomplete acknowledgement confirms nothing and the chunk stays queued.
        if (message.source && message.seq) {
            acknowledgeAudio(*message.source, *message.seq, message.server_receive_to_ack_ms);
        } else {
            const QString text = u"服务端 archived 状态缺少 source 或 seq"_s;
            // Kept as the reason a drain reports if it later stalls or times out.
            m_lastAudioFailure = text;
            m_delegate.transportNotice(UserNotice::persistentError(text));
            qCCritical(lcApp).noquote() << u"invalid audio archive acknowledgement meeting=%1"_s.arg(
                m_meetingState.meetingID());
        }
    } else if (type == u"error") {
        const QString detail = message.message.value_or(u"服务端音频处理失败"_s);
        // Judged by the highest confirmed number of the source: with 7 confirmed, an error for 5
        // counts as archived and leaves the upload running, while one for 8 pauses it. An error
        // that lacks source or seq always pauses.
        const bool archived = message.source && message.seq
            && m_lastAcknowledgedSequences.value(*message.source, 0) >= *message.seq;
        if (!archived) {
            ++m_uploadGeneration;
            // The worker may still wait for its send; it ends there, seeing the new generation.
            m_uploadWorker.reset();
            // While this is set, a finished reconnect neither restarts the worker nor clears the
            // failure text, and no recovery is announced.
            m_audioUploadPausedForServerError = true;
            // A named chunk alone returns to unsent. Without a name the failed chunk is unknown,
            // so the whole window is emptied.
            if (message.source && message.seq)
                m_uploadWindow.markUnsent(AudioUploadKey(*message.source, *message.seq));
            else
                m_uploadWindow.reset();
            m_lastAudioFailure = detail;
        }
        m_delegate.transportNotice(UserNotice::persistentError(u"音频处理失败："_s + detail));
        qCCritical(lcApp).noquote() << u"audio server error meeting=%1 source=%2 seq=%3 archived=%4 error=%5"_s.arg(
            meeting, source, seq, boolText(archived), detail);
    } else if (type == u"deferred") {
        // Kept for a later pass; only "archived" confirms the chunk.
        qCInfo(lcApp).noquote() << u"audio deferred for review meeting=%1 source=%2 seq=%3"_s.arg(meeting, source, seq);
    } else if (type == u"skip") {
        qCDebug(lcApp).noquote() << u"audio skipped meeting=%1 message=%2"_s.arg(meeting,
                                                                                 message.message.value_or(QString()));
    } else {
        qCDebug(lcApp).noquote() << u"audio status received type=%1 meeting=%2"_s.arg(
            message.type.value_or(u"segment"_s), meeting);
    }
    m_delegate.transportAcknowledged(message);
}

// Confirms one chunk in a fixed order: prove it was sent, remove it from the queue, raise the
// confirmed number, measure the delays, then let the worker fill the freed place.
void MeetingTransport::acknowledgeAudio(const QString &source, qint64 seq, std::optional<qint64> serverReceiveToAckMs)
{
    const QString meetingID = m_meetingState.meetingID();
    const AudioUploadKey key(source, seq);
    std::optional<qint64> sentAtMs = m_uploadWindow.markAcknowledged(key);
    // A chunk sent before the window was emptied (a reconnect's wait, a server error) still counts:
    // the backend has it, and sending it again would only make a duplicate.
    if (const auto sent = m_lastSentAtMs.constFind(key); sent != m_lastSentAtMs.cend()) {
        // The window's own send time wins. The entry is erased in either case, so this map cannot
        // vouch for a second acknowledgement of the same chunk.
        if (!sentAtMs)
            sentAtMs = *sent;
        m_lastSentAtMs.erase(sent);
    }
    // Only a chunk that was sent can be confirmed: an acknowledgement of one never sent (or
    // confirmed already) must not raise the confirmed numbers the finish relies on.
    if (!sentAtMs) {
        qCInfo(lcApp).noquote()
            << u"ignored archive acknowledgement not in flight meeting=%1 source=%2 seq=%3 in_flight=%4 pending=%5"_s
                   .arg(meetingID, source, number(seq), number(m_uploadWindow.inFlightCount()),
                        number(qint64(m_pendingAudio.size())));
        return;
    }
    const qint64 nowMs = m_clock.wallNowMs();

    const auto found = std::find_if(m_pendingAudio.begin(), m_pendingAudio.end(), [&](const AudioChunk &chunk) {
        return chunk.seq == seq && chunk.source == source;
    });
    // Stays empty when the chunk has already left the queue; its capture time is then unknown and
    // the delay tracker is not fed.
    std::optional<qint64> captureToAckMs;
    if (found == m_pendingAudio.end()) {
        qCDebug(lcApp).noquote() << u"duplicate archive acknowledgement meeting=%1 source=%2 seq=%3"_s.arg(
            meetingID, source, number(seq));
    } else {
        // Captured at 1000 and confirmed at 4500 gives 3500 ms. Wall time can be set back, hence
        // the floor of 0. Read before the erase, which invalidates the iterator.
        captureToAckMs = std::max<qint64>(0, nowMs - found->capturedAtMs);
        m_pendingAudio.erase(found);
        // Rearms the warning only below the threshold, so a long backlog is logged once per climb.
        if (qint64(m_pendingAudio.size()) < backlogWarningThreshold(m_audioChunkDurationMs))
            m_audioBacklogWarningLogged = false;
    }

    // Keeps the highest number, not the latest: 5 followed by a late 4 stays 5. The finish
    // compares its capture fence with these values.
    auto acknowledged = m_lastAcknowledgedSequences.find(source);
    if (acknowledged == m_lastAcknowledgedSequences.end())
        m_lastAcknowledgedSequences.insert(source, std::max<qint64>(0, seq));
    else
        *acknowledged = std::max(*acknowledged, seq);
    // With nothing left to confirm the failure is over; left in place, it could make a later drain
    // give up at once.
    if (m_pendingAudio.empty())
        m_lastAudioFailure.reset();

    const qint64 sendToAckMs = std::max<qint64>(0, nowMs - *sentAtMs);
    // Both counts are taken after the removal, so they leave out the chunk just confirmed.
    const qint64 inFlight = m_uploadWindow.inFlightCount();
    const qint64 pending = qint64(m_pendingAudio.size());
    if (!captureToAckMs) {
        qCDebug(lcApp).noquote()
            << u"audio archived without pending capture meeting=%1 source=%2 seq=%3 send_to_ack_ms=%4 server_receive_to_ack_ms=%5 in_flight=%6 pending=%7"_s
                   .arg(meetingID, source, number(seq), number(sendToAckMs), optionalNumber(serverReceiveToAckMs),
                        number(inFlight), number(pending));
        // The acknowledgement may still have freed a place in the window, so the worker is started
        // on this early exit too.
        startUploadWorkerIfNeeded();
        return;
    }

    // The cases for started, sampled and recovered dereference the snapshot unchecked, so the
    // tracker must supply one with each of those kinds.
    const AudioDelayTransition transition = m_audioDelayTracker.observe(nowMs, *captureToAckMs, sendToAckMs, pending,
                                                                        inFlight, m_uploadWindow.maxInFlight());
    switch (transition.kind) {
    case AudioDelayTransition::Kind::started:
        // Catching up is news only while the captions are watched: once the meeting is ending, the
        // drain's progress is what the user waits for.
        if (m_meetingState.phase() == MeetingPhase::live)
            m_delegate.transportDelayEpisodeStarted(m_lastAudioFailure);
        logAudioDelayEpisode(u"started"_s, *transition.snapshot, source, seq, *captureToAckMs, sendToAckMs,
                             serverReceiveToAckMs);
        break;
    case AudioDelayTransition::Kind::sampled:
        logAudioDelayEpisode(u"continuing"_s, *transition.snapshot, source, seq, *captureToAckMs, sendToAckMs,
                             serverReceiveToAckMs);
        break;
    // Reported in every phase, unlike the start, so the owner can hear of a recovery whose start
    // it was never told.
    case AudioDelayTransition::Kind::recovered: {
        const AudioDelayEpisodeSnapshot &episode = *transition.snapshot;
        qCInfo(lcApp).noquote()
            << u"audio delay episode recovered meeting=%1 duration_ms=%2 acknowledgements=%3 delayed_acknowledgements=%4 peak_capture_to_ack_ms=%5 peak_send_to_ack_ms=%6 peak_in_flight=%7 peak_pending=%8"_s
                   .arg(meetingID, number(episode.durationMs), number(episode.acknowledgementCount),
                        number(episode.delayedAcknowledgementCount), number(episode.peakCaptureToAckMs),
                        optionalNumber(episode.peakSendToAckMs), number(episode.peakInFlightCount),
                        number(episode.peakPendingCount));
        m_delegate.transportDelayEpisodeRecovered();
        break;
    }
    case AudioDelayTransition::Kind::none:
        qCDebug(lcApp).noquote()
            << u"audio archived meeting=%1 source=%2 seq=%3 capture_to_ack_ms=%4 send_to_ack_ms=%5 server_receive_to_ack_ms=%6 in_flight=%7 pending=%8"_s
                   .arg(meetingID, source, number(seq), number(*captureToAckMs), number(sendToAckMs),
                        optionalNumber(serverReceiveToAckMs), number(inFlight), number(pending));
        break;
    }
    startUploadWorkerIfNeeded();
}

void MeetingTransport::logAudioDelayEpisode(const QString &phase, const AudioDelayEpisodeSnapshot &episode,
                                            const QString &source, qint64 seq, qint64 captureToAckMs,
                                            std::optional<qint64> sendToAckMs,
                                            std::optional<qint64> serverReceiveToAckMs)
{
    // Time spent outside the server: 900 ms from send to acknowledgement with 650 ms in the server
    // leaves 250. A larger server figure gives 0, and -1 means one of the two is missing.
    const qint64 outsideServerMs =
        sendToAckMs && serverReceiveToAckMs ? std::max<qint64>(0, *sendToAckMs - *serverReceiveToAckMs) : -1;
    // The two halves are filled separately and each numbers its markers from %1, so moving a field
    // between them means renumbering both.
    qCCritical(lcApp).noquote()
        << u"audio delay episode %1 meeting=%2 duration_ms=%3 acknowledgements=%4 delayed_acknowledgements=%5 source=%6 seq=%7 capture_to_ack_ms=%8 send_to_ack_ms=%9 "_s
                .arg(phase, m_meetingState.meetingID(), number(episode.durationMs),
                     number(episode.acknowledgementCount), number(episode.delayedAcknowledgementCount), source,
                     number(seq), number(captureToAckMs), optionalNumber(sendToAckMs))
            + u"server_receive_to_ack_ms=%1 outside_server_ms=%2 in_flight=%3 pending=%4 peak_capture_to_ack_ms=%5 peak_send_to_ack_ms=%6 peak_in_flight=%7 peak_pending=%8"_s
                  .arg(optionalNumber(serverReceiveToAckMs), number(outsideServerMs),
                       number(m_uploadWindow.inFlightCount()), number(qint64(m_pendingAudio.size())),
                       number(episode.peakCaptureToAckMs), optionalNumber(episode.peakSendToAckMs),
                       number(episode.peakInFlightCount), number(episode.peakPendingCount));
}

} // namespace tavik
