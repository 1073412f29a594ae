// Which notice the banner shows and the dismissal of transient notices.
#include "app/notice/NoticeBoard.h"

#include "app/capture/CapturePermissionTexts.h"
#include "core/util/Clock.h"
#include "core/util/LogCategories.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace tavik {

NoticeBoard::NoticeBoard(NoticeBoardHost &host, const MeetingState &meetingState, Clock &clock, QObject *parent)
    : QObject(parent), m_host(host), m_meetingState(meetingState), m_clock(clock)
{
}

// The single writer of the operation notice: raise(), both forms of withdraw() and the elapsed
// dismissal all come through here, which keeps the key, the dismissal timer and the visible notice
// in step with it.
void NoticeBoard::setOperationNotice(std::optional<UserNotice> notice, UserNoticeKey key)
{
    m_operationNotice = std::move(notice);
    // An absent notice leaves no key behind, so a later withdrawal by key cannot match one that
    // has ended.
    m_operationNoticeKey = m_operationNotice ? key : UserNoticeKey::none;
    scheduleDismissal();
    refreshVisibleNotice();
}

void NoticeBoard::raise(UserNotice notice, UserNoticeKey key)
{
    // The line is built while the notice is still whole; it is moved away at the end.
    const QString line = u"notice raised level=%1 presentation=%2 meeting=%3 message=%4"_s.arg(
        notice.levelName(), notice.presentationName(), m_meetingState.meetingID(), notice.message);
    if (notice.level == UserNotice::Level::error)
        qCWarning(lcApp).noquote() << line;
    else
        qCInfo(lcApp).noquote() << line;
    setOperationNotice(std::move(notice), key);
}

void NoticeBoard::withdraw()
{
    setOperationNotice(std::nullopt);
}

void NoticeBoard::withdraw(UserNoticeKey key)
{
    if (showsOperationNotice(key))
        withdraw();
}

// The key none matches nothing, so a notice raised without a key cannot be withdrawn by one.
bool NoticeBoard::showsOperationNotice(UserNoticeKey key) const
{
    return key != UserNoticeKey::none && m_operationNotice && m_operationNoticeKey == key;
}

void NoticeBoard::replace(std::optional<UserNotice> notice)
{
    if (notice)
        raise(std::move(*notice));
    else
        withdraw();
}

void NoticeBoard::showCaptureNotices(CaptureNotices notices)
{
    m_captureNotices = std::move(notices);
    refreshVisibleNotice();
}

// Screen capture is asked first: with both permissions missing, the banner names application audio
// until that one is granted.
std::optional<UserNotice> NoticeBoard::missingPermissionNotice() const
{
    if (m_captureNotices.screenCapturePermissionRequired)
        return UserNotice{UserNotice::Level::error, CapturePermissionTexts::applicationAudioDenied(),
                          UserNotice::Presentation::persistent};
    if (m_captureNotices.microphonePermissionRequired)
        return UserNotice{UserNotice::Level::error, CapturePermissionTexts::microphoneDenied(),
                          UserNotice::Presentation::persistent};
    return std::nullopt;
}

// An operation's warning gives way to an application notice and shows again once that is gone,
// unless it was dismissed meanwhile. The signal goes out even when the choice is the same as
// before.
void NoticeBoard::refreshVisibleNotice()
{
    if (auto permission = missingPermissionNotice())
        m_notice = std::move(permission);
    else if (m_operationNotice && m_operationNotice->level == UserNotice::Level::error)
        m_notice = m_operationNotice;
    else if (m_captureNotices.applicationNotice)
        m_notice = m_captureNotices.applicationNotice;
    else
        m_notice = m_operationNotice;
    Q_EMIT noticeChanged();
}

void NoticeBoard::raiseTranslationNotice(UserNotice notice)
{
    // The copy lets clearSettledTranslationNotice() tell by value whether the operation notice is
    // still this one.
    m_translationNotice = notice;
    raise(std::move(notice));
}

void NoticeBoard::clearSettledTranslationNotice()
{
    if (m_host.hasOutstandingMeetingIssue())
        return;
    // A notice of another origin (a reconnect, a failed export, …) is not the translation's to end.
    if (m_operationNotice && m_operationNotice == m_translationNotice)
        withdraw();
}

// The running wait is cancelled first, so the timer of a replaced notice cannot end its successor.
// No notice, or a persistent one, starts no new wait.
void NoticeBoard::scheduleDismissal()
{
    m_dismissTask.cancel();
    if (!m_operationNotice || m_operationNotice->presentation == UserNotice::Presentation::persistent)
        return;

    QPointer<NoticeBoard> weakSelf(this);
    // Held by its own pointer because the board may be gone while the task waits; the clock has to
    // outlive the wait.
    Clock *clock = &m_clock;
    m_dismissTask.start([weakSelf, clock, shown = *m_operationNotice](CancelToken token) -> QCoro::Task<void> {
        try {
            co_await clock->sleep(transientNoticeLifetime, token);
        } catch (const CancelledError &) {
            // A newer notice, a withdrawal or cancelDismissal() ended the wait; the notice is left
            // to them.
            co_return;
        } catch (const std::exception &error) {
            qCCritical(lcApp).noquote() << u"transient notice wait failed error=%1"_s.arg(
                QString::fromUtf8(error.what()));
            co_return;
        }
        NoticeBoard *self = weakSelf.data();
        // The operation notice may have changed since the wait began; only the one waited for is
        // ended.
        if (!self || self->m_operationNotice != shown)
            co_return;
        qCInfo(lcApp).noquote() << u"transient live notice dismissed meeting=%1 message=%2"_s.arg(
            self->m_meetingState.meetingID(), shown.message);
        self->setOperationNotice(std::nullopt);
    });
}

} // namespace tavik
