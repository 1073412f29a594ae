#pragma once

#include "app/meeting/RealtimeChannel.h"
#include "core/async/StoredTask.h"
#include "core/audio/AudioChunk.h"
#include "core/audio/AudioChunkInbox.h"
#include "core/session/MeetingState.h"
#include "core/session/UserNotice.h"
#include "core/upload/AudioCaptureFence.h"
#include "core/upload/AudioDelayEpisodeTracker.h"
#include "core/upload/AudioUploadWindow.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tavik {

class MeetingBackendClient;
class MeetingTransportDelegate;

// A meeting's audio path to the backend and its realtime channels: the inbox the capture threads
// fill, the upload queue and window, the acknowledgements and the capture fence, both channels
// with their receive loops, the upload worker, the reconnect task and their generations. It owns
// no phase or notice: it reads them from its delegate and reports to it, and the view-model that
// owns it decides. Main thread, except the inbox, which the capture threads append to.
//
// The upload (enqueue, worker, backlog) is in MeetingTransportUpload.cpp, the acknowledgements and
// delay episodes in MeetingTransportAcknowledgements.cpp.
class MeetingTransport {
public:
    static constexpr qint64 defaultMaxInFlight = 4;

    // The four background tasks of a meeting, in the order the teardown joins them.
    enum class Task { uploadWorker, reconnect, audioStatusLoop, subtitleLoop };
    // The two realtime channels, each with its own failure episode.
    enum class Channel { audio, subtitles };

    // `delegate`, `meetingState` (the meeting being uploaded, its identifier empty when there is
    // none) and `clock` must outlive the transport.
    MeetingTransport(MeetingTransportDelegate &delegate, const MeetingState &meetingState, Clock &clock);
    ~MeetingTransport();
    MeetingTransport(const MeetingTransport &) = delete;
    MeetingTransport &operator=(const MeetingTransport &) = delete;

    // --- intake: the capture threads' inbox ---
    // Any thread: true when the chunk was taken.
    bool offer(const AudioChunk &chunk) { return m_inbox.append(chunk); }
    AudioChunkInbox &inbox() { return m_inbox; }
    // No further chunk is queued: the upload is disabled and the inbox refuses chunks.
    void closeIntake();

    // --- channels and tasks ---
    // Takes the open channels of a meeting; any previous ones are closed with 1001 first.
    void adoptChannels(std::unique_ptr<RealtimeChannel> audio, std::unique_ptr<RealtimeChannel> subtitle);
    bool hasAudioChannel() const { return m_audioChannel != nullptr; }
    bool hasSubtitleChannel() const { return m_subtitleChannel != nullptr; }
    // Starts `body` as the task of `which`, replacing (cancelling, not awaiting) a running one.
    void startTask(Task which, StoredTask::Body body);
    bool isTaskRunning(Task which) const;

    // Raises both generations, cancels the four tasks, closes both channels with 1001 (going
    // away), joins the tasks in declaration order of Task and resets the window. With
    // `clearPendingAudio` it also forgets the queued audio, the acknowledgements, the capture
    // fence, the last failure and what waits in the inbox (its state stays). Never fails.
    QCoro::Task<void> closeRealtimeConnections(bool clearPendingAudio);

    // Empties what belongs to one meeting: queue, window, acknowledgements, fence, failure, the
    // pause and backlog flags, the delay episode, the reconnect re-arm, and the inbox (closed).
    void resetForNewMeeting();

    // --- state, read by the view-model and the tests ---
    qint64 uploadGeneration() const { return m_uploadGeneration; }
    qint64 realtimeReconnectGeneration() const { return m_realtimeReconnectGeneration; }
    const std::deque<AudioChunk> &pendingAudio() const { return m_pendingAudio; }
    const AudioUploadWindow &uploadWindow() const { return m_uploadWindow; }
    const QMap<QString, qint64> &lastAcknowledgedSequences() const { return m_lastAcknowledgedSequences; }
    const AudioCaptureFence &capturedAudioFence() const { return m_capturedAudioFence; }
    const std::optional<QString> &lastAudioFailure() const { return m_lastAudioFailure; }
    bool audioUploadEnabled() const { return m_audioUploadEnabled; }
    void setAudioUploadEnabled(bool enabled) { m_audioUploadEnabled = enabled; }
    bool audioUploadPausedForServerError() const { return m_audioUploadPausedForServerError; }
    // A channel failed and has not carried a message since (its failure episode lasts).
    bool channelAwaitsActivity(Channel which) const { return episode(which).awaitingActivity; }
    bool automaticReconnectAwaitingActivity() const
    {
        return channelAwaitsActivity(Channel::audio) || channelAwaitsActivity(Channel::subtitles);
    }
    bool audioDelayEpisodeActive() const { return m_audioDelayTracker.isActive(); }

    // --- the subtitle channel (MeetingTransportSubtitles.cpp) ---
    // Starts the receive loop on the subtitle channel, if there is one: every message but a
    // heartbeat ends the channel's failure episode and goes to the delegate; an undecodable message
    // is logged and skipped; a failure of the channel ends the loop and is reported as channel
    // "subtitles". `meetingID` names the meeting in its log lines.
    void listenForSubtitles(QString meetingID);

    static const char *taskName(Task which);

    // --- the realtime channels and their reconnection (MeetingTransportRealtime.cpp) ---
    // Takes `openedAudio` or opens the audio channel, then opens the subtitle channel of
    // `meetingID` (a failure there closes the audio channel going away and is passed on), adopts
    // both and starts both receive loops.
    QCoro::Task<void> openRealtimeConnections(std::shared_ptr<MeetingBackendClient> client, QString meetingID,
                                              std::unique_ptr<RealtimeChannel> openedAudio, CancelToken token = {});
    // Cancels both loops, closes both channels going away, waits for the loops, empties the window
    // and opens both channels again. Throws CancelledError when `token` trips before the reopening.
    QCoro::Task<void> reconnectRealtimeSockets(std::shared_ptr<MeetingBackendClient> client, QString meetingID,
                                               CancelToken token = {});
    // Reopens only the channels that failed since the last reopening, each as the reconnect above
    // does; the other keeps running. The audio channel's reopening stops the upload worker and
    // empties the window first. A channel that opened is taken even when the next one fails.
    QCoro::Task<void> reopenFailedChannels(std::shared_ptr<MeetingBackendClient> client, QString meetingID,
                                           CancelToken token = {});
    // Whether a reconnect still has to reopen the audio channel / the subtitle channel.
    bool audioReopenPending() const { return m_reopenAudio; }
    bool subtitleReopenPending() const { return m_reopenSubtitles; }
    // Starts a reconnect attempt: each channel to be reopened (both when none is marked) awaits
    // activity, and when the audio channel is among them the upload worker stops and the window
    // empties. Returns the new reconnect generation.
    qint64 beginRealtimeReconnect();
    // The wait before the next attempt of the channels to be reopened, the shortest of theirs: a
    // channel's first attempt in its failure episode comes after 250 ms, the next ones 0.5, 1, 2,
    // 4, 8 s after the one before, then every 8 s. Only the channel's own traffic ends its episode.
    std::chrono::milliseconds nextReconnectRetryDelay() const;
    bool isReconnectPending() const { return isTaskRunning(Task::reconnect); }
    // A channel of a meeting that goes on failed; the owner has already decided by its phase that
    // the channels are wanted. The first failure of the channel's episode reopens it alone (and
    // any other that fails before the reopening) through `client` after 250 ms and says so; a
    // further failure while the episode lasts is told and, while live, retried on the episode's
    // delays; otherwise the failed channel is taken out. A failed reconnect is told and retried on
    // those delays until it succeeds, while live and not finishing early, or while a drain waits
    // and the attempt falls within its deadline. The recovery is told once every failed channel
    // has carried a message again, not at its handshake; a notice that repeats is not raised again.
    void scheduleRealtimeReconnect(std::shared_ptr<MeetingBackendClient> client, const QString &channel,
                                   const QString &reason);
    void setLastAudioFailure(std::optional<QString> failure) { m_lastAudioFailure = std::move(failure); }
    // A review retry starts a fresh upload episode: no failure, no pause, the automatic reconnect
    // re-armed and nothing in flight.
    void clearAudioFailureState()
    {
        m_lastAudioFailure.reset();
        m_audioUploadPausedForServerError = false;
        resetEpisodes();
        if (m_uploadWindow.inFlightCount() > 0)
            m_uploadWindow.reset();
    }
    // Puts back the fence a clearing teardown forgot: a failed discard keeps it, so that a later
    // finish cannot call the thrown-away audio archived.
    void restoreCapturedAudioFence(AudioCaptureFence fence) { m_capturedAudioFence = std::move(fence); }

    // --- the drain before finalization (MeetingTransportRealtime.cpp) ---
    static constexpr std::chrono::milliseconds drainPollPeriod{50};
    static constexpr std::chrono::milliseconds drainDeadline{20000};
    // Queues what the inbox holds, keeps the upload going and returns once the queue is empty and
    // the capture fence is acknowledged. Throws MeetingTransportError::audioQueueStalled when
    // nothing can make progress any more or after `limit`, CancelledError when `token` trips. While
    // it waits, a refused reconnect is retried within its deadline.
    QCoro::Task<void> waitForAudioAcknowledgements(CancelToken token = {},
                                                   std::chrono::milliseconds limit = drainDeadline);
    // Throws MeetingTransportError::audioQueueStalled when a source's last captured chunk in
    // `captured` is not acknowledged.
    void assertCaptureFenceAcknowledged(const QMap<QString, qint64> &captured) const;
    // ["mic": 3, "system": 2]; an empty map as [:].
    static QString describeSequenceMap(const QMap<QString, qint64> &map);

    // --- the audio upload (MeetingTransportUpload.cpp) ---
    // Backlog limits for a chunk duration: 48 s of audio (at least 48 chunks) and 5 minutes (at
    // least 300 chunks).
    static qint64 backlogWarningThreshold(qint64 chunkDurationMs);
    static qint64 backlogHardLimit(qint64 chunkDurationMs);
    // Any thread: one queued hop to the main thread that drains the inbox into the queue. A hop
    // that finds the inbox empty does nothing; none runs after the transport is gone.
    void scheduleInboxDrain();
    void drainInbox();
    // Queues one captured chunk for upload.
    void enqueueAudio(const AudioChunk &chunk);
    // Sizes the window for the meeting's chunk duration (queue and window empty).
    void configureAudioUploadProtocol(qint64 chunkDurationMs);
    qint64 audioChunkDurationMs() const { return m_audioChunkDurationMs; }
    void startUploadWorkerIfNeeded();
    // Reacts once to the backlog's hard limit: the inbox stops taking chunks, the meeting ends.
    void scheduleFinishForAudioBacklog();
    bool audioBacklogStopScheduled() const { return m_audioBacklogStopScheduled; }
    bool audioBacklogWarningLogged() const { return m_audioBacklogWarningLogged; }

    // --- acknowledgements and delay episodes (MeetingTransportAcknowledgements.cpp) ---
    // Starts the receive loop of the audio channel; nothing without one.
    void listenForAudioStatus();
    void handleAudioStatus(const AudioStatusMessage &message);
    void acknowledgeAudio(const QString &source, qint64 seq, std::optional<qint64> serverReceiveToAckMs);
    const AudioDelayEpisodeTracker &audioDelayTracker() const { return m_audioDelayTracker; }

private:
    // One channel's failure episode.
    struct ChannelEpisode {
        // It failed and has not carried a message since.
        bool awaitingActivity = false;
        // Reopened during the episode: its next message tells that the connection is back.
        bool reopened = false;
        // Reopening attempts made during the episode, successful or not.
        int attempts = 0;
    };
    static Channel channelNamed(const QString &channel);
    ChannelEpisode &episode(Channel which) { return which == Channel::audio ? m_audioEpisode : m_subtitleEpisode; }
    const ChannelEpisode &episode(Channel which) const
    {
        return which == Channel::audio ? m_audioEpisode : m_subtitleEpisode;
    }
    bool &reopenMark(Channel which) { return which == Channel::audio ? m_reopenAudio : m_reopenSubtitles; }
    void resetEpisodes();
    // A message other than a heartbeat came on the channel: its episode ends, and once no channel
    // is failed any more the recovery is told.
    void noteChannelActivity(Channel which);
    // Tells the recovery once no channel is failed and no reconnect runs.
    void announceRecoveryIfComplete();
    // Raises a notice of the reconnect unless the user sees it already.
    void raiseReconnectNotice(const UserNotice &notice);

    std::unique_ptr<StoredTask> &slot(Task which);
    const std::unique_ptr<StoredTask> &slot(Task which) const;
    // Takes both channels out, closed going away; the caller destroys them once their loops ended.
    std::pair<std::unique_ptr<RealtimeChannel>, std::unique_ptr<RealtimeChannel>> takeChannelsClosed();
    // Closes the channel named by a failure report ("subtitles", or the audio channel's) for good.
    void takeOutFailedChannel(const QString &channel);
    QCoro::Task<void> receiveSubtitles(RealtimeChannel &channel, QString meetingID, CancelToken token);
    void startRealtimeReconnectTask(std::shared_ptr<MeetingBackendClient> client, qint64 generation,
                                    std::chrono::milliseconds delay);
    QCoro::Task<void> runRealtimeReconnect(std::shared_ptr<MeetingBackendClient> client, qint64 generation,
                                           std::chrono::milliseconds delay, CancelToken token);

    QCoro::Task<void> runUploadWorker(qint64 generation, CancelToken token);
    QCoro::Task<void> runAudioStatusLoop(CancelToken token);
    // The oldest queued chunk that is not in flight, if any.
    const AudioChunk *nextUnsentChunk() const;
    void prepareNextUnsentChunk();
    void recordInFence(const AudioChunk &chunk);
    void logAudioDelayEpisode(const QString &phase, const AudioDelayEpisodeSnapshot &episode, const QString &source,
                              qint64 seq, qint64 captureToAckMs, std::optional<qint64> sendToAckMs,
                              std::optional<qint64> serverReceiveToAckMs);

    MeetingTransportDelegate &m_delegate;
    const MeetingState &m_meetingState;
    Clock &m_clock;

    AudioChunkInbox m_inbox;
    std::deque<AudioChunk> m_pendingAudio;
    AudioUploadWindow m_uploadWindow{defaultMaxInFlight};
    // Every queued chunk sent at least once, with its last send time; unlike the window, it outlives
    // a reconnect, so that a late acknowledgement still confirms its chunk.
    QHash<AudioUploadKey, qint64> m_lastSentAtMs;
    QMap<QString, qint64> m_lastAcknowledgedSequences;
    AudioCaptureFence m_capturedAudioFence;
    AudioDelayEpisodeTracker m_audioDelayTracker;

    std::unique_ptr<RealtimeChannel> m_audioChannel;
    std::unique_ptr<RealtimeChannel> m_subtitleChannel;
    // Channels taken out after a failure nothing reconnects, kept until their loops have ended.
    std::vector<std::unique_ptr<RealtimeChannel>> m_retiredChannels;
    // Optional handles, taken out by the teardown before it waits.
    std::unique_ptr<StoredTask> m_uploadWorker;
    std::unique_ptr<StoredTask> m_realtimeReconnectTask;
    std::unique_ptr<StoredTask> m_audioStatusLoop;
    std::unique_ptr<StoredTask> m_subtitleLoop;

    // Raised by every teardown: work of an older generation ends at its next check.
    qint64 m_uploadGeneration = 0;
    qint64 m_realtimeReconnectGeneration = 0;

    bool m_audioUploadEnabled = false;
    bool m_audioUploadPausedForServerError = false;
    bool m_audioBacklogStopScheduled = false;
    bool m_audioBacklogWarningLogged = false;
    ChannelEpisode m_audioEpisode;
    ChannelEpisode m_subtitleEpisode;
    // The channels that failed and wait for the reconnect to reopen them.
    bool m_reopenAudio = false;
    bool m_reopenSubtitles = false;
    // While the reconnect task waits: when its attempt is due.
    std::optional<Clock::MonotonicTime> m_reconnectDueAt;
    // A reopened channel carried a message before its reconnect task ended (one already waiting
    // at the handshake): the recovery is told when the task ends.
    bool m_recoveryAwaitsReconnectEnd = false;
    std::optional<QString> m_lastAudioFailure;
    // While a drain waits: its deadline, within which failed reconnects are retried.
    std::optional<Clock::MonotonicTime> m_drainDeadline;
    qint64 m_audioChunkDurationMs = 1000;
    // Receives the capture threads' hops; destroyed with the transport, which drops hops in flight.
    QObject m_mainThreadContext;
    // Tripped by the destructor: a task or teardown still waiting then ends without touching it.
    CancelSource m_lifetime;
};

} // namespace tavik
