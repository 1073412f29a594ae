/*
 * Holds the lifecycle part of a meeting's upload: it stores the background tasks and the two
 * channels, and tears them down or empties them between meetings. Tasks are reached through
 * slot(), which maps a Task value to its owning handle, so starting, querying and cancelling share
 * one path. Closing the realtime connections suspends while tasks end, and the transport may be
 * destroyed meanwhile; the lifetime token tells the resumed coroutine whether members still exist.
 * Resetting for a new meeting neither stops tasks nor closes channels, so that teardown has to
 * come first.
 */
#include "app/meeting/MeetingTransport.h"

#include "app/meeting/MeetingTransportDelegate.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"

#include <array>

using namespace Qt::StringLiterals;

namespace tavik {

MeetingTransport::MeetingTransport(MeetingTransportDelegate &delegate, const MeetingState &meetingState, Clock &clock)
    : m_delegate(delegate), m_meetingState(meetingState), m_clock(clock)
{
}

// The tasks hold the transport by its fields; cancelling them here lets each end at its next
// check instead of resuming into freed state.
MeetingTransport::~MeetingTransport()
{
    // Tripped before the members go, so a teardown suspended in a join returns without touching
    // them.
    m_lifetime.cancel();
    for (Task which : {Task::uploadWorker, Task::reconnect, Task::audioStatusLoop, Task::subtitleLoop}) {
        if (slot(which))
            slot(which)->cancel();
    }
    m_inbox.close();
}

const char *MeetingTransport::taskName(Task which)
{
    switch (which) {
    case Task::uploadWorker:
        return "upload_worker";
    case Task::reconnect:
        return "reconnect";
    case Task::audioStatusLoop:
        return "audio_status_loop";
    case Task::subtitleLoop:
        return "subtitle_loop";
    }
    Q_UNREACHABLE();
    return "";
}

std::unique_ptr<StoredTask> &MeetingTransport::slot(Task which)
{
    switch (which) {
    case Task::uploadWorker:
        return m_uploadWorker;
    case Task::reconnect:
        return m_realtimeReconnectTask;
    case Task::audioStatusLoop:
        return m_audioStatusLoop;
    case Task::subtitleLoop:
        return m_subtitleLoop;
    }
    Q_UNREACHABLE();
    return m_uploadWorker;
}

// Reuses the mapping above; the const reference keeps callers from replacing the handle.
const std::unique_ptr<StoredTask> &MeetingTransport::slot(Task which) const
{
    return const_cast<MeetingTransport *>(this)->slot(which);
}

// Chunks already in the upload queue stay there and can still be sent.
void MeetingTransport::closeIntake()
{
    m_audioUploadEnabled = false;
    m_inbox.close();
}

void MeetingTransport::adoptChannels(std::unique_ptr<RealtimeChannel> audio, std::unique_ptr<RealtimeChannel> subtitle)
{
    for (std::unique_ptr<RealtimeChannel> *channel : {&m_audioChannel, &m_subtitleChannel}) {
        if (*channel)
            (*channel)->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
    m_audioChannel = std::move(audio);
    m_subtitleChannel = std::move(subtitle);
}

void MeetingTransport::startTask(Task which, StoredTask::Body body)
{
    std::unique_ptr<StoredTask> &task = slot(which);
    // The slot is empty before the first start and again after a teardown moved its handle out.
    if (!task)
        task = std::make_unique<StoredTask>();
    task->start(std::move(body));
}

bool MeetingTransport::isTaskRunning(Task which) const
{
    return slot(which) && slot(which)->isRunning();
}

QCoro::Task<void> MeetingTransport::closeRealtimeConnections(bool clearPendingAudio)
{
    ++m_uploadGeneration;
    ++m_realtimeReconnectGeneration;
    // Copied before the first wait, so every log line names this teardown even if another raises
    // the counter meanwhile.
    const qint64 generation = m_uploadGeneration;
    const CancelToken lifetime = m_lifetime.token();

    // Taken out first, so that nothing else can await or replace them while this waits.
    constexpr std::array order{Task::uploadWorker, Task::reconnect, Task::audioStatusLoop, Task::subtitleLoop};
    std::array<std::unique_ptr<StoredTask>, order.size()> taken;
    for (std::size_t i = 0; i < order.size(); ++i)
        taken[i] = std::move(slot(order[i]));
    // All are cancelled before any is awaited, so they wind down together rather than one after
    // another.
    for (const std::unique_ptr<StoredTask> &task : taken) {
        if (task)
            task->cancel();
    }

    // Closed now, destroyed only after the loops that read them have ended.
    const auto channels = takeChannelsClosed();

    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!taken[i])
            continue;
        auto joining = taken[i]->wait();
        co_await joining;
        // A tripped token means the transport is gone; from here only locals of this coroutine may
        // be used.
        if (lifetime.isCancelled())
            co_return;
        qCDebug(lcApp).noquote() << u"realtime task joined task=%1 generation=%2"_s.arg(
            QLatin1StringView(taskName(order[i])), QString::number(generation));
    }

    m_retiredChannels.clear();
    // Queued chunks count as unsent again: with five queued and four in flight, all five are due
    // for sending afterwards. The send times are kept unless the audio is cleared, so a late
    // acknowledgement still matches its chunk.
    m_uploadWindow.reset();
    m_reopenAudio = false;
    m_reopenSubtitles = false;
    if (!clearPendingAudio)
        co_return;
    m_pendingAudio.clear();
    m_lastSentAtMs.clear();
    m_lastAcknowledgedSequences.clear();
    m_capturedAudioFence.reset();
    m_lastAudioFailure.reset();
    m_inbox.removeAll();
}

void MeetingTransport::resetForNewMeeting()
{
    m_pendingAudio.clear();
    m_lastSentAtMs.clear();
    m_uploadWindow.reset();
    m_lastAcknowledgedSequences.clear();
    m_capturedAudioFence.reset();
    m_lastAudioFailure.reset();
    m_audioUploadPausedForServerError = false;
    m_audioBacklogStopScheduled = false;
    m_audioBacklogWarningLogged = false;
    m_audioDelayTracker.reset();
    resetEpisodes();
    m_reopenAudio = false;
    m_reopenSubtitles = false;
    // Closed before it is emptied, since a capture thread could otherwise append a chunk of the
    // old meeting in between.
    m_inbox.close();
    m_inbox.removeAll();
}

} // namespace tavik
