// The banner's notice without a view-model: a host whose permissions, application notice and
// open meeting issues the test sets, on virtual time.
#include "LogCapture.h"

#include "app/capture/CapturePermissionTexts.h"
#include "app/notice/NoticeBoard.h"
#include "core/util/Clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;

namespace {

UserNotice transient(const QString &message, UserNotice::Level level = UserNotice::Level::warning)
{
    return UserNotice{level, message, UserNotice::Presentation::transient};
}

UserNotice persistent(const QString &message, UserNotice::Level level = UserNotice::Level::info)
{
    return UserNotice{level, message, UserNotice::Presentation::persistent};
}

class ScriptedHost final : public NoticeBoardHost {
public:
    bool microphonePermissionRequired() const override { return microphoneDenied; }
    bool screenCapturePermissionRequired() const override { return screenCaptureDenied; }
    const std::optional<UserNotice> &applicationNotice() const override { return application; }
    bool hasOutstandingMeetingIssue() const override { return outstandingIssue; }
    QString noticeMeetingID() const override { return meetingID; }

    bool microphoneDenied = false;
    bool screenCaptureDenied = false;
    std::optional<UserNotice> application;
    bool outstandingIssue = false;
    QString meetingID;
};

class NoticeBoardTest : public ::testing::Test {
protected:
    QString shown() const { return board.notice() ? board.notice()->message : u"<none>"_s; }

    ScriptedHost host;
    VirtualClock clock;
    NoticeBoard board{host, clock};
};

TEST_F(NoticeBoardTest, PrecedencePutsPermissionsFirstAndErrorsBeforeTheApplicationWarning)
{
    const UserNotice appWarning = persistent(u"会议软件已退出"_s, UserNotice::Level::warning);
    host.application = appWarning;
    board.refreshVisibleNotice();
    EXPECT_EQ(shown(), appWarning.message);

    board.setOperationNotice(transient(u"信息"_s, UserNotice::Level::info));
    EXPECT_EQ(shown(), appWarning.message) << "an info notice hides behind the application warning";

    board.setOperationNotice(persistent(u"出错了"_s, UserNotice::Level::error));
    EXPECT_EQ(shown(), u"出错了"_s);

    host.microphoneDenied = true;
    board.refreshVisibleNotice();
    EXPECT_EQ(shown(), u"缺少麦克风权限"_s);

    host.screenCaptureDenied = true;
    board.refreshVisibleNotice();
    EXPECT_EQ(shown(), CapturePermissionTexts::applicationAudioDenied());
    EXPECT_EQ(board.notice()->level, UserNotice::Level::error);
    EXPECT_EQ(board.notice()->presentation, UserNotice::Presentation::persistent);

    host.screenCaptureDenied = false;
    host.microphoneDenied = false;
    host.application.reset();
    board.setOperationNotice(std::nullopt);
    EXPECT_FALSE(board.notice());
    EXPECT_FALSE(board.noticeVariant().isValid());
}

TEST_F(NoticeBoardTest, EveryChoiceNotifiesAndPublishesTheRawValues)
{
    QSignalSpy changed(&board, &NoticeBoard::noticeChanged);
    board.setOperationNotice(transient(u"延迟"_s));
    board.refreshVisibleNotice();
    EXPECT_EQ(changed.count(), 2) << "also a choice of the same notice notifies";
    EXPECT_EQ(board.noticeVariant().toMap(),
              (QVariantMap{{u"level"_s, u"warning"_s}, {u"message"_s, u"延迟"_s}, {u"presentation"_s, u"transient"_s}}));
}

TEST_F(NoticeBoardTest, ATransientNoticeLastsThreeSecondsFromItsOwnAssignment)
{
    test::LogCapture log;
    host.meetingID = u"m-7"_s;
    board.setOperationNotice(transient(u"第一条"_s));
    clock.advance(1s);
    board.setOperationNotice(transient(u"第二条"_s));

    clock.advance(2999ms);
    EXPECT_EQ(shown(), u"第二条"_s) << "the first dismissal was cancelled";
    clock.advance(1ms);
    EXPECT_FALSE(board.notice());
    EXPECT_FALSE(board.operationNotice());
    EXPECT_TRUE(log.contains(u"transient live notice dismissed meeting=m-7 message=第二条"_s));
}

TEST_F(NoticeBoardTest, ReassigningTheSameTextRestartsTheWait)
{
    board.setOperationNotice(transient(u"甲"_s));
    clock.advance(1s);
    board.setOperationNotice(transient(u"乙"_s));
    clock.advance(1s);
    board.setOperationNotice(transient(u"甲"_s));

    clock.advance(2500ms);
    EXPECT_EQ(shown(), u"甲"_s);
    clock.advance(500ms);
    EXPECT_FALSE(board.notice());
}

TEST_F(NoticeBoardTest, APersistentNoticeOrACancelledDismissalKeepsTheNoticeUp)
{
    board.setOperationNotice(transient(u"临时"_s));
    board.setOperationNotice(persistent(u"保留"_s));
    clock.advance(10s);
    EXPECT_EQ(shown(), u"保留"_s);
    EXPECT_EQ(clock.sleeperCount(), 0u);

    board.setOperationNotice(transient(u"临时"_s));
    board.cancelDismissal();
    clock.advance(3s);
    EXPECT_EQ(shown(), u"临时"_s);
}

TEST_F(NoticeBoardTest, AfterTheDismissalTheApplicationWarningComesBack)
{
    host.application = persistent(u"会议软件已退出"_s, UserNotice::Level::warning);
    board.setOperationNotice(transient(u"重连失败"_s, UserNotice::Level::error));
    EXPECT_EQ(shown(), u"重连失败"_s);
    clock.advance(3s);
    EXPECT_EQ(shown(), u"会议软件已退出"_s);
}

TEST_F(NoticeBoardTest, ASettledTranslationClearsOnlyItsOwnNoticeAndOnlyOnceTheMeetingHasNoOpenIssue)
{
    const UserNotice failed = persistent(u"翻译失败"_s, UserNotice::Level::error);
    board.raiseTranslationNotice(failed);
    host.outstandingIssue = true;
    board.clearSettledTranslationNotice();
    EXPECT_EQ(board.operationNotice(), failed) << "an open issue keeps the notice";

    host.outstandingIssue = false;
    board.clearSettledTranslationNotice();
    EXPECT_FALSE(board.operationNotice());

    board.raiseTranslationNotice(failed);
    const UserNotice other = persistent(u"重连失败"_s, UserNotice::Level::error);
    board.setOperationNotice(other);
    board.clearSettledTranslationNotice();
    EXPECT_EQ(board.operationNotice(), other) << "a notice of another origin is not the translation's to end";
}

} // namespace
