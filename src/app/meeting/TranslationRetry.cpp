// The meeting's translation issues, what the live window shows under a segment that has no
// translation yet, and the retry of one failed translation.
#include "app/meeting/TranslationRetry.h"

#include "app/meeting/SegmentListModel.h"
#include "app/notice/NoticeBoard.h"
#include "core/async/Detached.h"
#include "core/backend/TavikClientError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tavik {

TranslationRetry::TranslationRetry(TranslationRetryHost &host, const MeetingState &meetingState,
                                   SegmentListModel &segments, const ValidatedClientSource &clients,
                                   NoticeBoard &notices, QObject *parent)
    : QObject(parent), m_host(host), m_notices(notices), m_meetingState(meetingState), m_segments(segments),
      m_clients(clients)
{
}

void TranslationRetry::noteSegment(const Segment &segment)
{
    // An untranslated segment settles nothing: an issue reported earlier for it stays open.
    if (segment.translation.isEmpty())
        return;
    // The ids go before the notice is cleared, since the banner keeps a translation notice while
    // an issue is open.
    settle(segment.id);
    m_notices.clearSettledTranslationNotice();
}

void TranslationRetry::noteEvent(const SubtitleEvent &event)
{
    // Failures stay a subset of the issues. A "translation_error" for segment 7 puts 7 in both
    // sets; a later event of another type takes it out of the failures only, so its line changes
    // from failed to queued.
    m_issueSegmentIDs.insert(event.segment_id);
    if (event.type == u"translation_error"_s)
        m_failureSegmentIDs.insert(event.segment_id);
    else
        m_failureSegmentIDs.remove(event.segment_id);
    // Last, because the row's line is worked out from both sets.
    m_segments.refreshAnnotations(event.segment_id);
}

void TranslationRetry::settle(qint64 id)
{
    // Refreshes no row itself: a streamed segment's arrival does that, and a retry ends in
    // markRetrying, which does it too.
    m_issueSegmentIDs.remove(id);
    m_failureSegmentIDs.remove(id);
}

void TranslationRetry::resetForNewMeeting()
{
    // This does not cancel a retry that is still awaiting its answer; once the meeting id has
    // changed, that answer fails the check in retry().
    m_issueSegmentIDs.clear();
    m_failureSegmentIDs.clear();
    storeRetrySegmentIDs({});
}

std::optional<QString> TranslationRetry::status(const Segment &segment) const
{
    if (!segment.translation.isEmpty())
        return std::nullopt;
    // Tested before the issues, because a failed segment is in both sets and would otherwise show
    // as queued. The retried set only chooses between the two failure lines.
    if (m_failureSegmentIDs.contains(segment.id))
        return m_retrySegmentIDs.contains(segment.id) ? u"正在重新翻译…"_s : u"翻译失败，可单独重试"_s;
    if (m_issueSegmentIDs.contains(segment.id))
        return u"翻译排队中…"_s;
    return u"翻译中…"_s;
}

bool TranslationRetry::canRetry(const Segment &segment) const
{
    // The last condition keeps a second retry of the same segment from starting while the first
    // one runs.
    return m_host.offersTranslationRetry() && segment.translation.isEmpty() && m_failureSegmentIDs.contains(segment.id)
        && !m_retrySegmentIDs.contains(segment.id);
}

void TranslationRetry::retryTranslation(qint64 segmentID)
{
    // The segment is copied at once, since the task may run on after this call while the
    // transcript changes.
    const Segment *segment = m_segments.find(segmentID);
    Segment target = segment ? *segment : Segment{};
    // An unknown id is refused by the gate like any segment that may not be retried.
    target.id = segmentID;
    runDetached(retry(std::move(target)));
}

QCoro::Task<void> TranslationRetry::retry(Segment segment)
{
    const qint64 id = segment.id;
    const QString meetingID = m_meetingState.meetingID();
    // Checked here too, so that a direct caller passes the same gate as QML. Nothing has been
    // marked yet, so the early return has nothing to undo.
    if (!canRetry(segment) || meetingID.isEmpty()) {
        qCCritical(lcApp).noquote() << u"manual translation retry rejected phase=%1 meeting=%2 segment=%3"_s.arg(
            m_meetingState.phaseRawValue(), meetingID, QString::number(id));
        co_return;
    }
    // Marked before the first suspension: from here on canRetry refuses the same segment.
    markRetrying(id, true);
    qCInfo(lcApp).noquote() << u"manual translation retry requested meeting=%1 segment=%2"_s.arg(meetingID,
                                                                                                 QString::number(id));

    // The object may be destroyed while the request is awaited, so no member is touched after the
    // await until this pointer has been checked.
    QPointer<TranslationRetry> self(this);
    std::exception_ptr failure;
    try {
        // The shared pointer keeps this client alive across the await, even if the source moves on
        // to another one.
        const std::shared_ptr<MeetingBackendClient> client = m_clients.requireClient();
        auto retrying = client->retrySegmentTranslation(id);
        const Segment answered = co_await retrying;
        if (!self)
            co_return;
        // The meeting may have changed while the request ran: the answer must be for the current one.
        if (answered.meeting_id != m_meetingState.meetingID() || answered.id != id)
            throw TavikClientError::cannotDecodeWebSocketMessage();
        // Settled first, so that the issue is already closed when the host takes the segment and
        // the notice is cleared.
        settle(id);
        m_host.takeRetriedSegment(answered);
        m_notices.clearSettledTranslationNotice();
        qCInfo(lcApp).noquote() << u"manual translation retry applied meeting=%1 segment=%2"_s.arg(
            m_meetingState.meetingID(), QString::number(id));
    } catch (...) {
        // Only kept here; the error is reported after the check below, as the failure may also
        // arrive once the object has gone.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The failed id stays in the failure set, so the segment can be retried again once its mark is
    // removed.
    if (failure) {
        const QString description = describeError(failure);
        m_notices.raiseTranslationNotice(UserNotice::persistentError(u"单段翻译重试失败："_s + description));
        qCCritical(lcApp).noquote() << u"manual translation retry failed meeting=%1 segment=%2 error=%3"_s.arg(
            m_meetingState.meetingID(), QString::number(id), description);
    }
    // Reached after success and failure alike; an id left in the set would block further retries
    // and keep the line at "正在重新翻译…".
    markRetrying(id, false);
}

void TranslationRetry::markRetrying(qint64 id, bool retrying)
{
    if (retrying)
        m_retrySegmentIDs.insert(id);
    else
        m_retrySegmentIDs.remove(id);
    // Signal and refresh follow the change of the set, since both make their readers look at it
    // again.
    Q_EMIT retrySegmentIDsChanged();
    m_segments.refreshAnnotations(id);
}

QVariantList TranslationRetry::retrySegmentIDsVariant() const
{
    // A QSet has no stable order, so the ids are sorted for QML: a set of 12, 3 and 7 is listed as
    // 3, 7, 12.
    QList<qint64> ids(m_retrySegmentIDs.cbegin(), m_retrySegmentIDs.cend());
    std::sort(ids.begin(), ids.end());
    QVariantList list;
    for (qint64 id : ids)
        list.append(id);
    return list;
}

void TranslationRetry::storeRetrySegmentIDs(QSet<qint64> ids)
{
    m_retrySegmentIDs = std::move(ids);
    Q_EMIT retrySegmentIDsChanged();
}

} // namespace tavik
