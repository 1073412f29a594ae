// The banner's notice without a view-model: the captures' notices the test shows, a host whose
// open meeting issues it sets, on virtual time.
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

// The two helpers differ in their default level: a transient notice is a warning, a persistent one
// is info. The log lines expected further down depend on these defaults.
UserNotice transient(const QString &message, UserNotice::Level level = UserNotice::Level::warning)
{
    return UserNotice{level, message, UserNotice::Presentation::transient};
}

UserNotice persistent(const QString &message, UserNotice::Level level = UserNotice::Level::info)
{
    return UserNotice{level, message, UserNotice::Presentation::persistent};
}

// The test flips the flag between calls, and the board has to act on the value at the moment it is
// asked, not on one remembered from its construction.
class ScriptedHost final : public NoticeBoardHost {
public:
    bool hasOutstandingMeetingIssue() const override { return outstandingIssue; }

    bool outstandingIssue = false;
};

class NoticeBoardTest : public ::testing::Test {
protected:
    // The placeholder keeps the comparison valid when the board shows nothing, so a failure prints
    // a readable text instead of dereferencing an empty optional.
    QString shown() const { return board.notice() ? board.notice()->message : u"<none>"_s; }

    // These three are declared before the board because members are built in declaration order and
    // destroyed in reverse, so they exist before the board is given them and outlive it.
    ScriptedHost host;
    MeetingState meetingState;
    VirtualClock clock;
    NoticeBoard board{host, meetingState, clock};
};

TEST_F(NoticeBoardTest, PrecedencePutsPermissionsFirstAndErrorsBeforeTheApplicationWarning)
{
    const UserNotice appWarning = persistent(u"会议软件已退出"_s, UserNotice::Level::warning);
    CaptureNotices captures{.applicationNotice = appWarning};
    board.showCaptureNotices(captures);
    EXPECT_EQ(shown(), appWarning.message);

    board.raise(transient(u"信息"_s, UserNotice::Level::info));
    EXPECT_EQ(shown(), appWarning.message) << "an info notice hides behind the application warning";

    // Level decides here: the info notice stayed behind the application's warning, while an error
    // raised the same way goes in front of it.
    board.raise(persistent(u"出错了"_s, UserNotice::Level::error));
    EXPECT_EQ(shown(), u"出错了"_s);

    // The error stays held underneath while a permission notice covers it; that is why it can
    // reappear later without being raised again.
    captures.microphonePermissionRequired = true;
    board.showCaptureNotices(captures);
    EXPECT_EQ(shown(), u"缺少麦克风权限"_s);

    // With both flags set, the screen capture text wins over the microphone text.
    captures.screenCapturePermissionRequired = true;
    board.showCaptureNotices(captures);
    EXPECT_EQ(shown(), CapturePermissionTexts::applicationAudioDenied());
    EXPECT_EQ(board.notice()->level, UserNotice::Level::error);
    EXPECT_EQ(board.notice()->presentation, UserNotice::Presentation::persistent);

    // Empty captures take away both permission flags and the application's notice in one call,
    // which uncovers the operation's error.
    board.showCaptureNotices({});
    EXPECT_EQ(shown(), u"出错了"_s) << "the permissions and the application's notice are gone";
    board.withdraw();
    EXPECT_FALSE(board.notice());
    EXPECT_FALSE(UserNotice::toVariant(board.notice()).isValid());
}

TEST_F(NoticeBoardTest, EveryChoiceNotifiesAndPublishesTheValueType)
{
    QSignalSpy changed(&board, &NoticeBoard::noticeChanged);
    board.raise(transient(u"延迟"_s));
    // The empty captures change nothing on screen, yet the signal fires again: one for the raise,
    // one for this call.
    board.showCaptureNotices({});
    EXPECT_EQ(changed.count(), 2) << "also a choice of the same notice notifies";
    const QVariant published = UserNotice::toVariant(board.notice());
    // Fatal on purpose: the reads below treat the variant's raw data as a UserNotice, which holds
    // only if the type matches.
    ASSERT_EQ(published.metaType(), QMetaType::fromType<UserNotice>());
    EXPECT_EQ(published.value<UserNotice>(), transient(u"延迟"_s));
    // What the views read of it, by name.
    const QMetaObject &meta = UserNotice::staticMetaObject;
    // An unknown name gives index -1 and an invalid property, which reads as an empty string. A
    // renamed property therefore fails the comparisons below.
    const auto read = [&](const char *name) {
        return meta.property(meta.indexOfProperty(name)).readOnGadget(published.constData()).toString();
    };
    EXPECT_EQ(read("level"), u"warning"_s);
    EXPECT_EQ(read("message"), u"延迟"_s);
    EXPECT_EQ(read("presentation"), u"transient"_s);
}

// Every notice an operation raises, whichever way it came, leaves its line in the log.
TEST_F(NoticeBoardTest, EveryRaisedNoticeIsLogged)
{
    test::LogCapture log;
    meetingState.setMeetingID(u"m-3"_s);
    board.raise(UserNotice::persistentError(u"导出失败：磁盘已满"_s));
    board.raiseTranslationNotice(transient(u"翻译延迟"_s));
    board.replace(persistent(u"已导出"_s));
    EXPECT_TRUE(
        log.contains(u"notice raised level=error presentation=persistent meeting=m-3 message=导出失败：磁盘已满"_s));
    EXPECT_TRUE(log.contains(u"notice raised level=warning presentation=transient meeting=m-3 message=翻译延迟"_s));
    EXPECT_TRUE(log.contains(u"notice raised level=info presentation=persistent meeting=m-3 message=已导出"_s));
    // Replacing with nothing clears the operation's notice but raises none, so the count of logged
    // lines stays at three.
    board.replace(std::nullopt);
    EXPECT_FALSE(board.operationNotice());
    EXPECT_EQ(log.countLines(u"notice raised"_s), 3);
}

// The first notice would end at 3 s. The second, raised at 1 s, is due at 4 s. The test looks at
// 3.999 s, past the first deadline, and then at exactly 4 s.
TEST_F(NoticeBoardTest, ATransientNoticeLastsThreeSecondsFromItsOwnAssignment)
{
    test::LogCapture log;
    meetingState.setMeetingID(u"m-7"_s);
    board.raise(transient(u"第一条"_s));
    clock.advance(1s);
    board.raise(transient(u"第二条"_s));

    clock.advance(2999ms);
    EXPECT_EQ(shown(), u"第二条"_s) << "the first dismissal was cancelled";
    clock.advance(1ms);
    EXPECT_FALSE(board.notice());
    EXPECT_FALSE(board.operationNotice());
    EXPECT_TRUE(log.contains(u"transient live notice dismissed meeting=m-7 message=第二条"_s));
}

// The same text is raised at 0 s and at 2 s, with another between. At 4.5 s it must still show, so
// the first wait, due at 3 s, may not take it down just because the text matches; the last raise
// is due at 5 s.
TEST_F(NoticeBoardTest, ReassigningTheSameTextRestartsTheWait)
{
    board.raise(transient(u"甲"_s));
    clock.advance(1s);
    board.raise(transient(u"乙"_s));
    clock.advance(1s);
    board.raise(transient(u"甲"_s));

    clock.advance(2500ms);
    EXPECT_EQ(shown(), u"甲"_s);
    clock.advance(500ms);
    EXPECT_FALSE(board.notice());
}

TEST_F(NoticeBoardTest, APersistentNoticeOrACancelledDismissalKeepsTheNoticeUp)
{
    board.raise(transient(u"临时"_s));
    board.raise(persistent(u"保留"_s));
    clock.advance(10s);
    EXPECT_EQ(shown(), u"保留"_s);
    // No sleeper left means the transient notice's wait was really cancelled on the clock, not
    // merely ignored when it ran out.
    EXPECT_EQ(clock.sleeperCount(), 0u);

    board.raise(transient(u"临时"_s));
    // Only the wait is cancelled; the notice itself stays up past its three seconds although it is
    // transient.
    board.cancelDismissal();
    clock.advance(3s);
    EXPECT_EQ(shown(), u"临时"_s);
}

TEST_F(NoticeBoardTest, AfterTheDismissalTheApplicationWarningComesBack)
{
    board.showCaptureNotices({.applicationNotice = persistent(u"会议软件已退出"_s, UserNotice::Level::warning)});
    board.raise(transient(u"重连失败"_s, UserNotice::Level::error));
    EXPECT_EQ(shown(), u"重连失败"_s);
    // The dismissal ends the operation's notice only. The application's warning was covered, not
    // replaced, so it shows again.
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

    // The host has no open issue at this point, so only the origin of the notice can protect it.
    // Raising another notice replaces the translation's one, and settling must then leave the
    // newcomer alone.
    board.raiseTranslationNotice(failed);
    const UserNotice other = persistent(u"重连失败"_s, UserNotice::Level::error);
    board.raise(other);
    board.clearSettledTranslationNotice();
    EXPECT_EQ(board.operationNotice(), other) << "a notice of another origin is not the translation's to end";
}

} // namespace
