// The audio upload: the capture threads' hop to the main thread, the queue with its backlog
// limits, and the one worker that sends the queued chunks within the in-flight window.
#include "app/meeting/MeetingTransport.h"

#include "app/meeting/MeetingTransportDelegate.h"
#include "core/upload/AudioUploadPolicy.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QMetaObject>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

qint64 ceilDiv(qint64 numerator, qint64 denominator)
{
    return (numerator + denominator - 1) / denominator;
}

// Named apart from the acknowledgements' helper: both files may be compiled as one unit.
QString decimal(qint64 value)
{
    return QString::number(value);
}

} // namespace

qint64 MeetingTransport::backlogWarningThreshold(qint64 chunkDurationMs)
{
    return std::max<qint64>(48, ceilDiv(48000, std::max<qint64>(1, chunkDurationMs)));
}

qint64 MeetingTransport::backlogHardLimit(qint64 chunkDurationMs)
{
    return std::max<qint64>(300, ceilDiv(300000, std::max<qint64>(1, chunkDurationMs)));
}

void MeetingTransport::scheduleInboxDrain()
{
    QMetaObject::invokeMethod(
        &m_mainThreadContext, [this] { drainInbox(); }, Qt::QueuedConnection);
}

void MeetingTransport::drainInbox()
{
    for (const AudioChunk &chunk : m_inbox.drain())
        enqueueAudio(chunk);
}

// A chunk dropped before the queue (by the inbox, or by a recording failure) leaves a gap in its
// source's numbers; the later number then counts as the source's last captured one, which is all
// the finish check compares.
void MeetingTransport::recordInFence(const AudioChunk &chunk)
{
    const qint64 last = m_capturedAudioFence.sequences().value(chunk.source, 0);
    for (qint64 seq = last + 1; seq <= chunk.seq; ++seq)
        m_capturedAudioFence.record(AudioUploadKey(chunk.source, seq));
    if (chunk.seq <= last)
        qCCritical(lcApp).noquote() << u"capture sequence went back source=%1 seq=%2 last=%3"_s.arg(
            chunk.source, decimal(chunk.seq), decimal(last));
}

void MeetingTransport::enqueueAudio(const AudioChunk &chunk)
{
    const QString meetingID = m_meetingState.meetingID();
    if (!m_audioUploadEnabled || meetingID.isEmpty()) {
        qCDebug(lcApp).noquote() << u"dropping capture after upload closed source=%1 seq=%2 phase=%3"_s.arg(
            chunk.source, decimal(chunk.seq), MeetingPhases::rawValue(m_meetingState.phase()));
        return;
    }

    const qint64 warningThreshold = backlogWarningThreshold(m_audioChunkDurationMs);
    const qint64 hardLimit = backlogHardLimit(m_audioChunkDurationMs);
    // What the captures held when intake stopped is still uploaded; no limit applies to it.
    if (m_audioBacklogStopScheduled) {
        recordInFence(chunk);
        m_pendingAudio.push_back(chunk);
        qCCritical(lcApp).noquote()
            << u"audio backlog stop draining pre-fence capture meeting=%1 pending=%2 source=%3 seq=%4"_s.arg(
                   meetingID, decimal(qint64(m_pendingAudio.size())), chunk.source, decimal(chunk.seq));
        startUploadWorkerIfNeeded();
        return;
    }

    if (qint64(m_pendingAudio.size()) >= hardLimit) {
        m_delegate.transportBacklogFull(u"音频缓存已满，正在停止采集并上传已采集内容"_s);
        recordInFence(chunk);
        m_pendingAudio.push_back(chunk);
        qCCritical(lcApp).noquote() << u"audio backlog hard limit meeting=%1 limit=%2 source=%3 seq=%4 bytes=%5"_s.arg(
            meetingID, decimal(hardLimit), chunk.source, decimal(chunk.seq), decimal(chunk.pcm16.size()));
        scheduleFinishForAudioBacklog();
        return;
    }

    recordInFence(chunk);
    m_pendingAudio.push_back(chunk);

    if (qint64(m_pendingAudio.size()) >= warningThreshold && !m_audioBacklogWarningLogged) {
        m_audioBacklogWarningLogged = true;
        m_delegate.transportBacklogWarning(qint64(m_pendingAudio.size()));
        qCCritical(lcApp).noquote()
            << u"audio backlog warning without stopping capture meeting=%1 pending=%2 warning_threshold=%3 hard_limit=%4"_s
                   .arg(meetingID, decimal(qint64(m_pendingAudio.size())), decimal(warningThreshold),
                        decimal(hardLimit));
    }

    startUploadWorkerIfNeeded();
}

void MeetingTransport::scheduleFinishForAudioBacklog()
{
    if (m_audioBacklogStopScheduled)
        return;
    m_audioBacklogStopScheduled = true;
    m_inbox.requestStop();
    qCCritical(lcApp).noquote()
        << u"audio backlog hard limit stopping session meeting=%1 pending=%2 warning_threshold=%3 hard_limit=%4"_s.arg(
               m_meetingState.meetingID(), decimal(qint64(m_pendingAudio.size())),
               decimal(backlogWarningThreshold(m_audioChunkDurationMs)),
               decimal(backlogHardLimit(m_audioChunkDurationMs)));
    const QString message = u"音频缓存已满，正在停止采集以保护会议记录"_s;
    // A live meeting is finished with the message already given; otherwise it is why the upload
    // stopped (and, while starting, why the start fails).
    if (m_meetingState.phase() != MeetingPhase::live)
        m_lastAudioFailure = message;
    m_delegate.transportForcedFinish(message);
}

void MeetingTransport::configureAudioUploadProtocol(qint64 chunkDurationMs)
{
    m_audioChunkDurationMs = chunkDurationMs;
    m_uploadWindow = AudioUploadWindow(AudioUploadPolicy::maxInFlight(chunkDurationMs));
    qCInfo(lcApp).noquote()
        << u"audio upload protocol configured chunk_ms=%1 max_in_flight=%2 in_flight_audio_budget_ms=%3"_s.arg(
               decimal(chunkDurationMs), decimal(m_uploadWindow.maxInFlight()),
               decimal(AudioUploadPolicy::inFlightAudioBudgetMs));
}

const AudioChunk *MeetingTransport::nextUnsentChunk() const
{
    // The chunks in flight are the oldest, so the scan stops after about a window's worth.
    for (const AudioChunk &chunk : m_pendingAudio) {
        if (!m_uploadWindow.contains(AudioUploadKey(chunk)))
            return &chunk;
    }
    return nullptr;
}

// The next chunk is compressed while a send is under way: the other source's chunk, cut at the
// same moment, is then ready when that send is done.
void MeetingTransport::prepareNextUnsentChunk()
{
    if (!m_audioChannel)
        return;
    if (const AudioChunk *next = nextUnsentChunk())
        m_audioChannel->prepareAudio(*next);
}

void MeetingTransport::startUploadWorkerIfNeeded()
{
    // A reconnect that reopens only the subtitle channel leaves the audio going.
    if (m_audioUploadPausedForServerError || (isTaskRunning(Task::reconnect) && (m_reopenAudio || !m_audioChannel)))
        return;
    if (isTaskRunning(Task::uploadWorker)) {
        prepareNextUnsentChunk();
        return;
    }
    if (!m_uploadWindow.canSend() || !nextUnsentChunk())
        return;
    const qint64 generation = m_uploadGeneration;
    startTask(Task::uploadWorker, [this, generation](CancelToken token) { return runUploadWorker(generation, token); });
}

QCoro::Task<void> MeetingTransport::runUploadWorker(qint64 generation, CancelToken token)
{
    const CancelToken lifetime = m_lifetime.token();
    while (!token.isCancelled() && m_uploadGeneration == generation) {
        const AudioChunk *next = m_uploadWindow.canSend() ? nextUnsentChunk() : nullptr;
        if (!next)
            break;
        const AudioChunk chunk = *next;
        const QString meetingID = m_meetingState.meetingID();
        if (!m_audioChannel || meetingID.isEmpty()) {
            m_lastAudioFailure = u"音频连接不可用"_s;
            break;
        }
        const AudioUploadKey key(chunk);
        const qint64 sentAtMs = m_clock.wallNowMs();
        // Marked before the send: an acknowledgement may arrive before the send reports back.
        m_uploadWindow.markSent(key, sentAtMs);
        m_lastSentAtMs.insert(key, sentAtMs);
        prepareNextUnsentChunk();

        std::optional<QString> failure;
        QString failureForLog;
        try {
            auto sending = m_audioChannel->sendAudio(meetingID, chunk);
            co_await sending;
        } catch (const std::exception &error) {
            failure = describeError(error);
            failureForLog = describeErrorForLog(error);
        }
        if (lifetime.isCancelled())
            co_return;
        const bool current = !token.isCancelled() && m_uploadGeneration == generation;
        if (failure) {
            // A superseded worker leaves the window alone: its successor may hold this key again.
            if (m_uploadGeneration == generation)
                m_uploadWindow.markUnsent(key);
            if (current) {
                qCCritical(lcApp).noquote() << u"audio send failed meeting=%1 source=%2 seq=%3 error=%4"_s.arg(
                    meetingID, chunk.source, decimal(chunk.seq), failureForLog);
                m_delegate.transportChannelFailed(u"audio-send"_s, *failure);
            }
            break;
        }
        if (!current)
            break;
        qCDebug(lcApp).noquote()
            << u"sent audio awaiting archive ack meeting=%1 source=%2 seq=%3 in_flight=%4 pending=%5 capture_age_ms=%6"_s
                   .arg(meetingID, chunk.source, decimal(chunk.seq), decimal(m_uploadWindow.inFlightCount()),
                        decimal(qint64(m_pendingAudio.size())),
                        decimal(std::max<qint64>(0, sentAtMs - chunk.capturedAtMs)));
    }
}

} // namespace tavik
