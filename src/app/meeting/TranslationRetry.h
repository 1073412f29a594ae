#pragma once

#include "app/meeting/MeetingBackendClient.h"
#include "core/backend/Segment.h"
#include "core/session/MeetingState.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tavik {

class NoticeBoard;
class SegmentListModel;
struct MeetingContent;

// What the translation retry reads of the meeting and asks of the view-model, which implements
// it. Main thread.
class TranslationRetryHost {
public:
    virtual ~TranslationRetryHost() = default;

    // A live meeting in the meeting layout: the only place a retry is offered.
    virtual bool offersTranslationRetry() const = 0;
    // The validated client; throws the view-model's error without one.
    virtual std::shared_ptr<MeetingBackendClient> retryClient() const = 0;
    // The retried segment came back translated: its issue is settled, it replaces the old one and
    // a translation notice that nothing else explains goes.
    virtual void takeRetriedSegment(const Segment &answered) = 0;
};

// The line under an untranslated segment and the retry of one failed translation, with the set
// of segments whose retry runs. Every change of that set notifies and refreshes the segment's row
// in the transcript. Main thread.
class TranslationRetry final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    // Ascending segment ids.
    Q_PROPERTY(QVariantList retrySegmentIDs READ retrySegmentIDsVariant NOTIFY retrySegmentIDsChanged)

public:
    // `meeting` holds the segments whose translation the stream reported delayed or failed.
    // A failed retry's notice goes on `notices`.
    TranslationRetry(TranslationRetryHost &host, const MeetingState &meetingState, SegmentListModel &segments,
                     const MeetingContent &meeting, NoticeBoard &notices, QObject *parent = nullptr);

    // The line under an untranslated segment; none for a translated one.
    std::optional<QString> status(const Segment &segment) const;
    bool canRetry(const Segment &segment) const;
    // Never throws; the outcome shows in the set, the transcript and the notice.
    QCoro::Task<void> retry(Segment segment);
    // The segment of that id in the transcript, as a task of its own; an unknown id is refused
    // like any segment that may not be retried.
    Q_INVOKABLE void retryTranslation(qint64 segmentID);

    const QSet<qint64> &retrySegmentIDs() const { return m_retrySegmentIDs; }
    // Ascending, in the form QML reads.
    QVariantList retrySegmentIDsVariant() const;
    // A new meeting: no retry runs.
    void resetForNewMeeting() { storeRetrySegmentIDs({}); }

Q_SIGNALS:
    void retrySegmentIDsChanged();

private:
    void storeRetrySegmentIDs(QSet<qint64> ids);
    void markRetrying(qint64 id, bool retrying);

    TranslationRetryHost &m_host;
    NoticeBoard &m_notices;
    const MeetingState &m_meetingState;
    SegmentListModel &m_segments;
    const MeetingContent &m_meeting;
    QSet<qint64> m_retrySegmentIDs;
};

} // namespace tavik
