#pragma once

#include "core/async/StoredTask.h"
#include "core/session/MeetingState.h"
#include "core/session/UserNotice.h"
#include "core/session/UserNoticeKey.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tavik {

class Clock;

// What the banner reads of the meeting; the view-model implements it. Main thread.
class NoticeBoardHost {
public:
    virtual ~NoticeBoardHost() = default;

    // The meeting still has an open issue (an untranslated segment, a delay episode, a failed
    // upload, a forced finish), so a translation notice is not settled yet.
    virtual bool hasOutstandingMeetingIssue() const = 0;
};

// What the start screen's captures put on the banner beside the operations' notices.
struct CaptureNotices {
    // The missing permissions: each outranks every other notice.
    bool microphonePermissionRequired = false;
    bool screenCapturePermissionRequired = false;
    // The meeting application's coming and going; an operation's error outranks it.
    std::optional<UserNotice> applicationNotice;
};

// The banner's one notice, chosen from the captures' missing permissions, the last operation's
// notice and the captures' application notice; a transient operation notice goes after
// transientNoticeLifetime on the clock, counted from its own assignment. Every change notifies.
// Main thread.
class NoticeBoard final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds transientNoticeLifetime{3000};

    NoticeBoard(NoticeBoardHost &host, const MeetingState &meetingState, Clock &clock, QObject *parent = nullptr);

    // What the banner shows.
    const std::optional<UserNotice> &notice() const { return m_notice; }
    const std::optional<UserNotice> &operationNotice() const { return m_operationNotice; }

    // The one way an operation tells the user: writes the "notice raised" log line, makes the
    // notice the operation's, (re)schedules a transient one's dismissal and refreshes the visible one.
    // A notice raised with a key can be withdrawn by it.
    void raise(UserNotice notice, UserNoticeKey key = UserNoticeKey::none);
    // Ends the operation's notice, whatever it was.
    void withdraw();
    // Ends the operation's notice if it is the one raised with `key`.
    void withdraw(UserNoticeKey key);
    // The operation's notice is the one raised with `key`.
    bool showsOperationNotice(UserNoticeKey key) const;
    // raise() or withdraw(), for callers handed an optional notice.
    void replace(std::optional<UserNotice> notice);
    // The captures' permissions or application notice changed: the banner chooses again.
    void showCaptureNotices(CaptureNotices notices);
    // Translation notices: a subtitle event, a preview error or a failed retry raises one; a
    // translated segment clears the operation notice only while it is still such a notice and
    // the meeting has no open issue.
    void raiseTranslationNotice(UserNotice notice);
    void clearSettledTranslationNotice();
    // The shutdown: a transient notice stays up.
    void cancelDismissal() { m_dismissTask.cancel(); }

Q_SIGNALS:
    void noticeChanged();

private:
    void setOperationNotice(std::optional<UserNotice> notice, UserNoticeKey key = UserNoticeKey::none);
    // Chooses the visible notice again, after one of its inputs changed.
    void refreshVisibleNotice();
    std::optional<UserNotice> missingPermissionNotice() const;
    void scheduleDismissal();

    NoticeBoardHost &m_host;
    const MeetingState &m_meetingState;
    Clock &m_clock;
    std::optional<UserNotice> m_notice;
    CaptureNotices m_captureNotices;
    std::optional<UserNotice> m_operationNotice;
    UserNoticeKey m_operationNoticeKey = UserNoticeKey::none;
    // The last translation notice raised; see raiseTranslationNotice().
    std::optional<UserNotice> m_translationNotice;
    StoredTask m_dismissTask;
};

} // namespace tavik
