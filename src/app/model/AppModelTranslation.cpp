// What the live window shows under a segment that has no translation yet, and the retry of one
// failed translation.
#include "app/model/AppModel.h"

#include "core/backend/TavikClientError.h"
#include "core/util/LogCategories.h"
#include "core/util/LogText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

std::optional<QString> AppModel::translationStatus(const Segment &segment) const
{
    if (!segment.translation.isEmpty())
        return std::nullopt;
    if (m_meeting.translationFailureSegmentIDs.contains(segment.id))
        return m_meeting.translationRetrySegmentIDs.contains(segment.id) ? u"正在重新翻译…"_s
                                                                           : u"翻译失败，可单独重试"_s;
    if (m_meeting.translationIssueSegmentIDs.contains(segment.id))
        return u"翻译排队中…"_s;
    return u"翻译中…"_s;
}

bool AppModel::canRetryTranslation(const Segment &segment) const
{
    return m_phase == MeetingPhase::live && sessionMode() == MeetingExperienceMode::meeting
        && segment.translation.isEmpty() && m_meeting.translationFailureSegmentIDs.contains(segment.id)
        && !m_meeting.translationRetrySegmentIDs.contains(segment.id);
}

void AppModel::retryTranslation(qint64 segmentID)
{
    const Segment *segment = m_segmentList->find(segmentID);
    Segment target = segment ? *segment : Segment{};
    // An unknown id is refused by the gate like any segment that may not be retried.
    target.id = segmentID;
    auto running = retryTranslation(std::move(target));
    Q_UNUSED(running);
}

QCoro::Task<void> AppModel::retryTranslation(Segment segment)
{
    const qint64 id = segment.id;
    if (!canRetryTranslation(segment) || m_meetingID.isEmpty()) {
        qCCritical(lcApp).noquote() << u"manual translation retry rejected phase=%1 meeting=%2 segment=%3"_s.arg(
            phaseRawValue(), m_meetingID, QString::number(id));
        co_return;
    }
    const auto markRetrying = [this, id](bool retrying) {
        if (retrying)
            m_meeting.translationRetrySegmentIDs.insert(id);
        else
            m_meeting.translationRetrySegmentIDs.remove(id);
        Q_EMIT translationRetrySegmentIDsChanged();
        m_segmentList->refreshAnnotations(id);
    };
    markRetrying(true);
    qCInfo(lcApp).noquote() << u"manual translation retry requested meeting=%1 segment=%2"_s.arg(m_meetingID,
                                                                                                QString::number(id));

    QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<MeetingBackendClient> client = requireClient();
        auto retrying = client->retrySegmentTranslation(id);
        const Segment answered = co_await retrying;
        if (!self)
            co_return;
        // The meeting may have changed while the request ran: the answer must be for the current one.
        if (answered.meeting_id != m_meetingID || answered.id != id)
            throw TavikClientError::cannotDecodeWebSocketMessage();
        m_meeting.translationIssueSegmentIDs.remove(id);
        m_meeting.translationFailureSegmentIDs.remove(id);
        upsert(answered);
        m_notices->clearSettledTranslationNotice();
        qCInfo(lcApp).noquote() << u"manual translation retry applied meeting=%1 segment=%2"_s.arg(
            m_meetingID, QString::number(id));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString description = describeError(failure);
        m_notices->raiseTranslationNotice(UserNotice{UserNotice::Level::error, u"单段翻译重试失败："_s + description,
                                                     UserNotice::Presentation::persistent});
        qCCritical(lcApp).noquote() << u"manual translation retry failed meeting=%1 segment=%2 error=%3"_s.arg(
            m_meetingID, QString::number(id), description);
    }
    markRetrying(false);
}

} // namespace tavik
