// The subtitle stream as the view-model takes it: the transcript, the per-segment latency, the
// translation issues it hands the retry with their notices, and what it hands the live caption.
#include "app/model/AppModel.h"

#include "core/session/LiveNoticePolicy.h"
#include "core/session/SegmentLatencyCalculator.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

using namespace Qt::StringLiterals;

namespace tavik {

namespace {

// Used for log text only. An absent value prints as -1, so a -1 in these lines means that the
// figure was not supplied.
QString optionalNumber(const std::optional<qint64> &value)
{
    return QString::number(value.value_or(-1));
}

} // namespace

// --- the transcript ---

void AppModel::takeSegment(const Segment &segment)
{
    // The retry learns of the segment before the row changes, because the row's translation status
    // and its retry offer are both answered by m_translationRetry when segmentAnnotation is asked
    // for them.
    m_translationRetry->noteSegment(segment);
    upsert(segment);
}

void AppModel::upsert(const Segment &segment)
{
    // The latency is settled before the list is touched. A view that re-reads the row on its
    // change gets the latency through segmentAnnotation, and with the order reversed it could
    // still read the previous figure.
    recordSegmentTiming(segment, m_clock.wallNowMs());
    m_segmentList->upsert(segment);
    // Only meeting mode logs this. The message, including the liveHistorySegments() call, is built
    // only when debug output is enabled for lcApp.
    if (m_liveControls->sessionMode() == MeetingExperienceMode::meeting) {
        qCDebug(lcApp).noquote()
            << u"live meeting history projected meeting=%1 visible_count=%2 newest_segment=%3"_s.arg(
                   segment.meeting_id, QString::number(liveHistorySegments().size()), QString::number(segment.id));
    }
    m_liveCaption->present(segment);
}

// Leaves the hash with either a figure from this delivery or no entry at all for the segment. A
// segment can arrive more than once under one id, so each path without a usable measurement
// removes what an earlier delivery stored. The logs tell the cases apart: no timing, a local
// session, a missing network reference, an invalid measurement.
void AppModel::recordSegmentTiming(const Segment &segment, qint64 receivedAtMs)
{
    QHash<qint64, quint64> &latencies = m_meeting.segmentNetworkLatencyMilliseconds;
    const bool remote = m_meeting.sessionUsesRemoteBackend;
    // The segment's row changes right after (upsert), which carries the new value to the views.
    const auto forget = [&] {
        // The signal follows only a real removal, so a segment that never had a latency, such as
        // each one of a local session, causes no notification.
        if (latencies.remove(segment.id) > 0)
            Q_EMIT segmentNetworkLatencyMillisecondsChanged();
    };
    // This has to return early, since everything below dereferences the timing, including the
    // closing log line.
    if (!segment.timing) {
        forget();
        qCCritical(lcApp).noquote() << u"subtitle segment timing missing meeting=%1 segment=%2 remote=%3"_s.arg(
            segment.meeting_id, QString::number(segment.id), boolText(remote));
        return;
    }
    const SegmentTiming &timing = *segment.timing;
    // Replaced only when a measurement succeeds, so a local session, a missing reference and a
    // rejected measurement all log "unavailable" as the network figure.
    QString network = u"unavailable"_s;
    if (!remote) {
        forget();
    } else {
        try {
            if (const std::optional<std::uint64_t> measured =
                    SegmentLatencyCalculator::networkMilliseconds(receivedAtMs, timing)) {
                // Inserting replaces the figure of an earlier delivery with the same id. The
                // signal is sent even if the number is unchanged.
                latencies.insert(segment.id, *measured);
                Q_EMIT segmentNetworkLatencyMillisecondsChanged();
                network = QString::number(*measured);
            } else {
                forget();
                qCCritical(lcApp).noquote()
                    << u"remote subtitle timing lacks network reference meeting=%1 segment=%2 client_sent_at_ms=%3 "
                       u"server_receive_to_event_ms=%4"_s.arg(segment.meeting_id, QString::number(segment.id),
                                                              optionalNumber(timing.client_sent_at_ms),
                                                              optionalNumber(timing.server_receive_to_event_ms));
            }
        } catch (const SegmentLatencyMeasurementError &error) {
            // A rejected measurement costs only the network figure: the error stops here, the old
            // entry goes, and the speech and translation times are still logged below. Exceptions
            // of other types pass through to the caller.
            forget();
            qCCritical(lcApp).noquote()
                << u"remote subtitle network timing invalid meeting=%1 segment=%2 received_at_ms=%3 "
                   u"client_sent_at_ms=%4 server_receive_to_event_ms=%5 error=%6"_s.arg(
                       segment.meeting_id, QString::number(segment.id), QString::number(receivedAtMs),
                       optionalNumber(timing.client_sent_at_ms), optionalNumber(timing.server_receive_to_event_ms),
                       error.description());
        }
    }
    qCInfo(lcApp).noquote() << u"subtitle segment timing observed meeting=%1 segment=%2 speech_to_text_ms=%3 "
                               u"translation_ms=%4 network_ms=%5 remote=%6"_s.arg(
                                   segment.meeting_id, QString::number(segment.id),
                                   QString::number(timing.speech_to_text_ms), optionalNumber(timing.translation_ms),
                                   network, boolText(remote));
}

// --- events and notices ---

void AppModel::handleSubtitleEvent(const SubtitleEvent &event)
{
    // Level and presentation are decided separately. "translation_error" is the one type shown as
    // an error and any other type is a warning, while LiveNoticePolicy alone decides whether the
    // notice is transient.
    const bool failed = event.type == u"translation_error"_s;
    // The retry is given every event, warnings included, and not just the failures.
    m_translationRetry->noteEvent(event);
    m_notices->raiseTranslationNotice(
        UserNotice{failed ? UserNotice::Level::error : UserNotice::Level::warning, event.message,
                   LiveNoticePolicy::isTransientSubtitleEvent(event.type) ? UserNotice::Presentation::transient
                                                                          : UserNotice::Presentation::persistent});
    qCCritical(lcApp).noquote() << u"subtitle event meeting=%1 segment=%2 type=%3 code=%4"_s.arg(
        event.meeting_id, QString::number(event.segment_id), event.type, event.code);
}

// Unlike handleSubtitleEvent, this tells the retry nothing and does not look at the event's type:
// the notice is a transient warning in every case.
void AppModel::handleStreamingPreviewEvent(const SubtitlePreviewEvent &event)
{
    m_notices->raiseTranslationNotice(
        UserNotice{UserNotice::Level::warning, event.message, UserNotice::Presentation::transient});
    qCCritical(lcApp).noquote() << u"streaming preview event meeting=%1 source=%2 seq=%3 revision=%4 code=%5"_s.arg(
        event.meeting_id, event.source, optionalNumber(event.seq), optionalNumber(event.revision), event.code);
}

// Reading side of the hash that recordSegmentTiming fills. The session kind is tested first, so a
// local session reports no latency whatever the hash holds.
std::optional<quint64> AppModel::networkLatencyMilliseconds(const Segment &segment) const
{
    if (!m_meeting.sessionUsesRemoteBackend)
        return std::nullopt;
    const auto found = m_meeting.segmentNetworkLatencyMilliseconds.constFind(segment.id);
    // A missing entry has to stay distinct from a stored 0, which is a real measurement. Looking
    // the id up with value() would turn both into 0.
    return found == m_meeting.segmentNetworkLatencyMilliseconds.cend() ? std::nullopt : std::optional(*found);
}

// --- the transcript's model ---

SegmentListModel *AppModel::makeSegmentList()
{
    // The model is the list's QObject parent and so owns it. m_liveControls must already exist
    // when this runs, because its signal is connected below.
    auto *list = new SegmentListModel(this);
    list->setAnnotation(
        [this](const Segment &segment, SegmentListModel::Role role) { return segmentAnnotation(segment, role); });
    // Whether a retry is offered depends on the phase and the layout as well.
    connect(this, &AppModel::phaseChanged, list, &SegmentListModel::refreshAllAnnotations);
    connect(m_liveControls, &LiveSessionControls::sessionModeChanged, list, &SegmentListModel::refreshAllAnnotations);
    return list;
}

// Supplies the row values that the segment does not carry itself. An invalid QVariant means
// "nothing to show", which is how an absent status, an absent latency and any role not named here
// are answered.
QVariant AppModel::segmentAnnotation(const Segment &segment, SegmentListModel::Role role) const
{
    switch (role) {
    case SegmentListModel::TranslationStatusRole: {
        const std::optional<QString> status = m_translationRetry->status(segment);
        return status ? QVariant(*status) : QVariant();
    }
    case SegmentListModel::CanRetryTranslationRole:
        return m_translationRetry->canRetry(segment);
    case SegmentListModel::NetworkLatencyMillisecondsRole: {
        const std::optional<quint64> latency = networkLatencyMilliseconds(segment);
        return latency ? QVariant::fromValue(*latency) : QVariant();
    }
    default:
        return {};
    }
}

} // namespace tavik
