/*
 * Receives the transport's callbacks and turns them into report lines, counters and chunk states.
 * Acknowledgements update the entries of m_records that onChunk() made, which printFigures() later
 * counts. Handlers that may change what waitFor() is waiting for call poke(), so its condition is
 * tested again at once. Raising m_failures makes the run exit non-zero, even if everything is
 * archived later.
 */
#include "Probe.h"

#include "ProbeOutput.h"

#include "core/backend/AudioStatusMessage.h"

using namespace Qt::StringLiterals;

// What the meeting transport reports to the probe, which plays a live meeting's owner.
namespace tavik::probe {

void Probe::transportNotice(const UserNotice &notice)
{
    // Reconnects are counted by this exact text, so the count depends on the transport's wording.
    if (notice.message == u"实时连接已恢复"_s)
        ++m_reconnects;
    out(u"notice: "_s + notice.message);
}

void Probe::transportBacklogWarning(qint64 pending)
{
    out(u"audio backlog: %1 chunks queued"_s.arg(pending));
}

void Probe::transportDelayEpisodeStarted(const std::optional<QString> &)
{
    out(u"delay episode started"_s);
}

void Probe::transportDelayEpisodeRecovered()
{
    out(u"delay episode recovered"_s);
}

void Probe::transportBacklogFull(const QString &message)
{
    // From here uploadStopped() is true, so streamAudio() stops feeding and reports this message
    // as the reason.
    m_forcedFinishMessage = message;
    transportNotice(UserNotice{UserNotice::Level::error, message, UserNotice::Presentation::persistent});
}

void Probe::transportForcedFinish(const QString &message)
{
    ++m_failures;
    out(u"audio backlog: "_s + message);
    poke();
}

void Probe::transportChannelFailed(const QString &channel, const QString &reason)
{
    // run() and endRun() set m_stopping before they close the channels, so a deliberate close is
    // neither counted nor reconnected.
    if (m_stopping)
        return;
    ++m_channelFailures;
    // The first failure of an outage sets the start; a second channel failing before the next
    // archived chunk must not shorten it.
    if (!m_droppedAt)
        m_droppedAt = Clock::system().monotonicNow();
    out(u"channel ended: %1 (%2); reconnecting"_s.arg(reason, channel));
    // The application's own reconnect, with its gates, delays and notices.
    m_transport.scheduleRealtimeReconnect(m_backend, channel, reason);
    poke();
}

void Probe::transportReconnectFailed(const QString &)
{
    ++m_failedReconnects;
    poke();
}

void Probe::transportAcknowledged(const AudioStatusMessage &status)
{
    const QString type = status.type.value_or(QString());
    if (type == u"skip"_s) {
        out(u"audio status: skip meeting=%1 message=%2"_s.arg(status.meeting_id.value_or(QString()),
                                                              status.message.value_or(QString())));
        return;
    }
    if (type != u"archived"_s && type != u"error"_s && type != u"deferred"_s)
        return;
    // Without both source and seq no record can be matched; an error of this kind still fails the
    // run.
    if (!status.source || !status.seq) {
        if (type == u"error"_s) {
            ++m_failures;
            out(u"audio status: error message="_s + status.message.value_or(QString()));
        }
        poke();
        return;
    }
    const auto it = m_records.find({*status.source, *status.seq});
    // Archived is final, so a repeated answer cannot move its time; an error or deferred record
    // can still become archived.
    if (it == m_records.end() || it->second.status == u"archived"_s) {
        out(u"audio status: %1 for a chunk not in flight source=%2 seq=%3"_s.arg(type, *status.source)
                .arg(*status.seq));
        return;
    }
    Record &record = it->second;
    // A chunk still queued keeps its old status, so this check relies on the transport removing a
    // confirmed chunk before it calls here.
    if (type == u"archived"_s) {
        // The transport takes it only for a chunk in flight.
        if (!isPending(*status.source, *status.seq)) {
            record.status = type;
            record.answeredAt = Clock::system().monotonicNow();
            // The first archived chunk after a drop ends the outage: dropped at 10.0 s and
            // answered at 12.5 s gives 2500 ms.
            if (m_droppedAt) {
                m_longestDropToAck =
                    std::max(m_longestDropToAck,
                             std::chrono::duration_cast<std::chrono::milliseconds>(*record.answeredAt - *m_droppedAt));
                m_droppedAt.reset();
            }
        }
    } else if (type == u"error"_s) {
        ++m_failures;
        record.status = type;
        out(u"audio status: error source=%1 seq=%2 message=%3"_s.arg(*status.source)
                .arg(*status.seq)
                .arg(status.message.value_or(QString())));
    } else {
        // Deferred is no failure in itself; the chunk can still be archived by a later answer.
        record.status = type;
        out(u"audio status: deferred source=%1 seq=%2"_s.arg(*status.source).arg(*status.seq));
    }
    poke();
}

void Probe::transportSegment(const Segment &segment)
{
    // Counted before the quiet check, so the total in the figures is the same with or without the
    // lines.
    ++m_subtitleMessages;
    if (!m_options.quiet)
        out(u"subtitle segment id=%1 source=%2 speaker=%3 %4–%5 ms: %6"_s.arg(segment.id)
                .arg(segment.source, segment.speaker)
                .arg(segment.start_ms)
                .arg(segment.end_ms)
                .arg(segment.text));
}

void Probe::transportPreview(const SubtitlePreview &preview)
{
    ++m_subtitleMessages;
    if (!m_options.quiet)
        out(u"subtitle preview source=%1 seq=%2 revision=%3: %4"_s.arg(preview.source)
                .arg(preview.seq)
                .arg(preview.revision)
                .arg(preview.text));
}

void Probe::transportEvent(const SubtitleEvent &event)
{
    ++m_subtitleMessages;
    if (!m_options.quiet)
        out(u"subtitle event type=%1 segment=%2 code=%3: %4"_s.arg(event.type)
                .arg(event.segment_id)
                .arg(event.code, event.message));
}

void Probe::transportPreviewError(const SubtitlePreviewEvent &event)
{
    ++m_subtitleMessages;
    if (!m_options.quiet)
        out(u"subtitle preview error source=%1 code=%2: %3"_s.arg(event.source, event.code, event.message));
}

} // namespace tavik::probe
