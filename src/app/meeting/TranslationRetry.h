#pragma once

#include "app/meeting/MeetingBackendClient.h"
#include "core/backend/Segment.h"
#include "core/backend/SubtitleEvent.h"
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

// What the translation retry reads of the meeting and asks of the view-model, which implements
// it. Main thread.
class TranslationRetryHost {
public:
    virtual ~TranslationRetryHost() = default;

    // A live meeting in the meeting layout: the only place a retry is offered.
    virtual bool offersTranslationRetry() const = 0;
    // The retried segment came back translated: it replaces the old one in the transcript.
    virtual void takeRetriedSegment(const Segment &answered) = 0;
};

// The meeting's translation issues (the segments whose translation the subtitle stream reported
// delayed or failed), the line under an untranslated segment, and the retry of one failed
// translation, with the set of segments whose retry runs. A change of an issue refreshes the
// segment's row in the transcript; a change of the retried set notifies as well. Main thread.
class TranslationRetry final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

    // Ascending segment ids.
    Q_PROPERTY(QVariantList retrySegmentIDs READ retrySegmentIDsVariant NOTIFY retrySegmentIDsChanged)

public:
    // A retry asks `clients` for the validated client. The translation notices go on `notices`.
    TranslationRetry(TranslationRetryHost &host, const MeetingState &meetingState, SegmentListModel &segments,
                     const ValidatedClientSource &clients, NoticeBoard &notices, QObject *parent = nullptr);

    // --- the translation issues ---
    // A segment arrived from the stream: a translated one settles its issues, and a translation
    // notice that nothing else explains goes. Its own arrival refreshes its row.
    void noteSegment(const Segment &segment);
    // The stream reported a problem with the segment: it has an issue until it is translated, and
    // a "translation_error" marks it failed until an event of another type or its translation.
    void noteEvent(const SubtitleEvent &event);
    // While one is open, the banner keeps the translation's notice.
    bool hasOpenIssue() const { return !m_issueSegmentIDs.isEmpty(); }
    const QSet<qint64> &issueSegmentIDs() const { return m_issueSegmentIDs; }
    const QSet<qint64> &failureSegmentIDs() const { return m_failureSegmentIDs; }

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
    // A new meeting: no issue is open and no retry runs.
    void resetForNewMeeting();

Q_SIGNALS:
    void retrySegmentIDsChanged();

private:
    void storeRetrySegmentIDs(QSet<qint64> ids);
    void markRetrying(qint64 id, bool retrying);
    void settle(qint64 id);

    TranslationRetryHost &m_host;
    NoticeBoard &m_notices;
    const MeetingState &m_meetingState;
    SegmentListModel &m_segments;
    const ValidatedClientSource &m_clients;
    QSet<qint64> m_issueSegmentIDs;
    // A subset of the issues.
    QSet<qint64> m_failureSegmentIDs;
    QSet<qint64> m_retrySegmentIDs;
};

} // namespace tavik
