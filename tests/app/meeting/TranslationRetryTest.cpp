// The translation issues, the status line under an untranslated segment and the retry of one failed
// translation, without a view-model: a host and a meeting state whose phase and meeting the test
// sets, the stream's events as the test sends them, and a client that answers as scripted after a
// real suspension.
#include "AwaitTask.h"
#include "FakeRealtimeBackend.h"
#include "LogCapture.h"
#include "Segments.h"
#include "WaitUntil.h"

#include "app/meeting/SegmentListModel.h"
#include "app/meeting/TranslationRetry.h"
#include "app/notice/NoticeBoard.h"
#include "core/backend/TavikClientError.h"
#include "core/util/Clock.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tavik;
using test::awaitTask;

namespace {

// Answers a translation retry with `answer` for the requested id, after a real suspension so that
// the state while it runs can be read.
class ScriptedRetryClient final : public test::UnusedBackendClient {
public:
    // Called after the suspension. It may throw, in which case the exception leaves through the
    // awaited task as a failed request would.
    std::function<Segment(qint64)> answer;
    QList<qint64> requested;

    QCoro::Task<Segment> retrySegmentTranslation(qint64 id, CancelToken) override
    {
        requested.append(id);
        // Suspending here hands control back to the test while the request is open. Without it the
        // whole retry would finish inside the call, and no test could see the running state.
        co_await QCoro::sleepFor(1ms);
        co_return answer(id);
    }
};

MeetingState liveRetryMeeting()
{
    MeetingState state;
    state.setPhase(MeetingPhase::live);
    state.setMeetingID(u"m-1"_s);
    return state;
}

class ScriptedRetryHost final : public TranslationRetryHost, public ValidatedClientSource, public NoticeBoardHost {
public:
    bool offersTranslationRetry() const override { return offers; }
    // An empty client stands for a session without a validated one. The exception's text matters,
    // because the retry puts it into its notice.
    std::shared_ptr<MeetingBackendClient> requireClient() const override
    {
        if (!client)
            throw std::runtime_error("no validated client");
        return client;
    }
    // The answer is recorded and not put into the transcript, so whatever else changes after a
    // successful retry is the work of TranslationRetry itself.
    void takeRetriedSegment(const Segment &answered) override { taken.append(answered); }
    // The banner asks the retry, as the model's does.
    bool hasOutstandingMeetingIssue() const override { return retry && retry->hasOpenIssue(); }

    bool offers = true;
    MeetingState state = liveRetryMeeting();
    std::shared_ptr<ScriptedRetryClient> client = std::make_shared<ScriptedRetryClient>();
    QList<Segment> taken;
    // Null until the fixture's constructor sets it, because the host has to exist before the retry
    // that is built on it. Until then the host reports no outstanding issue.
    const TranslationRetry *retry = nullptr;
};

SubtitleEvent streamEvent(const QString &type, qint64 id)
{
    return SubtitleEvent{.type = type, .meeting_id = u"m-1"_s, .segment_id = id};
}

class TranslationRetryTest : public ::testing::Test {
protected:
    // The body runs once the members are built, so the host gets the address of a finished object.
    TranslationRetryTest() { host.retry = &retry; }

    // A segment of the transcript whose translation the stream reported failed.
    Segment failedSegment(qint64 id)
    {
        // The meeting id is taken from the host's state, because a retry compares the meeting of
        // the answer with it.
        const Segment value = test::segment({.id = id, .meeting_id = host.state.meetingID()});
        segments.upsert(value);
        // The issue comes from the event and not from the segment. Storing the segment first gives
        // the event a row to refresh.
        retry.noteEvent(streamEvent(u"translation_error"_s, id));
        return value;
    }
    Segment translatedAnswer(qint64 id) const
    {
        return test::segment({.id = id, .meeting_id = host.state.meetingID(), .translation = u"你好"_s});
    }

    test::LogCapture log;
    ScriptedRetryHost host;
    SegmentListModel segments;
    VirtualClock clock;
    NoticeBoard board{host, host.state, clock};
    // The host, its state, the segments and the board are handed in here, so they must be declared
    // above this member. The reverse order of destruction then removes the retry before them.
    TranslationRetry retry{host, host.state, segments, host, board};
};

} // namespace

TEST_F(TranslationRetryTest, StatusLineAndRetryOfferFollowTheSegmentsIssues)
{
    struct Case {
        const char *name;
        bool issue;
        bool failed;
        bool translated;
        std::optional<QString> status;
        bool canRetry;
    };
    // The last two rows differ only in the translation: with one present, a reported failure gives
    // neither a status line nor a retry offer.
    const Case cases[] = {
        {"nothing heard yet", false, false, false, u"翻译中…"_s, false},
        {"delayed", true, false, false, u"翻译排队中…"_s, false},
        {"failed", true, true, false, u"翻译失败，可单独重试"_s, true},
        {"failed but translated", true, true, true, std::nullopt, false},
    };
    qint64 id = 0;
    // Each round takes a new id, so an issue noted in one case cannot show up in the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Segment value = test::segment({.id = ++id});
        if (c.issue)
            retry.noteEvent(streamEvent(c.failed ? u"translation_error"_s : u"translation_delayed"_s, id));
        if (c.translated)
            value.translation = u"你好"_s;
        EXPECT_EQ(retry.status(value), c.status);
        EXPECT_EQ(retry.canRetry(value), c.canRetry);
    }

    // Outside a live meeting of the meeting layout no retry is offered.
    const Segment failed = test::segment({.id = ++id});
    // This segment would be offered a retry like the "failed" case above. Switching off the host's
    // offer is the single difference.
    retry.noteEvent(streamEvent(u"translation_error"_s, id));
    host.offers = false;
    EXPECT_FALSE(retry.canRetry(failed));
}

TEST_F(TranslationRetryTest, TheIssuesFollowTheStreamUntilATranslationOrANewMeeting)
{
    Segment value = test::segment({.id = 1, .meeting_id = host.state.meetingID()});
    segments.upsert(value);
    int rows = 0;
    // Connected after the upsert, so the count holds the row refreshes caused by the events and
    // not the insertion, which has a signal of its own.
    QObject::connect(&segments, &SegmentListModel::dataChanged, [&rows] { ++rows; });

    retry.noteEvent(streamEvent(u"translation_error"_s, 1));
    EXPECT_EQ(retry.failureSegmentIDs(), QSet<qint64>{1});
    EXPECT_EQ(rows, 1) << "the row shows the failure";
    // A delay reported after the failure puts the segment back in the queue.
    retry.noteEvent(streamEvent(u"translation_delayed"_s, 1));
    // The id moves out of the failures but stays among the issues: a delayed segment is still
    // waiting, it just cannot be retried by hand.
    EXPECT_EQ(retry.issueSegmentIDs(), QSet<qint64>{1});
    EXPECT_TRUE(retry.failureSegmentIDs().isEmpty());
    EXPECT_EQ(rows, 2);

    // Only a translation settles the issue, and the translation's notice goes with the last one.
    board.raiseTranslationNotice(
        UserNotice{UserNotice::Level::warning, u"翻译延迟"_s, UserNotice::Presentation::persistent});
    // The segment arrives again without a translation, so the issue and its notice both have to
    // survive.
    retry.noteSegment(value);
    EXPECT_TRUE(retry.hasOpenIssue());
    EXPECT_TRUE(board.operationNotice());
    value.translation = u"你好"_s;
    retry.noteSegment(value);
    EXPECT_FALSE(retry.hasOpenIssue());
    EXPECT_FALSE(board.operationNotice());

    // Id 2 has no row in the transcript, yet it is tracked all the same. That leaves something in
    // both sets for the reset to clear.
    retry.noteEvent(streamEvent(u"translation_error"_s, 2));
    retry.resetForNewMeeting();
    EXPECT_TRUE(retry.issueSegmentIDs().isEmpty());
    EXPECT_TRUE(retry.failureSegmentIDs().isEmpty());
}

TEST_F(TranslationRetryTest, ARefusedRetryOnlyLogs)
{
    const Segment failed = failedSegment(7);
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::function<void()> request;
    };
    // The first two cases call the task form with a segment, the third the button form with an id.
    // Id 99 has no row, so there is nothing to retry.
    const Case cases[] = {
        {"not offered", [this] { host.offers = false; }, [&] { awaitTask(retry.retry(failed)); }},
        {"no meeting", [this] { host.state.setMeetingID(QString()); }, [&] { awaitTask(retry.retry(failed)); }},
        {"unknown id from the button", [] {}, [this] { retry.retryTranslation(99); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRetryHost fresh;
        host.offers = fresh.offers;
        // The values are copied into the existing host, because the board and the retry were built
        // on that object and its state. This undoes what the previous case arranged.
        host.state = fresh.state;
        c.arrange();
        int changes = 0;
        const QObject scope; // ends the count with this case
        QObject::connect(&retry, &TranslationRetry::retrySegmentIDsChanged, &scope, [&changes] { ++changes; });

        c.request();

        // The meeting is read after arranging, so it is empty in the "no meeting" case. The text
        // stops at "segment=", which leaves the id open.
        EXPECT_TRUE(log.contains(
            u"manual translation retry rejected phase=live meeting=%1 segment="_s.arg(host.state.meetingID())));
        EXPECT_TRUE(host.client->requested.isEmpty());
        EXPECT_FALSE(board.operationNotice());
        EXPECT_TRUE(retry.retrySegmentIDs().isEmpty());
        // A refused retry must not even enter the set briefly: adding and removing the id would
        // leave the set empty but signal twice.
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(TranslationRetryTest, AFailedRetryShowsWhyAndOffersTheRetryAgain)
{
    struct Case {
        const char *name;
        std::function<Segment(qint64)> answer;
        QString notice;
    };
    const Case cases[] = {
        {"the backend fails", [](qint64) -> Segment { throw TavikClientError::httpStatus(502, QString()); },
         u"单段翻译重试失败：server returned HTTP 502: "_s},
        {"another meeting answers",
         [this](qint64 id) {
             // The segment id is right and the meeting is wrong; the third case is the reverse.
             // Both are refused with the text of a message that cannot be decoded.
             Segment other = translatedAnswer(id);
             other.meeting_id = u"m-other"_s;
             return other;
         },
         u"单段翻译重试失败：cannot decode websocket message"_s},
        {"another segment answers", [this](qint64 id) { return translatedAnswer(id + 1); },
         u"单段翻译重试失败：cannot decode websocket message"_s},
    };
    const Segment failed = failedSegment(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the notice of the previous case, so the one asserted below was raised by this
        // retry.
        board.withdraw();
        host.client->answer = c.answer;
        // The task starts running at the call and returns at the client's suspension. The next
        // checks therefore see the retry under way, before the event loop has run.
        auto retrying = retry.retry(failed);
        EXPECT_EQ(retry.status(failed), u"正在重新翻译…"_s);
        EXPECT_FALSE(retry.canRetry(failed)) << "a second retry waits for the first";
        EXPECT_EQ(retry.retrySegmentIDsVariant(), QVariantList{qint64(3)});
        awaitTask(std::move(retrying));

        ASSERT_TRUE(board.operationNotice());
        // Only the beginning is compared, so the error's text may carry further detail.
        EXPECT_TRUE(board.operationNotice()->message.startsWith(c.notice))
            << board.operationNotice()->message.toStdString();
        EXPECT_EQ(board.operationNotice()->level, UserNotice::Level::error);
        EXPECT_EQ(board.operationNotice()->presentation, UserNotice::Presentation::persistent);
        EXPECT_EQ(retry.status(failed), u"翻译失败，可单独重试"_s);
        EXPECT_TRUE(retry.canRetry(failed));
        // The failure stays on record after the unsuccessful attempt, and this is what makes the
        // retry available again for the next case, which reuses the same segment.
        EXPECT_TRUE(retry.failureSegmentIDs().contains(failed.id));
        EXPECT_TRUE(host.taken.isEmpty()) << "the transcript keeps the segment as it was";
        EXPECT_TRUE(log.contains(u"manual translation retry failed meeting=m-1 segment=3 error="_s));
    }
}

TEST_F(TranslationRetryTest, ARetryWithoutAValidatedClientFails)
{
    const Segment failed = failedSegment(4);
    // requireClient now throws before a request can be made. The retry treats this like a backend
    // failure: its text reaches the notice and the id leaves the running set.
    host.client.reset();

    awaitTask(retry.retry(failed));

    ASSERT_TRUE(board.operationNotice());
    EXPECT_EQ(board.operationNotice()->message, u"单段翻译重试失败：no validated client"_s);
    EXPECT_TRUE(retry.retrySegmentIDs().isEmpty());
}

TEST_F(TranslationRetryTest, ASuccessfulRetryHandsTheAnswerOverAndRefreshesTheRow)
{
    const Segment failed = failedSegment(5);
    // Set before the retry starts, since calling an empty function after the suspension would
    // throw and turn this into the failure path.
    host.client->answer = [this](qint64 id) { return translatedAnswer(id); };
    int rows = 0;
    int changes = 0;
    QObject::connect(&segments, &SegmentListModel::dataChanged, [&rows] { ++rows; });
    QObject::connect(&retry, &TranslationRetry::retrySegmentIDsChanged, [&changes] { ++changes; });

    // The button's form: the transcript's segment of that id.
    retry.retryTranslation(failed.id);
    // The button form returns no task to await. Two changes mark its course: the id enters the
    // running set, then leaves it.
    ASSERT_TRUE(test::waitUntil([&] { return changes == 2; }));

    EXPECT_EQ(host.client->requested, QList<qint64>{5});
    ASSERT_EQ(host.taken.size(), 1);
    EXPECT_EQ(host.taken.front().translation, u"你好"_s);
    // The scripted host merely stores the answer, so the issue was settled by the retry and not by
    // a transcript update.
    EXPECT_FALSE(retry.hasOpenIssue()) << "the answer settled the segment's issue";
    EXPECT_FALSE(board.operationNotice());
    EXPECT_TRUE(retry.retrySegmentIDs().isEmpty());
    // The refresh caused by the failure event came before the connection was made and is not
    // counted.
    EXPECT_EQ(rows, 2) << "the row shows the retry running, then its end";
    EXPECT_TRUE(log.contains(u"manual translation retry applied meeting=m-1 segment=5"_s));
}

TEST_F(TranslationRetryTest, ANewMeetingShowsNoRetryRunningAndALateAnswerKeepsItSo)
{
    const Segment failed = failedSegment(6);
    host.client->answer = [this](qint64 id) { return translatedAnswer(id); };
    auto retrying = retry.retry(failed);
    ASSERT_EQ(retry.retrySegmentIDs(), QSet<qint64>{6});

    // Runs while the client is suspended, so the answer arrives after the sets have been cleared.
    // The late end must neither bring id 6 back nor disturb the empty set.
    retry.resetForNewMeeting();
    EXPECT_TRUE(retry.retrySegmentIDs().isEmpty());
    awaitTask(std::move(retrying));
    EXPECT_TRUE(retry.retrySegmentIDs().isEmpty());
}
